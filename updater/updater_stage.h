// Staging of the system archive and its companions on the data volume,
// where the next boot installs them, and their removal.
#ifndef ZARN_UPDATER_STAGE_H
#define ZARN_UPDATER_STAGE_H

#include "updater_base.h"
#include "updater_records.h"

// Extracts (extract set, or room on the volume) or moves the system archive
// onto the volume with its manifest, then moves the companions: 0, or -1
// with everything staged removed again and a moved archive back in the
// update directory. A moved archive waits under a private name on the
// volume until its manifest stands: with no system archive left in the
// update directory, the archive a run left there is staged from it. With
// neither, though the update directory's manifest lists one, a file at the
// staged name is staged only as that line verifies it.
int UPDTArchiveStage(const UPDTRun &run, const UPDTPatchInfo *archive, int extract);

// Settles what a put-back cut short left in the update directory: the
// archive whole at its private name takes the name "hda1.tgz" again; a
// part of a copy goes. For the road's start, before any step reads the
// update directory; the staging settles it too.
void UPDTArchiveReturnedSettle(const UPDTRun &run);

// Removes every staged file from the volume (not its manifest): 0.
int UPDTVolumeClean(const UPDTRun &run);

#endif
