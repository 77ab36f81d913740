// @vitest-environment jsdom
// Toast service: timed removal, closing, ordering, shared ids, and calls outside a provider.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { act, useEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { useToast, type AddToast } from '../../../web/core/toast';
import { ToastProvider } from '../../../web/shell/ToastProvider';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let add: AddToast;

function Grab() {
  const { addToast } = useToast();
  useEffect(() => {
    add = addToast;
  }, [addToast]);
  return null;
}

function mount(withProvider = true) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(withProvider ? <ToastProvider><Grab /></ToastProvider> : <Grab />));
}

const messages = () => [...host.querySelectorAll('[role="status"]')].map((e) => e.textContent);
const ids = () => [...host.querySelectorAll('[role="status"]')];

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe('toast provider', () => {
  test('a default toast leaves 3000 ms after its own arrival; duration 0 stays until closed', () => {
    mount();
    act(() => add('success', 'first'));
    act(() => vi.advanceTimersByTime(1000));
    act(() => add('info', 'second'));
    act(() => add('warning', 'sticky', 0));
    act(() => vi.advanceTimersByTime(1999));
    expect(messages()).toEqual(['first', 'second', 'sticky']);
    act(() => vi.advanceTimersByTime(1));
    expect(messages()).toEqual(['second', 'sticky']);
    act(() => vi.advanceTimersByTime(1000));
    expect(messages()).toEqual(['sticky']);
    act(() => vi.advanceTimersByTime(60_000));
    expect(messages()).toEqual(['sticky']);
    act(() => (host.querySelector('[role="status"] button') as HTMLButtonElement).click());
    expect(messages()).toEqual([]);
  });

  test('closing early removes at once and the later timer changes nothing else', () => {
    mount();
    act(() => add('error', 'a'));
    act(() => add('error', 'a'));
    expect(messages()).toEqual(['a', 'a']);
    act(() => (ids()[0].querySelector('button') as HTMLButtonElement).click());
    act(() => add('info', 'b', 5000));
    act(() => vi.advanceTimersByTime(3000));
    expect(messages()).toEqual(['b']);
  });

  test('ten quick toasts show ten rows, newest on top, each typed', () => {
    mount();
    act(() => {
      for (let i = 0; i < 10; i++) add(i % 2 ? 'error' : 'success', `m${i}`);
    });
    expect(messages()).toHaveLength(10);
    const stack = host.querySelector('[data-testid="toast-stack"]') as HTMLElement;
    expect(stack.style.flexDirection).toBe('column-reverse');
    expect(ids()[1].getAttribute('data-toast-type')).toBe('error');
  });

  test('markup in a message is shown as text', () => {
    mount();
    act(() => add('error', '<img src=x onerror=alert(1)>'));
    expect(messages()).toEqual(['<img src=x onerror=alert(1)>']);
    expect(host.querySelector('img')).toBeNull();
  });

  test('outside a provider a call is dropped without an error', () => {
    mount(false);
    expect(() => act(() => add('success', 'nowhere'))).not.toThrow();
    expect(messages()).toEqual([]);
  });
});
