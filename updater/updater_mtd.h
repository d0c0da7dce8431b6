// The legacy road for appliances that boot from raw MTD flash: a RedBoot
// boot loader with its FIS directory, or an MSys flash disk partitioned by
// custom requests. Plans where each image goes, backs up, writes with dd,
// verifies and rolls back. Nothing calls it; it stands ready.
#ifndef ZARN_UPDATER_MTD_H
#define ZARN_UPDATER_MTD_H

#include <stdint.h>

#include "updater_bootpatch.h"

// One MTD partition; record i of a plan is "/dev/mtd" followed by i.
struct UPDTMtdPartition {
    char name[16]; // compared without regard to case
    uint32_t start;
    uint32_t size;
    uint32_t datalen;
};

// A row of the partition-name table.
struct UPDTMtdDevice {
    const char *name;
    const char *device;
};
enum { UPDT_MTD_DEVICE_ROWS = 15 };

#define UPDT_MTD_BACKUP_DIR "b@ckup"
#define UPDT_MTD_MSYS_DEVICE "/dev/mtd0"
#define UPDT_MTD_MSYS_UNITS 967
#define UPDT_MTD_MSYS_BLOCK 16384
#define UPDT_MTD_MSYS_PARTS 8

// MSys requests on "/dev/mtd0".
#define UPDT_MSYS_IOC_FORMAT 0x40044d18UL
#define UPDT_MSYS_IOC_PARTITION 0x40084d19UL
#define UPDT_MSYS_IOC_GET 0x80084d1aUL

// Process-wide state of the road.
extern uint32_t gEraseBlockSize;
extern int64_t gUpdtMtdBytesDone;  // of the copy or the verify
extern int64_t gUpdtMtdBytesTotal; // set by their caller; 0 reports no progress

// The image rows the road plans over (UPDT_IMAGE_ROWS of them), first a copy
// of the image table.
UPDTImageRow *UPDTMtdImages();

// Replaces the partition-name table (empty in this build): at most
// UPDT_MTD_DEVICE_ROWS rows, kept by pointer.
void UPDTMtdDeviceTableSet(const UPDTMtdDevice *rows, int count);

const char *SzUPDTGetDeviceByName(const char *name);
int GetIdxByName(const char *name, const UPDTMtdPartition *plan, int count);
int UPDTPartitionIsReserved(const char *name);
// crc and size texts of at least 32 bytes each.
int UPDTFileCksum(const char *file, char *crc, char *size);
int UPDTCopyFile(const char *src, const char *dst, int64_t expected, int64_t block);
int UPDTVerifyFile(const char *a, const char *b, int64_t expected, int64_t block);
int UPDTInitPatchInfo(const UPDTRun &run, UPDTMtdPartition *plan, int count);
int UPDTMSysInitPatchInfo(const UPDTRun &run, UPDTMtdPartition *plan, int count);
int UPDTMSysGetPartitionInfo(UPDTMtdPartition *plan);
int ErrUPDTAdjustPartitionSize(UPDTImageRow *table, int rows);
int UPDTBackupOldPartition(const UPDTRun &run, UPDTMtdPartition *plan, int count);
int UPDTMSysFormat(const int *blocks, int count);
int UPDTMSysDoPatch(const UPDTRun &run, UPDTMtdPartition *plan, int count, int *formatted);
int UPDTMSysRollBack(const UPDTRun &run, UPDTMtdPartition *plan, int count, int formatted);

#endif
