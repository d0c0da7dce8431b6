// The real pause behind the libraries' sleeps is taken whole even when
// signals keep arriving.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>

#include "zarn/pause.h"

namespace {

std::atomic<int> gAlarms{0};
void OnAlarm(int) { ++gAlarms; }

TEST(SleepWhole, SignalsDoNotCutThePauseShort)
{
    struct sigaction sa {}, old {};
    sa.sa_handler = &OnAlarm; // no SA_RESTART: each alarm interrupts the sleep
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    const itimerval every5ms{{0, 5000}, {0, 5000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every5ms, nullptr), 0);

    const auto start = std::chrono::steady_clock::now();
    zarn::SleepWhole(std::chrono::milliseconds(60));
    const auto slept = std::chrono::steady_clock::now() - start;

    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_GT(gAlarms.load(), 0) << "the pause was never interrupted";
    EXPECT_GE(slept, std::chrono::milliseconds(60));
}

std::chrono::microseconds gTaken{0};
void Take(std::chrono::microseconds pause) { gTaken += pause; }
std::chrono::microseconds gOwn{0};
void Own(std::chrono::microseconds pause) { gOwn += pause; }

// A library's own pause serves until a test sets the slot, and again after.
TEST(SleepSlot, SetFunctionTakesThePausesBeforeTheLibrarysOwn)
{
    zarn::SleepSlot slot{&Own};
    slot.Sleep(std::chrono::microseconds(3));
    EXPECT_EQ(slot.Set(&Take), nullptr);
    slot.Sleep(std::chrono::microseconds(5));
    EXPECT_EQ(slot.Set(nullptr), &Take);
    slot.Sleep(std::chrono::microseconds(7));
    EXPECT_EQ(gOwn, std::chrono::microseconds(10));
    EXPECT_EQ(gTaken, std::chrono::microseconds(5));
}

} // namespace
