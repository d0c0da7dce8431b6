// updater -p: the pre-update check on a simulated appliance, its hard
// checks, soft parts and the reasons file, in two languages.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/version_file.h"
#include "system/appliance.h"
#include "system/cluster_box.h"
#include "system/must.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;
using zarn::test::ClusterBox;
using zarn::test::Must;
using zarn::test::VersionFile;

constexpr const char kDir[] = "/volume1/upd@te";
constexpr const char kUpdater[] = "/volume1/upd@te/updater";
constexpr const char kReasons[] = "/tmp/customized_reason";

// Every text of the check, in two languages; "%s" slots where the check
// fills names in.
const std::map<std::string, std::map<std::string, std::string>> kTexts = {
    {"enu",
     {{"not_enough_version", "Update to %s first."},
      {"full_volume_desc", "A volume is full."},
      {"ldap_with_qha_desc", "Stop the directory server."},
      {"not_supported_pkg_for_qha", "Remove %s from the cluster."},
      {"block_new_nxm_dr_desc", "Disaster recovery runs."},
      {"NXM7_not_support_dnxm", "The container edition is set up."},
      {"update_to_new_reelkeep", "Reelkeep must be new for %s and %s; 100%d %n stays."},
      {"incompatible_desc", "These stop working:"},
      {"never_support_desc", "These never run:"},
      {"update_to_quillmere3", "Quillmere 3 comes."},
      {"update_to_quillmere3_and_replace_cloud", "Quillmere 3 replaces the cloud."},
      {"fwupgrade_upgrade_nxm_warning", "Check your disks."},
      {"must_read_description_short", "Read this first."}}},
    {"ger",
     {{"not_enough_version", "Zuerst auf %s aktualisieren."},
      {"full_volume_desc", "Ein Volume ist voll."},
      {"ldap_with_qha_desc", "Verzeichnisserver anhalten."},
      {"not_supported_pkg_for_qha", "%s aus dem Cluster entfernen."},
      {"block_new_nxm_dr_desc", "Die Notfallwiederherstellung läuft."},
      {"NXM7_not_support_dnxm", "Die Container-Edition ist eingerichtet."},
      {"update_to_new_reelkeep", "Reelkeep muss neu sein für %s und %s; 100%d %n bleibt."},
      {"incompatible_desc", "Diese gehen nicht mehr:"},
      {"never_support_desc", "Diese laufen nie:"},
      {"update_to_quillmere3", "Quillmere 3 kommt."},
      {"update_to_quillmere3_and_replace_cloud", "Quillmere 3 ersetzt die Cloud."},
      {"fwupgrade_upgrade_nxm_warning", "Festplatten prüfen."},
      {"must_read_description_short", "Zuerst lesen."}}},
};

std::string T(const std::string &lang, const std::string &key) { return kTexts.at(lang).at(key); }

// The archive's VERSION: build 7400, packageextractsize in KB.
std::string ArchiveVersion(long package_kb)
{
    return VersionFile::OfArchive().PackageKb(package_kb).Text();
}

std::map<std::string, std::string> ParseReasons(const std::string &text)
{
    std::map<std::string, std::string> keys;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return keys;
}

