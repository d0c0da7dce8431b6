// Test stand-in for the appliance's "/usr/bin/cksum": takes the appliance's
// "-o 3" (the POSIX CRC) and prints "CRC SIZE NAME" as GNU cksum does.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Table = std::array<std::array<std::uint32_t, 256>, 8>;

// Slicing-by-8 tables of the POSIX polynomial 0x04C11DB7, MSB first.
Table MakeTables()
{
    // t[0][b] is the register after one byte b; t[s][b] is the same with s zero bytes after it.
    // For i = 1, seven shifts bring the bit to the top and the eighth folds in the polynomial, so
    // t[0][1] is 0x04C11DB7.
    Table t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[0][i] = c;
    }
    // Each table is built from the one before it, so s must ascend.
    for (int s = 1; s < 8; ++s)
        for (int i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] << 8) ^ t[0][t[s - 1][i] >> 24];
    return t;
}

const Table kT = MakeTables();

std::uint32_t Update(std::uint32_t crc, const unsigned char *p, size_t n)
{
    while (n >= 8) {
        // The first byte goes to the top, whatever the machine's byte order. It has seven bytes
        // after it in the block, hence kT[7] for it and kT[0] for p[7].
        std::uint32_t a = crc ^ (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
        crc = kT[7][a >> 24] ^ kT[6][(a >> 16) & 0xff] ^ kT[5][(a >> 8) & 0xff] ^ kT[4][a & 0xff] ^
              kT[3][p[4]] ^ kT[2][p[5]] ^ kT[1][p[6]] ^ kT[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) crc = (crc << 8) ^ kT[0][(crc >> 24) ^ *p++];
    return crc;
}

std::uint32_t Finish(std::uint32_t crc, std::uint64_t len)
{
    // The length is summed too, low byte first and without leading zeros: 3000 (0x0BB8) feeds
    // 0xB8, then 0x0B. Empty input feeds nothing and gives 4294967295.
    for (; len; len >>= 8) {
        unsigned char b = len & 0xff;
        crc = Update(crc, &b, 1);
    }
    return ~crc;
}

// 0 and the line printed, or 1 after a message on standard error.
int Sum(const char *name, int fd)
{
    // Static, so 256 KiB stay off the stack and serve every operand.
    static std::vector<unsigned char> buf(1 << 18);
    std::uint32_t crc = 0;
    std::uint64_t len = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "cksum: %s: %s\n", name ? name : "-", std::strerror(errno));
            return 1;
        }
        if (n == 0) break;
        // The register carries over between reads, so short reads don't change the sum.
        crc = Update(crc, buf.data(), static_cast<size_t>(n));
        len += static_cast<std::uint64_t>(n);
    }
    if (name)
        std::printf("%u %llu %s\n", Finish(crc, len), static_cast<unsigned long long>(len), name);
    else
        std::printf("%u %llu\n", Finish(crc, len), static_cast<unsigned long long>(len));
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: cksum [-o 3] [file ...]\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int i = 1;
    // A lone "-" is an operand, not an option, and ends this loop.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        const char *alg = nullptr;
        if (std::strcmp(argv[i], "-o") == 0) {
            if (++i >= argc) return Usage();
            alg = argv[i];
        } else if (std::strncmp(argv[i], "-o", 2) == 0) {
            alg = argv[i] + 2;
        } else {
            return Usage();
        }
        if (std::strcmp(alg, "3") != 0) return Usage();
    }
    if (i == argc) return Sum(nullptr, 0);
    int rc = 0;
    for (; i < argc; ++i) {
        // "-" reads standard input but, unlike a run without operands, still prints its name.
        int fd = std::strcmp(argv[i], "-") == 0 ? 0 : ::open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "cksum: %s: %s\n", argv[i], std::strerror(errno));
            rc = 1;
            // One unreadable file doesn't stop the rest; only the exit status remembers it.
            continue;
        }
        if (Sum(argv[i], fd) != 0) rc = 1;
        if (fd > 0) ::close(fd);
    }
    return rc;
}
