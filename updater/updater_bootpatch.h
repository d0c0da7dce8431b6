// The boot files on the boot partition: the image table and its operations.
#ifndef ZARN_UPDATER_BOOTPATCH_H
#define ZARN_UPDATER_BOOTPATCH_H

#include "updater_base.h"
#include <stdint.h>

// One file of the boot partition and its copy in the update directory.
struct UPDTImageRow {
    const char *boot_name;   // name on the boot partition (backup, restore, manifest lines)
    const char *update_name; // name in the update directory (tested, copied, removed)
    uint32_t start;          // flash address; legacy flash patcher only
    int64_t size;            // allocated size in bytes (blocks x 512)
    uint32_t part_size;      // partition size; legacy flash patcher only
    int32_t balance;         // spare erase blocks; legacy flash patcher only
    int32_t adjust;          // erase blocks added by a resize; legacy flash patcher only
    int exists;              // the update directory holds the file
    int mandatory;           // the update directory must hold the file
};

enum { UPDT_IMAGE_ROWS = 8 };

extern const UPDTImageRow kUpdtImageTable[UPDT_IMAGE_ROWS];

// Fills a working table (UPDT_IMAGE_ROWS rows) from the image table; the row count.
int UPDTImageTableCopy(UPDTImageRow *table);

extern "C" int ZARNBootInitPatch(UPDTImageRow *table, int rows);
int UPDTBootBackupPatch(const UPDTRun &run, UPDTImageRow *table, int rows);
// 0, -1, or the error code of an unreadable version record.
int UPDTBootInstallPatch(const UPDTRun &run, UPDTImageRow *table, int rows, int small_update);
// The same, with the running system's records read below root instead of "/".
int UPDTBootInstallPatchFrom(const UPDTRun &run, const char *root, UPDTImageRow *table, int rows,
                             int small_update);
// 0, or -1 when any row failed; every row is attempted.
int UPDTBootRestorePatch(const UPDTRun &run, UPDTImageRow *table, int rows);
extern "C" int ZARNBootVerifyPatch(const char *dir);
// 0 removed or absent; -1 no mount; the raw wait status of a failed removal.
int UPDTBootFileRemove(const char *name);

#endif