class PreCheck : public ::testing::Test {
public:
    void SetUp() override
    {
        box.CopyIn(BuiltProgram("updater/updater"), kUpdater);
        box.CopyIn(BuiltProgram("platform/package_manager/zarnpkg"), "/usr/zarn/bin/zarnpkg");
        box.WriteFile(std::string(kDir) + "/VERSION", ArchiveVersion(0));
        for (const auto &[lang, texts] : kTexts) Texts(lang, texts);
    }
    void Texts(const std::string &lang, const std::map<std::string, std::string> &texts,
               const std::string &dir = kDir) const
    {
        std::string file = "; texts of the pre-update check\n";
        for (const auto &[key, text] : texts) file += key + "=" + text + "\n";
        box.WriteFile(dir + "/texts/" + lang + "/strings", file);
    }
    // updater -p [-l lang]: its exit status.
    int Run(const std::string &lang = "") const
    {
        std::vector<std::string> argv = {kUpdater, "-p"};
        if (!lang.empty()) argv.insert(argv.end(), {"-l", lang});
        const auto r = box.Run(argv);
        EXPECT_FALSE(r.timed_out);
        return r.status;
    }
    std::map<std::string, std::string> Reasons() const
    {
        return box.Exists(kReasons) ? ParseReasons(box.ReadFile(kReasons)) : std::map<std::string, std::string>{};
    }
    // The running system's VERSION.
    void Running(int major, int minor, int build) const
    {
        box.WriteFile("/etc.defaults/VERSION",
                      VersionFile::OfSystem(build).Major(major).Minor(minor).Without("productversion").Text());
    }
    void Package(const std::string &id, const std::string &version) const
    {
        box.WriteFile("/var/packages/" + id + "/INFO", "package=\"" + id + "\"\nversion=\"" + version + "\"\n");
    }
    // A data volume listed in the volume table as internal.
    void InternalVolume(const std::string &mount, uint64_t bytes)
    {
        box.AddVolume(mount, bytes);
        table += "/dev/vg" + std::to_string(++volumes) + " " + mount + " normal none loc-internal cnr-internal\n";
        box.WriteFile("/run/zarnstorage/volumetab", table);
    }
    // Fills the volume until exactly `bytes` are available to users, in
    // pieces small enough to need no extent block of their own.
    void FillTo(const std::string &mount, uint64_t bytes) const
    {
        const std::string t = std::to_string(bytes);
        Must(box.Sh("i=0; while [ $i -lt 200 ]; do a=$(( $(stat -f -c '%a*%S' " + mount + ") )); [ $a -eq " + t +
                    " ] && exit 0; [ $a -lt " + t + " ] && exit 1; n=$((a - " + t +
                    ")); [ $n -gt 4194304 ] && n=4194304; fallocate -l $n " + mount + "/.fill.$i; i=$((i+1)); done; "
                    "exit 1"),
             "fill " + mount + " to " + t);
    }
    Appliance box;
    ClusterBox cluster{box};
    std::string table;
    int volumes = 0;
};

// The update is blocked: "no" and the reason, in each language.
struct HardCase {
    const char *name;
    std::function<void(PreCheck &)> arrange;
    std::function<std::string(const std::string &lang)> reason;
};

void PrintTo(const HardCase &c, std::ostream *os) { *os << c.name; }

class HardChecks : public PreCheck, public ::testing::WithParamInterface<HardCase> {};

TEST_P(HardChecks, BlockWithTheirReasonInEachLanguage)
{
    GetParam().arrange(*this);
    for (const std::string lang : {"enu", "ger"}) {
        EXPECT_EQ(Run(lang), 62) << lang;
        const auto r = Reasons();
        EXPECT_EQ(r.size(), 2u) << lang << ": no leading note after a hard check";
        EXPECT_EQ(r.count("can_continue") ? r.at("can_continue") : "", "no") << lang;
        EXPECT_EQ(r.count("reason") ? r.at("reason") : "<none>", GetParam().reason(lang)) << lang;
    }
}

