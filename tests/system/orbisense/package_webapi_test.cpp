// The plug-in ZARN.Orbisense in the appliance, loaded by the test's own
// web-API host: the method table, the answers and error codes of
// "ZARN.Orbisense.Package", the package state it leaves, and the ids it
// runs with when the host runs with effective ids 1000.
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orbisense/json_text.h"
#include "system/in_appliance.h"
#include "transmitter_box.h"
#include "webapi_host.h"
#include "zarnorbisense/package.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;
using zarn::test::kPluginPath;
using zarn::test::kWebApiDir;
using zarn::test::WebApiHost;

// Loads the built plug-in into a WebApiHost inside an appliance and checks what its methods answer
// and what they leave behind. The fixture lays out the box and copies the shared object in, and
// the host calls then run under InAppliance. Package behaviour is both steered and observed
// through the JSON file at kPackageStatePath, which WriteState fills and State reads back. The
// file at kNtpReply decides how the time service answers, so it has to be written before start_vex
// is called, and kCalls records the calls made to it.
constexpr const char kApi[] = "ZARN.Orbisense.Package";
constexpr const char kNtpReply[] = "/run/platform/zarnwebapi/ZARN.Core.Region.NTP.ensure_ntp_sync_and_enable";
constexpr const char kCalls[] = "/run/platform/zarnwebapi.args";

// The temporary stream is closed at the end of the statement, so the whole text is in the file
// before the next host call reads it. Nothing of an earlier state survives the truncation.
void WriteState(const std::string &json)
{
    std::ofstream(ZarnOrbisense::kPackageStatePath, std::ios::trunc) << json;
}

// Parses the file anew on each call. A value taken before a host call does not follow later
// changes, which is why tests call this again after every switch.
Json::Value State()
{
    Json::Value v;
    ZarnOrbisense::Json::FromFile(ZarnOrbisense::kPackageStatePath, v);
    return v;
}

// The data both switching methods answer on success. It is compared as a whole object, so an
// additional member in the answer would fail the test too.
Json::Value Essential()
{
    Json::Value v(Json::objectValue);
    v["mode"] = "essential";
    return v;
}

