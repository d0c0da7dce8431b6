/*
 * Carries one ticket through in a forked process: it has the web API collect the debug file, opens
 * and checks that file, uploads it, reports the result and removes it. Run drives the steps in
 * that order and never returns. A failed step does not stop the later report, and the descriptor
 * opened after the collection decides whether there is a file to remove. The exit status is 0 only
 * when every step succeeded.
 */
#include "transmit_child.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "orbisense/json_text.h"
#include "orbisense/log_format.h"
#include "pipe_record.h"
#include "transmitter.h"
#include "webapi/api_runner.h"
#include "zarn/trusted_file.h"
#include "zarnorbisense/logger.h"

namespace OJson = ZarnOrbisense::Json;

namespace {

// A step of the child's work; an exception out of it is logged and fails the
// step, so that the child still reports, cleans up and ends.
template <typename F> bool Step(F step)
{
    try {
        return step();
    } catch (const std::exception &e) {
        ORB_ERR("catch error: %s", e.what());
    } catch (...) {
    }
    return false;
}

} // namespace

TransmitChild::TransmitChild(std::string token, ::Json::Value apps, std::string record_text,
                             const DaemonClock &clock)
    : token_(std::move(token)), apps_(std::move(apps)), record_text_(std::move(record_text)), clock_(clock)
{
}

// Starts a collection task, then asks for its status until it has finished. False means the
// collection failed. True with an empty path means it ran out of time, which the upload step then
// turns into a failure of its own.
bool TransmitChild::CollectDebugFile(std::string &path)
{
    ::Json::Value params(::Json::objectValue);
    params["app_list"] = apps_;
    ::Json::Value answer;
    ZARN::APIRunner::Exec(answer, kLogCollectionApi, 1, "collect", params, "admin");
    const ::Json::Value &reply = answer; // read only: no member is added by looking
    // Each level is checked before the next is looked into, so an answer of an unexpected shape
    // ends here and not in a JsonCpp error.
    if (!reply.isObject() || !IsTrue(reply, "success") || !reply["data"].isObject() ||
        !reply["data"]["task_id"].isString()) {
        ORB_ERR("Failed to execute log collection webapi: app list: %s, ret=[%s]", OJson::ToString(apps_).c_str(),
                CutForLog(OJson::ToString(reply)).c_str());
        return false;
    }
    const std::string task = reply["data"]["task_id"].asString();
    ::Json::Value status_params(::Json::objectValue);
    status_params["task_id"] = task;
    const auto start = clock_.now();
    for (;;) {
        // Looked at before each status call, so the wait can overrun the limit by one sleep and
        // one call.
        if (clock_.now() - start > kCollectionTimeout) {
            ORB_ERR("The log collection did not finish in time: task id: %s", CutForLog(task).c_str());
            path.clear();
            return true;
        }
        ::Json::Value status_answer;
        ZARN::APIRunner::Exec(status_answer, kLogCollectionApi, 1, "status", status_params, "admin");
        const ::Json::Value &st = status_answer;
        // One bad status answer ends the collection; only a well-formed "not finished" is asked
        // again.
        if (!st.isObject() || !IsTrue(st, "success") || !st["data"].isObject() || !st["data"]["finished"].isBool()) {
            ORB_ERR("Failed to check log collection status: task id: %s, ret=[%s]", CutForLog(task).c_str(),
                    CutForLog(OJson::ToString(st)).c_str());
            return false;
        }
        const ::Json::Value &data = st["data"];
        if (!data["finished"].asBool()) {
            ZarnOrbisense::Transmitter::Sleep(std::chrono::seconds(5));
            continue;
        }
        if (!data["path"].isString()) {
            ORB_ERR("Failed to get debug.dat path");
            return false;
        }
        path = data["path"].asString();
        return true;
    }
}

bool TransmitChild::UploadDebugDat(const std::string &path, int fd)
{
    if (path.empty()) {
        ORB_ERR("Debug dat file path is empty");
        return false;
    }
    ZarnOrbisense::Transmitter::DebugFileTransmitter transmitter(token_);
    bool ok = transmitter.UploadFile(path, fd, apps_);
    if (!ok) ORB_ERR("Failed to upload debug.dat to CSS server");
    return ok;
}

bool TransmitChild::ReportResult(int result)
{
    ZarnOrbisense::Transmitter::DebugFileTransmitter transmitter(token_);
    bool ok = transmitter.UpdateResult(result);
    if (!ok) ORB_ERR("Failed to update result to CSS server");
    return ok;
}

void TransmitChild::Run()
{
    using ZarnOrbisense::Transmitter::Result;
    // Signal dispositions are inherited through fork, so the child sets its own here.
    signal(SIGPIPE, SIG_DFL);
    int result = Result::kSuccess;
    bool ok = true;
    std::string path;
    zarn::UniqueFd file;
    struct stat opened {};
    // A collection that ended names the file to upload; with no name the
    // upload refuses it.
    const bool upload = Step([&] {
        bool ended = CollectDebugFile(path);
        // After a timeout the path is empty and this block is skipped with ended still true. The
        // upload then refuses the empty path, and the server is told kUploadFailed, not
        // kGenerateFailed.
        if (ended && !path.empty()) {
            // The named file itself, never what a link points to, and only
            // as the web API writes it: root's own file with no other name.
            // A file another user planted, or their hard link to a file of
            // root's, is not sent.
            file = zarn::TrustedFileOpen(path.c_str(), 0, &opened);
            if (!file || opened.st_nlink != 1) {
                ORB_ERR("The debug file is not a regular file: %s", CutForLog(path).c_str());
                // With the descriptor dropped, the removal at the end is skipped, so a refused
                // file stays where it is.
                file.reset();
                ended = false;
            }
        }
        if (!ended) ORB_ERR("Failed to generagte debug.dat");
        return ended;
    });
    if (!upload) {
        result = Result::kGenerateFailed;
        ok = false;
    } else if (!Step([&] { return UploadDebugDat(path, file.get()); })) {
        ORB_ERR("Failed to transmit debug.dat");
        result = Result::kUploadFailed;
        ok = false;
    }
    // Runs whichever way the earlier steps went, once result is settled. A failed report changes
    // the exit status but does not keep the file from being removed.
    const bool reported = Step([&] {
        if (ReportResult(result)) return true;
        ORB_ERR("Failed to update '%d' to server", result);
        return false;
    });
    if (!reported) ok = false;
    if (file) {
        // Only the file that was uploaded: the path must still name it.
        struct stat now {};
        // The descriptor is still open, so the inode number cannot have been given to a new file,
        // and an equal device and inode mean the same file. If the path was replaced meanwhile,
        // the numbers differ and the newcomer is left alone. lstat looks at a link itself, not at
        // its target.
        if (lstat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
            ORB_ERR("Failed to remove: %s, error: %s", path.c_str(), "the path no longer names the debug file");
            ok = false;
        } else if (unlink(path.c_str()) != 0) {
            ORB_ERR("Failed to remove: %s, error: %s", path.c_str(), strerror(errno));
            ok = false;
        }
    }
    const bool finished = Step([&] {
        ORB_WARN("Finish handling the request(%s)", record_text_.c_str());
        ZarnOrbisense::Utils::LoggerManager::ReconfigureByDebugFlag();
        return true;
    });
    if (!finished) ok = false;
    // Ends the process without running destructors or exit handlers, which here are copies of the
    // main process's, and without flushing stdio buffers inherited from it.
    _exit(ok ? 0 : 1);
}
