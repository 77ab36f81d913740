// What other parts of the interface may use of the finance screens.
export { netIncome } from './netIncome';
export { openShift, closeNewestOpenShift, SHIFT_ALREADY_OPEN, THIS_TILLS_SHIFT } from './shifts';
