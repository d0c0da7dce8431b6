// The appliance's namespaces and its init: the overlay root, /proc, /dev,
// /tmp and /run, and the process that holds them until the fixture goes.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/child.h"
#include "system/appliance_internal.h"

namespace fs = std::filesystem;

namespace zarn::test {

namespace detail {

void Fail(const std::string &what) { throw std::runtime_error("appliance: " + what + ": " + std::strerror(errno)); }

std::string Parent(const std::string &path) { return path.substr(0, path.find_last_of('/')); }

Pipe::Pipe()
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) Fail("pipe2");
    r.reset(p[0]);
    w.reset(p[1]);
}

} // namespace detail

namespace {

void MountOrDie(const char *src, const char *target, const char *type, unsigned long flags, const char *data)
{
    if (::mount(src, target, type, flags, data) != 0) {
        std::fprintf(stderr, "appliance init: mount %s on %s: %s\n", src, target, std::strerror(errno));
        ::_exit(120);
    }
}

} // namespace

void Appliance::Impl::StartInit()
{
    const std::string merged = work + "/merged";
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
    detail::Pipe control, ready, pid_pipe;
    pid_t parent = ::getpid();
    middle = ::fork();
    if (middle < 0) detail::Fail("fork");
    if (middle == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        if (::unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWUTS) != 0) ::_exit(121);
        pid_t child = ::fork();
        if (child < 0) ::_exit(122);
        if (child == 0) {
            // PID 1 of the appliance.
            // Its parent lies outside the new PID namespace and cannot be
            // asked; the control pipe tells when the fixture is gone.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            control.w.reset();
            MountOrDie(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            MountOrDie("overlay", merged.c_str(), "overlay", 0, overlay_opts.c_str());
            MountOrDie("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
            MountOrDie(kernel_src.c_str(), kernel_dst.c_str(), nullptr, MS_BIND, nullptr);
            MountOrDie(dev_src.c_str(), dev_dst.c_str(), nullptr, MS_BIND, nullptr);
            MountOrDie("tmpfs", tmp.c_str(), "tmpfs", 0, "mode=1777");
            MountOrDie("tmpfs", run.c_str(), "tmpfs", 0, "mode=0755");
            if (::chroot(merged.c_str()) != 0 || ::chdir("/") != 0) ::_exit(123);
            ::sethostname("nxm", 3);
            char ok = 1;
            if (::write(ready.w.get(), &ok, 1) != 1) ::_exit(124);
            ready.w.reset();
            // Reap orphans until the fixture closes the control pipe.
            for (;;) {
                pollfd p{control.r.get(), POLLIN, 0};
                ::poll(&p, 1, 200);
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                if (p.revents) ::_exit(0);
            }
        }
        control.w.reset();
        ready.w.reset(); // init holds the only writer: EOF when it dies
        // Tell the fixture the host PID of init, then wait for it.
        if (::write(pid_pipe.w.get(), &child, sizeof(child)) != sizeof(child)) ::_exit(125);
        int st = 0;
        while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ready.w.reset();
    pid_pipe.w.reset();
    control.r.reset();
    // Init is gone or never came: let the middle process end, then say why.
    const auto give_up = [&](const std::string &why) {
        control.w.reset();
        int st = 0;
        ::waitpid(middle, &st, 0);
        middle = -1;
        errno = EIO;
        detail::Fail(why + " (status " + std::to_string(WaitStatusToResult(st)) + ")");
    };
    pid_t got = -1;
    if (::read(pid_pipe.r.get(), &got, sizeof(got)) != sizeof(got)) give_up("appliance init did not start");
    init = got;
    char ok = 0;
    if (::read(ready.r.get(), &ok, 1) != 1) give_up("appliance init failed to set up its mounts");
    control_w = std::move(control.w);
    root = "/proc/" + std::to_string(init) + "/root";
}

void Appliance::Impl::Stop()
{
    control_w.reset();
    if (init > 0) ::kill(init, SIGKILL);
    if (middle > 0) {
        int st;
        while (::waitpid(middle, &st, 0) < 0 && errno == EINTR) {
        }
    }
    init = middle = -1;
    // The mounts went with the namespace; the loop devices detach on close.
    loops.clear();
    StopSyslog();
    if (!work.empty()) {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
}

Appliance::Appliance() : impl_(std::make_unique<Impl>())
{
    const char *base = std::getenv("ZARN_SANDBOX_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/appliance.XXXXXX";
    if (!::mkdtemp(tmpl.data())) detail::Fail("mkdtemp");
    impl_->work = tmpl;
    for (const char *d : {"upper", "ovlwork", "merged", "dev", "kernel", "images", "out"})
        fs::create_directories(impl_->work + "/" + d);
    for (const char *name : {"null", "zero", "full", "random", "urandom", "tty"}) {
        struct stat st;
        const std::string host = std::string("/dev/") + name;
        if (::stat(host.c_str(), &st) != 0) continue;
        const std::string node = impl_->work + "/dev/" + name;
        if (::mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) != 0) detail::Fail("mknod " + node);
        ::chmod(node.c_str(), 0666);
    }
    fs::create_directories(impl_->work + "/dev/shm");
    ::symlink("/proc/self/fd", (impl_->work + "/dev/fd").c_str());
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

} // namespace zarn::test
