// The update directory's files that the migration backup takes.
#ifndef ZARN_UPDATER_FILELIST_H
#define ZARN_UPDATER_FILELIST_H

// One name of the update directory's file list.
#define UPDT_PATCH_NAME_SIZE 256
// Names the migration backup takes at most.
#define UPDT_PATCH_NAMES_MAX 32

// The names of dir that the migration backup takes, into 256-byte slots;
// capacity in bytes. 0, -1 bad arguments, -5 dir cannot be opened, -7 no room.
int UPDTPatchFileList(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], int capacity, int *count);

#endif
