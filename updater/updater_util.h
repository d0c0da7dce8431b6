// The updater's utilities: the update directory's file list, the file-system
// flushes, the pre-update check.
#ifndef ZARN_UPDATER_UTIL_H
#define ZARN_UPDATER_UTIL_H

// One name of the update directory's file list.
#define UPDT_PATCH_NAME_SIZE 256
// Names the migration backup takes at most.
#define UPDT_PATCH_NAMES_MAX 32

// The names of dir that the migration backup takes, into 256-byte slots;
// capacity in bytes. 0, -1 bad arguments, -5 dir cannot be opened, -7 no room.
int UPDTPatchFileList(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], int capacity, int *count);

// 0, or -1 when "/" cannot be opened or synced.
int UPDTRootFsFlush(void);

// Flushes the file systems with "/bin/sync", around a status dump when dump
// is set: 0, or the negative result of the failing step.
extern "C" int ZARNSyncCmd(int dump);

// -p: 0 when the update may go on without a word to the user, 62 when the
// reasons file says why it is blocked or what the user must read first.
int UPDTPreCheck(void);

// "/bin/mv -f source target": 0, or -1 (logged).
int UPDTMove(const char *source, const char *target);

#endif
