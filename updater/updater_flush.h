// The flushes of the file systems.
#ifndef ZARN_UPDATER_FLUSH_H
#define ZARN_UPDATER_FLUSH_H

// 0, or -1 when "/" cannot be opened or synced.
int UPDTRootFsFlush(void);

// Flushes the file systems with "/bin/sync", around a status dump when dump
// is set: 0, or the negative result of the failing step.
extern "C" int ZARNSyncCmd(int dump);

#endif
