// The system partition mounted at "/tmpRoot".
#ifndef ZARN_UPDATER_MOUNT_H
#define ZARN_UPDATER_MOUNT_H

// 0 when mounted (or already mounted from device), else the non-zero exit
// status of the failing command.
int UPDTRootMount(const char *device);
// The exit status of the unmount; a "/tmpRoot" that this run did not mount
// is left alone (0).
int UPDTUnmount(const char *path);

#endif
