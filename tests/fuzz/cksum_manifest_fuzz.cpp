// Manifest lines as outside input: the field syntax, the trailer, and the
// whole check over a directory that holds only the manifest.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "../../hardware/lib/cksum/cksum_internal.h"
#include "zarn/hardware.h"

namespace {
const std::string &Dir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/zarn-cksum-fuzz.XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);

    zarn::cksum::Fields f(text);
    zarn::cksum::Entry e;
    if (zarn::cksum::ParseEntryHead(f, e)) {
        if (e.path.size() > 255) __builtin_trap();
        zarn::cksum::ParseEntryTail(f, e);
    }
    std::int64_t totals[3];
    zarn::cksum::ParseTrailer(text, totals);
    zarn::cksum::CompareToolLine(text, "1", "2");
    zarn::cksum::Contains(text, "/d/x");

    const std::string manifest = Dir() + "/checksum.zarn";
    FILE *out = std::fopen(manifest.c_str(), "w");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    int rc = CksumCheckDirEx(Dir().c_str(), size > 0 && (data[0] & 1));
    // Only the directory's own manifest exists: nothing can match.
    if (rc == 0) __builtin_trap();
    return 0;
}
