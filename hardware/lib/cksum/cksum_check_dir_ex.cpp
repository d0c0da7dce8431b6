#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cksum_internal.h"
#include "hw_internal.h"
#include "zarn/fresh_file.h"
#include "zarn/trusted_file.h"
#include "zarn/no_throw.h"

namespace {

using zarn::cksum::Entry;
using zarn::cksum::Fields;

struct Totals {
    std::int64_t size = 0;
    std::int64_t size_plus_offset = 0;
    std::int64_t sum = 0;
};

// Fresh "/tmp/cksum.tmp": an old file or a link planted there is replaced,
// never followed.
zarn::UniqueFile CreateToolOutput()
{
    zarn::UniqueFd fd = zarn::FreshFileOpen(zarn::cksum::ToolOutputPath(), 0644);
    if (!fd) return zarn::UniqueFile();
    zarn::UniqueFile f(::fdopen(fd.get(), "w"));
    if (f) (void)fd.release(); // the stream owns the descriptor now
    return f;
}

// cksum on the entry's open descriptor, which it inherits for this one
// start: a name swapped after the check opened it is never read.
zarn::UniquePopen StartToolOn(int fd)
{
    zarn::UniqueFd inherited(::fcntl(fd, F_DUPFD, 3)); // the copy is kept across exec
    if (!inherited) return {};
    return zarn::cksum::StartTool(zarn::DescriptorPath(inherited.get()).c_str());
}

// What cksum says about the entry (open at fd when it is a regular file),
// written to "/tmp/cksum.tmp" for whoever looks there; the first line is kept
// in memory for the compare, so nothing can swap the file between the write
// and the compare.
int ToolOutput(int fd, const struct stat &st, std::string &first)
{
    zarn::UniqueFile out = CreateToolOutput();
    if (!out) return ZARN_CKSUM_E_TOOL;

    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISLNK(st.st_mode)) {
        char fixed[64];
        std::snprintf(fixed, sizeof fixed, "0 %lld\n", S_ISLNK(st.st_mode) ? static_cast<long long>(st.st_size) : 0LL);
        first = fixed;
        if (std::fputs(fixed, out.get()) == EOF || out.close() != 0) return ZARN_CKSUM_E_TOOL;
        return 0;
    }

    zarn::UniquePopen tool = StartToolOn(fd);
    if (!tool) return ZARN_CKSUM_E_TOOL;
    bool short_write = false;
    bool have_first = false;
    char buf[zarn::cksum::kLineBuf];
    while (std::fgets(buf, sizeof buf, tool.get())) {
        if (!have_first) {
            first = buf;
            have_first = true;
        }
        if (!short_write && std::fputs(buf, out.get()) == EOF) short_write = true;
    }
    const int status = tool.close();
    if (out.close() != 0) short_write = true;
    if (short_write) return ZARN_CKSUM_E_WRITE;
    if (status != 0) return ZARN_CKSUM_E_TOOL;
    return 0;
}

