/*
 * Runs a web API by spawning the command-line tool and parsing what it prints as JSON. Exec turns
 * the call into arguments, and RunTool collects the output through a pipe and waits for the exit
 * status. A failed run and unparsable output both end in the same fixed error reply. The caller is
 * blocked until the tool closes its output and exits.
 */
#include "webapi/api_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <memory>
#include <vector>

extern char **environ;

namespace ZARN {

namespace {

constexpr std::size_t kMaxReply = 1 << 20;

::Json::Value Failed()
{
    ::Json::Value v(::Json::objectValue);
    v["success"] = false;
    v["error"]["code"] = 100;
    return v;
}

std::string Text(const ::Json::Value &v)
{
    ::Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return ::Json::writeString(b, v);
}

// The tool's standard output, bounded; false when it could not be run or
// did not exit 0.
bool RunTool(const std::vector<std::string> &args, std::string &out)
{
    // The pointers borrow the strings of args, which must stay unchanged until the spawn is done.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, kWebApiTool, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end has to go before the loop: while it is open, read would
    // never return 0.
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        return false;
    }
    char buf[8192];
    ssize_t n;
    bool too_long = false;
    while ((n = read(p[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Output past the limit is still drained, so that the tool does not block on a full pipe
        // and can be waited for.
        if (out.size() + n > kMaxReply) too_long = true;
        else out.append(buf, n);
    }
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return !too_long && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

void APIRunner::Exec(::Json::Value &reply, const std::string &api, int version, const std::string &method,
                     const ::Json::Value &params, const std::string &user)
{
    std::vector<std::string> args{kWebApiTool, "--exec", "api=" + api, "version=" + std::to_string(version),
                                  "method=" + method, "user=" + user};
    // Values go as JSON text, so a string keeps its quotes: a task_id of a1 becomes the argument
    // task_id="a1".
    if (params.isObject())
        for (const auto &name : params.getMemberNames()) args.push_back(name + "=" + Text(params[name]));
    std::string out;
    ::Json::Value parsed;
    ::Json::CharReaderBuilder b;
    std::unique_ptr<::Json::CharReader> reader(b.newCharReader());
    std::string errs;
    if (!RunTool(args, out) || !reader->parse(out.data(), out.data() + out.size(), &parsed, &errs)) {
        reply = Failed();
        return;
    }
    reply = std::move(parsed);
}

} // namespace ZARN
