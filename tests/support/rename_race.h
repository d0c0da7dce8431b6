// A user who wins a race against a take many times in a row: a tracer stops
// the taking process at each of its renames and changes the name just
// before it, so that the take's each round meets what the test planted.
#ifndef ZARN_TEST_RENAME_RACE_H
#define ZARN_TEST_RENAME_RACE_H

#include <functional>

namespace zarn::test {

struct RenameRace {
    int status = 0; // the taking child's wait status
    int wins = 0;   // renames the tracer stopped at
};

#if defined(__x86_64__)
// Runs take in a traced child (its result is the child's exit status) and
// calls plant before each of its first `wins` renames, with exchange set for
// a RENAME_EXCHANGE swap; then lets it run to its end. A failed trace step
// is a test failure.
RenameRace RaceRenames(int wins, const std::function<int()> &take, const std::function<void(bool exchange)> &plant);
#endif

} // namespace zarn::test

#endif
