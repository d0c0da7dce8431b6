// Flush of the root file system at the end of a run.
#ifndef ZARN_UPDATER_UTIL_FLUSH_H
#define ZARN_UPDATER_UTIL_FLUSH_H

// 0, or -1 when "/" cannot be opened or synced.
int UPDTRootFsFlush(void);

#endif
