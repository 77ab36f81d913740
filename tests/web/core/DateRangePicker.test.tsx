// @vitest-environment jsdom
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { DateRangePicker } from '../../../web/core/DateRangePicker';
import { i18n } from '../../../web/core/i18n';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
const originalTz = process.env.TZ;

beforeEach(() => {
  process.env.TZ = 'Africa/Cairo';
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2025-06-10T09:00:00Z'));
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
  process.env.TZ = originalTz;
});

function render(from: string, to: string, onChange = vi.fn(), showHijri?: boolean) {
  act(() => root.render(<DateRangePicker from={from} to={to} onChange={onChange} showHijri={showHijri} />));
  return onChange;
}

const button = (key: string) => host.querySelector<HTMLButtonElement>(`button[data-preset="${key}"]`)!;
const inputs = () => [...host.querySelectorAll<HTMLInputElement>('input[type="date"]')];

function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

test('a range of today opens on the today preset with one Hijri date', () => {
  render('2025-06-10', '2025-06-10');
  expect([...host.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
    'اليوم',
    'أمس',
    'هذا الأسبوع',
    'هذا الشهر',
    'هذا الربع',
    'هذه السنة',
    'مخصص',
  ]);
  expect(button('today').className).toBe('btn btn-sm btn-primary');
  expect(button('custom').className).toBe('btn btn-sm btn-ghost');
  expect(inputs()).toHaveLength(0);
  expect(host.querySelector('.date-range-hijri')!.textContent).toBe('13 ذو الحجة 1446 هـ');
});

test('any other range opens in custom mode with the fields and their Hijri dates', () => {
  render('2024-03-11', '');
  expect(button('custom').className).toContain('btn-primary');
  const [from, to] = inputs();
  expect(from.value).toBe('2024-03-11');
  expect(to.value).toBe('');
  expect(host.textContent).toContain('1 رمضان 1445 هـ');
  expect(host.textContent).not.toContain('هـ هـ');
  // Only the filled field has a Hijri line under it.
  expect(host.textContent!.match(/هـ/g)).toHaveLength(1);
  expect(host.querySelector('.date-range-hijri')).toBeNull();
});

test('presets report their range and hide the fields; custom reports nothing', () => {
  const onChange = render('2024-01-01', '2024-01-31');
  act(() => button('week').click());
  expect(onChange).toHaveBeenLastCalledWith('2025-06-04', '2025-06-10');
  expect(inputs()).toHaveLength(0);
  act(() => button('quarter').click());
  expect(onChange).toHaveBeenLastCalledWith('2025-04-01', '2025-06-10');
  expect(button('quarter').className).toContain('btn-primary');
  onChange.mockClear();
  act(() => button('custom').click());
  expect(onChange).not.toHaveBeenCalled();
  expect(inputs()).toHaveLength(2);
});

test('the fields write their dates in the screen\'s language, and the arrow points the way it reads', async () => {
  render('2024-03-11', '');
  const shown = () => [...host.querySelectorAll('.date-field-text')].map((t) => t.textContent);
  const arrow = () => host.querySelector('[data-testid="date-range-arrow"]')!.textContent;
  expect(shown()).toEqual(['11 مارس 2024', 'اختر التاريخ']);
  expect(arrow()).toBe('←');
  // The platform's own pattern (mm/dd/yyyy whatever the screen) is not drawn.
  expect(inputs().map((i) => i.style.color)).toEqual(['transparent', 'transparent']);
  // The switch would also store the language; there is no host here, so that write fails quietly.
  const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
  await act(() => i18n.changeLanguage('en'));
  try {
    expect(shown()).toEqual(['11 Mar 2024', 'Pick a date']);
    expect(arrow()).toBe('→');
  } finally {
    await act(() => i18n.changeLanguage('ar'));
    quiet.mockRestore();
  }
});

test('editing a field reports the new pair, with no order check', () => {
  const onChange = render('2024-01-01', '2024-01-31');
  const [from, to] = inputs();
  typeInto(from, '2024-02-15');
  expect(onChange).toHaveBeenLastCalledWith('2024-02-15', '2024-01-31');
  typeInto(to, '');
  expect(onChange).toHaveBeenLastCalledWith('2024-01-01', '');
});

test('the summary line joins two different dates, and is hidden without Hijri', () => {
  render('2025-06-10', '2025-06-10');
  act(() => root.render(<DateRangePicker from="2024-03-11" to="2024-03-12" onChange={() => {}} />));
  // Still on the today preset (the active preset is chosen only at first show).
  expect(host.querySelector('.date-range-hijri')!.textContent).toBe('1 رمضان 1445 هـ — 2 رمضان 1445 هـ');
  render('2025-06-10', '2025-06-10', vi.fn(), false);
  expect(host.querySelector('.date-range-hijri')).toBeNull();
});

test("after local midnight east of UTC, today is the shop's new day", () => {
  // 01:30 on 11 June in Cairo, still 10 June in UTC.
  vi.setSystemTime(new Date('2025-06-10T22:30:00Z'));
  render('2025-06-10', '2025-06-10');
  expect(button('custom').className).toContain('btn-primary');
  act(() => root.unmount());
  root = createRoot(host);
  const onChange = render('2025-06-11', '2025-06-11');
  expect(button('today').className).toContain('btn-primary');
  act(() => button('yesterday').click());
  expect(onChange).toHaveBeenLastCalledWith('2025-06-10', '2025-06-10');
  act(() => button('today').click());
  expect(onChange).toHaveBeenLastCalledWith('2025-06-11', '2025-06-11');
});
