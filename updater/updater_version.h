// Version records of the running system and of the update archive, and the
// analysis that decides whether the archive may be installed.
#ifndef ZARN_UPDATER_VERSION_H
#define ZARN_UPDATER_VERSION_H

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

// Codes stored by the readers and checks; they become the exit status.
enum {
    UPDT_VERR_ROOT_MOUNT = 5,
    UPDT_VERR_SYS_VERSION = 6,
    UPDT_VERR_PATCH_VERSION = 7,
    UPDT_VERR_SYS_UNIQUE = 8,
    UPDT_VERR_PATCH_UNIQUE = 9,
    UPDT_VERR_DOWNGRADE = 10,
    UPDT_VERR_MODEL = 12,
    UPDT_VERR_MAJOR = 13,
    UPDT_VERR_SPACE = 16,
    UPDT_VERR_TOO_OLD = 20,
};

// Key of the user's text in the message file.
#define UPDT_MESSAGE_KEY "extramsg"

// Record readers: 0, or -1 with the code in *error.
int UPDTSysInfoGet(const char *root, UPDTSysInfo *out, int *error);
int UPDTPatchInfoGet(const char *dir, UPDTPatchInfo *out, int *error);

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
int UPDTAnalyze(int network_install, UPDTPatchInfo *out);
// Dotted versions: 1, 0 or -1.
int UPDTVersionCompare(const char *a, const char *b);

#endif
