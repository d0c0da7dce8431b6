// The system partition at "/tmpRoot" and the system-migration backup.
#ifndef ZARN_UPDATER_ROOT_H
#define ZARN_UPDATER_ROOT_H

// Mount point of the system partition on disk.
#define UPDT_ROOT_MOUNT "/tmpRoot"
// One name of the update directory's file list.
#define UPDT_PATCH_NAME_SIZE 256
// Names the backup takes at most.
#define UPDT_PATCH_NAMES_MAX 32

// 0 when mounted (or already mounted from device), else the non-zero exit
// status of the failing command.
int UPDTRootMount(const char *device);
// The exit status of the unmount; a "/tmpRoot" that this run did not mount
// is left alone (0).
int UPDTUnmount(const char *path);
// The names of dir that the backup takes, into 256-byte slots; capacity in
// bytes. 0, -1 bad arguments, -5 dir cannot be opened, -7 no room.
int UPDTPatchFileList(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], int capacity, int *count);
// Copies the update directory's files with their manifest lines into
// ".zarn/patch" on the system partition; run from the update directory.
int UPDTMigrationBackup(void);

#endif
