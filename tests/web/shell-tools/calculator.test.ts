// The quick calculator: what "=" shows for a joined text, and what key sequences leave on its lines.
import { describe, expect, test } from 'vitest';
import { CALCULATOR_START, evaluateDisplay, pressKey, type CalculatorState } from '../../../web/shell/calculator';

describe('evaluation', () => {
  test.each([
    ['7/2', '3.5'],
    ['1/3', '0.33333333'],
    ['2/3', '0.66666667'],
    ['0.1+0.2', '0.3'],
    ['10/4', '2.5'],
    ['1+2*3', '7'],
    ['8-2-1', '5'],
    ['12/2/3', '2'],
    ['-3+5', '2'],
    ['2*(3+4)', '14'],
    ['010+1', '11'], // leading zeros are decimal, never octal
    ['005', '5'],
    ['0.', '0'],
    ['5%', '5'], // the percent sign is dropped
    ['5/0', 'Infinity'],
    ['-5/0', '-Infinity'],
    ['0/0', 'NaN'],
    ['', 'Error'],
    ['5+', 'Error'],
    ['*5', 'Error'],
    ['1..2', 'Error'],
    ['(1+2', 'Error'],
    ['.', 'Error'],
    ['alert(1)', '1'], // letters are dropped, never run: what remains is "(1)"
    ['Error5', '5'],
  ])('%s → %s', (text, shown) => {
    expect(evaluateDisplay(text)).toBe(shown);
  });
});

function press(keys: string[], from: CalculatorState = CALCULATOR_START): CalculatorState {
  return keys.reduce(pressKey, from);
}

describe('key sequences', () => {
  test.each<[string, string[], CalculatorState]>([
    ['1 + 2 while entering', ['1', '+', '2'], { display: '2', pending: '1+' }],
    ['1 + 2 =', ['1', '+', '2', '='], { display: '3', pending: '' }],
    ['7 / 2 =', ['7', '/', '2', '='], { display: '3.5', pending: '' }],
    ['5 / 0 =', ['5', '/', '0', '='], { display: 'Infinity', pending: '' }],
    ['00 then 5', ['00', '5'], { display: '005', pending: '' }],
    ['00 5 =', ['00', '5', '='], { display: '5', pending: '' }],
    ['5 % =', ['5', '%', '='], { display: '5', pending: '' }],
    ['= right after an operator', ['5', '+', '='], { display: '5', pending: '' }],
    ['a further operator extends the pending expression', ['1', '+', '2', '+', '3', '='], { display: '6', pending: '' }],
    ['precedence across pending and display', ['2', '+', '3', '*', '4', '='], { display: '14', pending: '' }],
    ['. on 0', ['.'], { display: '0.', pending: '' }],
    ['second point ignored', ['1', '.', '5', '.', '2'], { display: '1.52', pending: '' }],
    ['digit after a result is appended', ['4', '*', '3', '=', '3'], { display: '123', pending: '' }],
    ['⌫ on one character', ['7', '⌫'], { display: '0', pending: '' }],
    ['C clears both lines', ['1', '+', '2', 'C'], { display: '0', pending: '' }],
  ])('%s', (_name, keys, want) => {
    expect(press(keys)).toEqual(want);
  });

  test('an invalid expression shows Error and keeps pending; typing on goes on from there', () => {
    const error = press(['='], { display: '(', pending: '5+' });
    expect(error).toEqual({ display: 'Error', pending: '5+' });
    expect(press(['⌫'], error)).toEqual({ display: 'Erro', pending: '5+' });
    const typed = press(['5'], error);
    expect(typed).toEqual({ display: 'Error5', pending: '5+' });
    expect(press(['='], typed)).toEqual({ display: '10', pending: '' });
  });
});
