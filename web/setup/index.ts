// What the application root and others may use of the setup wizard.
export { SetupWizard } from './SetupWizard';
export { useSetupStore, type SetupState } from './useSetupStore';
export { businessTypeIds, businessTypeLabels, businessTemplates, type BusinessTypeId, type BusinessTemplate } from './templates';
export { seedBusinessTemplate } from './seed';
export { currencySymbols } from './wizardData';
