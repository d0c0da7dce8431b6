// The updater's run state and the entry shared by its sources.
#ifndef ZARN_UPDATER_H
#define ZARN_UPDATER_H

#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "updater_bootpatch.h"

#include "zarn/log.h"

enum {
    UPDT_VOLUME_MAX = 31,
    UPDT_DIR_MAX = 255,
    UPDT_PROGRAM_MAX = 1023,
    UPDT_LANG_MAX = 7,
    UPDT_RECOVER_MAX = 31,
};

// Held for the whole run; the step modules read it.
struct UPDTRunState {
    char volume[UPDT_VOLUME_MAX + 1];        // data volume for staging and backup
    char update_dir[UPDT_DIR_MAX + 1];       // the unpacked archive
    char program_path[UPDT_PROGRAM_MAX + 1]; // argv[0], recorded by -p
    char argv0[UPDT_DIR_MAX + 1];            // the update road finds its directory here
    int argv0_too_long;                      // ... unless it did not fit
    char lang[UPDT_LANG_MAX + 1];            // language of the pre-check texts
    char recover_root[UPDT_RECOVER_MAX + 1]; // -a
    int group;                               // -g
    int network_install;                     // no "/initrd"
    int emmc_boot;                           // support_emmc_boot
    int boot_partitions;                     // always 1 here
    int extract;                             // -x
    int final_s;                             // -s
    int precheck;                            // -p
    int migration;                           // -i
    int small;                               // -r
    int check_disk;                          // -d
    int recover_check;                       // -a
    int hook_pre;                            // -k pre
    int hook_post;                           // -k post
    bool skip_rollback;                      // "noflashupdate"
    // Working image tables; each row count stays 0 until the flash phase
    // copies the table in.
    UPDTImageRow boot_table[UPDT_IMAGE_ROWS]; // boot partition
    int boot_rows;
    UPDTImageRow emmc_table[UPDT_IMAGE_ROWS]; // eMMC boot partition
    int emmc_rows;
    char phase;                              // 'A', 'P', 'C', 'R' or 'S'
    int result;                              // the exit status
};

extern UPDTRunState gUpdt;

// The whole program; main only forwards to it.
int UPDTMain(int argc, char **argv);

// Steps of the roads, each in its own module.
int UPDTUpdateRoad(void);
int UPDTFactoryUpdate(int *group_abort);
int UPDTBiosUpgrade(void);
int UPDTBiosRollBack(void);
extern "C" int ZARNBootVerifyPatch(const char *dir);
int UPDTHooksRun(int pre);
int UPDTPreCheck(void);
// -d: the version of the system on disk against the -d update directory.
int UPDTDiskCheck(const char *dir);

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

// name inside the update directory.
inline std::string UPDTInUpdateDir(const char *name) { return std::string(gUpdt.update_dir) + "/" + name; }

#endif
