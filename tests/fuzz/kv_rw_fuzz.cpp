// Key=value readers and writers on random file contents and key/value sets:
// nothing crashes or leaks, and what a writer wrote reads back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zarn/core.h"

namespace {

// One directory serves the whole process. Every run removes its files from it at the end, so no
// run sees the files of an earlier one.
const std::string &Dir()
{
    static const std::string dir = [] {
        // tmpfs when there is one: the writers fsync every file.
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/kv_rw_fuzz.XXXXXX" : "/tmp/kv_rw_fuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    // rmdir takes only an empty directory, which holds because each completed run unlinks its
    // three files. Registered after dir is built, the handler runs before dir is destroyed.
    static const bool cleanup = [] { return std::atexit([] { rmdir(dir.c_str()); }) == 0; }();
    (void)cleanup;
    return dir;
}

void Put(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A file that can't be opened gives an empty string, so a missing file and an empty one compare
// equal.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "kv_rw_fuzz: %s\n", what);
        std::abort();
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A key the writers take and the readers give back as it is.
bool RoundTripKey(const std::string &k)
{
    // The empty test comes first because front() and back() need at least one character.
    if (k.empty() || IsBlank(k.front()) || IsBlank(k.back())) return false;
    if (k.find_first_of("=\r\n") != std::string::npos) return false;
    if (k[0] == ';' || k[0] == '#' || k[0] == '[') return false;
    // A key in a pair of quotes is left out, but a single quote character alone is not a pair and
    // stays in.
    return !(k.size() >= 2 && k.front() == '"' && k.back() == '"');
}

bool WritableValue(const std::string &v) { return v.find_first_of("\r\n") == std::string::npos; }

// Returns an empty string both for an empty value and for a failed read, so the caller has to look
// at rc. A good rc counts the terminator: "abc" gives 4.
std::string Value(const char *path, const std::string &key, int *rc)
{
    char buf[512];
    *rc = ZARNLIBCFileGetKeyValue(path, key.c_str(), buf, sizeof buf, 0);
    return *rc > 0 ? std::string(buf) : std::string();
}

// Runs every reader over one file, mostly to see that none crashes; only the size query is
// checked. The list and hash go in by address so that a call can replace them, and are freed once
// at the end.
void Readers(const std::string &path, const std::string &content, const std::vector<std::pair<std::string, std::string>> &kv)
{
    const char *p = path.c_str();
    SzList *list = ZARNLIBCSzListAlloc(0);
    SzHash *hash = ZARNLIBCSzHashAlloc(0);
    ZARNLIBCFileReadLines(p, &list);
    ZARNLIBCFileEnumSection(p, &list);
    ZARNLIBCFileGetPair(p, &hash);
    ZARNLIBCFileGetKeys(p, list, &hash, "=:");
    ZARNLIBCFileGetKeys(p, nullptr, &hash, " =");
    for (const auto &[k, v] : kv) {
        // Small on purpose: values can have up to 64 characters, so the path for a buffer too
        // short is reached as well.
        char buf[16];
        int size = ZARNLIBCFileGetKeyValue(p, k.c_str(), nullptr, 0, 0);
        int rc = ZARNLIBCFileGetKeyValue(p, k.c_str(), buf, sizeof buf, 0);
        // A value of 15 characters has size 16 and must be read whole. One of 16 has size 17, and
        // there -1 is accepted. A size of 0 or less asks nothing of the read.
        Check(size <= 0 || rc == size || (size > 16 && rc == -1), "size query disagrees with the read");
        ZARNLIBCFileGetKeyValue(p, k.c_str(), buf, sizeof buf, 1);
        ZARNLIBCFileCheckKeyValue(p, k.c_str(), v.c_str(), 3);
        ZARNLIBCFileGetSection(p, k.c_str(), &hash);
        ZARNLIBCFileGetSectionValue(p, k.c_str(), v.c_str(), buf, sizeof buf);
        for (int flags : {0, 2, 4, 0x400, 0x402, 0x404}) ZARNLIBCFileLineMatch(content.c_str(), k.c_str(), flags);
        // The matcher takes a writable line, so each key gets a fresh copy of the content.
        std::string line = content;
        ZARNLIBCFileLineKeyMatch(line.data(), k.c_str());
        ZARNLIBCFileSectionNameParse(content.c_str(), static_cast<int>(content.size()));
        ZARNLIBCFileMatchSection(content.c_str(), static_cast<int>(content.size()), k.c_str());
        ZARNLIBCSzListPush(&list, k.c_str());
        ZARNLIBCSzHashSetValue(&hash, k.c_str(), v.c_str());
        ZARNLIBCSzHashSetValue(&hash, v.c_str(), ZARNLIBCSzListGet(list, 0));
    }
    ZARNLIBCSzListSort(list, 16);
    ZARNLIBCSzListFree(list);
    ZARNLIBCSzHashFree(hash);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string content = in.ConsumeRandomLengthString(4096);
    std::vector<std::pair<std::string, std::string>> kv;
    const int n = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < n; ++i) {
        // c_str() cuts the text at its first NUL. The writers take C strings, so a longer
        // std::string could never compare equal to what is read back.
        std::string k = in.ConsumeRandomLengthString(32).c_str();
        std::string v = in.ConsumeRandomLengthString(64).c_str();
        kv.emplace_back(std::move(k), std::move(v));
    }
    const std::string path = Dir() + "/conf", fresh = Dir() + "/fresh", pairs = Dir() + "/pairs";
    Put(path, content);
    Readers(path, content, kv);

    // Single-key writer: refused input leaves the file; accepted input reads back.
    for (const auto &[k, v] : kv) {
        // Read again for every pair, because an accepted write before it has changed the file.
        const std::string before = Slurp(path);
        int rc = ZARNLIBCFileSetKeyValue(path.c_str(), k.c_str(), v.c_str(), "%s=\"%s\"\n");
        if (rc != 1) {
            Check(Slurp(path) == before, "a refused write changed the file");
            // A refusal is right only when the key or the value breaks a rule; refusing a sound
            // pair fails here.
            Check(!RoundTripKey(k) || !WritableValue(v), "a sound key and value were refused");
            continue;
        }
        // The writer may accept a key that the readers would trim or take for something else, so
        // only round-trip keys are read back.
        if (!RoundTripKey(k)) continue;
        int got = 0;
        // Checked right after its own write, so a later pair with the same key can't disturb it.
        // The value "ab" must give rc 3.
        Check(Value(path.c_str(), k, &got) == v && got == static_cast<int>(v.size()) + 1,
              "a written value does not read back");
    }
    Readers(path, Slurp(path), kv);

    // Key-set writers onto the old file and onto new files.
    SzHash *h = ZARNLIBCSzHashAlloc(0);
    // Filled from the hash and not from kv, so a key drawn twice is expected as often as the hash
    // holds it. The strings are copies and stay good when the hash changes.
    std::vector<std::pair<std::string, std::string>> want;
    for (const auto &[k, v] : kv) {
        if (!RoundTripKey(k) || !WritableValue(v)) continue;
        ZARNLIBCSzHashSetValue(&h, k.c_str(), v.c_str());
    }
    // Slots without a key are unused and are skipped.
    for (int i = 0; i < h->nslots; ++i)
        if (h->slot[i].key) want.emplace_back(h->slot[i].key, h->slot[i].value);
    ZARNLIBCFileSetPair(pairs.c_str(), h, "%s=\"%s\"\n");
    // Set the keys into the old file, and drop the same keys: both hashes lose them.
    SzHash *copy = ZARNLIBCSzHashAlloc(0), *drop = ZARNLIBCSzHashAlloc(0);
    for (const auto &[k, v] : want) {
        ZARNLIBCSzHashSetValue(&copy, k.c_str(), v.c_str());
        ZARNLIBCSzHashSetValue(&drop, k.c_str(), "");
    }
    ZARNLIBCFileSetKeys(path.c_str(), copy, drop, "%s=\"%s\"\n");
    ZARNLIBCFileSetKeys(path.c_str(), copy, nullptr, nullptr);
    Readers(path, Slurp(path), kv);
    // The set h is passed here last, after SetPair, since SetKeys takes keys out of the hash it is
    // given. The file is new because every run unlinks it, so the count must be that of all wanted
    // pairs.
    Check(ZARNLIBCFileSetKeys(fresh.c_str(), h, nullptr, "%s=\"%s\"\n") == static_cast<int>(want.size()),
          "a new file did not get every key");
    for (const char *f : {fresh.c_str(), pairs.c_str()}) {
        SzHash *back = ZARNLIBCSzHashAlloc(0);
        Check(ZARNLIBCFileGetPair(f, &back) == static_cast<int>(want.size()), "pair count differs after a write");
        for (const auto &[k, v] : want) {
            const char *got = ZARNLIBCSzHashGetValue(back, k.c_str());
            // The null test comes first, as comparing a std::string with a null pointer is
            // undefined.
            Check(got && v == got, "a pair does not read back");
        }
        ZARNLIBCSzHashFree(back);
    }
    ZARNLIBCSzHashFree(copy);
    ZARNLIBCSzHashFree(drop);
    ZARNLIBCSzHashFree(h);
    // The next run needs "fresh" and "pairs" to be absent, and the exit handler needs an empty
    // directory.
    unlink(fresh.c_str());
    unlink(pairs.c_str());
    unlink(path.c_str());
    return 0;
}
