#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core_internal.h"

namespace {

// The banner's texts are kept encoded, each character lowered by a constant.
template <size_t N> consteval std::array<std::uint32_t, N - 1> Encode(const char (&text)[N], std::uint32_t k)
{
    // N counts the closing NUL, which is not stored: the 19 characters of the first text arrive as
    // N = 20.
    std::array<std::uint32_t, N - 1> out{};
    // With a shift of 1, 'C' (67) is kept as 66, and PutEncoded adds the 1 back. Both sides must
    // use the same shift.
    for (size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<unsigned char>(text[i]) - k;
    return out;
}

constexpr std::uint32_t kFirstShift = 1;
constexpr std::uint32_t kSecondShift = 3;
constexpr auto kFirst = Encode("Copyright (c) 2000-", kFirstShift);
constexpr auto kSecond = Encode(" NXM storage appliance update tools.", kSecondShift);
static_assert(kFirst.size() == 19 && kSecond.size() == 36);

template <size_t N> void PutEncoded(const std::array<std::uint32_t, N> &text, std::uint32_t k)
{
    for (std::uint32_t c : text) std::putchar(static_cast<int>(c + k));
}

} // namespace

extern "C" void ZARNLIBCHelpBannerPrint(void)
{
    char date[16];
    std::snprintf(date, sizeof(date), "%s", __DATE__);
    // __DATE__ has the form "Mmm dd yyyy", so the last blank stands just before the year, even
    // when a one-digit day is padded with a second blank.
    const char *blank = std::strrchr(date, ' ');
    if (!blank) return;
    PutEncoded(kFirst, kFirstShift);
    std::printf("%s", blank + 1);
    PutEncoded(kSecond, kSecondShift);
    std::putchar('\n');
}
