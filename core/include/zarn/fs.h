/* File-system information and directory creation. */
#ifndef ZARN_FS_H
#define ZARN_FS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "zarn/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File-system type codes. */
enum {
    ZARN_FS_FAT = 0,
    ZARN_FS_EXT3 = 1, /* ext2/ext3 and tmpfs */
    ZARN_FS_EXT4 = 2,
    ZARN_FS_BTRFS = 3,
    ZARN_FS_NTFS = 5,
    ZARN_FS_CIFS = 6,
    ZARN_FS_HFSPLUS = 7,
    ZARN_FS_ISO9660 = 8,
    ZARN_FS_UDF = 9,
    ZARN_FS_GLUSTER = 10,
    ZARN_FS_UBIFS = 11,
    ZARN_FS_GVFS = 12,
    ZARN_FS_AUFS = 13,
    ZARN_FS_NFS = 14,
    ZARN_FS_EXFAT = 18,
    ZARN_FS_TARVFS = 20,
    ZARN_FS_DEDUP = 22,
};

/* States. */
enum { ZARN_FS_STATE_NORMAL = 1, ZARN_FS_STATE_RO = 2 };

/* One mounted file system; freed with ZARNFSInfoFree. */
typedef struct FS_INFO {
    char szMountPoint[256];
    char szDevice[256];
    uint64_t ullAvailBytes; /* f_bsize * f_bavail */
    uint64_t ullTotalBytes; /* f_bsize * f_blocks */
    uint32_t state;         /* ZARN_FS_STATE_* */
    uint32_t type;          /* ZARN_FS_* */
    uint64_t ullFreeInodes;
    uint64_t ullTotalInodes;
} FS_INFO;

/* Filter flags of ZARNFSPathEnum. */
#define ZARN_FS_FILTER_RW 0x1
#define ZARN_FS_FILTER_RO 0x2

typedef struct FSPathFilter {
    const char *szPrefix; /* or null */
    int flags;            /* ZARN_FS_FILTER_*, 0 for no test */
} FSPathFilter;

/* Slot i of the new array describes item i of list, or is null. The number
 * of filled slots, or -1 (and a null array). */
int FSInfoGetAll(const SzList *list, FS_INFO ***rgpFSInfo);
/* 1 and a new record, 0 and null when path is not a mount point of a known
 * file system, -1 on failure. */
int ZARNFSInfoGet(const char *path, FS_INFO **info);
void ZARNFSInfoFree(FS_INFO *info);
/* Bytes available to unprivileged users on the file system holding path;
 * 0 on failure. */
uint64_t ZARNFSGetFsAvailSize(const char *path);
/* Appends the mount points (aufs excepted) that pass the filter. */
int ZARNFSPathEnum(const FSPathFilter *filter, SzList **list);
/* mkdir -p. uid and gid both (uid_t)-1: no owner change, one of them -1:
 * the effective id; mode -1: 0777 under the umask, else exactly mode. */
int ZARNFSMkdirP(const char *szPath, const char **failedAt, int replaceNonDir, uid_t uid, gid_t gid, int mode);

#ifdef __cplusplus
}
#endif

#endif
