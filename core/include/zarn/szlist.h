/* String list SzList: string pointers and the strings in one heap block. */
#ifndef ZARN_SZLIST_H
#define ZARN_SZLIST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sort modes. */
enum {
    ZARN_SZLIST_UNSORTED = 0,
    ZARN_SZLIST_SORT_BYTE = 1,
    ZARN_SZLIST_SORT_UNICODE = 16,
};

/* ZARNLIBCSzListOr: build a new list instead of adding to dst. */
#define ZARN_SZLIST_OR_NEW 0x1000

/* Header of the block; items follow it, strings grow down from its end. */
typedef struct SzList {
    int size;    /* bytes of the whole block */
    int count;   /* number of items */
    int free;    /* bytes between the item array and the string area */
    int mode;    /* 0, 1 or 16 */
    char *top;   /* lowest used byte of the string area */
    char *empty; /* the block's last byte: the shared empty string */
    char *item[];
} SzList;

SzList *ZARNLIBCSzListAlloc(int size);
void ZARNLIBCSzListFree(SzList *list);
void ZARNLIBCSzListClear(SzList *list);
const char *ZARNLIBCSzListGet(const SzList *list, int i);
int ZARNLIBCSzListInsert(SzList **list, int index, const char *str);
int ZARNLIBCSzListPush(SzList **list, const char *str);
int ZARNLIBCSzListUnshift(SzList **list, const char *str);
const char *ZARNLIBCSzListRemove(SzList *list, int i);
const char *ZARNLIBCSzListRemoveFirst(SzList *list);
const char *ZARNLIBCSzListRemoveLast(SzList *list);
int ZARNLIBCSzListFind(const SzList *list, const char *str);
int ZARNLIBCSzListCaseFind(const SzList *list, const char *str);
int ZARNLIBCSzListSearch(const SzList *list, int hi, int lo, const char *str, int unicode);
void ZARNLIBCSzListSort(SzList *list, int mode);
SzList *ZARNLIBCSzListExpand(SzList *list);
int ZARNLIBCSzListJoin(const SzList *list, const char *separator, char *buf, int buflen);
SzList *ZARNLIBCSzListOr(SzList **dst, SzList *src, int flags);

#ifdef __cplusplus
}
#endif

#endif
