/*
 * Serves the ticket stream from gRPC's threads while the test queues tickets and waits for answers
 * from its own. The two sides meet in Impl, whose mutex guards the queue, the answers, the stream
 * count and the stop flag, and whose condition variable announces changes to them. A ticket leaves
 * the queue, is written to the client and must be answered before the next one goes out.
 */
#include "fake_monitoring_service.h"

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "fast_support.grpc.pb.h"

namespace zarn::test {

namespace pb = zarnorbisense::fastsupport;

struct FakeMonitoringService::Impl final : public pb::FastSupport::Service {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<pb::Ticket> queue;
    std::vector<int> answers;
    int streams = 0;
    bool stopping = false;
    // Filled in when the server starts, as port 0 in the listening address lets the system choose
    // a free one.
    int port = 0;
    std::unique_ptr<grpc::Server> server;

    grpc::Status Tickets(grpc::ServerContext *ctx, grpc::ServerReaderWriter<pb::Ticket, pb::Answer> *stream) override
    {
        {
            std::lock_guard lk(mu);
            ++streams;
        }
        cv.notify_all();
        grpc::Status end = grpc::Status::OK;
        for (;;) {
            pb::Ticket t;
            {
                std::unique_lock lk(mu);
                // A cancelled call does not signal the condition variable, so the wait wakes every
                // 50 ms to look for it.
                while (queue.empty() && !stopping && !ctx->IsCancelled())
                    cv.wait_for(lk, std::chrono::milliseconds(50));
                if (stopping || ctx->IsCancelled()) break;
                t = queue.front();
                queue.pop_front();
            }
            pb::Answer a;
            // The lock is not held here: the client may take long to answer, and Queue and the
            // waiting methods must go on meanwhile.
            if (!stream->Write(t) || !stream->Read(&a)) {
                std::lock_guard lk(mu);
                queue.push_front(t); // not answered: the next client gets it
                break;
            }
            std::lock_guard lk(mu);
            answers.push_back(a.status());
            cv.notify_all();
        }
        std::lock_guard lk(mu);
        --streams;
        return end;
    }
};

FakeMonitoringService::FakeMonitoringService() : impl_(std::make_unique<Impl>())
{
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &impl_->port);
    b.RegisterService(impl_.get());
    impl_->server = b.BuildAndStart();
    // A failed start shows as a null server or as a port left at 0.
    if (!impl_->server || impl_->port == 0) throw std::runtime_error("fake monitoring service did not start");
}

FakeMonitoringService::~FakeMonitoringService()
{
    {
        std::lock_guard lk(impl_->mu);
        // Set before Shutdown, which waits for running handlers: an idle one sees the flag and
        // returns. One still waiting for an answer is cancelled after the 2 s deadline.
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
}

std::string FakeMonitoringService::Address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void FakeMonitoringService::Queue(const std::string &token, const std::vector<std::string> &apps)
{
    pb::Ticket t;
    t.set_token(token);
    for (auto &a : apps) t.add_apps(a);
    {
        std::lock_guard lk(impl_->mu);
        impl_->queue.push_back(std::move(t));
    }
    impl_->cv.notify_all();
}

std::vector<int> FakeMonitoringService::WaitAnswers(std::size_t n, std::chrono::seconds timeout)
{
    std::unique_lock lk(impl_->mu);
    // The result of the wait is not used: after a timeout the shorter list is returned, and the
    // caller's comparison shows which answers came.
    impl_->cv.wait_for(lk, timeout, [&] { return impl_->answers.size() >= n; });
    return impl_->answers;
}

bool FakeMonitoringService::WaitConnected(std::chrono::seconds timeout)
{
    std::unique_lock lk(impl_->mu);
    // Tests the current count, so a stream that was opened and has ended no longer counts; a zero
    // timeout just looks once.
    return impl_->cv.wait_for(lk, timeout, [&] { return impl_->streams > 0; });
}

} // namespace zarn::test
