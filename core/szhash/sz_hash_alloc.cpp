/*
 * Allocates a string hash with the default slot count, raising small or negative sizes to 512
 * bytes.
 */
#include "core_internal.h"
#include "sz_hash_internal.h"

extern "C" SzHash *ZARNLIBCSzHashAlloc(int size)
{
    using namespace zarn::szhash;
    return ZARNLIBCSzHashAllocEx(kSlots, size < kMinBytes ? kMinBytes : size);
}
