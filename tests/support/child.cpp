#include "support/child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/tempdir.h"

namespace zarn::test {

int InChild(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int OnFullTmpfs(const std::string &dir, const std::string &file, const std::string &content,
                const std::function<int()> &fn)
{
    return InChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            return kNoMount;
        WriteFile(file, content);
        int fd = open((dir + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        char block[4096] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        close(fd);
        return fn();
    });
}

std::size_t DirEntries(const std::string &dir)
{
    std::size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

} // namespace zarn::test
