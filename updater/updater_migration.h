// The system-migration backup: the update directory's files with their
// manifest lines in ".zarn/patch" on the system partition.
#ifndef ZARN_UPDATER_MIGRATION_H
#define ZARN_UPDATER_MIGRATION_H

// The backup step of the post-action, run from the update directory: 0 or -1.
int UPDTMigrationBackup(void);

#endif
