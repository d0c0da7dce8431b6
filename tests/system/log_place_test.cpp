// A log line and an error record name the place where the failure happened:
// for failures that a shared helper reports for its caller, the file is the
// caller's source tag and the line lies inside the caller's function, on the
// line that calls the helper (or reports it itself). One table of real
// failures in the appliance, one assertion body.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/in_appliance.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/serial.h"
#include "zarn/trusted_file.h"

// Operations the handles put into their slots, called here directly.
extern "C" int Ebox3xxxWait(EboxHandle *h);
extern "C" int Ebox9705FanControl(EboxHandle *h, int level);

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;

// Lines of a function in a source of the tree: from the line that holds its
// signature to its closing brace in column 0 (the same line when the whole
// definition is one line).
struct Function {
    std::vector<std::string> lines; // the whole file, lines[0] is line 1
    int first = 0, last = 0;
};

Function FunctionIn(const std::string &source, const std::string &signature)
{
    Function f;
    std::ifstream in(std::string(ZARN_TEST_SOURCE_DIR) + "/" + source);
    EXPECT_TRUE(in) << source;
    for (std::string l; std::getline(in, l);) f.lines.push_back(l);
    for (size_t i = 0; i < f.lines.size() && !f.last; ++i) {
        if (!f.first && f.lines[i].find(signature) != std::string::npos) f.first = static_cast<int>(i + 1);
        if (f.first && (f.lines[i] == "}" || (static_cast<int>(i + 1) == f.first && f.lines[i].ends_with("}"))))
            f.last = static_cast<int>(i + 1);
    }
    EXPECT_GT(f.first, 0) << signature << " in " << source;
    EXPECT_GT(f.last, 0) << signature << " in " << source;
    return f;
}

