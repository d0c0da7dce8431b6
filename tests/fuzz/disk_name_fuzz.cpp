// The device-name parsers on random names and buffer sizes: partition
// numbers, base names, disk letters and the expansion-unit device lists.
// Nothing crashes, every text ends inside its buffer, and a name without
// its partition is a prefix of the name.
#define ZARN_SRC "disk_name_fuzz"
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk_name_internal.h"

namespace {

// std::abort raises SIGABRT, which libFuzzer reports as a crash, so a broken rule is kept as a
// failing input like a memory error.
void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "disk_name_fuzz: %s\n", what);
        std::abort();
    }
}

// The search is bounded by the buffer size, so a missing terminator is found without reading past
// the end, as strlen would.
bool EndsInside(const std::vector<char> &buf) { return std::memchr(buf.data(), '\0', buf.size()) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // At least 1, so there is room for a terminator and names[0] below exists.
    const int len = in.ConsumeIntegralInRange<int>(1, 80);
    const std::string name = in.ConsumeRandomLengthString(128);
    const std::string list = in.ConsumeRemainingBytesAsString();

    // The 'X' fill holds no NUL, so a terminator found later was written by the parser. The buffer
    // is filled again before each parser for the same reason.
    std::vector<char> buf(static_cast<size_t>(len), 'X');
    const int part = DevPartitionParse(name.c_str(), buf.data(), len);
    Check(part >= -1, "partition number");
    Check(EndsInside(buf), "DevPartitionParse base name ends inside");

    std::fill(buf.begin(), buf.end(), 'X');
    const int num = DiskPartitionNumGet(name.c_str(), buf.data(), len);
    Check(num >= -1, "disk partition number");
    Check(EndsInside(buf), "DiskPartitionNumGet disk part ends inside");

    std::fill(buf.begin(), buf.end(), 'X');
    if (DiskPartitionNumRemove(name.c_str(), buf.data(), len) == 0) {
        Check(EndsInside(buf), "DiskPartitionNumRemove ends inside");
        // Compares only as many characters as the result has: "sda" against "sda1" compares three
        // and passes, and so does an empty result.
        Check(std::strncmp(buf.data(), name.c_str(), std::strlen(buf.data())) == 0, "the whole disk is a prefix");
    }
    std::fill(buf.begin(), buf.end(), 'X');
    if (DevNameGet(name.c_str(), buf.data(), len) == 0) Check(EndsInside(buf), "DevNameGet ends inside");
    Check(DiskNameToIndex(name.c_str()) >= -1, "disk index");
    (void)DiskNameStripDev(name.c_str());

    std::vector<char> names(static_cast<size_t>(len), 'X');
    // The list starts as an empty string, with 'X' behind it to show a terminator that was
    // overwritten and not replaced.
    names[0] = '\0';
    bool written = false;
    (void)zarn::disk::EunitListAppend(list.c_str(), 0, names.data(), len, &written);
    Check(EndsInside(names), "unit device names end inside");
    Check(!written || names[0] != '\0', "written names are there");
    return 0;
}
