// Block devices of the appliance: sparse images, loop devices over them
// (whole or by partition), their file systems, their nodes in the
// appliance's /dev, and mounted volumes.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>
#include <stdexcept>

#include "support/child.h"
#include "support/tempdir.h"
#include "system/appliance_enter.h"
#include "system/appliance_internal.h"

namespace zarn::test {

namespace {

using detail::Fail;
using detail::Loop;

// Runs a host program (mkfs) and waits; its output is discarded.
int HostRun(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        zarn::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
        ::dup2(null.get(), 0);
        ::dup2(null.get(), 1);
        ::dup2(null.get(), 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WaitStatusToResult(st);
}

Loop AttachLoop(const std::string &image, std::uint64_t offset, std::uint64_t size)
{
    zarn::UniqueFd image_fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!image_fd) Fail("open " + image);
    zarn::UniqueFd ctl(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!ctl) Fail("open /dev/loop-control");
    for (int attempt = 0; attempt < 64; ++attempt) {
        int n = ::ioctl(ctl.get(), LOOP_CTL_GET_FREE);
        if (n < 0) Fail("LOOP_CTL_GET_FREE");
        std::string dev = "/dev/loop" + std::to_string(n);
        zarn::UniqueFd fd(::open(dev.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd) {
            ::usleep(10000);
            continue;
        }
        loop_config cfg{};
        cfg.fd = static_cast<__u32>(image_fd.get());
        cfg.info.lo_offset = offset;
        cfg.info.lo_sizelimit = size;
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(fd.get(), LOOP_CONFIGURE, &cfg) == 0) return Loop{dev, std::move(fd), "", image, offset, size};
        fd.reset(); // another test took it first
        ::usleep(1000 * (attempt + 1));
    }
    Fail("no free loop device");
}

void MakeBlockNode(const std::string &dev_dir, std::string_view node, const std::string &loop_dev)
{
    if (node.substr(0, 5) != "/dev/") throw std::invalid_argument("block nodes live under /dev");
    struct stat st;
    if (::stat(loop_dev.c_str(), &st) != 0) Fail("stat " + loop_dev);
    const std::string path = dev_dir + "/" + std::string(node.substr(5));
    if (!MakeDirs(detail::Parent(path))) Fail("mkdir " + detail::Parent(path));
    ::unlink(path.c_str());
    if (::mknod(path.c_str(), S_IFBLK | 0660, st.st_rdev) != 0) Fail("mknod " + path);
}

void MakeFs(const std::string &dev, std::string_view fstype)
{
    if (fstype.empty()) return;
    const std::string mkfs = "/sbin/mkfs." + std::string(fstype);
    std::vector<std::string> argv{mkfs};
    if (fstype.substr(0, 3) == "ext") argv.insert(argv.end(), {"-q", "-F", "-E", "nodiscard"});
    argv.push_back(dev);
    if (HostRun(argv) != 0) {
        errno = EIO;
        Fail(mkfs + " " + dev);
    }
}

// A sparse backing file of bytes under the appliance's images.
std::string NewImage(const std::string &work, std::size_t index, std::uint64_t bytes)
{
    const std::string image = work + "/images/" + std::to_string(index) + ".img";
    const zarn::UniqueFd fd(::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) Fail("image " + image);
    return image;
}

// Copies the data of src into dst, holes left as holes.
void CopySparse(const std::string &src, const std::string &dst)
{
    const zarn::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    const zarn::UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    struct stat st;
    if (!in || !out || ::fstat(in.get(), &st) != 0 || ::ftruncate(out.get(), st.st_size) != 0) Fail("copy " + src);
    std::vector<char> buf(1 << 20);
    off_t at = 0;
    while (at < st.st_size) {
        const off_t data = ::lseek(in.get(), at, SEEK_DATA);
        if (data < 0) break; // only a hole is left
        const off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
        for (off_t p = data; p < hole;) {
            const ssize_t n = ::pread(in.get(), buf.data(), std::min<off_t>(buf.size(), hole - p), p);
            if (n <= 0 || ::pwrite(out.get(), buf.data(), n, p) != n) Fail("copy " + src);
            p += n;
        }
        at = hole;
    }
}

// The processes of the appliance but its init that have not ended, each
// held by a descriptor that stays with it whatever becomes of its pid.
std::vector<zarn::UniqueFd> LiveProcesses(pid_t init)
{
    const std::string own_ns = "/proc/" + std::to_string(init) + "/ns/pid";
    struct stat init_ns;
    if (::stat(own_ns.c_str(), &init_ns) != 0) Fail("stat " + own_ns);
    const auto live_member = [&](const std::string &base) {
        struct stat ns;
        if (::stat((base + "/ns/pid").c_str(), &ns) != 0 || ns.st_ino != init_ns.st_ino ||
            ns.st_dev != init_ns.st_dev)
            return false;
        const std::string stat = zarn::test::ReadFile(base + "/stat");
        const auto paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
    };
    std::vector<zarn::UniqueFd> live;
    zarn::UniqueDir proc(::opendir("/proc"));
    if (!proc) Fail("opendir /proc");
    while (struct dirent *e = ::readdir(proc.get())) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == init) continue;
        const std::string base = "/proc/" + std::string(e->d_name);
        if (!live_member(base)) continue;
        // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
        zarn::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!fd) continue;
        // Looked at again once held, the pid may have gone to a host
        // process in between: the process held is the one looked at when
        // it has not ended after the look.
        pollfd ended{fd.get(), POLLIN, 0};
        if (live_member(base) && ::poll(&ended, 1, 0) == 0) live.push_back(std::move(fd));
    }
    return live;
}