// Long texts: each reason ends at its room, as every other text does.
TEST_P(HardChecks, CutTheirReasonToItsRoom)
{
    static const std::map<std::string, size_t> kRoom = {
        {"Version", 8191}, {"ContainerEdition", 1023}, {"VideoPackage", 1023}};
    const auto room = kRoom.count(GetParam().name) ? kRoom.at(GetParam().name) : size_t{511};
    std::map<std::string, std::string> texts;
    for (const auto &[key, text] : kTexts.at("enu")) texts[key] = text + std::string(1500, 'x');
    Texts("enu", texts);
    GetParam().arrange(*this);
    EXPECT_EQ(Run(), 62);
    const auto r = Reasons();
    ASSERT_EQ(r.count("reason"), 1u);
    EXPECT_FALSE(r.at("reason").empty());
    EXPECT_LE(r.at("reason").size(), room);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HardChecks,
    ::testing::Values(
        HardCase{"Version", [](PreCheck &t) { t.Running(6, 2, 7320); },
                 [](const std::string &l) {
                     return l == "enu" ? "Update to NXM 6.0-7321 first." : "Zuerst auf NXM 6.0-7321 aktualisieren.";
                 }},
        HardCase{"LunSpace",
                 [](PreCheck &t) {
                     t.InternalVolume("/volume2", 192ull << 20);
                     t.FillTo("/volume2", 100ull << 20);
                     t.box.WriteFile("/volume2/@iSCSITrg/iscsi_lun.conf", "[lun1]\nsize=1\n");
                 },
                 [](const std::string &l) { return T(l, "full_volume_desc") + "<br>[/volume2]"; }},
        HardCase{"DirectoryServerInCluster",
                 [](PreCheck &t) {
                     t.cluster.Running();
                     t.cluster.Active();
                     t.box.WriteFile("/usr/zarn/etc/zarnservice.d/ldap-server.cfg",
                                     R"({ "auto_start": "yes", "init_job_map": { "upstart": [ "ldap-server" ] } })");
                 },
                 [](const std::string &l) { return T(l, "ldap_with_qha_desc") + "<br>"; }},
        HardCase{"PackageUnsupportedInCluster",
                 [](PreCheck &t) {
                     t.cluster.Running();
                     t.cluster.Active();
                     t.Package("Poolhaven", "1.2-0300");
                 },
                 [](const std::string &l) {
                     return l == "enu" ? "Remove Poolhaven from the cluster." : "Poolhaven aus dem Cluster entfernen.";
                 }},
        HardCase{"DisasterRecovery", [](PreCheck &t) { t.box.WriteFile("/tmp/.systemdr.running", ""); },
                 [](const std::string &l) { return T(l, "block_new_nxm_dr_desc") + "<br>"; }},
        HardCase{"ContainerEdition",
                 [](PreCheck &t) {
                     t.box.CopyIn(BuiltProgram("platform/container_edition/dnxmctl"),
                                  "/var/packages/Docker/target/tool/dnxmctl");
                     t.box.MakeDir("/run/platform/container/dnxm");
                 },
                 [](const std::string &l) { return T(l, "NXM7_not_support_dnxm"); }},
        HardCase{"VideoPackage", [](PreCheck &t) { t.Package("Reelkeep", "3.1.0-1554"); },
                 [](const std::string &l) {
                     return l == "enu" ? "Reelkeep must be new for NXM and NXM; 100%d %n stays."
                                       : "Reelkeep muss neu sein für NXM und NXM; 100%d %n bleibt.";
                 }}),
    [](const ::testing::TestParamInfo<HardCase> &i) { return std::string(i.param.name); });

// The soft stage passes when nothing stands in the way: no reason, exit 0,
// and each hard check's condition just short of blocking.
TEST_F(PreCheck, EverythingPassingGivesZeroAndAnEmptyReason)
{
    Running(6, 2, 7321);
    cluster.Running(); // active node: the cluster checks run and pass
    cluster.Active();
    Package("Reelkeep", "3.1.0-1555");
    Package("Gridleaf", "3.0.1-200");
    box.WriteFile("/tmp/.systemdr.running", "");
    box.WriteFile("/tmp/.skip_dr_upgrade_check", "");
    box.CopyIn(BuiltProgram("platform/container_edition/dnxmctl"), "/var/packages/Docker/target/tool/dnxmctl");
    box.WriteFile("/usr/zarn/etc/zarnservice.d/ldap-server.cfg",
                  R"({ "auto_start": "no", "init_job_map": { "upstart": [ "ldap-server" ] } })");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Reasons(), (std::map<std::string, std::string>{
                             {"can_continue", "yes"}, {"leading_note", "Read this first."}, {"reason", ""}}));
    EXPECT_NE(box.ReadFile("/run/platform/zarnpkg.args").find("version Poolhaven"), std::string::npos);
    EXPECT_NE(box.ReadFile("/run/platform/dnxmctl.args").find("--check-dnxm-exist"), std::string::npos);
}

// Started by a bare name, the update directory is "upd@te" on the volume,
// wherever the run was started from.
TEST_F(PreCheck, BareProgramNameFindsTheTextsInTheVolumesUpdateDirectory)
{
    Running(6, 2, 7321);
    const auto r = box.Sh(std::string("cd /tmp && exec bash -c 'exec -a updater ") + kUpdater + " -p'");
    EXPECT_FALSE(box.SyslogHas("Failed to get strings!")) << r.err;
    EXPECT_EQ(Reasons().count("can_continue"), 1u);
}

