// An appliance for the disk records, rules, cache and state tests: the disk
// fixtures plus the SCSI tools and the storage tool of the appliance as
// stand-ins, and short ways to lay out disks, port masks and cache files.
#ifndef ZARN_TEST_DISK_LAYER_BOX_H
#define ZARN_TEST_DISK_LAYER_BOX_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "system/disk_fixture.h"
#include "zarn/hardware.h"

namespace zarn::test {

// A process the library takes for the hardware-event daemon, from a copy of
// sleep at "/run/qelmd" (DiskLayerTest::EventDaemonProgram).
class EventDaemon {
public:
    EventDaemon()
    {
        int started[2];
        if (pipe2(started, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            execl("/run/qelmd", "qelmd", "1000", static_cast<char *>(nullptr));
            _exit(127);
        }
        // The pipe closes once the program runs under its own name.
        close(started[1]);
        char c;
        while (read(started[0], &c, 1) > 0) {
        }
        close(started[0]);
    }
    ~EventDaemon()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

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

    // The port masks of the test box: sda-sdd internal, sde eSATA, sdf and
    // sdg eSATA ports that a unit's chip may list, sdq and sdr USB.
    void Ports() const
    {
        box.WriteFile("/proc/sys/kernel/zarn_hw_version", "ZN4000\n");
        Info("usbportcfg=\"0x30000\"\ninternalportcfg=\"0xf\"\nesataportcfg=\"0x70\"\ncacheportcfg=\"0x0\"\n"
             "upnpmodelname=\"NXM-4000\"\n");
    }

    // An expansion unit of one 9705 chip on SCSI host 20 that holds disks.
    void Unit(const std::string &devices) const
    {
        box.WriteFile("/run/platform/zarnbios/state", "ebox=1\n");
        sysfs.HostInfo(20, "vendorid=0x1b4b\ndeviceid=0x9705\nEMID=0\nUnique=DX420\nzarn_device_list=" + devices +
                               "\nerror_handle=no\n");
        box.WriteFile("/sys/class/scsi_host/host20/zarn_pm_gpio", "");
    }

    // A SATA disk on the M.2 adapter card of card table row 0, in slot 1.
    void M2Card() const
    {
        box.WriteFile(ZARN_ADAPTER_CARDS_MATRIX, "[" M2_CARD_NAME_0 "_sup_sata]\nZN4000=yes\n");
        box.WriteFile(ZARN_EXTENSION_PORTS, "[pci]\npci1=\"0000:01:00.0\"\n");
        sysfs.AddPci(kCardSwitch, M2CardIds(0));
    }
    std::string M2Disk(const std::string &name, int port, int host, ScsiDisk d = {}) const
    {
        d.name = name;
        d.controller = std::string(kCardSwitch) + "/0000:02:00.0/0000:0a:00.0";
        d.ata_port = port;
        d.host = host;
        return sysfs.AddScsiDisk(d);
    }
    static constexpr const char *kCardSwitch = "pci0000:00/0000:00:01.0/0000:01:00.0";

    // The program EventDaemon starts.
    void EventDaemonProgram() const { box.CopyIn("/bin/sleep", "/run/qelmd"); }

    std::string ToolArgs(const std::string &tool) const
    {
        const std::string path = "/run/platform/sg3_utils/" + tool + ".args";
        return box.Exists(path) ? box.ReadFile(path) : "";
    }
};

} // namespace zarn::test

#endif