// Stops, then kills, every process of the appliance but its init: kill(-1)
// inside its PID namespace signals them all under one lock, none forking
// past it. Once its SIGSTOP is pending a process runs none of its own code
// again (a system call under way is finished), so none goes on because
// another died before it (at the end of a pipe, say); the SIGKILL then
// ends them all. A run's own process ends 128 + SIGKILL, unless it had
// called exit before.
void KillTogether(pid_t init)
{
    const detail::Entry entry = detail::OpenEntry(init);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) Fail("fork");
    if (child == 0) {
        detail::EnterAppliance(entry, parent);
        // Its parent is not seen from inside the appliance; anywhere else
        // kill(-1) would reach the host's processes.
        if (::getppid() != 0) ::_exit(125);
        for (const int sig : {SIGSTOP, SIGKILL})
            if (::kill(-1, sig) != 0 && errno != ESRCH) ::_exit(124);
        ::_exit(0);
    }
    const Waited w = WaitForChild(child, std::chrono::seconds(120));
    if (w.status != 0) {
        errno = ECHILD;
        Fail("kill the appliance's processes (status " + std::to_string(w.status) + ")");
    }
}

} // namespace

DeviceSnapshot::~DeviceSnapshot()
{
    for (auto &d : devices) ::unlink(d.image.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
}

std::unique_ptr<DeviceSnapshot> Appliance::SnapshotDevices() const
{
    auto snap = std::make_unique<DeviceSnapshot>();
    std::string tmpl = impl_->work + "/snapshot.XXXXXX";
    if (!::mkdtemp(tmpl.data())) Fail("mkdtemp");
    snap->dir = tmpl;
    // One copy per image, read as the loop devices left it: what they
    // received, not what file systems above them still cache.
    std::map<std::string, std::string> copies;
    for (const Loop &l : impl_->loops) {
        auto [it, fresh] = copies.emplace(l.image, snap->dir + "/" + std::to_string(copies.size()) + ".img");
        if (fresh) CopySparse(l.image, it->second);
    }
    for (const Loop &l : impl_->loops) snap->devices.push_back({l.node, copies[l.image], l.offset, l.size});
    return snap;
}

void Appliance::AttachDevices(const DeviceSnapshot &snapshot)
{
    for (const auto &d : snapshot.devices) {
        impl_->loops.push_back(AttachLoop(d.image, d.offset, d.size));
        impl_->loops.back().node = d.node;
        MakeBlockNode(impl_->work + "/dev", d.node, impl_->loops.back().dev);
    }
}

void Appliance::KillAll() const
{
    // A later round only when a process came in from the host meanwhile.
    for (int round = 0; round < 100; ++round) {
        const std::vector<zarn::UniqueFd> live = LiveProcesses(impl_->init);
        if (live.empty()) return;
        KillTogether(impl_->init);
        // Each was there when the kill came: it ends once its system call
        // (a write to a device, say) is through.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (const zarn::UniqueFd &fd : live) {
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd.get(), POLLIN, 0};
                const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
                if (n > 0) break;
                if (n == 0) {
                    errno = ETIMEDOUT;
                    Fail("processes of the appliance outlive SIGKILL");
                }
                if (errno != EINTR) Fail("poll");
            }
        }
    }
    errno = EAGAIN;
    Fail("processes keep coming into the appliance while it is killed");
}

std::string Appliance::AddBlockDevice(std::string_view node, std::uint64_t bytes, std::string_view fstype)
{
    const std::string image = NewImage(impl_->work, impl_->loops.size(), bytes);
    impl_->loops.push_back(AttachLoop(image, 0, bytes));
    impl_->loops.back().node = node;
    const std::string dev = impl_->loops.back().dev;
    MakeFs(dev, fstype);
    MakeBlockNode(impl_->work + "/dev", node, dev);
    return dev;
}

void Appliance::AddDisk(std::string_view node, const std::vector<std::pair<std::uint64_t, std::string>> &parts)
{
    constexpr std::uint64_t kFirst = 1ull << 20;
    std::uint64_t total = kFirst;
    for (auto &p : parts) total += p.first;
    const std::string image = NewImage(impl_->work, impl_->loops.size(), total);
    impl_->loops.push_back(AttachLoop(image, 0, total));
    impl_->loops.back().node = node;
    MakeBlockNode(impl_->work + "/dev", node, impl_->loops.back().dev);
    std::uint64_t offset = kFirst;
    int index = 1;
    for (auto &p : parts) {
        impl_->loops.push_back(AttachLoop(image, offset, p.first));
        impl_->loops.back().node = std::string(node) + std::to_string(index);
        const std::string dev = impl_->loops.back().dev;
        MakeFs(dev, p.second);
        MakeBlockNode(impl_->work + "/dev", std::string(node) + std::to_string(index), dev);
        offset += p.first;
        ++index;
    }
}

void Appliance::AddBootDevice(std::uint64_t factory_bytes, std::uint64_t boot_bytes)
{
    AddDisk("/dev/zarnboot", {{factory_bytes, "ext2"}, {boot_bytes, "ext2"}});
}

void Appliance::AddVolume(std::string_view mount_point, std::uint64_t bytes, std::string_view fstype)
{
    const std::string node = "/dev/vg" + std::to_string(++impl_->volumes);
    AddBlockDevice(node, bytes, fstype);
    RunResult r = Sh("mkdir -p '" + std::string(mount_point) + "' && mount -t " + std::string(fstype) + " " + node +
                     " '" + std::string(mount_point) + "'");
    if (r.status != 0) {
        errno = EIO;
        Fail("mount volume " + std::string(mount_point) + ": " + r.err);
    }
}

} // namespace zarn::test
