/*
 * Frees the hash in one call, since slots and strings share its block.
 */
#include <cstdlib>

#include "core_internal.h"

extern "C" void ZARNLIBCSzHashFree(SzHash *hash) { std::free(hash); }
