import { expect, test } from 'vitest';
import { enteredAmount, fixed2, formatGroupedMoney } from '../../../web/core/format';

test.each([
  [2500.5, '2,500.50'],
  [0, '0.00'],
  [999.999, '1,000.00'],
  [1234567.891, '1,234,567.89'],
  [-40, '-40.00'],
  [-1234.5, '-1,234.50'],
  // Rounds to zero: no lone minus sign.
  [-0.001, '0.00'],
  [null, '0.00'],
  ['12.5', '12.50'],
  [Number.NaN, '0.00'],
])('grouped money of %s is %s', (value, text) => {
  expect(formatGroupedMoney(value)).toBe(text);
});

test.each([
  ['80', 80],
  [' 12.345 ', 12.35],
  ['0.005', 0.01],
  ['', 0],
  ['   ', 0],
  ['-5', 0],
  ['abc', 0],
  ['1e3', 1000],
  ['Infinity', 0],
])('typed amount %j counts as %s', (text, amount) => {
  expect(enteredAmount(text)).toBe(amount);
});

test.each([
  [12.5, '12.50'],
  [-40, '-40.00'],
  [-0.006, '-0.01'],
  // What rounds to nothing shows no lone minus sign: a trace left by binary sums, or a minus zero.
  [-0.001, '0.00'],
  [0.7 - 0.6 - 0.1, '0.00'],
  [-0, '0.00'],
  [null, '0.00'],
  ['7', '7.00'],
])('two decimals of %s are %s', (value, text) => {
  expect(fixed2(value)).toBe(text);
});
