/* Checksum manifest of a directory. */
#ifndef ZARN_HW_CKSUM_H
#define ZARN_HW_CKSUM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The manifest's name, in the directory it describes. */
#define ZARN_CKSUM_MANIFEST "checksum.zarn"

/* Codes the manifest functions return (they leave the thread's error
 * record alone); 0 is success. */
enum {
    ZARN_CKSUM_E_OPEN = 0x0900,     /* manifest, cksum.tmp or entry cannot be opened */
    ZARN_CKSUM_E_READ = 0x0a00,     /* manifest or sample cannot be read */
    ZARN_CKSUM_E_WRITE = 0x0b00,    /* cksum's output cannot be copied whole */
    ZARN_CKSUM_E_SEEK = 0x2600,     /* seek to the sample offset failed */
    ZARN_CKSUM_E_STAT = 0x2700,     /* lstat of an entry failed */
    ZARN_CKSUM_E_DIR = 0x3100,      /* directory argument null or empty */
    ZARN_CKSUM_E_OFFSET = 0x3200,   /* field 4 smaller than the file's size */
    ZARN_CKSUM_E_MISMATCH = 0x3800, /* the directory does not match its manifest */
    ZARN_CKSUM_E_TOOL = 0x8100,     /* cksum cannot be run, fails, or cksum.tmp fails */
};

/* 0 when dir matches its "checksum.zarn". */
int ZARNCksumCheckDir(const char *dir);
/* The walk behind ZARNCksumCheckDir; strict demands the trailer. */
int CksumCheckDirEx(const char *dir, int strict);
/* Sampled sum of one file. *offset holds field 4 of an entry to check it,
 * or a negative number to choose a random offset for a new entry; it gets
 * the offset used. The outputs are written only on success. */
int ZARNCksumSampleSum(const char *path, int64_t *offset, int64_t *sum, int64_t *size);
/* 0 when the first line of "/tmp/cksum.tmp" begins with crc and size. */
int CksumOutputCompare(const char *crc, const char *size);
/* Moves the file where the check leaves cksum's output (and the compare
 * reads it) from "/tmp/cksum.tmp" to path, for a program with a private work
 * directory; null gives the default back. 0, or ZARN_E_BAD_PARAM for a path
 * that does not fit. */
int ZARNCksumToolOutputSet(const char *path);
/* The manifest line of dir/name, "CRC SIZE NAME SIZE+OFFSET SUM\n", with the
 * name as cksum prints it when run in dir, into line (size bytes). */
int ZARNCksumLineMake(const char *dir, const char *name, char *line, size_t size);

#ifdef __cplusplus
}
#endif

#endif
