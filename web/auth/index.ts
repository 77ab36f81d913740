// What other parts of the interface may use of sign-in, users and roles.
export { PinLogin, type PinLoginProps, type PinLoginMode } from './PinLogin';
export {
  hashPin,
  verifyPin,
  findUserByPin,
  pinNeedsUpgrade,
  storedPinKind,
  isPinDigits,
  pinDigitsOnly,
  PIN_LENGTH,
  type PinMatch,
  type PinOwner,
} from './pin';
export {
  pinAttemptGuard,
  createPinAttemptGuard,
  pinWaitAfterFailures,
  pinWaitText,
  type PinAttemptGuard,
} from './pinAttempts';
export {
  loadActiveUsers,
  ensureActiveAdministrator,
  signInWithPin,
  otherActiveUserWithPin,
  setUserPin,
  rememberAdminPin,
  ADMIN_PIN_SETTING,
  PIN_TAKEN_TEXT,
  type ActiveUser,
} from './userPins';
export {
  permissionPages,
  defaultRolePermissions,
  copyDefaultRolePermissions,
  loadRolePermissions,
  saveRolePermissions,
  allowedPagesForRole,
  landingPagesForRole,
  firstPageForRole,
  hasPermission,
  effectiveRole,
  NO_PAGE_ALLOWED_TEXT,
  VIEW_PROFIT,
  type RolePermissions,
  type RolePermissionMap,
  type Role,
  type PermissionEntry,
} from './permissions';
