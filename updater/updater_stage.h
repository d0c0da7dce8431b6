// Staging of the system archive and its companions on the data volume,
// where the next boot installs them, and their removal.
#ifndef ZARN_UPDATER_STAGE_H
#define ZARN_UPDATER_STAGE_H

#if __has_include("updater_version.h")
#include "updater_version.h"
#else
#include <stdint.h>
// The archive's version record, for builds without the version module.
struct UPDTPatchInfo {
    char unique[129];
    char productversion[33];
    int major;
    int minor;
    int buildphase;
    int buildnumber;
    int version;
    int64_t extractsize;              // KB of the extracted system archive
    int64_t packageextractsize;       // KB of the extracted package archive
    int64_t indexdbextractsize;       // KB of the extracted index database
    int64_t zarnhdpackimgextractsize; // KB of the extracted zarnhdpack image
};
#endif

// Extracts (extract set, or room on the volume) or moves the system archive
// onto the volume with its manifest, then moves the companions: 0, or -1
// with everything staged removed again.
int UPDTArchiveStage(const UPDTPatchInfo *archive, int extract);

// Removes every staged file from the volume (not its manifest): 0.
int UPDTVolumeClean(void);

#endif
