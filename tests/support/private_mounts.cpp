/*
 * Gives the calling process its own mount namespace, then covers /tmp and, on request, /run with
 * empty tmpfs mounts. Paths to keep are resolved and cut to their top directory under /tmp; those
 * trees are cloned before the cover goes on and attached again after it. A failing step returns at
 * once and undoes nothing, so a false result can leave the process partly moved. InPrivateMounts
 * runs the same steps in a forked child, which leaves the test process where it was.
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/tempdir.h"
#include "zarn/owners.h"

namespace zarn::test {

namespace {

std::string RealPath(const std::string &path)
{
    zarn::UniqueMalloc<char> r(::realpath(path.c_str(), nullptr));
    return r ? std::string(r.get()) : std::string();
}

std::vector<std::string> DefaultTrees()
{
    std::vector<std::string> paths{ZARN_TEST_SOURCE_DIR, ZARN_TEST_BINARY_DIR};
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) paths.emplace_back(cwd);
    if (const char *dir = std::getenv("ZARN_BUILD_DIR"); dir && *dir) paths.emplace_back(dir);
    return paths;
}

} // namespace

std::vector<std::string> TreesUnderTmp(const std::vector<std::string> &paths)
{
    std::vector<std::string> tops;
    for (const auto &p : paths) {
        // A path that does not resolve comes back empty and fails the prefix test below. A link
        // from elsewhere into /tmp counts, since its target is what gets tested.
        const std::string real = RealPath(p);
        constexpr std::string_view kTmp = "/tmp/";
        if (!real.starts_with(kTmp) || real.size() == kTmp.size()) continue;
        // For "/tmp/clone/build" the search from index 5 finds the slash at 10, giving
        // "/tmp/clone"; without a further slash, find returns npos and the whole path is taken.
        const std::string top = real.substr(0, real.find('/', kTmp.size()));
        if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
    }
    return tops;
}

bool EnterPrivateMounts(const PrivateMounts &how)
{
    // A new namespace inherits shared propagation, so without MS_PRIVATE the mounts made below
    // could spread back to the host.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (how.tmp) {
        char cwd[PATH_MAX];
        const bool have_cwd = ::getcwd(cwd, sizeof cwd) != nullptr;
        // Take a detached copy of every tree under /tmp before the tmpfs
        // covers it, and put each back at its old path on the new /tmp.
        struct Kept {
            std::string path;
            zarn::UniqueFd tree;
        };
        std::vector<Kept> kept;
        for (auto &top : TreesUnderTmp(how.keep.empty() ? DefaultTrees() : how.keep)) {
            zarn::UniqueFd tree(::open_tree(AT_FDCWD, top.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
            if (!tree) return false;
            kept.push_back({top, std::move(tree)});
        }
        if (::mount("zarntmp", "/tmp", "tmpfs", 0, "mode=1777") != 0) return false;
        for (auto &k : kept) {
            if (!MakeDirs(k.path) ||
                ::move_mount(k.tree.get(), "", AT_FDCWD, k.path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
                return false;
        }
        // Relative paths resolve through the new /tmp from here on.
        if (have_cwd) (void)::chdir(cwd);
        ::unsetenv("TMPDIR"); // temporary directories go to the private /tmp
    }
    if (how.run) {
        if (::mount("zarnrun", "/run", "tmpfs", 0, "mode=0755") != 0) return false;
        if (!MakeDirs("/run/zarnsdk/lock")) return false;
    }
    return true;
}

void InPrivateMounts(const std::function<void()> &body, std::chrono::seconds timeout, std::source_location where)
{
    InReportingChild(
        [] {
            if (EnterPrivateMounts({.tmp = true, .run = true, .keep = {}})) return true;
            // GTEST_SKIP returns without a value, so it needs a void lambda inside this one, which
            // returns bool.
            [] { GTEST_SKIP() << "no private mount namespace here"; }();
            return false;
        },
        body, timeout, where);
}

} // namespace zarn::test
