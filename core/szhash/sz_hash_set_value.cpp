/*
 * Sets a pair in the hash, growing the block when needed. Body finds the slot, then either
 * overwrites a value in place when the new one fits, or has ZARNLIBCSzHashGrow make room and
 * appends the text at top. Growth copies the live pairs into a new block and frees the old one, so
 * the caller's pointer and the slot index must both be renewed before anything is written.
 */
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "core_internal.h"
#include "sz_hash_internal.h"

namespace {

using namespace zarn::szhash;

// A new block with the given numbers holding every live pair, in slot order.
SzHash *ZARNLIBCSzHashRebuild(const SzHash *old, int nslots, int64_t bytes)
{
    if (bytes > INT_MAX) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    SzHash *h = ZARNLIBCSzHashAllocEx(nslots, static_cast<int>(bytes));
    if (!h) return nullptr;
    for (int i = 0; i < old->nslots; ++i) {
        const SzHashSlot &s = old->slot[i];
        if (!s.key) continue;
        // Each key is probed afresh because its home slot depends on nslots. Removed markers and
        // replaced texts are not carried over, which is how their space is regained.
        const int j = ZARNLIBCSzHashFreeSlot(h, s.key);
        const size_t kl = std::strlen(s.key) + 1, vl = std::strlen(s.value) + 1;
        std::memcpy(h->top, s.key, kl);
        std::memcpy(h->top + kl, s.value, vl);
        h->slot[j].key = h->top;
        h->slot[j].value = h->top + kl;
        h->top += kl + vl;
        h->free -= static_cast<int>(kl + vl);
        ++h->count;
    }
    return h;
}

// The rebuild decision: more slots below a quarter free, more string bytes
// when the needed ones do not fit. Returns h itself when nothing changes.
SzHash *ZARNLIBCSzHashGrow(SzHash *h, int64_t needed)
{
    const int free_slots = h->nslots - h->count;
    int64_t nslots = h->nslots;
    // With 31 slots this first holds at 24 pairs (7 / 31 is about 0.23) and asks for 4 * 31 - 5 =
    // 119 slots.
    if (static_cast<double>(free_slots) / h->nslots < 0.25) nslots = 4 * static_cast<int64_t>(h->nslots) - 5;
    int64_t bytes = h->size;
    // An exact fit counts as too small and takes the growing branch.
    if (needed < h->free) {
        if (nslots == h->nslots) return h;
    } else {
        // Room is added for the free slots at the average size per pair: 512 bytes, 8 pairs in 31
        // slots and 20 needed give 512 + 64 * 23 + 20 = 2004.
        const int64_t avg = h->count ? static_cast<int64_t>(static_cast<double>(h->size) / h->count) : needed;
        bytes = h->size + avg * free_slots + needed;
    }
    if (nslots > INT_MAX) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    SzHash *n = ZARNLIBCSzHashRebuild(h, static_cast<int>(nslots), bytes);
    // The old block is freed only once the copy exists, so a failed rebuild leaves the caller's
    // hash usable.
    if (n) ZARNLIBCSzHashFree(h);
    return n;
}

} // namespace

namespace {

int Body(SzHash **phash, const char *key, const char *value)
{
    if (!phash || !*phash || !key || !value) return -1;
    SzHash *h = *phash;
    int i = ZARNLIBCSzHashFreeSlot(h, key);
    if (i < 0) return -1;
    // Texts read from this very block must survive its rebuild.
    std::string key_copy, value_copy;
    if (InBlock(h, key)) key = key_copy.assign(key).c_str();
    if (InBlock(h, value)) value = value_copy.assign(value).c_str();
    const size_t vl = std::strlen(value) + 1;

    if (h->slot[i].key) {
        char *old = h->slot[i].value;
        // The room is judged by the current text, not by what was first stored: once "abcdef" has
        // been overwritten by "ab", a later "abcd" is appended at top.
        if (vl <= std::strlen(old) + 1) {
            std::memmove(old, value, vl);
            return i;
        }
        SzHash *n = ZARNLIBCSzHashGrow(h, static_cast<int64_t>(vl));
        if (!n) return -1;
        if (n != h) {
            *phash = h = n;
            // The key is live in the new block, so this finds its new slot; the old index belongs
            // to the freed block.
            i = ZARNLIBCSzHashFreeSlot(h, key);
        }
        std::memcpy(h->top, value, vl);
        h->slot[i].value = h->top;
        h->top += vl;
        h->free -= static_cast<int>(vl);
        return i;
    }

    const size_t kl = std::strlen(key) + 1;
    // Key and value are requested together because they are stored back to back.
    SzHash *n = ZARNLIBCSzHashGrow(h, static_cast<int64_t>(kl) + static_cast<int64_t>(vl));
    if (!n) return -1;
    if (n != h) {
        *phash = h = n;
        i = ZARNLIBCSzHashFreeSlot(h, key);
        if (i < 0) return -1;
    }
    std::memcpy(h->top, key, kl);
    std::memcpy(h->top + kl, value, vl);
    h->slot[i].key = h->top;
    h->slot[i].value = h->top + kl;
    h->top += kl + vl;
    h->free -= static_cast<int>(kl + vl);
    ++h->count;
    return i;
}

} // namespace

extern "C" int ZARNLIBCSzHashSetValue(SzHash **phash, const char *key, const char *value)
{
    return ZARN_NO_THROW(-1, [&] { return Body(phash, key, value); });
}
