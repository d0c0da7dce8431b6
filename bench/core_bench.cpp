// Core library against the plain standard-library way of doing the same.
// A benchmark named X_Baseline is the yardstick of X; bench/run.sh prints X / X_Baseline.
#include <benchmark/benchmark.h>

#include <unicode/ucol.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "zarn/core.h"

namespace {

// Deterministic words: ASCII of mixed case with some accented letters.
std::vector<std::string> Words(size_t n, unsigned seed)
{
    // Each entry is one letter of two UTF-8 bytes; the four entries serve the draws 60 to 63
    // below.
    static const char *const extra[] = {"\xc3\xa9", "\xc3\xa4", "\xc3\x9f", "\xc3\x96"};
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::string w;
        // 4 to 16 characters; as an accented letter takes two bytes, a word can reach 32 bytes.
        const int len = 4 + static_cast<int>(rng() % 13);
        for (int k = 0; k < len; ++k) {
            // Of 64 equally likely draws, 26 give lower case, 26 upper case, 8 the digits 0 to 7
            // and 4 an accented letter: 30 gives 'E', 59 gives '7', 61 gives extra[1].
            const unsigned r = rng() % 64;
            if (r < 26)
                w += static_cast<char>('a' + r);
            else if (r < 52)
                w += static_cast<char>('A' + r - 26);
            else if (r < 60)
                w += static_cast<char>('0' + r - 52);
            else
                w += extra[r - 60];
        }
        out.push_back(std::move(w));
    }
    return out;
}

constexpr size_t kSortItems = 10000;
constexpr size_t kHashKeys = 100000;
constexpr int kFileLines = 5000;

// Allocation, pushes and release are timed along with the sort, because the baseline also builds
// and destroys its vector in each round.
void SzListByteSort(benchmark::State &state)
{
    const auto words = Words(kSortItems, 1);
    for (auto _ : state) {
        SzList *l = ZARNLIBCSzListAlloc(0);
        // The push gets the address of l and may replace the list, so no copy of the pointer
        // should be kept across pushes.
        for (const auto &w : words) ZARNLIBCSzListPush(&l, w.c_str());
        ZARNLIBCSzListSort(l, ZARN_SZLIST_SORT_BYTE);
        benchmark::DoNotOptimize(l->item[0]);
        ZARNLIBCSzListFree(l);
    }
}

void SzListByteSort_Baseline(benchmark::State &state)
{
    const auto words = Words(kSortItems, 1);
    for (auto _ : state) {
        std::vector<std::string> v;
        for (const auto &w : words) v.push_back(w);
        // std::string compares bytes as unsigned values, so accented letters sort after all ASCII,
        // as in a plain byte order.
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.front().data());
    }
}

void SzListCollatedSort(benchmark::State &state)
{
    // The baseline uses the same seed, so both sort identical words from the same starting order.
    const auto words = Words(kSortItems, 2);
    for (auto _ : state) {
        SzList *l = ZARNLIBCSzListAlloc(0);
        for (const auto &w : words) ZARNLIBCSzListPush(&l, w.c_str());
        ZARNLIBCSzListSort(l, ZARN_SZLIST_SORT_UNICODE);
        benchmark::DoNotOptimize(l->item[0]);
        ZARNLIBCSzListFree(l);
    }
}

void SzListCollatedSort_Baseline(benchmark::State &state)
{
    const auto words = Words(kSortItems, 2);
    // Opened once ahead of the loop, so the cost of loading collation rules stays out of the
    // timing.
    UCollator *coll = ZARNLIBCUnicodeCollatorOpen();
    for (auto _ : state) {
        std::vector<std::string> v;
        for (const auto &w : words) v.push_back(w);
        // True only for UCOL_LESS: std::sort needs a strict order, and two words that collate as
        // equal must give false both ways.
        std::sort(v.begin(), v.end(), [coll](const std::string &a, const std::string &b) {
            // Reset for each comparison, since ICU calls return without working when the code
            // passed in already holds a failure.
            UErrorCode err = U_ZERO_ERROR;
            return ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                    static_cast<int32_t>(b.size()), &err) == UCOL_LESS;
        });
        benchmark::DoNotOptimize(v.front().data());
    }
}

// One fixed seed gives the set and get benchmarks and their baselines the same keys. Short words
// may repeat; a repeated key just sets its value again, so the final count can be below kHashKeys.
std::vector<std::string> Keys() { return Words(kHashKeys, 3); }