// The texts are looked for in the directory of the whole program path; a
// bare name looks in "upd@te" on the volume, never in the working
// directory. Found or not, the old reasons file goes first.
TEST_F(PreCheck, TextsComeFromTheProgramPathsDirectory)
{
    Running(6, 2, 7321);
    const auto below = [](const std::string &top, int parts) {
        std::string dir = top;
        for (int i = 0; i < parts; ++i) dir += "/" + std::string(200, static_cast<char>('a' + i));
        return dir;
    };
    // An unpacked archive there: its texts and its VERSION.
    const auto archive = [this](const std::string &dir) {
        Texts("enu", kTexts.at("enu"), dir);
        box.WriteFile(dir + "/VERSION", ArchiveVersion(0));
    };
    const std::string work = "/tmp/work", deep = below("/tmp/deep", 2), missing = below("/tmp/missing", 2),
                      deepest = below("/tmp/x", 5), beyond = below("/tmp/y", 6);
    archive(work);
    archive(deep);
    archive(deepest);
    archive(beyond); // texts there, yet the path is longer than the run keeps
    struct Case {
        const char *what;
        std::string cwd, argv0, options;
        int status;
        std::string logged; // the texts file not found, or none
    };
    const Case cases[] = {
        {"bare name, texts only in the working directory", work, "updater", "-v /volume9", 62,
         "/volume9/upd@te/texts/enu/strings"},
        {"bare name, texts in upd@te on the volume", work, "updater", "", 0, ""},
        {"long path to a directory with texts", "/", deep + "/updater", "", 0, ""},
        {"long path to no directory", "/", missing + "/updater", "", 62, missing + "/texts/enu/strings"},
        {"texts name over 1023 characters", "/", deepest + "/updater", "", 62, deepest + "/texts/enu/strings"},
        {"program path over 1023 characters", "/", beyond + "/updater", "", 62, beyond + "/texts/enu/strings"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        box.WriteFile(kReasons, "can_continue=no\nreason=stale\n");
        zarn::test::RunOptions o;
        o.cwd = c.cwd;
        const auto r = box.Sh("exec bash -c 'exec -a " + c.argv0 + " " + kUpdater + " -p " + c.options + "'", o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto reasons = Reasons();
        EXPECT_NE(reasons.count("reason") ? reasons.at("reason") : "", "stale");
        if (c.logged.empty()) {
            EXPECT_EQ(reasons.count("can_continue") ? reasons.at("can_continue") : "", "yes");
        } else {
            EXPECT_FALSE(box.Exists(kReasons));
            EXPECT_TRUE(box.SyslogHas("Failed to get strings! " + c.logged + "[0x"));
        }
    }
    EXPECT_FALSE(box.SyslogHas("Failed to get current directory"));
}

// Which minimum version the version check names, by the running version.
TEST_F(PreCheck, VersionCheckNamesTheMinimumOfTheRunningVersion)
{
    struct Case {
        int major, minor, build;
        const char *minimum; // null: passes
    };
    const Case cases[] = {{6, 2, 7321, nullptr}, {6, 2, 7320, "6.0-7321"}, {5, 2, 5564, "5.2-5565"},
                          {5, 2, 5565, "6.0-7321"}, {4, 99, 4000, "5.0"}, {4, 2, 3000, "4.3"},
                          {2, 0, 1000, "2.1"}};
    for (const Case &c : cases) {
        Running(c.major, c.minor, c.build);
        const int status = Run();
        const auto r = Reasons();
        if (!c.minimum) {
            EXPECT_EQ(status, 0) << c.build;
            continue;
        }
        EXPECT_EQ(status, 62) << c.build;
        EXPECT_EQ(r.count("reason") ? r.at("reason") : "", "Update to NXM " + std::string(c.minimum) + " first.")
            << c.major << "." << c.minor << "-" << c.build;
    }
}

// A text missing from the texts file does not let the version check pass.
TEST_F(PreCheck, MissingVersionTextStillBlocks)
{
    auto texts = kTexts.at("enu");
    texts.erase("not_enough_version");
    Texts("enu", texts);
    Running(6, 2, 7000);
    EXPECT_EQ(Run(), 62);
    EXPECT_EQ(Reasons(), (std::map<std::string, std::string>{{"can_continue", "no"}, {"reason", "NXM 6.0-7321"}}));
    EXPECT_TRUE(box.SyslogHas("Failed to find key"));
}

// Exactly 100 MiB free with a LUN defined blocks; one block more passes;
// a LUN file without a section does not count.
TEST_F(PreCheck, LunSpaceCheckAtTheBoundary)
{
    InternalVolume("/volume2", 192ull << 20);
    box.WriteFile("/volume2/@iSCSI/LUN/iscsi_lun.conf", "; no LUN yet\nsize=1\n");
    FillTo("/volume2", (100ull << 20) + 4096);
    EXPECT_EQ(Run(), 0) << "one block above the floor";
    FillTo("/volume2", 100ull << 20);
    EXPECT_EQ(Run(), 0) << "a LUN file without a section";
    box.WriteFile("/volume2/@iSCSI/LUN/iscsi_lun.conf", "; one LUN\n[lun7]\nsize=1\n");
    EXPECT_EQ(Run(), 62);
    EXPECT_EQ(Reasons().at("reason"), "A volume is full.<br>[/volume2]");
    EXPECT_TRUE(box.SyslogHas("Out of free space for iSCSI LUN updater. root path: /volume2"));
}

// The passive node of a cluster says nothing and leaves the reasons file.
TEST_F(PreCheck, PassiveClusterNodeLeavesTheReasonsFile)
{
    cluster.Running();
    cluster.Active(false);
    Running(6, 2, 7000); // would block on an active node
    box.WriteFile(kReasons, "can_continue=no\nreason=earlier\n");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(box.ReadFile(kReasons), "can_continue=no\nreason=earlier\n");
}

// Names put into the reason are HTML text; texts are templates, not formats.
TEST_F(PreCheck, NamesAreEscapedAndTextsAreNotFormats)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nos_name=\"N<b>&S\"\n");
    Package("Reelkeep", "3.1.0");
    EXPECT_EQ(Run(), 62);
    EXPECT_EQ(Reasons().at("reason"), "Reelkeep must be new for N&lt;b&gt;&amp;S and N&lt;b&gt;&amp;S; 100%d %n stays.");
}

