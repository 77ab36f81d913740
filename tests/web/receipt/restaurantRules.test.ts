// Kitchen ages read database times as UTC; broken item lists stay contained; board figures.
import { afterEach, describe, expect, test } from 'vitest';
import { restoreTimeZone } from '../../support/timeZone';
import { canCloseOrder, formatOrderAge, isOrderDone, orderAgeColor, parseOrderItems, readOrderItems, storedUtcMillis } from '../../../web/pages/sales/KitchenPage';
import { floorsOf, roundedOrderTotal, seatCount } from '../../../web/pages/sales/TablesPage';

const NOW = Date.UTC(2024, 4, 1, 13, 45, 10);
/** The database's text for a moment `seconds` before NOW. */
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString().slice(0, 19).replace('T', ' ');

describe('order age', () => {
  afterEach(restoreTimeZone);

  test.each([
    [40, 'الآن', 'var(--color-success)'],
    [14 * 60, '14 د', 'var(--color-success)'],
    [15 * 60, '15 د', 'var(--color-warning)'],
    [29 * 60 + 59, '29 د', 'var(--color-warning)'],
    [30 * 60, '30 د', 'var(--color-danger)'],
    [95 * 60, '1 س 35 د', 'var(--color-danger)'],
    [125 * 60 + 30, '2 س 5 د', 'var(--color-danger)'],
  ])('%i s old shows %s', (seconds, text, colour) => {
    expect(formatOrderAge(ago(seconds), NOW)).toBe(text);
    expect(orderAgeColor(ago(seconds), NOW)).toBe(colour);
  });

  test.each(['Pacific/Kiritimati', 'America/Adak', 'UTC'])('a database time is read as UTC in zone %s', (zone) => {
    process.env.TZ = zone;
    expect(storedUtcMillis('2024-05-01 13:45:10')).toBe(NOW);
    expect(formatOrderAge(ago(60), NOW)).toBe('1 د');
    // A time that already names its zone keeps it.
    expect(storedUtcMillis('2024-05-01T15:45:10+02:00')).toBe(NOW);
  });
});

describe('order items', () => {
  test.each([
    ['[{"quantity":2,"product_name":"برجر"}]', [{ quantity: 2, product_name: 'برجر' }]],
    ['', []],
    [null, []],
    ['{not json', []],
    ['{"quantity":1}', []],
    ['[1, null, {"product_name":"شاي"}]', [{ product_name: 'شاي' }]],
  ])('%j parses to %j', (text, items) => {
    expect(parseOrderItems(text)).toEqual(items);
  });

  test.each([
    ['[{"status":"ready"}]', false, true],
    ['[{"quantity":1}]', false, false],
    ['', false, false],
    [null, false, false],
    // An unreadable list can never be marked ready, so it may be closed as it is.
    ['{not json', true, true],
    ['{"quantity":1}', true, true],
  ])('%j unreadable: %s, may be closed: %s', (text, unreadable, closable) => {
    const read = readOrderItems(text);
    expect(read.unreadable).toBe(unreadable);
    expect(canCloseOrder({ items: read.items, itemsUnreadable: read.unreadable })).toBe(closable);
  });

  test.each([
    [[], false],
    [[{ status: 'ready' }], true],
    [[{ status: 'ready' }, {}], false],
    [[{ status: 'done' }], false],
    [[{ status: 'pending' }, { status: 'ready' }], false],
  ])('%j is done: %s', (items, done) => {
    expect(isOrderDone(items)).toBe(done);
  });
});

describe('tables board', () => {
  test.each([
    [12.5, 13],
    [12.49, 12],
    [null, 0],
    [0, 0],
    [7, 7],
  ])('an order total of %j shows %i', (total, shown) => {
    expect(roundedOrderTotal(total)).toBe(shown);
  });

  test.each([
    ['4', 4],
    ['', 0],
    ['25', 25],
    ['2.5', 2.5],
  ])('seat field %j saves %j', (text, saved) => {
    expect(seatCount(text)).toBe(saved);
  });

  test('floors keep their first-appearance order', () => {
    expect(floorsOf([{ floor: 'main' }, { floor: 'terrace' }, { floor: 'main' }, { floor: 'roof' }])).toEqual(['main', 'terrace', 'roof']);
  });
});