void SzHashSet(benchmark::State &state)
{
    const auto keys = Keys();
    for (auto _ : state) {
        SzHash *h = ZARNLIBCSzHashAlloc(0);
        for (const auto &k : keys) ZARNLIBCSzHashSetValue(&h, k.c_str(), "value");
        benchmark::DoNotOptimize(h->count);
        ZARNLIBCSzHashFree(h);
    }
}

void SzHashSet_Baseline(benchmark::State &state)
{
    const auto keys = Keys();
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> m;
        for (const auto &k : keys) m[k] = "value";
        benchmark::DoNotOptimize(m.size());
    }
}

void SzHashGet(benchmark::State &state)
{
    const auto keys = Keys();
    // Filled before the loop, so only lookups are timed, and each key asked for is present.
    SzHash *h = ZARNLIBCSzHashAlloc(0);
    for (const auto &k : keys) ZARNLIBCSzHashSetValue(&h, k.c_str(), "value");
    for (auto _ : state)
        for (const auto &k : keys) benchmark::DoNotOptimize(ZARNLIBCSzHashGetValue(h, k.c_str()));
    ZARNLIBCSzHashFree(h);
}

void SzHashGet_Baseline(benchmark::State &state)
{
    const auto keys = Keys();
    std::unordered_map<std::string, std::string> m;
    for (const auto &k : keys) m[k] = "value";
    for (auto _ : state)
        for (const auto &k : keys) benchmark::DoNotOptimize(m.find(k)->second.data());
}

// A VERSION-like file of 5,000 lines; the key asked for is on the last one.
const std::string &KvFile()
{
    // Built on the first call and shared by both benchmarks, so they read the same file.
    static const std::string path = [] {
        char tmpl[] = "/tmp/core_bench.XXXXXX";
        // mkstemp writes the chosen name over the X's, so this must be a writable array, and it is
        // returned only after the call.
        int fd = mkstemp(tmpl);
        FILE *f = fdopen(fd, "w");
        // Writes setting_0 to setting_4998; with the wanted line that makes 5,000, and a search
        // from the top has to pass all the others.
        for (int i = 0; i < kFileLines - 1; ++i) std::fprintf(f, "setting_%d=\"value number %d\"\n", i, i);
        std::fprintf(f, "wanted_key=\"the value\"\n");
        std::fclose(f);
        std::atexit([] { std::remove(path.c_str()); });
        return std::string(tmpl);
    }();
    return path;
}

void FileGetKeyValue(benchmark::State &state)
{
    // Fetched before the loop, which keeps the file's creation out of the timing.
    const std::string &path = KvFile();
    char buf[64];
    for (auto _ : state)
        benchmark::DoNotOptimize(ZARNLIBCFileGetKeyValue(path.c_str(), "wanted_key", buf, sizeof buf, 0));
}

void FileGetKeyValue_Baseline(benchmark::State &state)
{
    const std::string &path = KvFile();
    // The '=' is part of the comparison: 11 characters are compared, without the terminating null,
    // so a longer key such as wanted_key2 would not match.
    const char key[] = "wanted_key=";
    for (auto _ : state) {
        FILE *f = std::fopen(path.c_str(), "re");
        // getline allocates this buffer and grows it as needed, reusing it from line to line, so
        // one free per round is enough. found points into it and must be used before that free.
        char *line = nullptr;
        size_t cap = 0;
        const char *found = nullptr;
        while (getline(&line, &cap, f) > 0)
            if (std::strncmp(line, key, sizeof key - 1) == 0) {
                found = line;
                break;
            }
        benchmark::DoNotOptimize(found);
        std::free(line);
        std::fclose(f);
    }
}

BENCHMARK(SzListByteSort)->Unit(benchmark::kMillisecond);
BENCHMARK(SzListByteSort_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(SzListCollatedSort)->Unit(benchmark::kMillisecond);
BENCHMARK(SzListCollatedSort_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(SzHashSet)->Unit(benchmark::kMillisecond);
BENCHMARK(SzHashSet_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(SzHashGet)->Unit(benchmark::kMillisecond);
BENCHMARK(SzHashGet_Baseline)->Unit(benchmark::kMillisecond);
// Reported in microseconds, unlike the benchmarks above; a pair must share its unit for the ratio
// to hold.
BENCHMARK(FileGetKeyValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(FileGetKeyValue_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
