// The worker's back-off: its waits from a seeded random source, slept by a
// fake sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <random>
#include <utility>
#include <vector>

#include "debug_dat_transmitter.h"
#include "transmitter_pauses.h"

namespace {

// Drives the daemon's BackOff with a replaced random source and collects the waits through
// TransmitterPauses, so nothing really sleeps. The base is passed by reference and carries the
// state from one turn to the next. A turn waits twice the base plus a random part of at most the
// base, cut to 600 seconds. One test checks ranges over seeded sequences, the other the exact
// waits at both ends of the random range.
struct Recorded {
    std::vector<unsigned> waits;
    std::vector<unsigned> bases;
};

Recorded BackOffTurns(DebugDatTransmitterDaemon &d, int turns)
{
    Recorded r;
    zarn::test::TransmitterPauses pauses;
    unsigned base = 1;
    for (int i = 0; i < turns; ++i) {
        d.BackOff(base);
        // Stored after the call, so turn i started from bases[i - 1], and the first turn from 1.
        r.bases.push_back(base);
    }
    r.waits = pauses.seconds;
    return r;
}

TEST(BackOff, WaitsDoubleFromTwoOrThreeSecondsUpToTenMinutes)
{
    for (unsigned seed : {1u, 7u, 42u, 2024u}) {
        std::mt19937 gen(seed);
        DebugDatTransmitterDaemon d;
        d.clock.random = [&] { return static_cast<unsigned>(gen()); };
        Recorded r = BackOffTurns(d, 14);
        const std::pair<unsigned, unsigned> first[] = {{2, 3},     {4, 6},     {8, 12},     {16, 24},
                                                       {32, 48},   {64, 96},   {128, 192}, {256, 384}};
        for (int i = 0; i < 8; ++i) {
            EXPECT_GE(r.waits[i], first[i].first) << "seed " << seed << " turn " << i;
            EXPECT_LE(r.waits[i], first[i].second) << "seed " << seed << " turn " << i;
            // The base doubles per turn: 2 after turn 0, 256 after turn 7.
            EXPECT_EQ(r.bases[i], 2u << i);
        }
        for (int i = 8; i < 14; ++i) {
            const unsigned w = r.waits[i];
            // Base 256 asks for 512 to 768 seconds. Up to 599 the base moves on to 512; from 600
            // the wait is cut and the base stays, so the next turn draws again.
            if (r.bases[i - 1] == 256) {
                EXPECT_TRUE((w >= 512 && w <= 599 && r.bases[i] == 512) || (w == 600 && r.bases[i] == 256))
                    << "seed " << seed << " turn " << i << " wait " << w;
            } else {
                // Base 512 asks for at least 1024 seconds, so the cut applies every time and the
                // base no longer moves.
                EXPECT_EQ(r.bases[i - 1], 512u);
                EXPECT_EQ(w, 600u) << "from base 512 every wait is 600";
                EXPECT_EQ(r.bases[i], 512u);
            }
        }
    }
}

TEST(BackOff, EdgesOfTheRandomRange)
{
    struct Case {
        unsigned random;
        std::vector<unsigned> waits;
        unsigned last_base;
    };
    const Case cases[] = {
        {0, {2, 4, 8, 16, 32, 64, 128, 256, 512, 600, 600}, 512},
        // rand() % (base + 1) == base every time: 3 * base, and at base 256
        // the 768 s wait is cut to 600 with the base kept.
        {UINT_MAX, {3, 6, 12, 24, 48, 96, 192, 384, 600, 600, 600}, 256},
    };
    for (const auto &c : cases) {
        DebugDatTransmitterDaemon d;
        unsigned base_now = 1;
        // UINT_MAX is just a marker here: the source then returns the current base, and base %
        // (base + 1) is the base itself, the largest remainder.
        d.clock.random = [&] { return c.random == 0 ? 0u : base_now; };
        zarn::test::TransmitterPauses pauses;
        for (std::size_t i = 0; i < c.waits.size(); ++i) d.BackOff(base_now);
        EXPECT_EQ(pauses.seconds, c.waits) << c.random;
        EXPECT_EQ(base_now, c.last_base) << c.random;
    }
}

} // namespace
