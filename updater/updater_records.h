// The version records of the running system and of the update archive, and
// their readers.
#ifndef ZARN_UPDATER_RECORDS_H
#define ZARN_UPDATER_RECORDS_H

#include <cstdint>

// The running system's version record (zero it before filling).
struct UPDTSysInfo {
    int major;
    int minor;
    int version; // major * 100 + minor % 100
    int buildnumber;
    int buildphase;
    char productversion[33];
    char unique[129];
    char os_name[9];
};

// The update archive's version record.
struct UPDTPatchInfo {
    char unique[129];
    char productversion[33];
    int major;
    int minor;
    int buildphase;
    int buildnumber;
    int version;
    int64_t extractsize; // KB, each
    int64_t packageextractsize;
    int64_t indexdbextractsize;
    int64_t zarnhdpackimgextractsize;
};

// The records of the system below root and of the archive in dir: 0, or -1
// with the code (updater_codes.h) in *error.
int UPDTSysInfoGet(const char *root, UPDTSysInfo *out, int *error);
int UPDTPatchInfoGet(const char *dir, UPDTPatchInfo *out, int *error);

#endif
