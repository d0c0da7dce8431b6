/*
 * Turns text into a linked list of DiskSmartInfo records, which the caller releases with
 * DiskSmartInfoListFree. Items are split at semicolons and appended in order; a failure frees the
 * partial list and leaves the caller's pointer as it was. Text without items succeeds with a null
 * list.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/disk_files_internal.h"
#include "zarn/no_throw.h"

namespace {

bool CopyField(char *&field, const char *text)
{
    field = strdup(text);
    return field != nullptr;
}

} // namespace

// "#a, b, c, d;#e, f, g, h": one record per item, in item order.
namespace {

int Body(const char *value, DiskSmartInfo **list)
{
    if (!value || !list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // Splitting moves a cursor through writable text, so it works on a copy.
    std::string copy(value);
    char *cursor = copy.data();
    while (*cursor == ';') ++cursor;
    DiskSmartInfo *head = nullptr, *tail = nullptr;
    zarn::Cleanup freeAll = [&] { DiskSmartInfoListFree(head); };
    while (char *item = ZARNLIBCStrSepNonEmpty(&cursor, ";")) {
        // Zeroed and linked in before its fields are filled: if a copy fails, freeAll reaches this
        // record too and finds null in the fields not yet set.
        auto *rec = static_cast<DiskSmartInfo *>(std::calloc(1, sizeof(DiskSmartInfo)));
        if (!rec) {
            ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
            return -1;
        }
        (tail ? tail->next : head) = rec;
        tail = rec;
        char a[32] = {}, b[32] = {}, c[32] = {}, d[32] = {};
        // Missing fields stay empty: "#a, b" gives "a", "b", "" and "". A field over 31 characters
        // is cut, and those after it stay empty because the comma no longer matches.
        std::sscanf(item, "#%31[^,], %31[^,], %31[^,], %31[^,]", a, b, c, d);
        if (!CopyField(rec->szName, a) || !CopyField(rec->szCurrent, b) || !CopyField(rec->szWorst, c) ||
            !CopyField(rec->szRaw, d)) {
            ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
            return -1;
        }
    }
    // From here the list is the caller's.
    std::move(freeAll).Cancel();
    *list = head;
    return 0;
}

} // namespace

extern "C" int DiskSmartInfoParse(const char *value, DiskSmartInfo **list)
{
    return ZARN_NO_THROW(-1, [&] { return Body(value, list); });
}
