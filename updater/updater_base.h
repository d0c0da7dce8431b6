// What every source of the updater shares: the options of the run, the
// limits of their texts and the paths of the update directory.
#ifndef ZARN_UPDATER_BASE_H
#define ZARN_UPDATER_BASE_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "zarn/log.h"

enum {
    UPDT_VOLUME_MAX = 31,
    UPDT_DIR_MAX = 255,
    UPDT_PROGRAM_MAX = 1023,
    UPDT_LANG_MAX = 7,
    UPDT_RECOVER_MAX = 31,
};

// The run's options, as the command line gave them.
struct UPDTOptions {
    char volume[UPDT_VOLUME_MAX + 1] = "/volume1"; // data volume for staging and backup
    // argv[0] whole, recorded by -p: the check refuses one longer than
    // UPDT_PROGRAM_MAX as a path it cannot resolve, never a cut one.
    std::string program_path;
    char argv0[UPDT_DIR_MAX + 1] = "";             // the update directory is found here
    int argv0_too_long = 0;                        // ... unless it did not fit
    char lang[UPDT_LANG_MAX + 1] = "enu";          // language of the pre-check texts
    char recover_root[UPDT_RECOVER_MAX + 1] = "";  // -a
    int group = 0;                                 // -g
    int extract = 0;                               // -x
    int final_s = 0;                               // -s
    int precheck = 0;                              // -p
    int migration = 0;                             // -i
    int small = 0;                                 // -r
    int check_disk = 0;                            // -d
    int recover_check = 0;                         // -a
    int hook_pre = 0;                              // -k pre
    int hook_post = 0;                             // -k post
};

// What the start found, once, before any step runs.
struct UPDTFacts {
    int network_install = 0;                // no "/initrd"
    int emmc_boot = 0;                      // support_emmc_boot
    int boot_partitions = 0;                // always 1 here
    char update_dir[UPDT_DIR_MAX + 1] = ""; // the unpacked archive, absolute
    int update_dir_error = 0;               // errno when it could not be resolved
};

// The run handed to every step.
struct UPDTRun {
    UPDTOptions options;
    UPDTFacts facts;
};

// The run of this process, set once by UPDTMain and read-only after: for
// the few functions whose signature carries no run (UPDTUnmount, reached
// through the mount scopes).
const UPDTRun &UPDTProcessRun();
void UPDTProcessRunSet(const UPDTRun &run);

// Something stands at path (stat follows links; lstat counts a dangling one).
inline bool UPDTPathExists(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}
inline bool UPDTEntryExists(const char *path)
{
    struct stat st;
    return ::lstat(path, &st) == 0;
}

// The update directory a program path names: its directory part, or
// "upd@te" on the volume for a bare name.
std::string UPDTProgramDir(const char *program, const char *volume);
// dir as an absolute path without links, when it is a directory: 0, or the
// errno.
int UPDTDirAbsolute(const std::string &dir, std::string *out);

// The update directory, worked out once for every road: dir when given
// (-f, -b), else the directory part of the path the program was started
// by, else "upd@te" on the volume; stored in facts as an absolute path, or
// the errno of a directory that cannot be resolved in update_dir_error.
void UPDTUpdateDirResolve(const UPDTOptions &options, const char *dir, UPDTFacts *facts);
// Enters the run's update directory, for the steps that run programs by
// relative names: 0, or 3 (logged).
int UPDTUpdateDirEnter(const UPDTRun &run);

// name inside the update directory.
inline std::string UPDTInUpdateDir(const UPDTRun &run, const char *name)
{
    return std::string(run.facts.update_dir) + "/" + name;
}

// The running system's build number as text: the key=value reader's result
// (above 0 when read into buf).
int UPDTRunningBuildRead(char *buf, int size);

// Sizes come from the archive's VERSION: an absurd one must not overflow.
inline int64_t UPDTSaturatingAdd(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return a > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

#endif
