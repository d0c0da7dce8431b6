// Programs run inside the appliance, as root, with their output kept.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/child.h"
#include "support/tempdir.h"
#include "system/appliance_enter.h"
#include "system/appliance_internal.h"

namespace zarn::test {

// Runs argv[0] in the appliance and returns its status and output. The output goes to files, so a
// process the program leaves behind with its output open cannot hold up the return, and what was
// written before a timeout is kept.
RunResult Appliance::Run(const std::vector<std::string> &argv, const RunOptions &opts) const
{
    if (argv.empty()) throw std::invalid_argument("empty argv");
    // Numbers the output files, so that each run has its own pair.
    const int n = ++impl_->runs;
    const std::string out_path = impl_->work + "/out/" + std::to_string(n) + ".out";
    const std::string err_path = impl_->work + "/out/" + std::to_string(n) + ".err";
    zarn::UniqueFd out_fd(::open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    zarn::UniqueFd err_fd(::open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out_fd || !err_fd) detail::Fail("prepare run");
    // This and the argument and environment arrays are made before the fork, which leaves the
    // child little more than system calls to do.
    const detail::Entry entry = detail::OpenEntry(impl_->init);

    std::vector<std::string> env_strings;
    for (auto &[k, v] : detail::kApplianceEnv) env_strings.push_back(std::string(k) + "=" + v);
    for (auto &[k, v] : opts.env) env_strings.push_back(k + "=" + v);
    if (!opts.preload.empty()) {
        std::string p = "LD_PRELOAD=";
        for (size_t i = 0; i < opts.preload.size(); ++i) p += (i ? ":" : "") + opts.preload[i];
        env_strings.push_back(p);
    }
    std::vector<char *> args, envp;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // envp points into env_strings, which must not change from here until the exec.
    for (auto &e : env_strings) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const std::string cwd = opts.cwd;

    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) detail::Fail("fork");
    if (child == 0) {
        // Returns in the process inside the appliance, one fork further down. The output
        // descriptors were opened on the host and stay usable after the change of root.
        detail::EnterAppliance(entry, parent);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        const zarn::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (in) ::dup2(in.get(), 0);
        ::dup2(out_fd.get(), 1);
        ::dup2(err_fd.get(), 2);
        ::execve(args[0], args.data(), envp.data());
        ::dprintf(2, "exec %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }

    // No descriptor is passed, as there is no pipe to read. At a timeout the status is -1 and
    // timed_out is set.
    const Waited w = WaitForChild(child, opts.timeout);
    RunResult result;
    result.timed_out = w.timed_out;
    result.status = w.status;
    out_fd.reset();
    err_fd.reset();
    result.out = zarn::test::ReadFile(out_path);
    result.err = zarn::test::ReadFile(err_path);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return result;
}

RunResult Appliance::Sh(std::string_view script, const RunOptions &opts) const
{
    // The script is a single argument to sh -c, so it needs no quoting here.
    return Run({"/bin/sh", "-c", std::string(script)}, opts);
}

} // namespace zarn::test
