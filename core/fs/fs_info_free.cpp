/*
 * Releases a record with free, matching the calloc in FSInfoGetAll; null does nothing.
 */
#include <cstdlib>

#include "core_internal.h"

extern "C" void ZARNFSInfoFree(FS_INFO *info) { std::free(info); }
