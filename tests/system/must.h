// A step run in the appliance that must succeed for the test to go on.
#ifndef ZARN_TEST_MUST_H
#define ZARN_TEST_MUST_H

#include <stdexcept>
#include <string>

#include "system/appliance.h"

namespace zarn::test {

// Throws, naming what failed with the step's output and error output, when
// the step did not end with status 0; the test stops there.
inline void Must(const RunResult &r, const std::string &what)
{
    if (r.status != 0) throw std::runtime_error(what + ": " + r.out + r.err);
}

} // namespace zarn::test

#endif