// The language code is a path piece: anything but letters and "_" reads
// the English texts.
TEST_F(PreCheck, LanguageCodeOutsideLettersFallsBackToEnglish)
{
    box.WriteFile(std::string(kDir) + "/texts/ger/strings", "not_enough_version=trap %s\n");
    box.WriteFile(std::string(kDir) + "/ger/strings", "not_enough_version=trap %s\n");
    Running(6, 2, 7000);
    for (const char *lang : {"../ger", "g.r", "enu"}) {
        EXPECT_EQ(Run(lang), 62) << lang;
        EXPECT_EQ(Reasons().at("reason"), "Update to NXM 6.0-7321 first.") << lang;
    }
    Texts("ger", kTexts.at("ger"));
    EXPECT_EQ(Run("ger"), 62);
    EXPECT_EQ(Reasons().at("reason"), "Zuerst auf NXM 6.0-7321 aktualisieren.");
}

// Without the texts of its language the check says 62 and writes nothing.
TEST_F(PreCheck, MissingTextsFileGives62WithoutReasons)
{
    box.WriteFile(kReasons, "can_continue=yes\n");
    EXPECT_EQ(Run("fra"), 62);
    EXPECT_FALSE(box.Exists(kReasons));
    EXPECT_TRUE(box.SyslogHas("Failed to get strings! /volume1/upd@te/texts/fra/strings"));
}

