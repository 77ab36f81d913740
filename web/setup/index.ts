// What the application root and others may use of the setup wizard.
/** The wizard and its animation library load only when a new installation needs them. */
export const loadSetupWizard = () => import('./SetupWizard').then((m) => ({ default: m.SetupWizard }));
export { useSetupStore, type SetupState } from './useSetupStore';
export { businessTypeIds, businessTypeLabels, businessTemplates, type BusinessTypeId, type BusinessTemplate } from './templates';
export { seedBusinessTemplate } from './seed';
export { currencySymbols } from './wizardData';
