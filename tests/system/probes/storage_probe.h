// Puts the cksum stand-in and the storage probe into an appliance and runs
// the probe there.
#ifndef ZARN_TEST_STORAGE_PROBE_H
#define ZARN_TEST_STORAGE_PROBE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/appliance.h"

namespace zarn::test {

inline constexpr const char *kProbe = "/probes/storage_probe";

inline void InstallProbe(Appliance &app)
{
    app.CopyIn(BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
    app.CopyIn(BuiltProgram("probes/storage_probe"), kProbe);
}

// The probe's standard output; a failing run fails the test.
inline std::string Probe(const Appliance &app, std::vector<std::string> args, const std::string &cwd = "/")
{
    args.insert(args.begin(), kProbe);
    RunOptions opts;
    opts.cwd = cwd;
    RunResult r = app.Run(args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

} // namespace zarn::test

#endif
