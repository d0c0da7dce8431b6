/*
 * Builds a throwaway sandbox over the host's root: an overlay with its own mount, PID, IPC and UTS
 * namespaces, /dev, /tmp, /run and syslog socket. The constructor prepares a work directory on the
 * host, starts the syslog thread and forks a middle process, which forks init. File helpers then
 * reach the sandbox through /proc/<init>/root, while Run forks a child that enters it and leaves
 * its output in files of the work directory. Loop devices back the disks and volumes; their
 * descriptors stay open until Stop ends the processes and removes the directory.
 */
#include "system/appliance.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "system/appliance_enter.h"
#include "zarn/owners.h"

namespace fs = std::filesystem;

namespace zarn::test {

namespace {

// The text ends with strerror(errno), so a caller whose failure sets no errno, such as MakeFs
// after a failed mkfs, stores EIO there first.
[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error("appliance: " + what + ": " + std::strerror(errno));
}

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a host program (mkfs) and waits; its output is discarded.
int HostRun(const std::vector<std::string> &argv)
{
    // The argument array is finished before the fork. The syslog thread may hold the allocator's
    // lock at that moment, so the child should not allocate memory.
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention: the exit code, or 128 plus the signal, so 137 after SIGKILL.
    // A program that cannot be executed gives 127.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// mkdir -p for host paths below the appliance root (std::filesystem trips
// over the /proc/<pid>/root link).
void MakeDirs(const std::string &path, mode_t mode = 0755)
{
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        // Prefixes that exist, such as /proc and /proc/<pid>/root, answer EEXIST and count as
        // made.
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) Fail("mkdir " + prefix);
    }
}

std::string Parent(const std::string &path) { return path.substr(0, path.find_last_of('/')); }

using detail::WaitStatusToResult;

// One loop device over part of an image file; detached by the kernel once
// the last user (this descriptor, a mount) lets go.
struct Loop {
    std::string dev;
    // There is no destructor, because the struct is copied into Impl::loops; Stop closes the
    // descriptor.
    int fd = -1;
};

Loop AttachLoop(const std::string &image, std::uint64_t offset, std::uint64_t size)
{
    int image_fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (image_fd < 0) Fail("open " + image);
    int ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0) Fail("open /dev/loop-control");
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The kernel names a free device without reserving it, so another process can take it
        // before LOOP_CONFIGURE. The loop then starts over with a new number, up to 64 times.
        int n = ::ioctl(ctl, LOOP_CTL_GET_FREE);
        if (n < 0) Fail("LOOP_CTL_GET_FREE");
        std::string dev = "/dev/loop" + std::to_string(n);
        int fd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            ::usleep(10000);
            continue;
        }
        loop_config cfg{};
        // The kernel takes its own reference to the image, which is why image_fd can be closed
        // once the device is configured.
        cfg.fd = static_cast<__u32>(image_fd);
        cfg.info.lo_offset = offset;
        // Offset and limit cut one slice out of the image, which is how AddDisk gives each
        // partition a device of its own.
        cfg.info.lo_sizelimit = size;
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
            ::close(image_fd);
            ::close(ctl);
            return Loop{dev, fd};
        }
        ::close(fd); // another test took it first
        ::usleep(1000 * (attempt + 1));
    }
    Fail("no free loop device");
}

// A pipe end pair that closes itself.
struct Pipe {
    // -1 marks an end that was closed by hand or handed over. Whoever does either must store it,
    // or the destructor closes a number that may belong to another file by then.
    int r = -1, w = -1;
    Pipe()
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) Fail("pipe2");
        r = p[0];
        w = p[1];
    }
    ~Pipe()
    {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
    }
};

// Runs in the forked init, where an exception would unwind a copy of the test program. It exits
// instead, and the fixture notices by the end of the ready pipe.
void MountOrDie(const char *src, const char *target, const char *type, unsigned long flags, const char *data)
{
    if (::mount(src, target, type, flags, data) != 0) {
        std::fprintf(stderr, "appliance init: mount %s on %s: %s\n", src, target, std::strerror(errno));
        ::_exit(120);
    }
}

} // namespace