// The soft parts, each found, in their order behind the leading note.
TEST_F(PreCheck, SoftPartsCombineIntoOneReason)
{
    for (const char *id : {"Lumenfold", "PhotoKeep", "DirectoryHub"}) box.WriteFile(std::string("/var/packages/") + id + "/enabled", "");
    box.WriteFile("/var/packages/Mailroost/INFO", "version=\"1.0\"\n"); // installed, not enabled
    Package("Gridleaf", "2.4.1-300");
    Package("Syncloft", "1.0-10");
    InternalVolume("/volume2", 64ull << 20);
    box.WriteFile(std::string(kDir) + "/VERSION", ArchiveVersion(64 << 10)); // 128 MiB needed
    for (const std::string lang : {"enu", "ger"}) {
        EXPECT_EQ(Run(lang), 62) << lang;
        const std::string li = "<li style=\"list-style-position: inside;\">";
        EXPECT_EQ(Reasons(), (std::map<std::string, std::string>{
                                 {"can_continue", "yes"},
                                 {"leading_note", T(lang, "must_read_description_short")},
                                 {"reason", T(lang, "incompatible_desc") + li + "Lumenfold</li><br>" +
                                                T(lang, "never_support_desc") + li + "PhotoKeep</li>" + li +
                                                "Directory Hub</li><br>" + T(lang, "full_volume_desc") + "<br>" +
                                                T(lang, "update_to_quillmere3_and_replace_cloud") + "<br>"}}))
            << lang;
    }
    box.Remove("/var/packages/Syncloft");
    box.Remove("/var/packages/PhotoKeep");
    box.Remove("/var/packages/DirectoryHub");
    EXPECT_EQ(Run(), 62);
    EXPECT_EQ(Reasons().at("reason"),
              "These stop working:<li style=\"list-style-position: inside;\">Lumenfold</li><br>A volume is "
              "full.<br>Quillmere 3 comes.<br>");
}

// Full volume: only external volumes pass; an internal volume needs more
// than twice the packages' size free.
TEST_F(PreCheck, FullVolumeNeedsMoreThanTwiceThePackagesOnAnInternalVolume)
{
    box.AddVolume("/volumeUSB1/usbshare", 32ull << 20);
    box.WriteFile(std::string(kDir) + "/VERSION", ArchiveVersion(1 << 20)); // 1 GiB, more than anything here
    EXPECT_EQ(Run(), 0) << "external volumes only";

    InternalVolume("/volume2", 64ull << 20);
    const long avail_kb = 40 << 10;
    FillTo("/volume2", avail_kb << 10);
    box.WriteFile(std::string(kDir) + "/VERSION", ArchiveVersion(avail_kb / 2));
    EXPECT_EQ(Run(), 62) << "exactly twice free";
    EXPECT_EQ(Reasons().at("reason"), "A volume is full.<br>");
    box.WriteFile(std::string(kDir) + "/VERSION", ArchiveVersion(avail_kb / 2 - 1));
    EXPECT_EQ(Run(), 0);
}

} // namespace

namespace {

constexpr const char kInstalled[] = "/var/lib/disk-compatibility";

class DatabaseRefresh : public PreCheck {
public:
    void SetUp() override
    {
        PreCheck::SetUp();
        box.MakeDir(kInstalled);
    }
    void Installed(const std::string &name, const std::string &version, const std::string &db) const
    {
        box.WriteFile(std::string(kInstalled) + "/" + name + ".version", version + "\n");
        box.WriteFile(std::string(kInstalled) + "/" + name + ".db", db);
    }
    // The archive "DiskCompatibilityDB.tar" from the files of /tmp/src,
    // with tar's extra options.
    void Archive(const std::map<std::string, std::string> &files, const std::string &options = "",
                 const std::string &members = "disk-compatibility") const
    {
        for (const auto &[name, content] : files) box.WriteFile("/tmp/src/" + name, content);
        Must(box.Sh("cd /tmp/src/ && tar " + options + " -cf " + kDir + "/DiskCompatibilityDB.tar " + members),
             "database archive");
    }
    std::string Read(const std::string &name) const
    {
        const std::string p = std::string(kInstalled) + "/" + name;
        return box.Exists(p) ? box.ReadFile(p) : "<missing>";
    }
};

// Newer databases replace the installed ones, equal and older ones do not;
// one not installed yet is installed.
TEST_F(DatabaseRefresh, InstallsOnlyNewerDatabases)
{
    Installed("equal", "5", "installed equal");
    Installed("older", "3", "installed older");
    Installed("newer", "9", "installed newer");
    Archive({{"disk-compatibility/equal.version", "5\n"}, {"disk-compatibility/equal.db", "archive equal"},
             {"disk-compatibility/older.version", "4\n"}, {"disk-compatibility/older.db", "archive older"},
             {"disk-compatibility/newer.version", "8\n"}, {"disk-compatibility/newer.db", "archive newer"},
             {"disk-compatibility/fresh.version", "1\n"}, {"disk-compatibility/fresh.db", "archive fresh"}});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Read("equal.db"), "installed equal");
    EXPECT_EQ(Read("equal.version"), "5\n");
    EXPECT_EQ(Read("older.db"), "archive older");
    EXPECT_EQ(Read("older.version"), "4\n");
    EXPECT_EQ(Read("newer.db"), "installed newer");
    EXPECT_EQ(Read("newer.version"), "9\n");
    EXPECT_EQ(Read("fresh.db"), "archive fresh");
    EXPECT_EQ(Read("fresh.version"), "1\n");
    EXPECT_EQ(box.Sh(std::string("ls -A ") + kInstalled).out,
              "equal.db\nequal.version\nfresh.db\nfresh.version\nnewer.db\nnewer.version\nolder.db\nolder.version\n")
        << "no staging file left";
    EXPECT_FALSE(box.Exists(std::string(kDir) + "/disk-compatibility")) << "extracted into a directory of its own";
}

