// Running out of memory inside the functions that copy through C++
// containers: each allocation in turn is made to fail, and every one must
// end the call as a failure with 0x0200, never the process.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/tempdir.h"
#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

// The operator new of this program fails once, at the allocation numbered
// t_fail_at from the arming on (this thread only).
thread_local long t_fail_at = -1;
// Set when the armed failure has been thrown. If it is still false after a call, the call made
// fewer allocations than the number armed.
thread_local bool t_failed = false;

// The nothrow forms are not made to fail: their callers (a sort's scratch
// buffer) do without.
void *Allocate(std::size_t n, bool nothrow)
{
    // The test for nothrow comes first, so those allocations are not counted. The counter is
    // compared before it is lowered: armed with 2, two allocations pass and the third throws,
    // leaving -1, which disarms it. So exactly one allocation fails, and cleanup code may allocate
    // again.
    if (!nothrow && t_fail_at >= 0 && t_fail_at-- == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    // malloc may return null for a size of 0, which would look like running out of memory, so at
    // least one byte is requested.
    void *p = std::malloc(n ? n : 1);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

} // namespace

// Replacements for the global operators have to stand outside any namespace. All forms go to
// malloc and free, so any delete form matches any new form.
void *operator new(std::size_t n) { return Allocate(n, false); }
void *operator new[](std::size_t n) { return Allocate(n, false); }
// Declared noexcept, so an exception here would end the process; passing true makes Allocate
// return null instead.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return Allocate(n, true); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return Allocate(n, true); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
// The compiler may choose the form with a size; free does not need it.
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

using zarn::test::DirEntries;
using zarn::test::ReadFile;
using zarn::test::TempDir;

// One call to be tested and how to judge it. The steps run as prepare, call, then ok or failed,
// then settle; prepare and settle may be null.
struct Case {
    const char *what;
    std::function<void()> prepare; // before each run
    std::function<void()> call;    // the one armed step: the call alone
    std::function<bool()> ok;      // the call's success
    std::function<bool()> failed;  // the call's failure
    std::function<void()> settle;  // after each run
};

// Runs the call once for each allocation it makes, that allocation failing;
// the last run meets no failure and must succeed.
void AtEveryAllocation(const Case &c)
{
    // A call that makes 3 allocations runs four times: with k at 0, 1 and 2 one of them fails, and
    // with k at 3 none does, which ends the loop.
    for (long k = 0;; ++k) {
        // Stops a call that would go on meeting failures without end.
        ASSERT_LT(k, 1000) << c.what;
        if (c.prepare) c.prepare();
        ZARNLIBCErrorSet(0, "", 0);
        t_failed = false;
        // Armed directly before the call and disarmed directly after it, so that preparing,
        // checking and reporting can allocate freely.
        t_fail_at = k;
        c.call();
        t_fail_at = -1;
        const bool hit = t_failed;
        if (!hit) {
            EXPECT_TRUE(c.ok()) << c.what;
            // Success at k = 0 would mean that the call never allocated through operator new and
            // the test had shown nothing.
            EXPECT_GT(k, 0) << c.what << ": no allocation was made to fail";
            if (c.settle) c.settle();
            return;
        }
        EXPECT_TRUE(c.failed()) << c.what << ", allocation " << k;
        // Return values alone can be ambiguous, such as 0 from the line match, which also means
        // "no match"; the code shows that memory was the cause.
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0200) << c.what << ", allocation " << k;
        if (c.settle) c.settle();
    }
}

// Builds a list that the caller has to free. Push gets the address of the pointer because growing
// may replace the list.
SzList *List(const std::vector<std::string> &items, int mode)
{
    SzList *l = ZARNLIBCSzListAlloc(0);
    for (const auto &s : items) ZARNLIBCSzListPush(&l, s.c_str());
    ZARNLIBCSzListSort(l, mode);
    return l;
}

// Keeps the order of the list, because the cases below check the order too.
std::vector<std::string> Items(const SzList *l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l->count; ++i) v.emplace_back(ZARNLIBCSzListGet(l, i));
    return v;
}

