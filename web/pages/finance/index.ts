// What other parts of the interface may use of the finance screens.
export { netIncome } from './netIncome';
export { THIS_TILLS_SHIFT } from '../../core/shifts';