// The database goes in before its version: when the database cannot be
// replaced, the installed version does not claim the new one.
TEST_F(DatabaseRefresh, FailedDatabaseKeepsTheInstalledVersion)
{
    box.WriteFile(std::string(kInstalled) + "/stuck.version", "1\n");
    box.MakeDir(std::string(kInstalled) + "/stuck.db/keep"); // a directory: nothing renames over it
    Archive({{"disk-compatibility/stuck.version", "2\n"}, {"disk-compatibility/stuck.db", "archive stuck"}});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Read("stuck.version"), "1\n");
    EXPECT_TRUE(box.SyslogHas("Fail to update /var/lib/disk-compatibility/stuck.db with"));
}

// Started from the update directory by a relative path, the check still
// finds and extracts the archive there.
TEST_F(DatabaseRefresh, RelativeProgramPathStillRefreshes)
{
    Archive({{"disk-compatibility/fresh.version", "1\n"}, {"disk-compatibility/fresh.db", "archive fresh"}});
    zarn::test::RunOptions o;
    o.cwd = kDir;
    const auto r = box.Run({"./updater", "-p"}, o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Read("fresh.db"), "archive fresh");
    EXPECT_EQ(Read("fresh.version"), "1\n");
    EXPECT_FALSE(box.SyslogHas("untar fail"));
}

// An archive without version files: the glob finds nothing and says so.
TEST_F(DatabaseRefresh, ArchiveWithoutVersionFilesLogsTheGlob)
{
    Archive({{"disk-compatibility/README", "nothing here\n"}});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(box.Sh(std::string("ls -A ") + kInstalled).out, "");
    EXPECT_TRUE(box.SyslogHas("fail to glob /"));
    EXPECT_TRUE(box.SyslogHas("/disk-compatibility/*.version"));
}

// An archive whose members could land outside its directory installs
// nothing.
TEST_F(DatabaseRefresh, ArchiveWithLinksOrParentNamesInstallsNothing)
{
    struct Case {
        const char *what;
        std::string setup;   // shell lines in /tmp/src
        std::string options; // tar's options
        std::string members;
        std::string logged; // the member named in the log
    };
    const Case cases[] = {
        {"a link", "ln -sf /etc/zarninfo.conf disk-compatibility/linked.db", "", "disk-compatibility",
         "disk-compatibility/linked.db -> /etc/zarninfo.conf"},
        {"a parent name", "echo x > disk-compatibility/linked.db && echo 9 > escape.version", "-P",
         "disk-compatibility disk-compatibility/../escape.version",
         "leaves its directory: disk-compatibility/../escape.version"},
    };
    for (const Case &c : cases) {
        box.Remove("/tmp/src");
        box.WriteFile("/tmp/src/disk-compatibility/linked.version", "7\n");
        Must(box.Sh("cd /tmp/src && " + c.setup), c.what);
        Archive({}, c.options, c.members);
        EXPECT_EQ(Run(), 0) << c.what;
        EXPECT_EQ(box.Sh(std::string("ls -A ") + kInstalled).out, "") << c.what;
        EXPECT_TRUE(box.SyslogHas(c.logged)) << c.what;
    }
}

} // namespace
