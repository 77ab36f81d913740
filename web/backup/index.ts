// What other subsystems may use of backup and import.
export { buildBackupJson, exportBackupFile, formatFileSize, restoreBackupFile } from './backupFile';
