// An appliance with expansion units cabled to it: the board says it supports
// them, a tmpfs lies over "/sys/class/scsi_host/", and each fixture host is a
// directory there with its "zarn_pm_info". The bodies put simulated chips
// (platform/expansion_unit/chip.h) behind the hosts' command files.
#ifndef ZARN_TEST_EBOX_UNITS_H
#define ZARN_TEST_EBOX_UNITS_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "system/appliance.h"
#include "system/in_appliance.h"
#include "system/must.h"
#include "system/platform/expansion_unit/chip.h"
#include "zarn/hardware.h"

namespace zarn::test {

using InfoKeys = std::vector<std::pair<std::string, std::string>>;

class EboxUnits : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.MakeDir("/run/platform/zarnbios");
        Board("ebox=1\n");
        box.MakeDir("/sys/class/scsi_host");
        Must(box.Sh("mount -t tmpfs -o mode=0755 scsi_host /sys/class/scsi_host"), "scsi_host tmpfs");
    }

    void Board(const std::string &state) const { box.WriteFile("/run/platform/zarnbios/state", state); }

    static std::string HostDir(unsigned host) { return "/sys/class/scsi_host/host" + std::to_string(host) + "/"; }

    // A host of a unit's chip: keys in the order given.
    void AddHost(unsigned host, const InfoKeys &keys) const
    {
        std::string text;
        for (const auto &[k, v] : keys) text += k + "=" + v + "\n";
        box.MakeDir(HostDir(host));
        box.WriteFile(HostDir(host) + ZARN_EBOX_INFO_FILE, text);
        box.WriteFile(HostDir(host) + ZARN_EBOX_GPIO_FILE, "");
    }

    // The keys of a chip: type, model, position and disks.
    static InfoKeys Chip(const std::string &deviceid, const std::string &unique, const std::string &emid,
                         const std::string &disks, InfoKeys more = {})
    {
        InfoKeys k = {{"vendorid", "0x1b4b"}, {"deviceid", deviceid}, {"EMID", emid},
                      {"Unique", unique},     {"zarn_device_list", disks}, {"error_handle", "no"}};
        k.insert(k.end(), more.begin(), more.end());
        return k;
    }

    Appliance box;
};

// A chip handle of a fixture host, built inside a body.
inline EboxHandle ChipHandle(unsigned host)
{
    EboxHandle h{};
    const std::string dir = "/sys/class/scsi_host/host" + std::to_string(host) + "/";
    EXPECT_EQ(EboxHandleGet(dir.c_str(), &h, host), 1) << dir;
    return h;
}

} // namespace zarn::test

#endif