struct Appliance::Impl {
    std::string work;   // host directory of this appliance
    pid_t middle = -1;  // waits for init in the host PID namespace
    pid_t init = -1;    // PID 1 of the appliance, as the host sees it
    int control_w = -1; // init ends when this closes
    std::string root;   // "/proc/<init>/root"
    std::vector<Loop> loops;
    // Numbers the /dev/vgN nodes of AddVolume.
    int volumes = 0;
    // Numbers the output files of Run, which is const, hence mutable.
    mutable int runs = 0;

    int log_fd = -1;
    // A byte written to this pipe wakes the log thread from poll and ends it.
    int log_stop[2] = {-1, -1};
    std::thread log_thread;
    // Held across the recv calls as well as the append, so the log thread and a caller that drains
    // at the same time cannot put lines out of order.
    mutable std::mutex log_mu;
    mutable std::vector<std::string> log_lines;
    void DrainSyslog() const;

    void StartInit();
    void StartSyslog();
    void Stop();
    std::string Resolve(std::string_view path) const;
};

// Must come before StartInit or early messages have no receiver: the socket is made in the work
// directory's dev, which init binds over /dev, so programs inside find it as /dev/log.
void Appliance::Impl::StartSyslog()
{
    log_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (log_fd < 0) Fail("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = work + "/dev/log";
    // A Unix socket address has a short fixed field for its path, so a deeply nested
    // ZARN_SANDBOX_DIR ends here.
    if (path.size() >= sizeof(addr.sun_path)) Fail("syslog path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(log_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) Fail("bind /dev/log");
    ::chmod(path.c_str(), 0666);
    if (::pipe2(log_stop, O_CLOEXEC) != 0) Fail("pipe2");
    // Asks for a 4 MiB queue, so that a burst of messages can wait for the thread. The kernel may
    // grant less, and that is accepted.
    int big = 4 << 20;
    ::setsockopt(log_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    log_thread = std::thread([this] {
        for (;;) {
            pollfd p[2] = {{log_fd, POLLIN, 0}, {log_stop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Stopping is looked at first, so lines still queued at that point are not collected.
            if (p[1].revents) return;
            DrainSyslog();
        }
    });
}

// Takes every queued line. A line sent before a program ended is queued by
// then, so draining after a run sees all of that run's lines.
void Appliance::Impl::DrainSyslog() const
{
    std::lock_guard<std::mutex> g(log_mu);
    char buf[8192];
    for (;;) {
        // Two drainers can go for the same datagram. The one that finds the queue empty must
        // return instead of blocking with the mutex held.
        ssize_t n = ::recv(log_fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) return;
        std::string line(buf, static_cast<size_t>(n));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
        log_lines.push_back(std::move(line));
    }
}

void Appliance::Impl::StartInit()
{
    // These paths are put together before the fork, so init has no need to allocate memory in a
    // copy of a process with threads.
    const std::string merged = work + "/merged";
    // The host's root is the lower layer and is not written to; changes made inside land in
    // work/upper.
    const std::string overlay_opts =
        "lowerdir=/,upperdir=" + work + "/upper,workdir=" + work + "/ovlwork";
    const std::string proc = merged + "/proc";
    const std::string kernel_dst = merged + "/proc/sys/kernel";
    const std::string kernel_src = work + "/kernel";
    const std::string dev_dst = merged + "/dev";
    const std::string dev_src = work + "/dev";
    const std::string tmp = merged + "/tmp";
    const std::string run = merged + "/run";

    // Init reports its mounts on `ready`; the middle process reports init's
    // host PID on `pid_pipe` (one pipe for both could interleave them).
    Pipe control, ready, pid_pipe;
    // Taken before the fork, so the child can tell whether its parent has changed.
    pid_t parent = ::getpid();
    middle = ::fork();
    if (middle < 0) Fail("fork");
    if (middle == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the fixture died before prctl took effect, no signal would come; a different parent
        // ID reveals that case.
        if (::getppid() != parent) ::_exit(1);
        // CLONE_NEWPID applies to children made afterwards, not to the caller, so a second fork is
        // needed to get PID 1. No network namespace is made: the appliance shares the host's
        // network.
        if (::unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWUTS) != 0) ::_exit(121);
        pid_t child = ::fork();
        if (child < 0) ::_exit(122);
        if (child == 0) {
            // PID 1 of the appliance.
            // Its parent lies outside the new PID namespace and cannot be
            // asked; the control pipe tells when the fixture is gone.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(control.w);
            // Without this, the mounts below could propagate back to the host.
            MountOrDie(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            MountOrDie("overlay", merged.c_str(), "overlay", 0, overlay_opts.c_str());
            MountOrDie("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
            // Needs the new /proc to be there already. Writes below /proc/sys/kernel now land in
            // an ordinary directory and not in the host's kernel settings.
            MountOrDie(kernel_src.c_str(), kernel_dst.c_str(), nullptr, MS_BIND, nullptr);
            // The bind shares one directory, so nodes the fixture adds to work/dev later show up
            // inside at once.
            MountOrDie(dev_src.c_str(), dev_dst.c_str(), nullptr, MS_BIND, nullptr);
            MountOrDie("tmpfs", tmp.c_str(), "tmpfs", 0, "mode=1777");
            MountOrDie("tmpfs", run.c_str(), "tmpfs", 0, "mode=0755");
            // Comes after the mounts, because their paths are host paths that no longer resolve
            // inside the new root.
            if (::chroot(merged.c_str()) != 0 || ::chdir("/") != 0) ::_exit(123);
            ::sethostname("nxm", 3);
            char ok = 1;
            // The byte goes out once the root is complete, so the fixture does not touch a
            // half-mounted tree.
            if (::write(ready.w, &ok, 1) != 1) ::_exit(124);
            ::close(ready.w);
            // Reap orphans until the fixture closes the control pipe.
            for (;;) {
                // The timeout makes init look for ended orphans about five times a second even
                // when the pipe is silent.
                pollfd p{control.r, POLLIN, 0};
                ::poll(&p, 1, 200);
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                // Nothing is written to the control pipe, so an event means that its write end was
                // closed. When PID 1 exits, the kernel kills whatever is left in its namespace.
                if (p.revents) ::_exit(0);
            }
        }
        ::close(control.w);
        ::close(ready.w); // init holds the only writer: EOF when it dies
        // Tell the fixture the host PID of init, then wait for it.
        if (::write(pid_pipe.w, &child, sizeof(child)) != sizeof(child)) ::_exit(125);
        int st = 0;
        // Staying until init is gone lets Stop wait for both processes by waiting for this one.
        while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready.w);
    ready.w = -1;
    ::close(pid_pipe.w);
    pid_pipe.w = -1;
    ::close(control.r);
    control.r = -1;
    pid_t got = -1;
    // The fixture has closed its own write end, so a middle process that fails early, with 121 or
    // 122 for instance, shows up as end of file instead of a hang.
    if (::read(pid_pipe.r, &got, sizeof(got)) != sizeof(got)) {
        ::close(control.w);
        control.w = -1;
        int st = 0;
        ::waitpid(middle, &st, 0);
        middle = -1;
        errno = EIO;
        Fail("appliance init did not start (status " + std::to_string(WaitStatusToResult(st)) + ")");
    }
    // Stored before the ready check, so that Stop can kill init if its mounts fail.
    init = got;
    char ok = 0;
    if (::read(ready.r, &ok, 1) != 1) {
        ::close(control.w);
        control.w = -1;
        int st = 0;
        ::waitpid(middle, &st, 0);
        middle = -1;
        errno = EIO;
        Fail("appliance init failed to set up its mounts");
    }
    // The descriptor passes to Impl here; clearing the Pipe's copy keeps its destructor from
    // closing it, which would end init at once.
    control_w = control.w;
    control.w = -1;
    root = "/proc/" + std::to_string(init) + "/root";
}

// Also runs after a constructor that failed half way, so it has to cope with fields still at their
// initial values. The processes go first, because their mounts keep the loop devices and the work
// directory in use.
void Appliance::Impl::Stop()
{
    if (control_w >= 0) ::close(control_w);
    control_w = -1;
    // Sent from the parent namespace, SIGKILL works on PID 1 too.
    if (init > 0) ::kill(init, SIGKILL);
    if (middle > 0) {
        int st;
        while (::waitpid(middle, &st, 0) < 0 && errno == EINTR) {
        }
    }
    init = middle = -1;
    // The mounts went with the namespace; the loop devices detach on close.
    for (auto &l : loops) ::close(l.fd);
    loops.clear();
    if (log_stop[1] >= 0) {
        char c = 0;
        (void)!::write(log_stop[1], &c, 1);
    }
    // The thread polls the descriptors closed below, so it has to be finished first.
    if (log_thread.joinable()) log_thread.join();
    for (int *fd : {&log_fd, &log_stop[0], &log_stop[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    // The overlay was mounted in the private namespace alone, so to the host merged is a plain
    // directory and the removal does not descend into the host's root.
    if (!work.empty()) {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
}

// Maps an appliance path to a host path, following the appliance's own
// symbolic links inside its root (an absolute link such as /var/run -> /run
// must not lead out to the host).
std::string Appliance::Impl::Resolve(std::string_view path) const
{
    if (path.empty() || path[0] != '/') throw std::invalid_argument("appliance paths are absolute");
    std::vector<std::string> todo;
    {
        std::string p(path);
        std::stringstream ss(p);
        std::string part;
        std::vector<std::string> parts;
        while (std::getline(ss, part, '/'))
            if (!part.empty()) parts.push_back(part);
        // Stored in reverse, so the next component is at the back and the parts of a link's target
        // can be pushed on top.
        todo.assign(parts.rbegin(), parts.rend());
    }
    std::vector<std::string> done;
    int links = 0;
    while (!todo.empty()) {
        std::string part = todo.back();
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            // At the root ".." stays where it is, as the kernel does it, so a path cannot climb
            // out.
            if (!done.empty()) done.pop_back();
            continue;
        }
        std::string host = root;
        for (auto &d : done) host += "/" + d;
        host += "/" + part;
        char target[4096];
        ssize_t n = ::readlink(host.c_str(), target, sizeof(target) - 1);
        // readlink fails for anything that is not a link, and also for a name that does not exist
        // yet. Both are kept as they stand, so files still to be created resolve too.
        if (n < 0) {
            done.push_back(part);
            continue;
        }
        // Stops circles, such as a link that points to itself.
        if (++links > 40) throw std::runtime_error("appliance: too many links in " + std::string(path));
        target[n] = '\0';
        std::vector<std::string> parts;
        std::stringstream ss{std::string(target)};
        std::string t;
        while (std::getline(ss, t, '/'))
            if (!t.empty()) parts.push_back(t);
        // An absolute target starts again at the appliance's root; a relative one goes on from the
        // link's directory, as the link's own name was not added to done. With /var/run -> /run,
        // "/var/run/x" clears "var" and ends as /run/x.
        if (target[0] == '/') done.clear();
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
    }
    std::string host = root;
    for (auto &d : done) host += "/" + d;
    // The slash matters for "/": without it the result would name the /proc/<init>/root link and
    // not the directory behind it.
    return done.empty() ? root + "/" : host;
}

Appliance::Appliance() : impl_(std::make_unique<Impl>())
{
    const char *base = std::getenv("ZARN_SANDBOX_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/appliance.XXXXXX";
    if (!::mkdtemp(tmpl.data())) Fail("mkdtemp");
    impl_->work = tmpl;
    for (const char *d : {"upper", "ovlwork", "merged", "dev", "kernel", "images", "out"})
        fs::create_directories(impl_->work + "/" + d);
    for (const char *name : {"null", "zero", "full", "random", "urandom", "tty"}) {
        struct stat st;
        const std::string host = std::string("/dev/") + name;
        if (::stat(host.c_str(), &st) != 0) continue;
        const std::string node = impl_->work + "/dev/" + name;
        // Takes the device numbers of the host's node, so the copy reaches the same driver. Nodes
        // the host lacks were skipped above.
        if (::mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) != 0) Fail("mknod " + node);
        ::chmod(node.c_str(), 0666);
    }
    fs::create_directories(impl_->work + "/dev/shm");
    ::symlink("/proc/self/fd", (impl_->work + "/dev/fd").c_str());
    // The destructor does not run for an object whose constructor threw. Without Stop the
    // processes would stay behind, and destroying a log thread that was not joined would end the
    // test program.
    try {
        impl_->StartSyslog();
        impl_->StartInit();
    } catch (...) {
        impl_->Stop();
        throw;
    }
}

Appliance::~Appliance() { impl_->Stop(); }

pid_t Appliance::init_pid() const { return impl_->init; }

const std::string &Appliance::work_dir() const { return impl_->work; }

// A link in the last component is followed as well, so the file helpers act on its target and not
// on the link.
std::string Appliance::Path(std::string_view p) const { return impl_->Resolve(p); }

void Appliance::WriteFile(std::string_view path, std::string_view content, mode_t mode) const
{
    const std::string host = Path(path);
    MakeDirs(Parent(host));
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so an error that appears only then, such as a full disk, is
    // still seen by the check below.
    out.close();
    if (!out) Fail("write " + std::string(path));
    ::chmod(host.c_str(), mode);
}

std::string Appliance::ReadFile(std::string_view path) const { return Slurp(Path(path)); }

bool Appliance::Exists(std::string_view path) const
{
    struct stat st;
    return ::lstat(Path(path).c_str(), &st) == 0;
}

void Appliance::MakeDir(std::string_view path, mode_t mode) const
{
    const std::string host = Path(path);
    MakeDirs(host);
    ::chmod(host.c_str(), mode);
}

void Appliance::Remove(std::string_view path) const
{
    // Errors are dropped, so a test may remove a file that was never written.
    std::error_code ec;
    fs::remove_all(Path(path), ec);
}

void Appliance::CopyIn(const std::string &host_path, std::string_view path, mode_t mode) const
{
    const std::string host = Path(path);
    MakeDirs(Parent(host));
    // The copy goes into the overlay's upper layer; the host's own file of the same path is not
    // changed.
    fs::copy_file(host_path, host, fs::copy_options::overwrite_existing);
    ::chmod(host.c_str(), mode);
}

namespace {
void MakeBlockNode(const std::string &dev_dir, std::string_view node, const std::string &loop_dev)
{
    if (node.substr(0, 5) != "/dev/") throw std::invalid_argument("block nodes live under /dev");
    struct stat st;
    // The new node gets the loop device's number, so both names lead to the same device.
    if (::stat(loop_dev.c_str(), &st) != 0) Fail("stat " + loop_dev);
    const std::string path = dev_dir + "/" + std::string(node.substr(5));
    MakeDirs(Parent(path));
    ::unlink(path.c_str());
    if (::mknod(path.c_str(), S_IFBLK | 0660, st.st_rdev) != 0) Fail("mknod " + path);
}

void MakeFs(const std::string &dev, std::string_view fstype)
{
    if (fstype.empty()) return;
    const std::string mkfs = "/sbin/mkfs." + std::string(fstype);
    std::vector<std::string> argv{mkfs};
    // -F keeps mke2fs from stopping to ask about its target, which nobody could answer here.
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
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) Fail("image " + image);
    return image;
}
} // namespace

std::string Appliance::AddBlockDevice(std::string_view node, std::uint64_t bytes, std::string_view fstype)
{
    // The number of loops names the image. Each added device raises it, so a later image does not
    // overwrite one in use.
    const std::string image = NewImage(impl_->work, impl_->loops.size(), bytes);
    Loop l = AttachLoop(image, 0, bytes);
    // Recorded before the file system is made, so that Stop closes the descriptor even if mkfs
    // fails.
    impl_->loops.push_back(l);
    MakeFs(l.dev, fstype);
    MakeBlockNode(impl_->work + "/dev", node, l.dev);
    return l.dev;
}

void Appliance::AddDisk(std::string_view node, const std::vector<std::pair<std::uint64_t, std::string>> &parts)
{
    constexpr std::uint64_t kFirst = 1ull << 20;
    // The first partition starts 1 MiB into the image. One part of 32 MiB thus gives a disk of 33
    // MiB, whose partition covers 1 to 33 MiB. No partition table is written.
    std::uint64_t total = kFirst;
    for (auto &p : parts) total += p.first;
    const std::string image = NewImage(impl_->work, impl_->loops.size(), total);
    Loop whole = AttachLoop(image, 0, total);
    impl_->loops.push_back(whole);
    MakeBlockNode(impl_->work + "/dev", node, whole.dev);
    std::uint64_t offset = kFirst;
    int index = 1;
    for (auto &p : parts) {
        // The slices lie in the same image as the whole disk, one after another without gaps.
        Loop l = AttachLoop(image, offset, p.first);
        impl_->loops.push_back(l);
        MakeFs(l.dev, p.second);
        MakeBlockNode(impl_->work + "/dev", std::string(node) + std::to_string(index), l.dev);
        offset += p.first;
        ++index;
    }
}

void Appliance::AddBootDevice(std::uint64_t factory_bytes, std::uint64_t boot_bytes)
{
    // The factory part becomes /dev/zarnboot1 and the boot part /dev/zarnboot2.
    AddDisk("/dev/zarnboot", {{factory_bytes, "ext2"}, {boot_bytes, "ext2"}});
}

void Appliance::AddVolume(std::string_view mount_point, std::uint64_t bytes, std::string_view fstype)
{
    const std::string node = "/dev/vg" + std::to_string(++impl_->volumes);
    AddBlockDevice(node, bytes, fstype);
    // Mounted by a command run inside the appliance, so the volume belongs to its mounts and not
    // to the host's.
    RunResult r = Sh("mkdir -p '" + std::string(mount_point) + "' && mount -t " + std::string(fstype) + " " + node +
                     " '" + std::string(mount_point) + "'");
    if (r.status != 0) {
        errno = EIO;
        Fail("mount volume " + std::string(mount_point) + ": " + r.err);
    }
}

void Appliance::LayOutSystem(int build, std::string_view unique)
{
    // Gives the same text as VersionFile::OfSystem(build).
    WriteFile("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nproductversion=\"6.2\"\n"
                                       "buildphase=\"0\"\nbuildnumber=\"" +
                                           std::to_string(build) + "\"\n");
    WriteFile("/etc.defaults/zarninfo.conf", "unique=\"" + std::string(unique) + "\"\nos_name=\"NXM\"\n");
    WriteFile("/etc/zarninfo.conf", "");
    WriteFile("/initrd", "");
}

RunResult Appliance::Run(const std::vector<std::string> &argv, const RunOptions &opts) const
{
    // argv[0] has to be a path, since execve does not search PATH.
    if (argv.empty()) throw std::invalid_argument("empty argv");
    const int n = ++impl_->runs;
    const std::string out_path = impl_->work + "/out/" + std::to_string(n) + ".out";
    const std::string err_path = impl_->work + "/out/" + std::to_string(n) + ".err";
    // Output goes to files and not to pipes, so a program that writes a lot cannot block while the
    // fixture waits for its end.
    zarn::UniqueFd out_fd(::open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    zarn::UniqueFd err_fd(::open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out_fd || !err_fd) Fail("prepare run");
    const detail::Entry entry = detail::OpenEntry(impl_->init);

    std::vector<std::string> env_strings;
    // The environment is built from this fixed list and the options; the host's own variables are
    // not passed on.
    for (auto &[k, v] : detail::kApplianceEnv) env_strings.push_back(std::string(k) + "=" + v);
    for (auto &[k, v] : opts.env) env_strings.push_back(k + "=" + v);
    if (!opts.preload.empty()) {
        std::string p = "LD_PRELOAD=";
        // Joins the libraries with colons: two entries give LD_PRELOAD=/a.so:/b.so.
        for (size_t i = 0; i < opts.preload.size(); ++i) p += (i ? ":" : "") + opts.preload[i];
        env_strings.push_back(p);
    }
    std::vector<char *> args, envp;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : env_strings) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const std::string cwd = opts.cwd;

    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) Fail("fork");
    if (child == 0) {
        detail::EnterAppliance(entry, parent);
        // Comes after entering, so cwd is a path of the appliance. A directory that cannot be
        // entered ends the run with 126, a failed exec with 127.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        int in = ::open("/dev/null", O_RDONLY);
        // dup2 clears close-on-exec on the copy, so the program starts with its three standard
        // streams while the originals close.
        if (in >= 0) ::dup2(in, 0);
        ::dup2(out_fd.get(), 1);
        ::dup2(err_fd.get(), 2);
        ::execve(args[0], args.data(), envp.data());
        ::dprintf(2, "exec %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }

    const detail::Waited w = detail::WaitForChild(child, opts.timeout);
    RunResult result;
    result.timed_out = w.timed_out;
    result.status = w.status;
    out_fd.reset();
    err_fd.reset();
    result.out = Slurp(out_path);
    result.err = Slurp(err_path);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return result;
}

RunResult Appliance::Sh(std::string_view script, const RunOptions &opts) const
{
    return Run({"/bin/sh", "-c", std::string(script)}, opts);
}

std::vector<std::string> Appliance::Syslog() const
{
    std::vector<std::string> raw;
    // Fetches lines the thread has not taken yet. DrainSyslog locks log_mu itself, and the mutex
    // is not recursive, so this must stay outside the block below.
    impl_->DrainSyslog();
    {
        std::lock_guard<std::mutex> g(impl_->log_mu);
        raw = impl_->log_lines;
    }
    // "<PRI>Mmm dd hh:mm:ss tag[pid]: message": keep the message.
    std::vector<std::string> out;
    for (auto &line : raw) {
        std::string_view v(line);
        if (!v.empty() && v[0] == '<') {
            auto gt = v.find('>');
            if (gt != std::string_view::npos) v.remove_prefix(gt + 1);
        }
        // Checks three fixed places of the 16-character time stamp before cutting it off, so a
        // line without one keeps its beginning.
        if (v.size() > 16 && v[3] == ' ' && v[6] == ' ' && v[9] == ':') v.remove_prefix(16);
        // The first ": " ends the tag: "upd[7]: error: disk" leaves "error: disk".
        auto colon = v.find(": ");
        if (colon != std::string_view::npos) v.remove_prefix(colon + 2);
        out.emplace_back(v);
    }
    return out;
}

bool Appliance::SyslogHas(std::string_view fragment) const
{
    for (auto &l : Syslog())
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

std::string BuiltProgram(std::string_view name)
{
    const char *dir = std::getenv("ZARN_BUILD_DIR");
    // An empty variable counts as unset, and the directory compiled in is used.
    std::string base = dir && *dir ? dir : ZARN_DEFAULT_BUILD_DIR;
    return base + "/" + std::string(name);
}

} // namespace zarn::test
