// Staging of the system archive and its companions on the data volume,
// where the next boot installs them, and their removal.
#ifndef ZARN_UPDATER_STAGE_H
#define ZARN_UPDATER_STAGE_H

#include "updater_base.h"
#include "updater_records.h"

// Extracts (extract set, or room on the volume) or moves the system archive
// onto the volume with its manifest, then moves the companions: 0, or -1
// with everything staged removed again. With no system archive left in the
// update directory though its manifest lists one, the archive a run that
// died moved onto the volume is staged only as that line verifies it.
int UPDTArchiveStage(const UPDTRun &run, const UPDTPatchInfo *archive, int extract);

// Removes every staged file from the volume (not its manifest): 0.
int UPDTVolumeClean(const UPDTRun &run);

#endif
