// What other subsystems may use of the catalogue.
export { ProductsPage } from './ProductsPage';
export { CategoriesPage } from './CategoriesPage';
export type { UnitEntry } from './units';
export { Dialog } from './Dialog';
export { localName } from './productForm';
