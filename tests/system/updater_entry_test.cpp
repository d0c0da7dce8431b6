// The updater's entry: help, options and the roads that end at once.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "system/appliance.h"

namespace {

using zarn::test::Appliance;
using zarn::test::RunResult;

// Runs the built updater inside a test appliance and judges each run by what it leaves behind:
// exit status, output, progress record and logs. The fixture lays out a fresh system and copies
// the program in before a test starts, and Updater() adds the program path, so a test names only
// its options. The runs shown end early, through help, a refused option or a directory that cannot
// be entered.
constexpr const char kUpdater[] = "/volume1/upd@te/updater";

class UpdaterEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.LayOutSystem();
        box.CopyIn(zarn::test::BuiltProgram("updater/updater"), kUpdater);
    }
    RunResult Updater(std::vector<std::string> args)
    {
        // The list is a by-value copy, so the caller's stays as it was: {"-h"} is run as
        // {kUpdater, "-h"}.
        args.insert(args.begin(), kUpdater);
        return box.Run(args);
    }
    Appliance box;
};

TEST_F(UpdaterEntry, HelpPrintsBannerAndUsage)
{
    auto r = Updater({"-h"});
    EXPECT_EQ(r.status, 0);
    // __DATE__ has the fixed form "Mmm dd yyyy" with the day padded to two places, so the year
    // starts at offset 7.
    const std::string year = std::string(__DATE__).substr(7);
    const std::string expected = "Copyright (c) 2000-" + year +
                                 " NXM storage appliance update tools.\n"
                                 "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
                                 " -g: for group update\n"
                                 " -v: specify an avaible volume for upgrade task.\n"
                                 " -x: decompress hda1.tgz to ZarnUpgrade.tar, default to mv hda1.tgz to "
                                 "ZarnUpgrade.tar.gz\n"
                                 " -d: specify an upd@ter path and check version of system on disk.\n"
                                 " -a: check the recover patch is available or not.\n"
                                 " -k: execute pre/post hook\n"
                                 " -f: update factory partition.\n"
                                 " -b: update bios.\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_FALSE(box.Exists("/tmp/update.progress")) << "-h writes no progress";
}

TEST_F(UpdaterEntry, EveryRunLogsItsStart)
{
    Updater({"-h"});
    EXPECT_TRUE(box.SyslogHas("updater:"));
    bool found = false;
    for (auto &l : box.Syslog()) found |= std::regex_search(l, std::regex("^updater:[0-9]+ Start of the updater\\.\\.\\.$"));
    EXPECT_TRUE(found);
    const std::string log = box.UpdateLog();
    // regex_match must cover the whole log, so exactly one line may be there, even after a mere
    // -h. Its text says "update" where the system log says "updater".
    EXPECT_TRUE(std::regex_match(log, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t"
                                                 "Start of the update\\.\\.\\.\n")))
        << log;
}

struct BadOption {
    std::vector<std::string> args;
    char letter;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadOption. A failing case then shows as "-x -Z " instead of raw bytes.
void PrintTo(const BadOption &o, std::ostream *os)
{
    for (auto &a : o.args) *os << a << ' ';
}

class UpdaterBadOption : public UpdaterEntry, public ::testing::WithParamInterface<BadOption> {};

TEST_P(UpdaterBadOption, IsRefusedWithA21)
{
    auto r = Updater(GetParam().args);
    EXPECT_EQ(r.status, 255);
    // Six characters of code and six spaces of padding are compared; what follows them is left
    // open.
    EXPECT_EQ(box.Progress().substr(0, 12), "A:-21:      ");
    EXPECT_TRUE(box.SyslogHas(std::string("updater: invalid option [") + GetParam().letter + "]"));
}

// The cases are an unknown letter, one after a valid option, two options lacking their value, and
// a path of 32 characters.
INSTANTIATE_TEST_SUITE_P(Table, UpdaterBadOption,
                         ::testing::Values(BadOption{{"-q"}, 'q'}, BadOption{{"-x", "-Z"}, 'Z'},
                                           BadOption{{"-v"}, 'v'}, BadOption{{"-g", "-k"}, 'k'},
                                           // A volume path that does not fit is refused, never cut.
                                           BadOption{{"-v", "/volume1234567890123456789012345"}, 'v'}));

TEST_F(UpdaterEntry, HookTypeOtherThanPreOrPostIsRefused)
{
    auto r = Updater({"-k", "middle"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(box.Progress().substr(0, 6), "A:-21:");
    EXPECT_TRUE(box.SyslogHas("updater: invalid option for -k [pre/post]"));
}

TEST_F(UpdaterEntry, FirstDirectoryOptionActsAtOnce)
{
    // Were -q parsed, the run would end with 255 as in the table above; status 3 shows that -f
    // acted first.
    auto r = Updater({"-f", "/nonexistent", "-q"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(box.SyslogHas("fail to chdir, errno = 2, No such file or directory"));
    EXPECT_FALSE(box.SyslogHas("invalid option")) << "options after -f are never parsed";
    EXPECT_EQ(Updater({"-b", "/nonexistent"}).status, 3);
}

TEST_F(UpdaterEntry, DiskCheckOutsideNetworkInstallIsRefused)
{
    // SetUp put the updater into this very directory, so the refusal does not come from a missing
    // path.
    auto r = Updater({"-d", "/volume1/upd@te"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(box.SyslogHas("Bad parameters: is network install: 0"));
}

} // namespace
