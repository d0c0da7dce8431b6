// The answers of the cluster stack's stand-in tools (cluster_standin.cpp
// is the program; a test may also ask them in its own process). They answer
// without a shell.
// Scenario and records live under /run/platform/cluster (d):
//
// Every tool
//   records the call: "$*" as one line of d/<name>.args, and exactly to
//   d/calls: the name and each argument ended by a zero byte, the call
//   ended by a line end;
//   runs d/<name>.hook first, when present, in /bin/sh with the call's
//   arguments, d and n (the tool's name) set; the hook may print and exit
//   itself (its status is then the tool's), or fall through to the tool's
//   own answer.
// crm <command> ...        prints d/crm/<command>; exits 0.
// zarnha --<option> ...    prints d/zarnha/<option>; exits with
//                          d/zarnha/<option>.status (default 0).
// crm_node --list          prints d/crm_node/list; exits with
//                          d/crm_node/list.status (default 0).
// crm_node ... --mesg M    answers as the other node would:
//   "-fIlE-:<path>"  keeps the file's text in d/crm_node.sent;
//   "API_REQ ..."    with the requester's pid in characters 9 to 16: when
//                    d/crm_node/reply exists, its text goes to
//                    /tmp/ha/ha.webapi.return.<pid>, owned by the uid in
//                    d/crm_node/reply.owner (default root): at once, or,
//                    when d/crm_node/reply.when holds "late", only once the
//                    requester has ended (then d/crm_node.late is made).
//                    Exits with d/crm_node/status (default 0).
// crm_resource --resource R --locate
//                          "resource R is running on: <host>" for each host
//                          in d/crm_resource/locate/R; exit 0, or 234 with
//                          no host.
// other tools              print d/<name>/out; exit with d/<name>/status.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_answer.h"