struct Case {
    const char *name;
    const char *source;    // the calling function's file in the tree
    const char *signature; // text on its first line
    const char *tag;       // the name its lines and records carry
    const char *at;        // text of the line they must name
    const char *logged;    // the message of the log line; null: the record is checked
    std::function<void()> fail;
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

const std::vector<Case> &Cases()
{
    static const std::vector<Case> cases = {
        {"UnitSemaphoreWait", "hardware/ebox/sem/ebox_3xxx_wait.cpp", "int Ebox3xxxWait(", "ebox_3xxx_wait",
         "HostSemOp(", "semop fail semid",
         [] {
             // A set that is gone: the wait's semop fails.
             const int id = semget(IPC_PRIVATE, 1, 0600);
             ASSERT_GE(id, 0);
             ASSERT_EQ(semctl(id, 0, IPC_RMID), 0);
             EboxHandle h{};
             h.Semid = id;
             EXPECT_EQ(Ebox3xxxWait(&h), 0);
         }},
        {"Chip9705WithoutHandle", "hardware/ebox/9705/ebox_9705_fan_control.cpp", "int Ebox9705FanControl(",
         "ebox_9705_fan_control", "Begin9705(", nullptr, [] { EXPECT_EQ(Ebox9705FanControl(nullptr, 1), 0); }},
        {"StatusDebugWithoutDevice", "hardware/disk/cache/disk_status_debug_temp_get.cpp",
         "int DiskStatusDebugTempGet(", "disk_status_debug_temp_get", "StatusDebugIntGet(", nullptr,
         [] {
             int v = 0;
             EXPECT_EQ(DiskStatusDebugTempGet(nullptr, &v), -1);
         }},
        {"LocateHostWithoutDisk", "hardware/disk/info/disk_locate_host_get.cpp", "int DiskLocateHostGet(",
         "disk_locate_host_get", "LocateHost(", "Failed to parse disk path",
         [] {
             char host[64] = "";
             EXPECT_EQ(DiskLocateHostGet(nullptr, host, sizeof host, 0), -1);
         }},
        {"HostDriverWithoutDisk", "hardware/disk/state/disk_is_mv_soc_driver.cpp", "int DiskIsMvSocDriver(",
         "disk_is_mv_soc_driver", "HostDriverIs(", "Bad parameter", [] { EXPECT_EQ(DiskIsMvSocDriver(nullptr), -1); }},
        {"StatusFileOverDirectory", "core/trust/status_file_replace.cpp", "int ZARNLIBCStatusFileReplace(",
         "status_file_replace", "fresh.Commit(", "moved the directory /tmp/place/status away",
         [] {
             // A directory with content at the name is moved away, and logged.
             ASSERT_EQ(mkdir("/tmp/place", 0755), 0);
             ASSERT_EQ(mkdir("/tmp/place/status", 0755), 0);
             ASSERT_EQ(mkdir("/tmp/place/status/inside", 0755), 0);
             EXPECT_EQ(ZARNLIBCStatusFileReplace("/tmp/place/status", "1", 1, 0644, nullptr), 0);
         }},
        {"KernelSerialTooLong", "serial/kernel_serial_number_read.cpp", "int ZARNKernelSerialNumberRead(",
         "nxinfo_get_serial_number", "SerialTextRead(", nullptr,
         [] {
             FILE *f = std::fopen("/proc/sys/kernel/zarn_serial", "w");
             ASSERT_TRUE(f);
             std::fputs("ABC123\n", f);
             std::fclose(f);
             char serial[6] = "x";
             (void)ZARNKernelSerialNumberRead(serial, sizeof serial, 0);
             EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
             EXPECT_STREQ(serial, "");
         }},
        {"ContainerSerialWithoutBuffer", "serial/dnxm_serial_number_get.cpp", "int ZARNDnxmSerialNumberGet(",
         "zarndnxm_get_serial_number", "ZARN_ERR(", nullptr,
         [] { EXPECT_EQ(ZARNDnxmSerialNumberGet(nullptr, 8), -1); }},
        {"ContainerSerialWithoutBufferLogged", "serial/dnxm_serial_number_get.cpp", "int ZARNDnxmSerialNumberGet(",
         "zarndnxm_get_serial_number", "ZARN_LOG(", "Invaild Argument (((void *)0) != szSerial)",
         [] { EXPECT_EQ(ZARNDnxmSerialNumberGet(nullptr, 8), -1); }},
    };
    return cases;
}

class LogPlace : public ::testing::TestWithParam<Case> {
protected:
    Appliance box;
};

TEST_P(LogPlace, NamesTheCallersFileAndALineOfItsFunction)
{
    const Case &c = GetParam();
    const Function fn = FunctionIn(c.source, c.signature);
    ASSERT_FALSE(HasFailure());
    const auto names_the_call = [&](int line) {
        EXPECT_GE(line, fn.first) << c.signature;
        EXPECT_LE(line, fn.last) << c.signature;
        if (line >= 1 && line <= static_cast<int>(fn.lines.size())) {
            EXPECT_NE(fn.lines[line - 1].find(c.at), std::string::npos)
                << "line " << line << ": " << fn.lines[line - 1];
        }
    };
    if (!c.logged) {
        InAppliance(box, [&] {
            c.fail();
            ASSERT_NE(ZARNLIBCErrorFileGet(), nullptr);
            EXPECT_STREQ(ZARNLIBCErrorFileGet(), c.tag);
            names_the_call(ZARNLIBCErrorLineGet());
        });
        return;
    }
    ASSERT_NO_FATAL_FAILURE(InAppliance(box, c.fail));
    const std::regex prefix("(^|[^A-Za-z0-9_])([A-Za-z0-9_]+):([0-9]+) (.*)$");
    int found = 0;
    for (const std::string &l : box.Syslog()) {
        if (l.find(c.logged) == std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(l, m, prefix)) << l;
        EXPECT_EQ(m[2].str(), c.tag) << l;
        EXPECT_TRUE(m[4].str().starts_with(c.logged)) << l;
        names_the_call(std::stoi(m[3].str()));
        ++found;
    }
    EXPECT_EQ(found, 1) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(Failures, LogPlace, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
