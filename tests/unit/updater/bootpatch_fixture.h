// A boot partition that is a plain directory at "/tmp/bootmnt" and an
// update directory that is the current directory; real cp, grep, rm.
#ifndef ZARN_TEST_BOOTPATCH_FIXTURE_H
#define ZARN_TEST_BOOTPATCH_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/tempdir.h"
#include "updater_base.h"
#include "updater_bootpatch.h"

namespace zarn::test {


// Gives the boot-file tests a partition and an update directory made of ordinary files. SetUp
// empties the partition, changes into the update directory, points run at the temporary
// directories and copies the image table. OldSystem and NewSystem then fill the two sides, and
// Listing and BackupFile let a test compare the outcome. The partition's path is fixed and the
// working directory belongs to the whole process, so these tests must run one after another within
// one /tmp.
inline constexpr const char kBoot[] = "/tmp/bootmnt";

// Files of a directory (name -> content), subdirectories left out.
inline std::map<std::string, std::string> Listing(const std::string &dir)
{
    std::map<std::string, std::string> files;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return files;
    while (dirent *e = ::readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        struct stat st{};
        // lstat keeps a symbolic link out of the listing instead of reading the file behind it.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[e->d_name] = ReadFile(path);
    }
    ::closedir(d);
    return files;
}

class BootPatchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::system("rm -rf /tmp/bootmnt /tmp/checksum.zarn.tmp");
        // mkdir fails on an existing directory, hence the removal of leftovers just before.
        ASSERT_EQ(::mkdir(kBoot, 0755), 0);
        ASSERT_TRUE(::getcwd(cwd_, sizeof cwd_));
        ASSERT_EQ(::chdir(update.path().c_str()), 0);
        run = UPDTRun{};
        std::snprintf(run.options.volume, sizeof run.options.volume, "%s", volume.path().c_str());
        std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "%s", update.path().c_str());
        // Initialising marks rows as present and fills in their sizes, so each test works on a
        // fresh copy.
        rows = UPDTImageTableCopy(table);
    }
    void TearDown() override
    {
        // The next test must not start inside an update directory that belonged to this one.
        ASSERT_EQ(::chdir(cwd_), 0);
        ::system("rm -rf /tmp/bootmnt");
    }
    void Boot(const std::string &name, const std::string &content) const
    {
        WriteFile(std::string(kBoot) + "/" + name, content);
    }
    // The old system on the boot partition.
    void OldSystem() const
    {
        Boot("zImage", "old kernel");
        Boot("rd.gz", "old ramdisk");
        Boot("vendor", "old vendor");
        Boot("grub_cksum.zarn", "old grub");
        Boot("checksum.zarn", "1 10 zImage 12 3\n");
    }
    // An update directory with the mandatory files and a manifest.
    void NewSystem(const std::string &manifest) const
    {
        update.Write("zImage", "new kernel");
        update.Write("rd.gz", "new ramdisk");
        update.Write("grub_cksum.zarn", "new grub");
        update.Write("checksum.zarn", manifest);
    }
    std::string BackupFile(const std::string &name) const { return volume.Path("zarnb@ckup/" + name); }

    TempDir update;
    TempDir volume;
    UPDTRun run;
    UPDTImageRow table[UPDT_IMAGE_ROWS];
    int rows = 0;
    char cwd_[PATH_MAX];
};

// The third field is the path. The updater line does not reach the installed manifest.
inline constexpr const char kManifest[] = "11 10 zImage 14 5\n"
                                   "22 11 rd.gz 15 6\n"
                                   "33 8 grub_cksum.zarn 12 7\n"
                                   "44 9 updater 13 8\n";

} // namespace zarn::test

#endif
