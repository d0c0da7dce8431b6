/*
 * Orders a list's item pointers by bytes or by collated upper-case text, while the strings stay
 * where they are. ZARNLIBCSzListSort reorders only a list marked unsorted, dropping its fillers
 * first, and then records the mode that later finds and inserts go by. The Unicode path prepares
 * one key per item, sorts the keys and writes their pointers back.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core_internal.h"
#include "sz_list_internal.h"
#include "unicode/unicode_internal.h"

namespace zarn::szlist {

// Each text is upper-cased once instead of at every comparison. Texts that
// cannot be converted sort first, by bytes, so the order stays consistent.
void SortUnicode(SzList *l)
{
    UCollator *coll = ZARNLIBCUnicodeCollatorOpen();
    if (!coll || l->count < 2) return;
    struct Key {
        char *s;
        std::unique_ptr<UChar[]> u;
        int len; // -1: not convertible
    };
    std::vector<Key> keys(static_cast<size_t>(l->count));
    zarn::uni::UBuf buf;
    for (int i = 0; i < l->count; ++i) {
        Key &k = keys[static_cast<size_t>(i)];
        k.s = l->item[i];
        k.len = zarn::uni::Utf8ToUpper16(k.s, buf);
        if (k.len < 0) {
            k.len = -1;
            continue;
        }
        // The next conversion reuses buf, so each key needs its own copy.
        k.u.reset(new UChar[static_cast<size_t>(k.len)]);
        std::memcpy(k.u.get(), buf.data(), sizeof(UChar) * static_cast<size_t>(k.len));
    }
    std::stable_sort(keys.begin(), keys.end(), [coll](const Key &a, const Key &b) {
        // std::stable_sort needs a strict weak ordering: a convertible text against an
        // unconvertible one gives false, the reverse true, and two unconvertible ones compare by
        // bytes.
        if (a.len < 0 || b.len < 0) {
            if (a.len >= 0) return false;
            if (b.len >= 0) return true;
            return std::strcmp(a.s, b.s) < 0;
        }
        return ucol_strcoll(coll, a.u.get(), a.len, b.u.get(), b.len) == UCOL_LESS;
    });
    // The items are touched only now, so running out of memory while building keys leaves their
    // order unchanged.
    for (int i = 0; i < l->count; ++i) l->item[i] = keys[static_cast<size_t>(i)].s;
}

} // namespace zarn::szlist

extern "C" void ZARNLIBCSzListSort(SzList *list, int mode)
{
    if (!list) return;
    if (list->mode == ZARN_SZLIST_UNSORTED) {
        if (mode & ZARN_SZLIST_SORT_BYTE) {
            // Fillers go before sorting, since they read as empty strings and would otherwise move
            // to the front.
            zarn::szlist::Compact(list);
            std::stable_sort(list->item, list->item + list->count,
                             [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
        } else if (mode & ZARN_SZLIST_SORT_UNICODE) {
            zarn::szlist::Compact(list);
            try {
                zarn::szlist::SortUnicode(list);
            } catch (const std::bad_alloc &) {
                // Not sorted: the list must not claim an order it lacks.
                ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
                return;
            }
        }
    }
    list->mode = mode;
}
