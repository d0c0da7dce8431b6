// The analysis: may the archive of the update directory replace the running
// system (versions, model, space).
#ifndef ZARN_UPDATER_ANALYSIS_H
#define ZARN_UPDATER_ANALYSIS_H

#include "updater_base.h"
#include <cstdint>

#include "updater_records.h"

// 0 when the archive may replace the system, else -1 with 10, 13 or 20.
int UPDTVersionCheck(const UPDTSysInfo *system, const UPDTPatchInfo *archive, int network_install,
                     int allow_same_build, int *error);
// 1 when the system partition holds needed_kb plus a margin, else 0.
int UPDTSysPartSizeCheck(int64_t needed_kb);
// 1 when a system partition of this many sectors can be grown.
int UPDTSysPartResizable(uint64_t sectors);
// Size in sectors of partition n of disk, with its start and type id; -1.
int64_t RCPartitionConfigs(int n, const char *disk, uint64_t *start, uint64_t *type);
// 0 when the archive of the update directory may be installed, else the code.
int UPDTAnalyze(const UPDTRun &run, UPDTPatchInfo *out);
// Dotted versions: 1, 0 or -1.
int UPDTVersionCompare(const char *a, const char *b);

#endif
