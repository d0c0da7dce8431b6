/*
 * Tests a string hash that keeps its header, slots and strings in one memory block. Setting a key
 * can replace that block with a larger one, so the functions that set take the address of the hash
 * pointer, and value pointers fetched earlier may go stale. The tests fix exact slot numbers,
 * sizes and free byte counts, because enumeration and file output follow slot order. Changes to
 * hashing, probing or growth will therefore show up here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

// Owns one hash and frees whatever block it points to at the end, even after a rebuild has
// replaced the first.
struct HashPtr {
    SzHash *h;
    explicit HashPtr(int size = 0) : h(ZARNLIBCSzHashAlloc(size)) {}
    ~HashPtr() { ZARNLIBCSzHashFree(h); }
    // Overloaded so that &h gives the address of the inner pointer. A rebuild then updates the
    // owner directly.
    SzHash **operator&() { return &h; }
    SzHash *operator->() { return h; }
};

// Collects what the writer prints in a memory stream, so it can be compared as a string.
std::string Written(const SzHash *h, const char *section = nullptr, const char *format = nullptr, int *rc = nullptr)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    int r = ZARNLIBCSzHashWriteFile(f, section, h, format);
    if (rc) *rc = r;
    // The stream's buffer and length are only up to date after a flush or close, so this must come
    // before they are read.
    fclose(f);
    std::string out(buf, len);
    // open_memstream allocates the buffer, and the caller has to free it.
    free(buf);
    return out;
}

// Slot order after sets, removals, re-sets and one growth, as an
// independent model of the block computes it.
const char kGoldenOrder[] = R"(key1=value-7
key2=value-14
key0=back
key4=a much longer value than before
key5=value-35
key3=back
key7=value-49
key8=value-56
key6=back
key9=back
key10=value-70
key11=value-77
key13=value-91
key14=value-98
key16=value-112
key17=value-119
ba=2
key19=value-133
key20=value-140
key22=value-154
key23=value-161
key25=value-175
key26=value-182
key28=value-196
key29=value-203
key31=value-217
key32=value-224
key34=value-238
key35=value-245
ab=1
key37=value-259
key38=value-266
)";

TEST(SzHash, AllocLayout)
{
    HashPtr h;
    EXPECT_EQ(h->nslots, 31);
    EXPECT_EQ(h->size, 512);
    EXPECT_EQ(h->free, 512);
    // Strings start after a 24-byte header and 31 slots of 16 bytes, at offset 520.
    EXPECT_EQ(h->top, reinterpret_cast<char *>(h.h) + 24 + 16 * 31);
    EXPECT_GE(ZARNLIBCSzHashSetValue(&h, "a", "b"), 0);
    // Key and value are each stored with a terminator: 2 + 2 bytes leave 508 of 512.
    EXPECT_EQ(h->free, 508);
    HashPtr big(4096);
    EXPECT_EQ(big->size, 4096);
    SzHash *ex = ZARNLIBCSzHashAllocEx(7, 10);
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->nslots, 7);
    EXPECT_EQ(ex->size, 10);
    ZARNLIBCSzHashFree(ex);
    // A table without slots is refused, as no key could have a home in it.
    EXPECT_EQ(ZARNLIBCSzHashAllocEx(0, 10), nullptr);
}

TEST(SzHash, HomeSlotsFromWordSums)
{
    HashPtr h;
    // "a" = 97 -> 4; "ab" = 0x6261 -> 13; "ba" = 0x6162 -> 6; "" -> 0.
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "a", "1"), 4);
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "ab", "1"), 13);
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "ba", "1"), 6);
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "", "e"), 0);
    // "abcde": one word 0x64636261 plus the word 0x65.
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "abcde", "1"), static_cast<int>((0x64636261u + 0x65u) % 31));
    // Same home as "a" (a word sum of 97 + 31): probes on to slot 5.
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "\x80", "1"), 5);
    // The empty string is an ordinary key; only a null key is refused.
    EXPECT_STREQ(ZARNLIBCSzHashGetValue(h.h, ""), "e");
}

TEST(SzHash, ReplaceValueInPlaceOrAtTop)
{
    HashPtr h;
    ZARNLIBCSzHashSetValue(&h, "k", "long value");
    const int free0 = h->free;
    const char *v0 = ZARNLIBCSzHashGetValue(h.h, "k");
    ZARNLIBCSzHashSetValue(&h, "k", "short");
    // "short" fits where "long value" was, so it is written there: no bytes are used and the
    // value's address stays the same.
    EXPECT_EQ(h->free, free0);
    EXPECT_EQ(ZARNLIBCSzHashGetValue(h.h, "k"), v0);
    EXPECT_STREQ(v0, "short");
    ZARNLIBCSzHashSetValue(&h, "k", "a longer value now");
    // The longer value takes 18 characters and a terminator from the free space. The key is not
    // stored again, and the old value's bytes are not given back.
    EXPECT_EQ(h->free, free0 - 19);
    EXPECT_STREQ(ZARNLIBCSzHashGetValue(h.h, "k"), "a longer value now");
    EXPECT_EQ(h->count, 1);
}

TEST(SzHash, SlotGrowthAtAQuarterFree)
{
    HashPtr h;
    for (int i = 0; i < 23; ++i) ASSERT_GE(ZARNLIBCSzHashSetValue(&h, ("k" + std::to_string(i)).c_str(), "v"), 0);
    SzHash *before = h.h;
    ASSERT_GE(ZARNLIBCSzHashSetValue(&h, "k23", "v"), 0); // 8 free slots: no rebuild
    EXPECT_EQ(h.h, before);
    EXPECT_EQ(h->nslots, 31);
    ASSERT_GE(ZARNLIBCSzHashSetValue(&h, "k24", "v"), 0); // 7 free: 119 slots first
    EXPECT_NE(h.h, before);
    EXPECT_EQ(h->nslots, 119);
    // Only the slots had run short, so the string area keeps its size.
    EXPECT_EQ(h->size, 512);
    EXPECT_EQ(h->count, 25);
    // Homes depend on the slot count, so every key must have been placed anew to be found after
    // the rebuild.
    for (int i = 0; i < 25; ++i) EXPECT_STREQ(ZARNLIBCSzHashGetValue(h.h, ("k" + std::to_string(i)).c_str()), "v");
}

TEST(SzHash, StringAreaGrowsWhenFull)
{
    HashPtr h;
    std::string big(300, 'x');
    ZARNLIBCSzHashSetValue(&h, "a", big.c_str());
    ZARNLIBCSzHashSetValue(&h, "b", big.c_str()); // needs 303 of the 209 left
    EXPECT_EQ(h->nslots, 31);
    // 512 + avg (512 / 1) * 30 free slots + 303.
    EXPECT_EQ(h->size, 512 + 512 * 30 + 303);
    EXPECT_STREQ(ZARNLIBCSzHashGetValue(h.h, "a"), big.c_str());
    EXPECT_STREQ(ZARNLIBCSzHashGetValue(h.h, "b"), big.c_str());
}

TEST(SzHash, ProbingPastRemovedKeys)
{
    HashPtr h;
    // All three share home slot 4 ("a", then word sums 97 + 31k).
    ASSERT_EQ(ZARNLIBCSzHashSetValue(&h, "a", "1"), 4);
    ASSERT_EQ(ZARNLIBCSzHashSetValue(&h, "\x80", "2"), 5);
    ASSERT_EQ(ZARNLIBCSzHashSetValue(&h, "\x9f", "3"), 6);
    EXPECT_STREQ(ZARNLIBCSzHashRemoveKey(h.h, "\x80"), "2");
    EXPECT_EQ(h->count, 2);
    // The search must walk past the removed slot 5 to reach slot 6; if removal made the slot look
    // empty, this key would be lost.
    EXPECT_STREQ(ZARNLIBCSzHashGetValue(h.h, "\x9f"), "3");
    EXPECT_EQ(ZARNLIBCSzHashGetValue(h.h, "\x80"), nullptr);
    EXPECT_EQ(ZARNLIBCSzHashRemoveKey(h.h, "\x80"), nullptr);
    // Setting a present key finds it behind the removed slot.
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "\x9f", "33"), 6);
    // A new key of that chain reuses the removed slot.
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "\x80", "22"), 5);
    // A removed home slot is not reused.
    EXPECT_STREQ(ZARNLIBCSzHashRemoveKey(h.h, "a"), "1");
    // Slot 4 is skipped, and 5 and 6 are taken again, so the key lands in 7.
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "a", "11"), 7);
    EXPECT_STREQ(ZARNLIBCSzHashGetValue(h.h, "a"), "11");
}


// One slot holds every key's probe; the pair fills the block's string area
// but for one byte, so longer keys asked for reach past the block's end.
TEST(SzHash, LookupComparesWholeKeysUpToTheBlocksEnd)
{
    SzHash *h = ZARNLIBCSzHashAllocEx(1, 6);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ZARNLIBCSzHashSetValue(&h, "ab", "c"), 0);
    // "ab" and "c" take 3 + 2 of the 6 bytes.
    ASSERT_EQ(h->free, 1);
    struct Case {
        const char *key;
        const char *value;
    } const cases[] = {
        {"ab", "c"},        {"a", nullptr},    {"abc", nullptr}, {"abcde", nullptr},
        {"abcdefgh", nullptr}, {"b", nullptr}, {"", nullptr},    {"ab\xff", nullptr},
    };
    // The only slot is taken, so a search for a missing key never meets an empty one and has to
    // stop by itself after one round.
    for (const Case &c : cases) {
        const char *got = ZARNLIBCSzHashGetValue(h, c.key);
        if (c.value)
            EXPECT_STREQ(got, c.value) << c.key;
        else
            EXPECT_EQ(got, nullptr) << c.key;
    }
    ZARNLIBCSzHashFree(h);
}
TEST(SzHash, SetFromItsOwnBlockAcrossRebuild)
{
    HashPtr h;
    // 24 keys leave 7 free slots, so the next set is the one that rebuilds.
    for (int i = 0; i < 24; ++i) ZARNLIBCSzHashSetValue(&h, ("k" + std::to_string(i)).c_str(), ("v" + std::to_string(i)).c_str());
    SzHash *before = h.h;
    const char *v = ZARNLIBCSzHashGetValue(h.h, "k3");
    ASSERT_GE(ZARNLIBCSzHashSetValue(&h, "copy", v), 0); // rebuilds while v lives in the old block
    EXPECT_NE(h.h, before);
    // The value has to be copied into the new block before the old one is released.
    EXPECT_STREQ(ZARNLIBCSzHashGetValue(h.h, "copy"), "v3");
}

TEST(SzHash, NullArgumentsAndEnum)
{
    HashPtr h;
    EXPECT_EQ(ZARNLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, nullptr, "v"), -1);
    EXPECT_EQ(ZARNLIBCSzHashSetValue(&h, "k", nullptr), -1);
    EXPECT_EQ(ZARNLIBCSzHashGetValue(nullptr, "k"), nullptr);
    SzList *l = ZARNLIBCSzListAlloc(0);
    EXPECT_EQ(ZARNLIBCSzHashEnumKey(h.h, &l), 0);
    EXPECT_EQ(l->count, 0);
    ZARNLIBCSzHashSetValue(&h, "ab", "1");
    ZARNLIBCSzHashSetValue(&h, "a", "1");
    ZARNLIBCSzHashSetValue(&h, "ba", "1");
    EXPECT_EQ(ZARNLIBCSzHashEnumKey(h.h, &l), 3);
    // Keys come out by slot, 4, 6 and then 13, not in the order they were set.
    EXPECT_STREQ(ZARNLIBCSzListGet(l, 0), "a");
    EXPECT_STREQ(ZARNLIBCSzListGet(l, 1), "ba");
    EXPECT_STREQ(ZARNLIBCSzListGet(l, 2), "ab");
    // Without a list the keys are only counted.
    EXPECT_EQ(ZARNLIBCSzHashEnumKey(h.h, nullptr), 3);
    EXPECT_EQ(ZARNLIBCSzHashEnumKey(nullptr, &l), -1);
    ZARNLIBCSzListFree(l);
}

TEST(SzHash, WriteFileInSlotOrderMatchesGolden)
{
    HashPtr h;
    for (int i = 0; i < 40; ++i)
        ASSERT_GE(ZARNLIBCSzHashSetValue(&h, ("key" + std::to_string(i)).c_str(), ("value-" + std::to_string(i * 7)).c_str()), 0);
    // Removes 14 of the 40 keys, leaving 26. The two new keys and the four set again below bring
    // the count to 32.
    for (int i = 0; i < 40; i += 3) ZARNLIBCSzHashRemoveKey(h.h, ("key" + std::to_string(i)).c_str());
    ZARNLIBCSzHashSetValue(&h, "ab", "1");
    ZARNLIBCSzHashSetValue(&h, "ba", "2");
    ZARNLIBCSzHashSetValue(&h, "key4", "a much longer value than before");
    for (int i = 0; i < 12; i += 3) ZARNLIBCSzHashSetValue(&h, ("key" + std::to_string(i)).c_str(), "back");
    EXPECT_EQ(h->nslots, 119);
    EXPECT_EQ(h->count, 32);
    // The 34th key finds 11 bytes free and needs 16. The string area grows to 512 + 15 * 86 + 16,
    // where 15 is 512 / 33 rounded down and 86 is the number of free slots.
    EXPECT_EQ(h->size, 1818);
    // Removal gives no bytes back, and a key set again is stored anew: "key0" with "back" takes 10
    // more.
    EXPECT_EQ(h->free, 1123);
    EXPECT_EQ(Written(h.h), kGoldenOrder);
}

TEST(SzHash, WriteFileSectionFormatAndRefusals)
{
    HashPtr h;
    ZARNLIBCSzHashSetValue(&h, "a", "1");
    EXPECT_EQ(Written(h.h, "sec", "%s=\"%s\"\n"), "[sec]\na=\"1\"\n");
    // With a null hash the section header is still written.
    EXPECT_EQ(Written(nullptr, "only"), "[only]\n");
    int rc = 0;
    // A refused format leaves the stream empty, so the check comes before any output.
    EXPECT_EQ(Written(h.h, nullptr, "%s%s=\n", &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    FILE *full = fopen("/dev/full", "w");
    // Without buffering the failed write shows up inside the call under test, not later in fclose.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(ZARNLIBCSzHashWriteFile(full, nullptr, h.h, nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0b00);
    fclose(full);
}

} // namespace
