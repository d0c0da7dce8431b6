/* String hash SzHash: open addressing with linear probing, one heap block. */
#ifndef ZARN_SZHASH_H
#define ZARN_SZHASH_H

#include <stddef.h>
#include <stdio.h>

#include "zarn/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A pair; both null: empty; key null and value set: a removed pair. */
typedef struct SzHashSlot {
    char *key;
    char *value;
} SzHashSlot;

/* Header of the block; the slots follow it, then the string area. */
typedef struct SzHash {
    int size;   /* bytes of the string area */
    int free;   /* bytes of the string area not yet used */
    int nslots; /* number of slots */
    int count;  /* number of pairs */
    char *top;  /* next free byte of the string area */
    SzHashSlot slot[];
} SzHash;

SzHash *ZARNLIBCSzHashAlloc(int size);
SzHash *ZARNLIBCSzHashAllocEx(int nslots, int bytes);
void ZARNLIBCSzHashFree(SzHash *hash);
const char *ZARNLIBCSzHashGetValue(const SzHash *hash, const char *key);
int ZARNLIBCSzHashSetValue(SzHash **hash, const char *key, const char *value);
const char *ZARNLIBCSzHashRemoveKey(SzHash *hash, const char *key);
int ZARNLIBCSzHashEnumKey(const SzHash *hash, SzList **list);
int ZARNLIBCSzHashWriteFile(FILE *stream, const char *section, const SzHash *hash, const char *format);
/* 1 for null or a line format "%s" ... "=" ... "%s" ... "\n" with no other
 * conversion than "%%"; else 0 with 0x4000. */
int ZARNLIBCFileCheckFormat(const char *format);

#ifdef __cplusplus
}
#endif

#endif