TEST(OutOfMemory, KeyValueReadersAndWritersFailTheCall)
{
    TempDir dir;
    const std::string f = dir.Path("f");
    // Values and names longer than a string keeps in itself.
    const std::string kLong(40, 'v');
    // The key K occurs twice, once indented and once in a section on a last line without a
    // newline, so the writers also pass through their handling of repeated keys and unfinished
    // lines.
    const std::string kOld = "A=1\n  K =x\nL=" + kLong + "\n[a-section-with-a-long-name]\nK=2";
    int rc = 0;
    SzHash *hash = nullptr;
    SzHash *drop = nullptr;
    SzList *list = nullptr;
    // Restores the file and the containers before each run, since the run before may have changed
    // them.
    auto fresh = [&] {
        dir.Write("f", kOld);
        ZARNLIBCSzHashFree(hash);
        ZARNLIBCSzHashFree(drop);
        ZARNLIBCSzListFree(list);
        hash = ZARNLIBCSzHashAlloc(0);
        drop = ZARNLIBCSzHashAlloc(0);
        list = List({"K", "A"}, 0);
    };
    // A failed writer leaves the file as it was and no temporary file.
    auto untouched = [&] {
        EXPECT_EQ(ReadFile(f), kOld);
        // The one entry is the file itself; a leftover temporary file would be a second.
        EXPECT_EQ(DirEntries(dir.path()), 1u);
    };
    // The expected counts follow from the data: 41 is 40 characters plus the null, and 3 from the
    // section names is the list's two items plus one section. The single-key writer drops the
    // second K, whereas the multi-key writer leaves K=2 in place; its 3 counts K set, Z added and
    // A removed.
    const Case cases[] = {
        {"line match", nullptr,
         [&] { rc = ZARNLIBCFileLineMatch("Key=A long value of the line\n", "A LONG VALUE OF THE LINE",
                                        ZARN_LINE_MATCH_NOCASE | ZARN_LINE_MATCH_SUFFIX); },
         [&] { return rc == 1; }, [&] { return rc == 0; }, nullptr},
        {"single-key reader", fresh,
         [&] {
             char buf[64];
             rc = ZARNLIBCFileGetKeyValue(f.c_str(), "L", buf, sizeof buf, ZARN_KV_LAST_MATCH);
         },
         [&] { return rc == 41; }, [&] { return rc == -1; }, nullptr},
        {"wanted-keys reader", fresh, [&] { rc = ZARNLIBCFileGetKeys(f.c_str(), list, &hash, "="); },
         [&] { return rc == 2; }, [&] { return rc == -1; }, nullptr},
        {"section names", fresh, [&] { rc = ZARNLIBCFileEnumSection(f.c_str(), &list); }, [&] { return rc == 3; },
         [&] { return rc == -1; }, nullptr},
        {"single-key writer", fresh, [&] { rc = ZARNLIBCFileSetKeyValue(f.c_str(), "K", "new", nullptr); },
         [&] { return rc == 1 && ReadFile(f) == "A=1\n  K =new\nL=" + kLong + "\n[a-section-with-a-long-name]\n"; },
         [&] {
             untouched();
             return rc == -1;
         },
         nullptr},
        {"multi-key writer",
         [&] {
             // Comes first, because it replaces both tables with empty ones.
             fresh();
             ZARNLIBCSzHashSetValue(&hash, "K", "9");
             ZARNLIBCSzHashSetValue(&hash, "Z", "z");
             ZARNLIBCSzHashSetValue(&drop, "A", "");
         },
         [&] { rc = ZARNLIBCFileSetKeys(f.c_str(), hash, drop, nullptr); },
         [&] { return rc == 3 && ReadFile(f) == "K=9\nL=" + kLong + "\n[a-section-with-a-long-name]\nK=2\nZ=z\n"; },
         [&] {
             untouched();
             return rc == -1;
         },
         nullptr},
    };
    for (const auto &c : cases) AtEveryAllocation(c);
    ZARNLIBCSzHashFree(hash);
    ZARNLIBCSzHashFree(drop);
    ZARNLIBCSzListFree(list);
}

