/*
 * Frees the list together with the strings in its block.
 */
#include <cstdlib>

#include "core_internal.h"

extern "C" void ZARNLIBCSzListFree(SzList *list) { std::free(list); }
