// Slot arithmetic of the string hash: the home slot and linear probing.
#ifndef ZARN_SZ_HASH_INTERNAL_H
#define ZARN_SZ_HASH_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "zarn/szhash.h"

namespace zarn::szhash {

inline constexpr int kHeader = 24;
inline constexpr int kSlot = 16;
inline constexpr int kSlots = 31;
inline constexpr int kMinBytes = 512;
static_assert(sizeof(SzHash) == kHeader && sizeof(SzHashSlot) == kSlot, "block layout");

inline char *Strings(SzHash *h) { return reinterpret_cast<char *>(h) + kHeader + static_cast<size_t>(kSlot) * h->nslots; }

inline bool InBlock(const SzHash *h, const char *s)
{
    const char *b = reinterpret_cast<const char *>(h);
    return s >= b && s < b + kHeader + static_cast<size_t>(kSlot) * h->nslots + h->size;
}

// The key's bytes as 4-byte little-endian words (the last one padded with
// zero bytes), summed with 32-bit wrap-around.
inline uint32_t KeySum(const char *key)
{
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    const size_t n = std::strlen(key);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum += static_cast<uint32_t>(p[i]) | static_cast<uint32_t>(p[i + 1]) << 8 |
               static_cast<uint32_t>(p[i + 2]) << 16 | static_cast<uint32_t>(p[i + 3]) << 24;
    uint32_t last = 0;
    for (size_t k = 0; i + k < n; ++k) last |= static_cast<uint32_t>(p[i + k]) << (8 * k);
    return sum + last;
}

inline int Home(const SzHash *h, const char *key) { return static_cast<int>(KeySum(key) % static_cast<uint32_t>(h->nslots)); }

// Slot of an existing key, or -1. A removed pair does not end the probe.
inline int Index(const SzHash *h, const char *key)
{
    const int home = Home(h, key);
    int i = home;
    do {
        const SzHashSlot &s = h->slot[i];
        if (!s.key && !s.value) return -1;
        if (s.key && std::strcmp(s.key, key) == 0) return i;
        i = i + 1 == h->nslots ? 0 : i + 1;
    } while (i != home);
    return -1;
}

// Slot for setting key: where it is, else the first empty or removed slot on
// its probe path (a removed home slot is not reused); -1 when none.
inline int FreeSlot(const SzHash *h, const char *key)
{
    const int home = Home(h, key);
    const SzHashSlot &hs = h->slot[home];
    if ((!hs.key && !hs.value) || (hs.key && std::strcmp(hs.key, key) == 0)) return home;
    int found = -1;
    for (int i = home + 1 == h->nslots ? 0 : home + 1; i != home; i = i + 1 == h->nslots ? 0 : i + 1) {
        const SzHashSlot &s = h->slot[i];
        if (s.key) {
            if (std::strcmp(s.key, key) == 0) return i;
            continue;
        }
        if (found < 0) found = i;
        if (!s.value) break;
    }
    return found;
}

} // namespace zarn::szhash

#endif
