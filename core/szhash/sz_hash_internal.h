// Slot arithmetic of the string hash: the home slot and linear probing.
#ifndef ZARN_SZ_HASH_INTERNAL_H
#define ZARN_SZ_HASH_INTERNAL_H

#include <bit>
#include <cstddef>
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
inline const char *Strings(const SzHash *h)
{
    return reinterpret_cast<const char *>(h) + kHeader + static_cast<size_t>(kSlot) * h->nslots;
}

inline bool InBlock(const SzHash *h, const char *s)
{
    const char *b = reinterpret_cast<const char *>(h);
    return s >= b && s < Strings(h) + h->size;
}

// A key as the probes use it: its length, and its bytes as 4-byte
// little-endian words (the last one padded with zero bytes) summed with
// 32-bit wrap-around.
struct Key {
    const char *text;
    size_t len;
    uint32_t sum;
};

inline uint32_t LittleEndianWord(const unsigned char *p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return w;
}

inline Key KeyOf(const char *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const size_t n = std::strlen(text);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) sum += LittleEndianWord(p + i);
    uint32_t last = 0;
    for (size_t k = 0; i + k < n; ++k) last |= static_cast<uint32_t>(p[i + k]) << (8 * k);
    return {text, n, sum + last};
}

inline int Home(const SzHash *h, const Key &key) { return static_cast<int>(key.sum % static_cast<uint32_t>(h->nslots)); }
inline int Home(const SzHash *h, const char *key) { return Home(h, KeyOf(key)); }

// Whether the stored key equals key. Both ends with their NULs are compared
// at once when that many bytes lie in the block (the bytes after a shorter
// stored key are the block's own); a key near the block's end goes by its
// NUL.
inline bool SameKey(const char *stored, const Key &key, const char *end)
{
    if (stored[0] != key.text[0]) return false;
    if (static_cast<size_t>(end - stored) > key.len) return std::memcmp(stored, key.text, key.len + 1) == 0;
    return std::strcmp(stored, key.text) == 0;
}

// Slot of an existing key, or -1. A removed pair does not end the probe.
inline int ZARNLIBCSzHashIndex(const SzHash *h, const Key &key)
{
    const uint32_t n = static_cast<uint32_t>(h->nslots);
    const char *end = Strings(h) + h->size;
    uint32_t i = key.sum % n;
    for (uint32_t left = n; left; --left) {
        const SzHashSlot &s = h->slot[i];
        if (s.key) {
            if (SameKey(s.key, key, end)) return static_cast<int>(i);
        } else if (!s.value) {
            return -1;
        }
        i = i + 1 == n ? 0 : i + 1;
    }
    return -1;
}
inline int ZARNLIBCSzHashIndex(const SzHash *h, const char *key) { return ZARNLIBCSzHashIndex(h, KeyOf(key)); }

// Slot for setting key: where it is, else the first empty or removed slot on
// its probe path (a removed home slot is not reused); -1 when none.
inline int ZARNLIBCSzHashFreeSlot(const SzHash *h, const Key &key)
{
    const uint32_t n = static_cast<uint32_t>(h->nslots);
    const char *end = Strings(h) + h->size;
    const uint32_t home = key.sum % n;
    const SzHashSlot &hs = h->slot[home];
    if ((!hs.key && !hs.value) || (hs.key && SameKey(hs.key, key, end))) return static_cast<int>(home);
    int found = -1;
    for (uint32_t i = home + 1 == n ? 0 : home + 1; i != home; i = i + 1 == n ? 0 : i + 1) {
        const SzHashSlot &s = h->slot[i];
        if (s.key) {
            if (SameKey(s.key, key, end)) return static_cast<int>(i);
            continue;
        }
        if (found < 0) found = static_cast<int>(i);
        if (!s.value) break;
    }
    return found;
}
inline int ZARNLIBCSzHashFreeSlot(const SzHash *h, const char *key) { return ZARNLIBCSzHashFreeSlot(h, KeyOf(key)); }

} // namespace zarn::szhash

#endif
