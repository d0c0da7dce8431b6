// An appliance for the disk records, rules, cache and state tests: the disk
// fixtures plus the SCSI tools and the storage tool of the appliance as
// stand-ins, and short ways to lay out disks, port masks and cache files.
#ifndef ZARN_TEST_DISK_LAYER_BOX_H
#define ZARN_TEST_DISK_LAYER_BOX_H

#include <string>

#include "system/disk_fixture.h"

namespace zarn::test {

class DiskLayerTest : public DiskBoxTest {
protected:
    void SetUp() override
    {
        DiskBoxTest::SetUp();
        box.CopyIn(BuiltProgram("platform/sg3_utils/sg_raw"), "/usr/zarn/bin/sg_raw");
        box.CopyIn(BuiltProgram("platform/sg3_utils/sg_sat_identify"), "/usr/zarn/bin/sg_sat_identify");
        box.CopyIn(BuiltProgram("platform/zarnstorage/zarnstorage"), "/usr/zarn/sbin/zarnstorage");
        box.MakeDir("/run/platform/sg3_utils");
        box.MakeDir("/run/platform/zarnstorage");
        box.MakeDir("/run/zarnstorage/disks");
    }

    // A SATA disk in an internal bay on the board's AHCI controller.
    std::string Sata(const std::string &name, int host, ScsiDisk d = {}) const
    {
        d.name = name;
        d.host = host;
        d.ata_port = host + 1;
        return sysfs.AddScsiDisk(d);
    }

    // One attribute of the storage service's cache.
    void Cache(const std::string &disk, const std::string &attr, const std::string &text) const
    {
        box.MakeDir("/run/zarnstorage/disks/" + disk);
        box.WriteFile("/run/zarnstorage/disks/" + disk + "/" + attr, text);
    }

    // The SCT status page that sg_raw reads back for the disk.
    void SctStatus(const std::string &disk, int temperature, int status = 0) const
    {
        std::string page(512, '\0');
        page[200] = static_cast<char>(temperature);
        box.WriteFile("/run/platform/sg3_utils/" + disk + ".sct", page);
        if (status) box.WriteFile("/run/platform/sg3_utils/" + disk + ".sct.status", std::to_string(status) + "\n");
    }

    std::string ToolArgs(const std::string &tool) const
    {
        const std::string path = "/run/platform/sg3_utils/" + tool + ".args";
        return box.Exists(path) ? box.ReadFile(path) : "";
    }
};

} // namespace zarn::test

#endif
