/*
 * Frees the rules array and nulls its pointer, so a second call frees nothing.
 */
#include <cstdlib>

#include "disk/disk_internal.h"

extern "C" int DiskParseEnumFree(DiskActionTable *table)
{
    if (!table) return -1;
    std::free(table->rules);
    table->rules = nullptr;
    return 0;
}