// The names a shared object offers to the dynamic linker: the defined,
// non-local symbols of its dynamic symbol table.
std::vector<std::string> ExportedSymbols(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    Elf64_Ehdr eh;
    // A missing or short file ends here with an empty list, which then fails the caller's
    // comparison instead of reading past the buffer.
    if (elf.size() < sizeof eh) return names;
    // Headers and symbols are copied out with memcpy because a string's bytes need not be aligned
    // for the ELF structures.
    std::memcpy(&eh, elf.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
    // An index past the end of the file gives a zeroed header. Its type is then SHT_NULL, so the
    // loop below passes over it.
    auto section = [&](std::size_t i) {
        Elf64_Shdr sh{};
        const std::size_t at = eh.e_shoff + i * sizeof sh;
        if (at + sizeof sh <= elf.size()) std::memcpy(&sh, elf.data() + at, sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr dynsym = section(i);
        if (dynsym.sh_type != SHT_DYNSYM || dynsym.sh_offset + dynsym.sh_size > elf.size()) continue;
        // For a symbol table, sh_link is the section index of the string table that holds its
        // names.
        const Elf64_Shdr strtab = section(dynsym.sh_link);
        for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= dynsym.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, elf.data() + dynsym.sh_offset + off, sizeof sym);
            // Undefined entries are what the object imports from elsewhere, so they do not count
            // as offered.
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
            if (strtab.sh_offset + sym.st_name >= elf.size()) continue;
            // Names in the string table end with a zero byte, and the string's own terminator
            // bounds the last one.
            names.emplace_back(elf.c_str() + strtab.sh_offset + sym.st_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The test framework builds a new fixture object for each test, so every test gets its own box and
// no package state carries over.
class PackageWebApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarn::test::LayOutTransmitter(box, "", "");
        box.MakeDir("/usr/zarn/lib");
        box.MakeDir("/usr/zarn/lib/webapi");
        box.CopyIn(zarn::test::BuiltProgram("orbisense/webapi/ZARN.Orbisense.so"), kPluginPath, 0644);
    }
    Appliance box;
};

TEST_F(PackageWebApi, TableHoldsTheThreeMethods)
{
    InAppliance(box, [] {
        WebApiHost host(kPluginPath, 3);
        const char *methods[] = {"get_status", "start_vex", "stop_vex"};
        // The order of the table is part of the check, since entry i is compared with methods[i].
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(host.Table()[i].api, kApi);
            EXPECT_EQ(host.Table()[i].version, 1);
            EXPECT_STREQ(host.Table()[i].method, methods[i]);
            EXPECT_NE(host.Table()[i].handler, nullptr);
        }
    });
}

TEST_F(PackageWebApi, OffersTheHostItsTableAndNothingElse)
{
    // The platform libraries linked into the plug-in stay its own: a host
    // that carries the real ones never has them replaced.
    const auto exported = ExportedSymbols(zarn::test::BuiltProgram("orbisense/webapi/ZARN.Orbisense.so"));
    // ExportedSymbols sorts by byte value, so the capital G comes before the small g.
    EXPECT_EQ(exported, (std::vector<std::string>{"GetAPITable", "gTable"}));
    InAppliance(box, [] {
        WebApiHost host(kPluginPath, 3);
        auto r = host.Call(kApi, 1, "get_status");
        EXPECT_EQ(r.Answers(), 1);
        EXPECT_TRUE(r.IsSuccess());
    });
}

// Asks twice: first with no state file in place, then with one. The numeric status 2 has to come
// back as the text "running", while reason and enabled pass through as they are.
TEST_F(PackageWebApi, GetStatusAnswersWithOrWithoutAStatus)
{
    InAppliance(box, [] {
        WebApiHost host(kPluginPath, 3);
        auto r = host.Call(kApi, 1, "get_status");
        EXPECT_EQ(r.Answers(), 1);
        ASSERT_TRUE(r.IsSuccess());
        EXPECT_EQ(r.GetData()["status"].asString(), "unknown");
        // Comparing Json::Value objects includes their type, so a missing member, which reads as
        // null, equals neither the empty array here nor the false below.
        EXPECT_EQ(r.GetData()["reason"], Json::Value(Json::arrayValue));
        EXPECT_EQ(r.GetData()["enabled"], Json::Value(false));

        WriteState(R"({"status": 2, "reason": ["r1"], "enabled": true})");
        r = host.Call(kApi, 1, "get_status");
        EXPECT_EQ(r.Answers(), 1);
        ASSERT_TRUE(r.IsSuccess());
        EXPECT_EQ(r.GetData()["status"].asString(), "running");
        EXPECT_EQ(r.GetData()["reason"][0].asString(), "r1");
        EXPECT_EQ(r.GetData()["enabled"], Json::Value(true));
    });
}

TEST_F(PackageWebApi, StartAndStopRaiseIdsOnlyForThePrivilegedSteps)
{
    box.WriteFile(kNtpReply, R"({"success": true})");
    InAppliance(box, [] {
        WebApiHost host(kPluginPath, 3);
        // The real and saved ids stay 0, which lets the plug-in raise its effective ids again. The
        // group has to be changed first, because with an effective user id of 1000 the process may
        // no longer take on a new group.
        ASSERT_EQ(setresgid(0, 1000, 0), 0);
        ASSERT_EQ(setresuid(0, 1000, 0), 0);

        auto r = host.Call(kApi, 1, "start_vex");
        EXPECT_EQ(geteuid(), 1000u);
        EXPECT_EQ(getegid(), 1000u);
        EXPECT_EQ(r.Answers(), 1);
        ASSERT_TRUE(r.IsSuccess()) << r.GetError();
        EXPECT_EQ(r.GetData(), Essential());
        std::ifstream calls(kCalls);
        std::string call;
        ASSERT_TRUE(std::getline(calls, call));
        EXPECT_EQ(call, "--exec api=ZARN.Core.Region.NTP version=1 method=ensure_ntp_sync_and_enable user=admin");
        // The state was written as root.
        struct stat st;
        ASSERT_EQ(stat(ZarnOrbisense::kPackageStatePath, &st), 0);
        // A new file takes its owner from the effective user id of the process that creates it, so
        // a start that never raised its ids would show 1000 here.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        Json::Value s = State();
        EXPECT_EQ(s["enabled"], Json::Value(true));
        EXPECT_EQ(s["registered"], Json::Value(true));
        EXPECT_EQ(s["vex_running"], Json::Value(true));

        r = host.Call(kApi, 1, "stop_vex");
        EXPECT_EQ(geteuid(), 1000u);
        EXPECT_EQ(getegid(), 1000u);
        EXPECT_EQ(r.Answers(), 1);
        ASSERT_TRUE(r.IsSuccess()) << r.GetError();
        EXPECT_EQ(r.GetData(), Essential());
        s = State();
        EXPECT_EQ(s["enabled"], Json::Value(false));
        EXPECT_EQ(s["registered"], Json::Value(false));
        EXPECT_EQ(s["vex_running"], Json::Value(false));
    });
}

TEST_F(PackageWebApi, RejectedRegistrationsAnswerTheirCodes)
{
    box.WriteFile(kNtpReply, R"({"success": true})");
    InAppliance(box, [] {
        WebApiHost host(kPluginPath, 3);
        // Indexed directly by reject reason, with entry 0 as a filler. Reason 1 expects 9997,
        // reason 3 expects 9996, reason 8 expects 9999, and reason 9 falls back to 9991.
        const int codes[] = {0, 9997, 9991, 9996, 9991, 9991, 9991, 9997, 9999, 9991};
        for (int reason = 1; reason <= 9; ++reason) {
            WriteState(R"({"reject_reason": )" + std::to_string(reason) + "}");
            auto r = host.Call(kApi, 1, "start_vex");
            EXPECT_EQ(r.Answers(), 1) << reason;
            EXPECT_FALSE(r.IsSuccess()) << reason;
            EXPECT_EQ(r.GetError(), codes[reason]) << reason;
            EXPECT_TRUE(r.GetData().isNull()) << reason;
            EXPECT_FALSE(State()["enabled"].asBool()) << reason;
        }
        // Registration fails without the service giving a reason.
        WriteState("{}");
        // A directory at the state path plus ".tmp" cannot be opened for writing even by root,
        // which permission bits would not ensure. It stays in place for the stop_vex call below as
        // well.
        ASSERT_EQ(mkdir((std::string(ZarnOrbisense::kPackageStatePath) + ".tmp").c_str(), 0755), 0);
        auto r = host.Call(kApi, 1, "start_vex");
        EXPECT_EQ(r.Answers(), 1);
        EXPECT_EQ(r.GetError(), 9991);
        // Recording the disabled state fails.
        r = host.Call(kApi, 1, "stop_vex");
        EXPECT_EQ(r.Answers(), 1);
        EXPECT_EQ(r.GetError(), 9995);
        EXPECT_TRUE(r.GetData().isNull());
    });
}

TEST_F(PackageWebApi, FailingTimeServiceStopsStartBeforeThePackage)
{
    box.WriteFile(kNtpReply, R"({"success": false})");
    InAppliance(box, [] {
        WebApiHost host(kPluginPath, 3);
        auto r = host.Call(kApi, 1, "start_vex");
        EXPECT_EQ(r.Answers(), 1);
        EXPECT_EQ(r.GetError(), 9998);
        EXPECT_TRUE(r.GetData().isNull());
        struct stat st;
        EXPECT_NE(stat(ZarnOrbisense::kPackageStatePath, &st), 0) << "the package was touched";
    });
    // The reply file has a space after the colon and the logged text has none: the message shows
    // the parsed reply written out again, not the raw bytes.
    EXPECT_TRUE(box.SyslogHas("Failed to Exec webapi [ZARN.Core.Region.NTP][1][ensure_ntp_sync_and_enable], "
                              "ret=[{\"success\":false}]"));
    EXPECT_TRUE(box.SyslogHas("Failed to do EnsureNtpSyncAndEnable."));
}

// With vex_stuck set, vex_running stays true after the stop, yet the caller gets success because
// the package is disabled and unregistered all the same.
TEST_F(PackageWebApi, StopSucceedsWhenThePackageWillNotStop)
{
    InAppliance(box, [] {
        WebApiHost host(kPluginPath, 3);
        WriteState(R"({"enabled": true, "registered": true, "vex_running": true, "vex_stuck": true})");
        auto r = host.Call(kApi, 1, "stop_vex");
        EXPECT_EQ(r.Answers(), 1);
        ASSERT_TRUE(r.IsSuccess()) << r.GetError();
        EXPECT_EQ(r.GetData(), Essential());
        Json::Value s = State();
        EXPECT_EQ(s["enabled"], Json::Value(false));
        EXPECT_EQ(s["vex_running"], Json::Value(true));
        EXPECT_EQ(s["registered"], Json::Value(false));
    });
}

TEST_F(PackageWebApi, OnlyAnAdministratorSwitchesThePackage)
{
    // The time service is ready to succeed, so the 105 below can only come from the check of the
    // caller.
    box.WriteFile(kNtpReply, R"({"success": true})");
    InAppliance(box, [] {
        WebApiHost host(kPluginPath, 3);
        for (const char *method : {"start_vex", "stop_vex"}) {
            auto r = host.Call(kApi, 1, method, "guest", false);
            EXPECT_EQ(r.Answers(), 1) << method;
            EXPECT_EQ(r.GetError(), 105) << method;
        }
        struct stat st;
        EXPECT_NE(stat(kCalls, &st), 0) << "the time service was called";
        EXPECT_NE(stat(ZarnOrbisense::kPackageStatePath, &st), 0) << "the package was touched";
        // The caller refused for both switches may still read the status.
        EXPECT_TRUE(host.Call(kApi, 1, "get_status", "guest", false).IsSuccess());
    });
}

} // namespace
