/*
 * Samples a file cheaply: four bytes at some offset are added up, and the offset, the sum and the
 * file size are handed back. The caller either names the place through the incoming offset or
 * passes a negative one to have it chosen at random. Devices, FIFOs and empty files get fixed
 * values instead, and links are never opened. The outputs are written together at the very end, so
 * a failure leaves them as they were.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cksum_internal.h"
#include "hw_internal.h"
#include "zarn/trusted_file.h"

namespace {

// Fixed samples of files that have no bytes to sample.
struct FixedSample {
    std::int64_t offset;
    std::int64_t sum;
};
constexpr FixedSample kBlockDevice{117, 2552};
constexpr FixedSample kCharDevice{130, 1814};
constexpr FixedSample kFifo{51, 1824};
constexpr FixedSample kEmpty{0, 2767};

// Moves an offset whose four bytes would run past the end back inside; the
// result maps to itself, so a written line checks with the same bytes.
std::int64_t AdjustOffset(std::int64_t offset, std::int64_t size)
{
    // With size 10, offset 6 stays, 7 becomes 3 and 8 becomes 4. With size 5, offset 3 becomes 1.
    // An offset well past the end, such as 20 with size 10, only drops to 16, and the later read
    // then comes up short.
    if (offset < size - 3) return offset;
    if (offset <= 3) return size < 4 ? 0 : size - 4;
    return offset - 4;
}

ssize_t ReadFull(int fd, unsigned char *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::read(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file gives a short count rather than an error; the caller compares it with the
        // length it wanted.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

extern "C" int ZARNCksumSampleSum(const char *path, int64_t *offset, int64_t *sum, int64_t *size)
{
    if (!path || !offset || !sum || !size) return ZARN_E_BAD_PARAM;

    struct stat st;
    if (::lstat(path, &st) != 0) return ZARN_CKSUM_E_STAT;

    auto store = [&](std::int64_t off, std::int64_t s, std::int64_t sz) {
        *offset = off;
        *sum = s;
        *size = sz;
        return 0;
    };
    if (S_ISBLK(st.st_mode)) return store(kBlockDevice.offset, kBlockDevice.sum, 0);
    if (S_ISCHR(st.st_mode)) return store(kCharDevice.offset, kCharDevice.sum, 0);
    if (S_ISFIFO(st.st_mode)) return store(kFifo.offset, kFifo.sum, 0);
    const std::int64_t fsize = st.st_size;
    // Must come before the modulo below, which would otherwise divide by zero.
    if (fsize == 0) return store(kEmpty.offset, kEmpty.sum, 0);

    // A non-negative input is size plus offset, while the output is the offset alone: for a
    // 100-byte file, 110 comes in and 10 goes out. An input below the size gives a negative offset
    // and is refused.
    std::int64_t off = *offset < 0 ? static_cast<std::int64_t>(::random()) % fsize : *offset - fsize;
    if (off < 0) return ZARN_CKSUM_E_OFFSET;

    // A link's target text is not read; the offset doubles as the sum.
    if (S_ISLNK(st.st_mode)) return store(off, off, fsize);

    // The very file lstat saw, never a link or FIFO swapped in since.
    zarn::UniqueFd fd = S_ISDIR(st.st_mode) ? zarn::TrustedDirOpen(path, ZARN_TRUST_ANY_OWNER)
                                            : zarn::TrustedFileOpen(path, ZARN_TRUST_ANY_OWNER);
    struct stat now;
    if (!fd || ::fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return ZARN_CKSUM_E_OPEN;
    off = AdjustOffset(off, fsize);
    if (::lseek(fd.get(), off, SEEK_SET) == static_cast<off_t>(-1)) return ZARN_CKSUM_E_SEEK;
    unsigned char bytes[4] = {0, 0, 0, 0};
    // A file shorter than four bytes is read whole, and the missing bytes count as zero in the
    // sum.
    const size_t want = fsize < 4 ? static_cast<size_t>(fsize) : 4;
    if (ReadFull(fd.get(), bytes, want) != static_cast<ssize_t>(want)) return ZARN_CKSUM_E_READ;
    return store(off, std::int64_t{bytes[0]} + bytes[1] + bytes[2] + bytes[3], fsize);
}
