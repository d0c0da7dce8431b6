// Runs the hardware library's boot-device and board functions inside the
// appliance sandbox, one call per command, and prints what they returned.
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "zarn/hardware.h"

namespace {

// Makes any bytes printable on one line: a newline becomes \x0a, and a backslash becomes \x5c so
// that it can't be mistaken for the start of an escape. The loop variable is unsigned because a
// signed char would turn bytes from 0x80 up into negative numbers.
std::string Escaped(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Nonzero mode mounts and 0 unmounts. A name other than the four known ones is handed on as the
// device itself, while "default" passes a null device.
int Partition(std::string_view which, int mode)
{
    if (which == "boot") return mode ? ZARNBootPartitionMount() : ZARNBootPartitionUmount();
    if (which == "factory") return mode ? ZARNFactoryPartitionMount() : ZARNFactoryPartitionUmount();
    if (which == "efi") return BootEfiPartitionMountSet(mode);
    if (which == "default") return BootDeviceMountSet(nullptr, mode);
    // A string_view need not end in a NUL, so the name is copied into a string; that temporary
    // lives until the call has returned.
    return BootDeviceMountSet(std::string(which).c_str(), mode);
}

// Polls every 5 ms with no time limit, so the process stays here until someone else creates the
// file.
void WaitFor(const std::string &path)
{
    while (access(path.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Without O_TRUNC, a file that already exists keeps its contents.
void Touch(const std::string &path) { close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)); }

// The board's second serial line as a pty: the probe holds the other end.
int OpenUart(std::string *name)
{
    // The result is ignored because the directory may already exist. The new devpts instance has
    // its own numbering, so the master must be opened through the ptmx inside this mount for the
    // number below to match a name under /dev/pts.
    mkdir("/dev/pts", 0755);
    mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666");
    int master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    int n = 0;
    if (ioctl(master, TIOCGPTN, &n) != 0) return -1;
    *name = "/dev/pts/" + std::to_string(n);
    // symlink fails on an existing path, so whatever stands at the device name is removed first.
    unlink(ZARN_HW_UART2_DEVICE);
    if (symlink(name->c_str(), ZARN_HW_UART2_DEVICE) != 0) return -1;
    return master;
}

// Collects what was written to the other end until 200 ms pass with nothing new, or until the read
// fails, as it does on Linux once the other end is closed and the buffer is empty.
std::string Drain(int master)
{
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
        char buf[64];
        ssize_t r = read(master, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// With a count of 0 and no IPC_CREAT this only looks up an existing semaphore set, so asking about
// the lock never creates it; -1 means there is none.
int SemId()
{
    return semget(ZARN_BOOT_SEM_KEY, 0, 0);
}

// The lock's value and the install flag as this process sees them now.
std::string LockState()
{
    int id = SemId();
    // The flag reads "missing" when the file can't be opened and is empty when it opens but holds
    // nothing. Otherwise it is the first line, up to 15 characters, with its newline shown as
    // \x0a.
    std::string flag = "missing";
    if (FILE *f = std::fopen(ZARN_BOOT_INSTALL_FLAG, "r")) {
        char b[16] = {};
        flag = std::fgets(b, sizeof b, f) ? b : "";
        std::fclose(f);
    }
    return "sem=" + std::to_string(id < 0 ? -1 : semctl(id, 0, GETVAL)) + " flag=" + Escaped(flag);
}

int Usage()
{
    std::fprintf(stderr, "hw_probe: unknown command\n");
    return 2;
}

} // namespace

// A library call that fails still gives exit status 0, with the failure in the printed rc. Status
// 2 means a bad command line, and 1 that the pty could not be set up.
int main(int argc, char **argv)
{
    if (argc < 2) return Usage();
    std::string_view cmd = argv[1];
    char buf[256];
    if (cmd == "version" || cmd == "revision") {
        int len = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(sizeof buf);
        std::memset(buf, 'X', sizeof buf);
        // Any third argument replaces the buffer with a null pointer, to try that case; the length
        // is still passed as given.
        int rc = cmd == "version" ? ZARNHwVersionGet(argc > 3 ? nullptr : buf, len)
                                  : ZARNHwRevisionGet(argc > 3 ? nullptr : buf, len);
        std::printf("rc=%d buf=[%s]\n", rc, rc == 0 ? Escaped(buf).c_str() : "");
        return 0;
    }
    if (cmd == "control" && argc == 6) { // code length data|- type
        const char *data = std::string_view(argv[4]) == "-" ? nullptr : argv[4];
        // Base 0 lets code and type be written in hex, such as 0x10 for 16; the length is decimal
        // only.
        int rc = ZARNHwExternalControl(static_cast<int>(std::strtol(argv[2], nullptr, 0)), std::atoi(argv[3]), data,
                                       static_cast<unsigned>(std::strtoul(argv[5], nullptr, 0)));
        std::printf("rc=%d\n", rc);
        return 0;
    }
    if (cmd == "uart" && argc == 5) { // code length type
        std::string name;
        int master = OpenUart(&name);
        if (master < 0) {
            std::perror("pty");
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        int rc = ZARNHwExternalControl(static_cast<int>(std::strtol(argv[2], nullptr, 0)), std::atoi(argv[3]), "x",
                                       static_cast<unsigned>(std::strtoul(argv[4], nullptr, 0)));
        // Taken before draining, so the figure covers the library call alone and not the 200 ms of
        // silence that Drain waits for.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::string got = Drain(master);
        std::printf("rc=%d sent=[%s] ms=%lld\n", rc, Escaped(got).c_str(), static_cast<long long>(ms.count()));
        return 0;
    }
    if (cmd == "schedule" && argc >= 4) { // enabled count [hour:minute/mask ...]
        AutoPowerOnSchedule s{};
        s.enabled = std::atoi(argv[2]);
        // The count is taken as given and not derived from the entries that follow, so a test can
        // make the two disagree.
        s.count = std::atoi(argv[3]);
        for (int i = 4; i < argc && i - 4 < AUTO_POWERON_MAX_ENTRIES; ++i) {
            unsigned h = 0, m = 0, mask = 0;
            if (std::sscanf(argv[i], "%u:%u/%i", &h, &m, &mask) != 3) return Usage();
            // The entry takes the minute before the hour: "7:30/0x7f" is stored as 30, 7, 127.
            s.entries[i - 4] = AutoPowerOnEntry{static_cast<uint8_t>(m), static_cast<uint8_t>(h),
                                                static_cast<uint8_t>(mask)};
        }
        // Clears the error first, so that the code printed below can't be left over from earlier.
        ZARNLIBCErrorSet(0, "", 0);
        int rc = ZARNAutoPowerOnHwSet(std::string_view(argv[2]) == "null" ? nullptr : &s);
        std::printf("rc=%d code=0x%04x\n", rc, ZARNLIBCErrorCodeGet());
        return 0;
    }
    if (cmd == "eup" && argc == 3) {
        std::printf("rc=%d\n", SuperioEupControl(std::atoi(argv[2])));
        return 0;
    }
    if (cmd == "dump") {
        std::printf("rc=%d\n", ZARNSysStatusDump());
        return 0;
    }
    if (cmd == "ebox" && argc == 3) {
        // Repeats the question within one process, so a change between the first and later answers
        // shows up.
        for (int i = 0; i < std::atoi(argv[2]); ++i) std::printf("%s%d", i ? " " : "", EboxIsSupported());
        std::printf("\n");
        return 0;
    }
    if (cmd == "open") {
        int fd = ZARNBiosDeviceOpen();
        std::printf("rc=%d\n", fd < 0 ? -1 : 0);
        if (fd >= 0) close(fd);
        return 0;
    }
    if ((cmd == "mount" || cmd == "umount") && argc == 3) {
        int rc = Partition(argv[2], cmd == "mount");
        std::printf("rc=%d %s\n", rc, LockState().c_str());
        return 0;
    }
    if (cmd == "hold" && argc == 4) { // partition dir: mount, report, wait for release, unmount
        std::string dir = argv[3];
        int rc = Partition(argv[2], 1);
        std::printf("mount rc=%d %s\n", rc, LockState().c_str());
        // Flushed before the marker file appears, so whoever waits for it can already read the
        // mount line. The marker is made even after a failed mount, which keeps the waiting side
        // from hanging.
        std::fflush(stdout);
        Touch(dir + "/mounted");
        WaitFor(dir + "/release");
        if (rc == 0) {
            int urc = Partition(argv[2], 0);
            std::printf("umount rc=%d %s\n", urc, LockState().c_str());
        }
        return 0;
    }
    if (cmd == "lock") {
        int rc = BootLock();
        std::printf("rc=%d %s\n", rc, LockState().c_str());
        return 0;
    }
    if (cmd == "unlock") {
        int rc = BootUnlock();
        std::printf("rc=%d %s\n", rc, LockState().c_str());
        return 0;
    }
    if (cmd == "semget") {
        int id = -1;
        int rc = ZARNBootSemGet(argc > 2 ? nullptr : &id);
        // On success the id is the kernel's choice and differs between runs, so -1 stands in for
        // it; on failure the value the call left behind is shown.
        std::printf("rc=%d id=%d\n", rc, rc ? id : -1);
        return 0;
    }
    if (cmd == "semval" || cmd == "semncnt") {
        int id = SemId();
        if (id < 0) {
            std::printf("none\n");
            return 0;
        }
        // GETVAL is the semaphore's current value, GETNCNT the number of processes blocked until
        // it rises.
        std::printf("%d\n", semctl(id, 0, cmd == "semval" ? GETVAL : GETNCNT));
        return 0;
    }
    if (cmd == "mtd" && argc == 4) {
        int size = std::atoi(argv[3]);
        std::memset(buf, 'X', sizeof buf);
        int rc = ZARNMTDGetDeviceInfo(argv[2], buf, size);
        int untouched = 1;
        // Stays 1 only if every checked byte still holds the fill character; the check stops at
        // the end of the buffer even when a larger size was passed.
        for (int i = 0; i < size && i < static_cast<int>(sizeof buf); ++i) untouched &= buf[i] == 'X';
        std::printf("rc=%d untouched=%d\n", rc, untouched);
        return 0;
    }
    return Usage();
}
