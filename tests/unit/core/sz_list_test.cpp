/*
 * Checks a growable string list that lives in one memory block: a header, an array of item
 * pointers growing up, and a string area filled downward from the end. Calls that may grow the
 * block take the address of the list pointer, since growth can move it; later reads must go
 * through the updated pointer. Mode 0 is unsorted, 1 is byte order and 16 is collated order, and
 * the mode decides where inserts land and which find works. The tests build small lists, compare
 * copied items with literal vectors, and check the exact byte accounting along the way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zarn/core.h"

namespace {

// Owns one list for the length of a test. The overloaded & hands out the address of the inner
// pointer, so a call that moves the block updates it here and the destructor frees the current
// block.
struct ListPtr {
    SzList *l;
    explicit ListPtr(int size = 0) : l(ZARNLIBCSzListAlloc(size)) {}
    ~ListPtr() { ZARNLIBCSzListFree(l); }
    SzList **operator&() { return &l; }
    SzList *operator->() { return l; }
};

// Copies the strings out, so the result outlives growth, removal and free. Filler items show up as
// "" and can't be told from real empty strings here; only their address differs.
std::vector<std::string> Items(const SzList *l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l->count; ++i) v.emplace_back(ZARNLIBCSzListGet(l, i));
    return v;
}

// free is exactly the gap between the item array and the string area.
void ExpectConsistent(const SzList *l)
{
    const char *base = reinterpret_cast<const char *>(l);
    EXPECT_EQ(l->free, l->top - reinterpret_cast<const char *>(&l->item[l->count]));
    EXPECT_EQ(l->empty, base + l->size - 1);
    EXPECT_EQ(*l->empty, '\0');
    for (int i = 0; i < l->count; ++i) {
        EXPECT_GE(l->item[i], l->top);
        EXPECT_LT(l->item[i], base + l->size);
    }
}

TEST(SzList, AllocAndAccounting)
{
    // Zero, a small size and a negative size all end at the minimum block of 512 bytes. The header
    // takes 32 of them, which leaves 480 free.
    for (int size : {0, 100, -5}) {
        ListPtr l(size);
        ASSERT_NE(l.l, nullptr);
        EXPECT_EQ(l->size, 512);
        EXPECT_EQ(l->free, 480);
        EXPECT_EQ(l->count, 0);
        EXPECT_EQ(l->mode, 0);
    }
    ListPtr l;
    EXPECT_EQ(ZARNLIBCSzListPush(&l, "abc"), 0);
    // One 8-byte pointer plus 4 bytes for "abc" and its NUL: 480 - 12 = 468.
    EXPECT_EQ(l->free, 468);
    // The first string's NUL is the shared empty byte.
    EXPECT_EQ(l->item[0] + 3, l->empty);
    EXPECT_STREQ(ZARNLIBCSzListRemove(l.l, 0), "abc");
    // Removal gives back only the 8-byte pointer slot. The 4 string bytes stay used, which is why
    // the returned pointer can still be read; clearing resets top and reclaims them.
    EXPECT_EQ(l->free, 476);
    ExpectConsistent(l.l);
    ZARNLIBCSzListClear(l.l);
    EXPECT_EQ(l->free, 480);
    EXPECT_EQ(l->top, reinterpret_cast<char *>(l.l) + 512);
}

TEST(SzList, InsertBeyondTheEndFillsWithEmptyItems)
{
    ListPtr l;
    EXPECT_EQ(ZARNLIBCSzListInsert(&l, 3, "x"), 3);
    EXPECT_EQ(l->count, 4);
    // Fillers at 0 to 2 all point to the one shared empty byte, so they cost a pointer slot each
    // but no string bytes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ZARNLIBCSzListGet(l.l, i), l->empty);
    // 2 bytes for "x" and its NUL, and four 8-byte slots, three of them for fillers.
    EXPECT_EQ(l->free, 480 - 2 - 8 * 4);
    EXPECT_EQ(ZARNLIBCSzListInsert(&l, 1, "y"), 1);
    EXPECT_EQ(Items(l.l), (std::vector<std::string>{"", "y", "", "", "x"}));
    EXPECT_EQ(ZARNLIBCSzListUnshift(&l, "z"), 0);
    EXPECT_STREQ(ZARNLIBCSzListGet(l.l, 0), "z");
    ExpectConsistent(l.l);
    EXPECT_EQ(ZARNLIBCSzListInsert(&l, -1, "x"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

TEST(SzList, SortedModesPlaceEveryInsert)
{
    ListPtr l;
    ZARNLIBCSzListSort(l.l, 1);
    // Index 0 is passed each time, yet a sorted list ignores it and places the string by order.
    // Duplicates are kept.
    for (const char *s : {"m", "c", "x", "a", "c"}) ZARNLIBCSzListInsert(&l, 0, s);
    EXPECT_EQ(Items(l.l), (std::vector<std::string>{"a", "c", "c", "m", "x"}));
    // The return value is the index where the string landed, not the end: "b" goes between "a" and
    // the first "c".
    EXPECT_EQ(ZARNLIBCSzListPush(&l, "b"), 1);
    EXPECT_EQ(ZARNLIBCSzListFind(l.l, "m"), 4);
    EXPECT_EQ(ZARNLIBCSzListFind(l.l, "q"), -1);

    ListPtr u;
    ZARNLIBCSzListSort(u.l, 16);
    for (const char *s : {"beta", "Alpha", "gamma", "ALPHA2", "\xc3\xa9t\xc3\xa9"}) ZARNLIBCSzListPush(&u, s);
    // Collated order ignores case, so "Alpha" comes before its longer relative "ALPHA2", and the
    // accented e sorts as an e, between b and g. Byte order would put it last.
    EXPECT_EQ(Items(u.l), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "\xc3\xa9t\xc3\xa9", "gamma"}));
    EXPECT_EQ(ZARNLIBCSzListCaseFind(u.l, "GAMMA"), 4);
    // "beta" is in the list at index 2, but the byte-wise find refuses a collated list. The
    // case-blind find refuses a byte-sorted one in the same way below.
    EXPECT_EQ(ZARNLIBCSzListFind(u.l, "beta"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCSzListCaseFind(l.l, "a"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

TEST(SzList, SortDropsFillersAndOnlyRemarksSortedLists)
{
    ListPtr l;
    ZARNLIBCSzListPush(&l, "b");
    // Leaves b, two fillers, a. The sort below must drop the fillers, so three items remain of
    // five.
    ZARNLIBCSzListInsert(&l, 3, "a");
    ZARNLIBCSzListPush(&l, "C");
    ZARNLIBCSzListSort(l.l, 1);
    EXPECT_EQ(Items(l.l), (std::vector<std::string>{"C", "a", "b"}));
    EXPECT_EQ(l->mode, 1);
    ExpectConsistent(l.l);
    ZARNLIBCSzListSort(l.l, 16); // already sorted: only the mark changes
    EXPECT_EQ(l->mode, 16);
    EXPECT_EQ(Items(l.l), (std::vector<std::string>{"C", "a", "b"}));
    // Mode 0 clears the sorted mark, so the next call really reorders instead of just changing the
    // mark.
    ZARNLIBCSzListSort(l.l, 0);
    EXPECT_EQ(l->mode, 0);
    ZARNLIBCSzListSort(l.l, 16);
    EXPECT_EQ(Items(l.l), (std::vector<std::string>{"a", "b", "C"}));
    ZARNLIBCSzListSort(nullptr, 1);
}

TEST(SzList, GrowthDoublesAndKeepsItems)
{
    ListPtr l;
    SzList *before = l.l;
    std::vector<std::string> want;
    for (int i = 0; i < 200; ++i) {
        want.push_back("item-" + std::to_string(i));
        ASSERT_EQ(ZARNLIBCSzListPush(&l, want.back().c_str()), i);
    }
    // The old pointer is only compared, never followed, as its block may be gone.
    EXPECT_NE(l.l, before);
    // The strings take 1690 bytes with their NULs, the pointers 1600 and the header 32: 3322 in
    // all, too much for 2048.
    EXPECT_EQ(l->size, 4096);
    EXPECT_EQ(Items(l.l), want);
    ExpectConsistent(l.l);
    // One string needing several doublings.
    ListPtr big;
    std::string huge(5000, 'h');
    EXPECT_EQ(ZARNLIBCSzListPush(&big, huge.c_str()), 0);
    // 5001 string bytes, one pointer and the header make 5041, so 512 must double four times
    // within one push.
    EXPECT_EQ(big->size, 8192);
    EXPECT_EQ(Items(big.l), std::vector<std::string>{huge});
}

TEST(SzList, PushOfItsOwnStringAcrossGrowth)
{
    ListPtr l;
    std::string s(200, 'a');
    ZARNLIBCSzListPush(&l, s.c_str());
    ZARNLIBCSzListPush(&l, s.c_str());
    // No room for a third copy: the block moves while the source lives in it.
    ASSERT_EQ(ZARNLIBCSzListPush(&l, ZARNLIBCSzListGet(l.l, 0)), 2);
    // Two copies use 32 + 2 * 8 + 2 * 201 = 450 bytes, leaving 62, while a third needs 209.
    EXPECT_EQ(l->size, 1024);
    EXPECT_EQ(Items(l.l), (std::vector<std::string>{s, s, s}));
}

TEST(SzList, SizeAboveIntMaxIsRefused)
{
    ListPtr l;
    // The item array would need 536870912 slots of 8 bytes, which is 2^32 and would wrap to 0 in
    // 32-bit arithmetic. The refusal must leave the list as it was.
    EXPECT_EQ(ZARNLIBCSzListInsert(&l, INT_MAX / 4, "x"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(l->size, 512);
}

TEST(SzList, GetRemoveBounds)
{
    ListPtr l;
    EXPECT_EQ(ZARNLIBCSzListRemoveFirst(l.l), nullptr);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCSzListRemoveLast(l.l), nullptr);
    for (const char *s : {"a", "b", "c"}) ZARNLIBCSzListPush(&l, s);
    // An index equal to the count is already out of range.
    EXPECT_EQ(ZARNLIBCSzListGet(l.l, 3), nullptr);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_STREQ(ZARNLIBCSzListRemoveLast(l.l), "c");
    EXPECT_STREQ(ZARNLIBCSzListRemoveFirst(l.l), "a");
    EXPECT_EQ(Items(l.l), std::vector<std::string>{"b"});
    EXPECT_EQ(ZARNLIBCSzListGet(nullptr, 0), nullptr);
}

TEST(SzList, SearchReportsInsertionPoint)
{
    ListPtr l;
    // The second and third arguments are the last and first index of the range, so -1 and 0
    // describe an empty one.
    EXPECT_EQ(ZARNLIBCSzListSearch(l.l, -1, 0, "a", 0), -1);
    ZARNLIBCSzListSort(l.l, 1);
    for (const char *s : {"b", "d", "f"}) ZARNLIBCSzListPush(&l, s);
    EXPECT_EQ(ZARNLIBCSzListSearch(l.l, 2, 0, "d", 0), 1);
    EXPECT_EQ(ZARNLIBCSzListSearch(l.l, 2, 0, "a", 0), -1);
    // A miss returns -(position + 1): "e" belongs at index 2, giving -3. The offset of one keeps a
    // miss at position 0 apart from a hit at index 0.
    EXPECT_EQ(ZARNLIBCSzListSearch(l.l, 2, 0, "e", 0), -3);
    EXPECT_EQ(ZARNLIBCSzListSearch(l.l, 2, 0, "z", 0), -4);
    // The byte 0xff never occurs in valid UTF-8. The result equals a miss at position 0, so the
    // value alone doesn't tell them apart.
    EXPECT_EQ(ZARNLIBCSzListSearch(l.l, 2, 0, "\xff", 1), -1) << "Unicode error ends the search";
}

TEST(SzList, Join)
{
    ListPtr l;
    char buf[8];
    EXPECT_EQ(ZARNLIBCSzListJoin(l.l, ", ", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    ZARNLIBCSzListPush(&l, "a");
    ZARNLIBCSzListPush(&l, "b");
    EXPECT_EQ(ZARNLIBCSzListJoin(l.l, ", ", buf, 8), 4);
    EXPECT_STREQ(buf, "a, b");
    // Four characters and the NUL fit 5 bytes exactly.
    EXPECT_EQ(ZARNLIBCSzListJoin(l.l, ", ", buf, 5), 4);
    EXPECT_EQ(ZARNLIBCSzListJoin(l.l, ", ", buf, 4), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0xbf00);
    // "a, " and its NUL would fill the 4 bytes, yet no separator is left dangling: the buffer ends
    // after the last item that fit.
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(ZARNLIBCSzListJoin(l.l, "", buf, 8), 2);
    EXPECT_STREQ(buf, "ab");
    // With no room even for a NUL the call is refused as a bad argument, with another code than a
    // buffer that is too short.
    EXPECT_EQ(ZARNLIBCSzListJoin(l.l, ",", buf, 0), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

// One union with two expected results, as updating dst and building a new list can order the items
// differently.
struct OrCase {
    std::vector<std::string> dst;
    int dmode;
    std::vector<std::string> src;
    int smode;
    std::vector<std::string> in_place;
    std::vector<std::string> fresh;
};

// Sorts after the pushes, so mode 0 keeps the given order. The caller frees the list.
SzList *Make(const std::vector<std::string> &items, int mode)
{
    SzList *l = ZARNLIBCSzListAlloc(0);
    for (const auto &s : items) ZARNLIBCSzListPush(&l, s.c_str());
    ZARNLIBCSzListSort(l, mode);
    return l;
}

TEST(SzList, OrInPlaceAndIntoNewList)
{
    // The results differ when just one list is sorted. With a, c sorted and d, b, a not, the
    // update in place inserts by order, giving a, b, c, d, while the new list appends, giving a,
    // c, d, b. In the collated row "A" wins over "a": the destination's spelling stays.
    const OrCase cases[] = {
        {{"a", "b"}, 0, {"b", "c"}, 0, {"a", "b", "c"}, {"a", "b", "c"}},
        {{"b", "a"}, 0, {"c", "b", "c"}, 0, {"b", "a", "c"}, {"b", "a", "c"}},
        {{"a", "c"}, 1, {"b", "c", "d"}, 1, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {{"a", "c"}, 1, {"d", "b", "a"}, 0, {"a", "b", "c", "d"}, {"a", "c", "d", "b"}},
        {{"x", "a", "y"}, 0, {"a", "b"}, 1, {"x", "y", "a", "b"}, {"a", "b", "x", "y"}},
        {{"A", "c"}, 16, {"a", "B"}, 16, {"A", "B", "c"}, {"A", "B", "c"}},
        {{}, 0, {"k"}, 0, {"k"}, {"k"}},
    };
    for (const auto &c : cases) {
        SzList *dst = Make(c.dst, c.dmode);
        SzList *src = Make(c.src, c.smode);
        const auto dst_before = Items(dst);
        // The new list is made first, because it must leave dst unchanged for the union in place
        // that follows.
        SzList *fresh = ZARNLIBCSzListOr(&dst, src, ZARN_SZLIST_OR_NEW);
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh, dst);
        EXPECT_EQ(Items(fresh), c.fresh);
        EXPECT_EQ(Items(dst), dst_before);
        SzList *res = ZARNLIBCSzListOr(&dst, src, 0);
        ASSERT_EQ(res, dst);
        EXPECT_EQ(Items(dst), c.in_place);
        ExpectConsistent(dst);
        ZARNLIBCSzListFree(fresh);
        ZARNLIBCSzListFree(dst);
        ZARNLIBCSzListFree(src);
    }
}

TEST(SzList, OrRefusesDifferentSortModes)
{
    // Two different sort orders can't be merged; an unsorted list may be combined with either, as
    // the table above shows.
    SzList *a = Make({"a"}, 1), *b = Make({"b"}, 16);
    EXPECT_EQ(ZARNLIBCSzListOr(&a, b, 0), nullptr);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCSzListOr(nullptr, b, 0), nullptr);
    ZARNLIBCSzListFree(a);
    ZARNLIBCSzListFree(b);
}

TEST(SzList, OrWithItselfAndGrowth)
{
    SzList *l = Make({"a", "b"}, 0);
    // Every item is found already, so nothing is added even though the source is the list being
    // changed.
    EXPECT_EQ(ZARNLIBCSzListOr(&l, l, 0), l);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"a", "b"}));
    std::vector<std::string> many;
    for (int i = 0; i < 100; ++i) many.push_back("key" + std::to_string(i));
    SzList *src = Make(many, 1);
    ASSERT_NE(ZARNLIBCSzListOr(&l, src, 0), nullptr);
    EXPECT_EQ(l->count, 102);
    EXPECT_GT(l->size, 512);
    ExpectConsistent(l);
    ZARNLIBCSzListFree(src);
    ZARNLIBCSzListFree(l);
}

// An empty string is an item like any other, first in the list too, where
// its copy would lie on the shared empty byte of the filler items.
TEST(SzList, EmptyStringsAreItemsInEveryOperation)
{
    using Strings = std::vector<std::string>;
    // The pieces of ",b,a", with the mode the list is sorted into after.
    auto split = [](int mode) {
        SzList *l = ZARNLIBCSzListAlloc(0);
        EXPECT_EQ(ZARNLIBCStrSep(",b,a", ",", &l), 3);
        ZARNLIBCSzListSort(l, mode);
        return l;
    };
    // Each run builds a list from scratch and hands it to the loop below, which frees it.
    struct Case {
        const char *what;
        std::function<SzList *()> run;
        Strings want;
    };
    const Case cases[] = {
        {"split", [&] { return split(0); }, {"", "b", "a"}},
        {"byte sort", [&] { return split(1); }, {"", "a", "b"}},
        {"collated sort", [&] { return split(16); }, {"", "a", "b"}},
        {"push first", [] { return Make({"", "x"}, 0); }, {"", "x"}},
        {"pushed, then sorted", [] { return Make({"b", ""}, 1); }, {"", "b"}},
        {"after a clear",
         [] {
             SzList *l = Make({"x"}, 0);
             ZARNLIBCSzListClear(l);
             ZARNLIBCSzListPush(&l, "");
             return l;
         },
         {""}},
        {"growth",
         [] {
             SzList *l = Make({""}, 0);
             // 60 * (11 + 8) = 1140 bytes exceed the free space, so the area is rebuilt with the
             // empty string as its first.
             for (int i = 0; i < 60; ++i) ZARNLIBCSzListPush(&l, "0123456789");
             while (l->count > 1) ZARNLIBCSzListRemoveLast(l);
             return l;
         },
         {""}},
        {"growth of an emptied area",
         [] {
             // Only a removed string is left in the area; the insert grows
             // the block, whose rebuilt area is empty.
             SzList *l = Make({std::string(400, 'x')}, 0);
             ZARNLIBCSzListRemove(l, 0);
             // The removed string still holds 401 bytes, leaving 79 free. Index 9 needs ten slots,
             // 80 bytes, so the block must grow before anything is stored.
             EXPECT_EQ(ZARNLIBCSzListInsert(&l, 9, ""), 9);
             EXPECT_EQ(l->size, 1024);
             EXPECT_NE(l->item[9], l->empty);
             // Drops the nine fillers, leaving just the real empty string.
             ZARNLIBCSzListSort(l, 1);
             return l;
         },
         {""}},
        {"fillers go, the empty string stays",
         [] {
             SzList *l = Make({""}, 0);
             ZARNLIBCSzListInsert(&l, 3, "x");
             ZARNLIBCSzListSort(l, 1);
             return l;
         },
         {"", "x"}},
        {"union in place",
         [&] {
             SzList *d = Make({"b"}, 0), *s = split(0);
             ZARNLIBCSzListOr(&d, s, 0);
             ZARNLIBCSzListFree(s);
             return d;
         },
         {"b", "", "a"}},
        {"union of sorted lists",
         [&] {
             SzList *d = Make({"c"}, 1), *s = split(1);
             ZARNLIBCSzListOr(&d, s, 0);
             ZARNLIBCSzListFree(s);
             return d;
         },
         {"", "a", "b", "c"}},
        {"new union, sorted source",
         [&] {
             // The sorted source sets the order of the new list: "c" is merged in and the empty
             // string, present in both, appears once.
             SzList *d = Make({"c", ""}, 0), *s = split(1);
             SzList *n = ZARNLIBCSzListOr(&d, s, ZARN_SZLIST_OR_NEW);
             ZARNLIBCSzListFree(s);
             ZARNLIBCSzListFree(d);
             return n;
         },
         {"", "a", "b", "c"}},
        {"new union, sorted destination",
         [&] {
             SzList *d = split(16), *s = Make({"", "z"}, 0);
             SzList *n = ZARNLIBCSzListOr(&d, s, ZARN_SZLIST_OR_NEW);
             ZARNLIBCSzListFree(s);
             ZARNLIBCSzListFree(d);
             return n;
         },
         {"", "a", "b", "z"}},
    };
    for (const auto &c : cases) {
        SzList *l = c.run();
        ASSERT_NE(l, nullptr) << c.what;
        EXPECT_EQ(Items(l), c.want) << c.what;
        ExpectConsistent(l);
        // A real empty string needs its own address; on the shared byte it would pass for a filler
        // and be dropped by a sort.
        for (int i = 0; i < l->count; ++i) EXPECT_NE(l->item[i], l->empty) << c.what << " item " << i;
        const int at = static_cast<int>(std::find(c.want.begin(), c.want.end(), "") - c.want.begin());
        if (l->mode != 16) {
            EXPECT_EQ(ZARNLIBCSzListFind(l, ""), at) << c.what;
        } else {
            EXPECT_EQ(ZARNLIBCSzListCaseFind(l, ""), at) << c.what;
        }
        ZARNLIBCSzListFree(l);
    }
    // The one extra byte is the price only of an empty first string.
    ListPtr l;
    ASSERT_EQ(ZARNLIBCSzListPush(&l, ""), 0);
    // 8 for the pointer, 1 for the NUL and 1 to keep it off the shared byte. The second empty
    // string costs just 9.
    EXPECT_EQ(l->free, 480 - 10);
    ASSERT_EQ(ZARNLIBCSzListPush(&l, ""), 1);
    EXPECT_EQ(l->free, 480 - 19);
    SzList *grown = ZARNLIBCSzListExpand(l.l);
    ASSERT_NE(grown, nullptr);
    // The handle must take the returned pointer, so that its destructor frees the block now in
    // use.
    l.l = grown;
    EXPECT_EQ(Items(l.l), (Strings{"", ""}));
    // The extra byte is still paid after the rebuild: header 32, then the same 10 + 9.
    EXPECT_EQ(l->free, 1024 - 32 - 19);
    ExpectConsistent(l.l);
}

} // namespace
