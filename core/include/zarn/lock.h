/* File locks, lock-file table and directory helpers. */
#ifndef ZARN_LOCK_H
#define ZARN_LOCK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "zarn/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZARN_LOCK_DIR "/run/zarnsdk/lock"
#define ZARN_LOCK_ROWS 28

/* Lock operations carried in the low four bits of a request. */
#define ZARN_LOCK_SH 5 /* LOCK_SH | LOCK_NB */
#define ZARN_LOCK_EX 6 /* LOCK_EX | LOCK_NB */

/* Row bits. */
#define ZARN_LOCK_ZARNINFO 0x800u
#define ZARN_LOCK_PW 0x10u
#define ZARN_LOCK_GR 0x20u
#define ZARN_LOCK_RC 0x80u
#define ZARN_LOCK_HOST 0x100u
#define ZARN_LOCK_SMB 0x40u
#define ZARN_LOCK_EXPORTS 0x200u
#define ZARN_LOCK_NW 0x400u
#define ZARN_LOCK_APPLE 0x1000u
#define ZARN_LOCK_SNMP 0x2000u
#define ZARN_LOCK_WIN 0x4000u
#define ZARN_LOCK_TAPEBKP 0x8000u
#define ZARN_LOCK_CONNECT 0x10000u
#define ZARN_LOCK_USBIDMAP 0x20000u
#define ZARN_LOCK_DUSERUID 0x40000u
#define ZARN_LOCK_DUSERGID 0x80000u
#define ZARN_LOCK_FSTAB 0x100000u
#define ZARN_LOCK_HOTSWAP 0x200000u
#define ZARN_LOCK_SPACE 0x400000u
#define ZARN_LOCK_TTYS1 0x800000u
#define ZARN_LOCK_SRVMGR 0x1000000u
#define ZARN_LOCK_ZARNMOUNT 0x2000000u
#define ZARN_LOCK_LUNBKPTASK 0x4000000u
#define ZARN_LOCK_LUNBKP_ENV 0x8000000u
#define ZARN_LOCK_PKG 0x10000000u
#define ZARN_LOCK_FTP_CURRLOG 0x20000000u
#define ZARN_LOCK_SSHD_REFERNCE 0x40000000u
#define ZARN_LOCK_SFTP_CURRLOG 0x80000000u

typedef struct FileLockEntry {
    FILE *fp;         /* open while this thread holds the row */
    const char *path; /* fixed */
    uint32_t bit;     /* 0 in the end row */
    int refcount;
    int mode; /* ZARN_LOCK_SH or ZARN_LOCK_EX */
} FileLockEntry;

/* Per thread: the rows followed by an end row. */
typedef struct FileLockTable {
    FileLockEntry rows[ZARN_LOCK_ROWS + 1];
} FileLockTable;

FileLockTable *ZARNLIBCFileLockTableGet(void);
/* request: row bits | ZARN_LOCK_SH or ZARN_LOCK_EX; timeout in seconds,
 * -1 for ever, 0 one try. 0 when every row is held, else -1 (0x0400). */
int ZARNLIBCFileLock(uint32_t request, int timeout);
int ZARNLIBCFileUnlock(uint32_t bits);
int ZARNLIBCFileLockCheckDir(void);
int ZARNLIBCFileLockTableClose(void);

/* Locks one file by path; *fd is set even on failure and must be released
 * with ZARNLIBCFileUnlockByFile. 1 locked, 0 failed. */
int ZARNLIBCFileLockTimeByFile(const char *path, int exclusive, int timeout, int *fd);
int ZARNLIBCFileUnlockByFile(int fd);

/* 1 for an absolute path (2 characters at least) that is a directory. */
int ZARNLIBCFileCheckDir(const char *path);

/* ZARNLIBCFileEnumDir flags, besides the ZARNLIBCFileLineMatch ones. */
#define ZARN_ENUM_DIRS 0x40
#define ZARN_ENUM_FILES 0x80
/* Pushes the names of the entries (directories, regular files or both)
 * that match the pattern; the list's item count, or -1. */
int ZARNLIBCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags);

#ifdef __cplusplus
}
#endif

#endif
