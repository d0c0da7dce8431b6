/*
 * Allocates a list as one block in which item pointers grow up from the header and strings grow
 * down from the end; free is the gap between them.
 */
#include <cstdlib>

#include "core_internal.h"
#include "sz_list_internal.h"

extern "C" SzList *ZARNLIBCSzListAlloc(int size)
{
    if (size < zarn::szlist::kMinSize) size = zarn::szlist::kMinSize;
    auto *l = static_cast<SzList *>(std::calloc(1, static_cast<size_t>(size)));
    if (!l) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return nullptr;
    }
    l->size = size;
    l->count = 0;
    l->free = size - zarn::szlist::kHeader;
    l->mode = ZARN_SZLIST_UNSORTED;
    l->top = zarn::szlist::End(l);
    // This is the block's last byte: zero from calloc, and still zero later because the first
    // string's NUL lands on it.
    l->empty = l->top - 1;
    return l;
}