TEST(OutOfMemory, StringListUnionInsertAndCollatedSortFailTheCall)
{
    SzList *dst = nullptr, *src = nullptr, *made = nullptr;
    int rc = 0;
    auto lists = [&](std::vector<std::string> d, int dmode, std::vector<std::string> s, int smode) {
        // The contents are captured by value, as the parameters are gone when the returned
        // function runs; the two list pointers are captured by reference so that it can replace
        // them.
        return [=, &dst, &src] {
            ZARNLIBCSzListFree(dst);
            ZARNLIBCSzListFree(src);
            dst = List(d, dmode);
            src = List(s, smode);
        };
    };
    // Used only for the new union, which owns a separate list. In the in-place cases "made" is the
    // same list as dst, and freeing it here would free dst twice.
    auto freeMade = [&] {
        ZARNLIBCSzListFree(made);
        made = nullptr;
    };
    // A failed union in place may already have added some items, so only the original two are
    // required to remain; a failed new union must leave dst at exactly two.
    const Case cases[] = {
        {"union in place", lists({"a", "b"}, 0, {"b", "c"}, 0), [&] { made = ZARNLIBCSzListOr(&dst, src, 0); },
         [&] { return made == dst && Items(dst) == std::vector<std::string>{"a", "b", "c"}; },
         [&] { return made == nullptr && dst->count >= 2; }, nullptr},
        {"union of sorted lists", lists({"a", "c"}, 1, {"b", "c", "d"}, 1),
         [&] { made = ZARNLIBCSzListOr(&dst, src, 0); },
         [&] { return made == dst && Items(dst) == std::vector<std::string>{"a", "b", "c", "d"}; },
         [&] { return made == nullptr && dst->count >= 2; }, nullptr},
        {"new union", lists({"x", "a"}, 0, {"a", "b"}, 1),
         [&] { made = ZARNLIBCSzListOr(&dst, src, ZARN_SZLIST_OR_NEW); },
         [&] { return made && Items(made) == std::vector<std::string>{"a", "b", "x"}; },
         [&] { return made == nullptr && dst->count == 2; }, freeMade},
        {"push of its own string across growth",
         [&] {
             ZARNLIBCSzListFree(dst);
             // Each string takes 201 bytes with its null, 402 in all, and a third would make 603,
             // more than the 512 the list holds. The push must grow the list while its source lies
             // inside the block being replaced.
             dst = List({std::string(200, 'a'), std::string(200, 'b')}, 0);
         },
         [&] { rc = ZARNLIBCSzListPush(&dst, ZARNLIBCSzListGet(dst, 0)); },
         [&] { return rc == 2 && Items(dst)[2] == std::string(200, 'a'); },
         [&] { return rc == -1 && dst->count == 2 && dst->size == 512; }, nullptr},
        {"collated sort", lists({"b", "C", "a"}, 0, {}, 0), [&] { ZARNLIBCSzListSort(dst, 16); },
         [&] { return dst->mode == 16 && Items(dst) == std::vector<std::string>{"a", "b", "C"}; },
         // Not sorted: the list keeps its items and does not claim the order.
         [&] { return dst->mode == 0 && dst->count == 3; }, nullptr},
    };
    for (const auto &c : cases) AtEveryAllocation(c);
    ZARNLIBCSzListFree(dst);
    ZARNLIBCSzListFree(src);
}

TEST(OutOfMemory, CommandRunnersFailTheCallBeforeAnyProgramRuns)
{
    // More arguments than a vector starts with, so that it grows.
    int rc = 0;
    FILE *stream = nullptr;
    // The stream is open only after the successful run; closing it there also ends the use of the
    // started program.
    auto closeStream = [&] {
        if (stream) ZARNLIBCPclose(stream);
        stream = nullptr;
    };
    const Case cases[] = {
        {"run and wait", nullptr,
         [&] { rc = ZARNLIBCExecl("/bin/true", 0, "a", "b", "c", "d", "e", "f", "g", "h", "i", nullptr); },
         [&] { return rc == 0; }, [&] { return rc == -1; }, nullptr},
        {"stream of a program", nullptr,
         [&] { stream = ZARNLIBCPopen("/bin/true", "r", "a", "b", "c", "d", "e", "f", "g", "h", "i", nullptr); },
         [&] { return stream != nullptr; }, [&] { return stream == nullptr; }, closeStream},
    };
    for (const auto &c : cases) AtEveryAllocation(c);
}

TEST(OutOfMemory, ServiceConfigurationWriterFailsTheCall)
{
    // There is no prepare step, so a directory made in one run is still there in the next.
    TempDir dir;
    // A directory to make, and a path longer than a string keeps in itself.
    const std::string path = dir.Path("a-directory-with-a-long-name/service.cfg");
    zarn::UniqueJson obj(json_object_new_object());
    ASSERT_TRUE(obj);
    // The added value belongs to the object from here on and is freed with it.
    json_object_object_add(obj.get(), "key", json_object_new_string("value"));
    int rc = 0;
    // The same object serves every run, so the writer must leave its ownership with the test.
    const Case c = {"root object", nullptr, [&] { rc = ZARNServiceCfgRootObjectSet(path.c_str(), obj.get()); },
                    [&] { return rc == 0 && !ReadFile(path).empty(); }, [&] { return rc == -1; }, nullptr};
    AtEveryAllocation(c);
}

} // namespace
