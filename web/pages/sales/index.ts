// What other subsystems may use of selling.
export { SalesPage } from './SalesPage';
export { ManagerPinDialog, type ManagerPinDialogProps } from './ManagerPinDialog';
export { type CartLine, type CartProduct } from './cart';
export { type HeldCart } from './heldCarts';
export { parseWeightBarcode } from './lookup';