zarn::UniqueMalloc<char> Resolve(const char *path)
{
    zarn::UniqueMalloc<char> r(::realpath(path, nullptr));
    // realpath leaves the error record alone: it says what failed last, if anything.
    if (!r) ZARN_LOG("Failed to get realpath" ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
    return r;
}

int CheckEntry(const char *dir, std::string_view line, Totals &totals)
{
    Fields fields(line);
    Entry e;
    if (!zarn::cksum::ParseEntryHead(fields, e)) return ZARN_CKSUM_E_MISMATCH;

    const std::string entry_path = std::string(dir) + "/" + std::string(e.path);
    if (entry_path.size() >= zarn::cksum::kPathBuf) return ZARN_CKSUM_E_MISMATCH;
    {
        auto real_dir = Resolve(dir);
        if (!real_dir) return ZARN_CKSUM_E_MISMATCH;
        auto real_entry = Resolve(entry_path.c_str());
        if (!real_entry) return ZARN_CKSUM_E_MISMATCH;
        if (!zarn::cksum::Contains(real_dir.get(), real_entry.get())) {
            ZARN_LOG("Realpath is not compatible with input path");
            return ZARN_CKSUM_E_MISMATCH;
        }
    }

    if (!zarn::cksum::ParseEntryTail(fields, e)) return ZARN_CKSUM_E_MISMATCH;

    struct stat st;
    if (::lstat(entry_path.c_str(), &st) != 0) return ZARN_CKSUM_E_STAT;
    // Links, FIFOs and devices are judged by lstat alone. A regular file is
    // opened once, not through a link and without blocking, and summed from
    // that descriptor; a FIFO or link swapped in after the lstat is refused.
    zarn::UniqueFd fd;
    if (S_ISREG(st.st_mode)) {
        fd = zarn::TrustedFileOpen(entry_path.c_str(), ZARN_TRUST_ANY_OWNER, &st);
        if (!fd) return ZARN_CKSUM_E_OPEN;
    } else if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return ZARN_CKSUM_E_TOOL; // a directory or socket: nothing cksum can sum
    }
    std::string first;
    if (int rc = ToolOutput(fd.get(), st, first)) return rc;

    // A negative value asks the sampler to choose an offset: a check must not.
    if (e.size_plus_offset < 0) return ZARN_CKSUM_E_OFFSET;
    if (!zarn::cksum::AddTotal(totals.size_plus_offset, e.size_plus_offset)) return ZARN_CKSUM_E_MISMATCH;
    std::int64_t offset = e.size_plus_offset, sum = 0, size = 0;
    if (int rc = ZARNCksumSampleSum(entry_path.c_str(), &offset, &sum, &size)) return rc;

    std::int64_t listed_size = 0;
    if (!Fields::ParseNumber(e.size, listed_size) || sum != e.sum || size != listed_size)
        return ZARN_CKSUM_E_MISMATCH;
    if (!zarn::cksum::AddTotal(totals.sum, sum)) return ZARN_CKSUM_E_MISMATCH;
    if (int rc = zarn::cksum::CompareToolLine(first, e.crc, e.size)) return rc;
    if (!zarn::cksum::AddTotal(totals.size, size)) return ZARN_CKSUM_E_MISMATCH;
    return 0;
}

int CheckTrailer(std::string_view line, const Totals &totals, bool checked)
{
    std::int64_t listed[3];
    if (!zarn::cksum::ParseTrailer(line, listed)) return ZARN_CKSUM_E_MISMATCH;
    if (listed[0] != totals.size || listed[1] != totals.size_plus_offset || listed[2] != totals.sum)
        return ZARN_CKSUM_E_MISMATCH;
    return checked ? 0 : ZARN_CKSUM_E_MISMATCH;
}

int Body(const char *dir, int strict)
{
    if (!dir || !*dir) return ZARN_CKSUM_E_DIR;
    const std::string manifest = std::string(dir) + "/" + ZARN_CKSUM_MANIFEST;
    if (manifest.size() >= zarn::cksum::kPathBuf) return ZARN_CKSUM_E_MISMATCH;
    // The checked directory may be one others can write: the manifest is
    // read only as a regular file, not through a link, never blocking on a
    // FIFO. Unpacked archives keep their owners, so any owner will do.
    zarn::UniqueFile in = zarn::TrustedFileStream(manifest.c_str(), ZARN_TRUST_ANY_OWNER);
    if (!in) return ZARN_CKSUM_E_OPEN;

    Totals totals;
    bool checked = false;
    char buf[zarn::cksum::kLineBuf];
    for (;;) {
        if (!std::fgets(buf, sizeof buf, in.get())) {
            if (std::ferror(in.get())) return ZARN_CKSUM_E_READ;
            if (strict) return ZARN_CKSUM_E_MISMATCH;
            return checked ? 0 : ZARN_CKSUM_E_MISMATCH;
        }
        std::string_view line(buf, std::strlen(buf));
        if (line.empty() || line[0] == '\n') return ZARN_CKSUM_E_MISMATCH;
        if (line[0] == '#') return CheckTrailer(line, totals, checked);
        if (int rc = CheckEntry(dir, line, totals)) return rc;
        checked = true;
        if (std::ferror(in.get())) return ZARN_CKSUM_E_READ;
        if (std::feof(in.get())) return strict ? ZARN_CKSUM_E_MISMATCH : 0;
    }
}

} // namespace

extern "C" int CksumCheckDirEx(const char *dir, int strict)
{
    return ZARN_NO_THROW_CODE([&] { return Body(dir, strict); });
}