namespace {

const std::string kDir = "/run/platform/cluster";

bool IsFile(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Read(const std::string &path, std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f) return false;
    text.clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return true;
}

void Append(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

bool Write(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// The file's lines, each with its line end, as the shell's read loop
// prints them (a last line without an end gets one).
void PrintLines(const std::string &path, std::string &out)
{
    std::string text;
    if (!Read(path, text) || text.empty()) return;
    if (text.back() != '\n') text += '\n';
    out += text;
}

// A number at the start of a file, as "read -r st" and "exit $st" take it.
int Status(const std::string &path, int fallback = 0)
{
    std::string text;
    if (!Read(path, text)) return fallback;
    return std::atoi(text.c_str());
}

void Record(const std::string &name, const std::vector<std::string> &args)
{
    std::string line, call = name + '\0';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        line += args[i];
        call += args[i] + '\0';
    }
    Append(kDir + "/" + name + ".args", line + "\n");
    Append(kDir + "/calls", call + "\n");
}

// Runs the hook in a shell with the call's arguments: -1 when it fell
// through, otherwise the status it exited with. With capture, what the hook
// prints goes to *capture instead of the standard output.
int RunHook(const std::string &name, const std::vector<std::string> &args, std::string *capture)
{
    const std::string hook = kDir + "/" + name + ".hook";
    if (!IsFile(hook)) return -1;
    int through[2], printed[2] = {-1, -1};
    if (::pipe2(through, O_CLOEXEC) != 0) return -1;
    if (capture && ::pipe2(printed, O_CLOEXEC) != 0) {
        ::close(through[0]);
        ::close(through[1]);
        return -1;
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(through[1], 9);
        if (capture) ::dup2(printed[1], 1);
        // The hook sees the scenario directory as d and the tool's name as
        // n; the shell marks the fall-through on fd 9, an exit in the hook
        // skips it.
        std::vector<std::string> argv{"sh", "-c", "d=" + kDir + "; n=$0; . \"$ZARN_HOOK\"; echo >&9", name};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> p;
        for (auto &a : argv) p.push_back(a.data());
        p.push_back(nullptr);
        ::setenv("ZARN_HOOK", hook.c_str(), 1);
        ::execv("/bin/sh", p.data());
        ::_exit(127);
    }
    ::close(through[1]);
    if (capture) {
        ::close(printed[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(printed[0], buf, sizeof buf)) > 0) capture->append(buf, static_cast<size_t>(n));
        ::close(printed[0]);
    }
    char c;
    const bool fell_through = pid > 0 && ::read(through[0], &c, 1) == 1;
    ::close(through[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0) {
    }
    if (fell_through) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Crm(const std::vector<std::string> &args, std::string &out)
{
    if (!args.empty()) PrintLines(kDir + "/crm/" + args[0], out);
    return 0;
}

int Zarnha(const std::vector<std::string> &args, std::string &out)
{
    std::string opt = args.empty() ? "" : args[0];
    if (opt.rfind("--", 0) == 0) opt.erase(0, 2);
    std::string text;
    if (Read(kDir + "/zarnha/" + opt, text)) out += text;
    return Status(kDir + "/zarnha/" + opt + ".status");
}

void Answer(const std::string &reply, const std::string &owner)
{
    std::string text;
    if (!Read(kDir + "/crm_node/reply", text)) return;
    const std::string part = reply + ".part";
    if (!Write(part, text)) return;
    if (::chown(part.c_str(), static_cast<uid_t>(std::atoi(owner.c_str())), static_cast<gid_t>(-1)) != 0) return;
    ::rename(part.c_str(), reply.c_str());
}

int CrmNode(const std::vector<std::string> &args, std::string &out)
{
    if (!args.empty() && args[0] == "--list") {
        PrintLines(kDir + "/crm_node/list", out);
        return Status(kDir + "/crm_node/list.status");
    }
    std::string msg;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("--mesg=", 0) == 0) msg = args[i].substr(7);
        if (i > 0 && args[i - 1] == "--mesg") msg = args[i];
    }
    if (msg.rfind("-fIlE-:", 0) == 0) {
        std::string text;
        if (Read(msg.substr(7), text) && Write(kDir + "/crm_node.sent.part", text))
            ::rename((kDir + "/crm_node.sent.part").c_str(), (kDir + "/crm_node.sent").c_str());
    } else if (msg.rfind("API_REQ ", 0) == 0) {
        std::string pid_text = msg.size() > 8 ? msg.substr(8, 8) : "";
        std::string pid;
        for (char c : pid_text)
            if (c != ' ') pid += c;
        const std::string reply = "/tmp/ha/ha.webapi.return." + pid;
        std::string owner, when;
        if (IsFile(kDir + "/crm_node/reply")) {
            if (!Read(kDir + "/crm_node/reply.owner", owner)) owner.clear();
            while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' ')) owner.pop_back();
            if (owner.empty()) owner.push_back('0');
            Read(kDir + "/crm_node/reply.when", when);
            if (when.rfind("late", 0) == 0) {
                std::fflush(stdout);
                if (::fork() == 0) {
                    ::setsid();
                    const int null = ::open("/dev/null", O_RDWR);
                    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
                    const pid_t requester = static_cast<pid_t>(std::atoi(pid.c_str()));
                    const struct timespec pause{0, 50 * 1000 * 1000};
                    while (requester > 0 && ::kill(requester, 0) == 0) ::nanosleep(&pause, nullptr);
                    Answer(reply, owner);
                    Write(kDir + "/crm_node.late", "");
                    ::_exit(0);
                }
            } else {
                Answer(reply, owner);
            }
        }
    }
    return Status(kDir + "/crm_node/status");
}

int Other(const std::string &name, const std::vector<std::string> &args, std::string &out)
{
    if (name == "crm_resource" && args.size() >= 3 && args[2] == "--locate") {
        std::string hosts;
        bool found = false;
        if (Read(kDir + "/crm_resource/locate/" + args[1], hosts)) {
            size_t at = 0;
            while (at < hosts.size()) {
                size_t end = hosts.find('\n', at);
                if (end == std::string::npos) end = hosts.size();
                const std::string host = hosts.substr(at, end - at);
                if (!host.empty()) {
                    out += "resource " + args[1] + " is running on: " + host + "\n";
                    found = true;
                }
                at = end + 1;
            }
        }
        return found ? 0 : 234;
    }
    PrintLines(kDir + "/" + name + "/out", out);
    return Status(kDir + "/" + name + "/status");
}

} // namespace

namespace zarn::test {

int ClusterToolAnswer(const std::string &name, const std::vector<std::string> &args, std::string &out,
                      bool capture_hook)
{
    Record(name, args);
    const int hooked = RunHook(name, args, capture_hook ? &out : nullptr);
    if (hooked >= 0) return hooked;
    if (name == "crm") return Crm(args, out);
    if (name == "crm_node") return CrmNode(args, out);
    if (name == "zarnha") return Zarnha(args, out);
    return Other(name, args, out);
}

} // namespace zarn::test
