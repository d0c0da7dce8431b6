/*
 * Client of a two-way gRPC stream on which the service sends tickets and this side writes answers.
 * Receive opens the stream when there is none and blocks for a ticket; Send answers on that same
 * stream, so it needs an earlier Receive. When a read or write fails, Close ends the stream and
 * reports its final status, and the next Receive starts afresh.
 */
#include "zarnorbisense/fast_support.h"

#include <grpcpp/grpcpp.h>

#include "fast_support.grpc.pb.h"

namespace ZarnOrbisense::FastSupport {

namespace pb = zarnorbisense::fastsupport;

struct FastSupportClient::Impl {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<pb::FastSupport::Stub> stub;
    // A context serves one call and must outlive its stream; declared before it, it is destroyed
    // after it.
    std::unique_ptr<grpc::ClientContext> context;
    std::unique_ptr<grpc::ClientReaderWriter<pb::Answer, pb::Ticket>> stream;

    RequestStatus Close()
    {
        RequestStatus st{true, grpc::StatusCode::UNAVAILABLE, "request channel closed"};
        if (stream) {
            stream->WritesDone();
            grpc::Status s = stream->Finish();
            // hasFail stays true even when the service ended the stream with OK.
            st.error = s.error_code();
            st.message = s.ok() ? "the service ended the request stream" : s.error_message();
        }
        stream.reset();
        context.reset();
        return st;
    }
};

FastSupportClient::FastSupportClient(const std::string &url) : impl_(std::make_unique<Impl>())
{
    impl_->channel = grpc::CreateChannel(url, grpc::InsecureChannelCredentials());
    impl_->stub = pb::FastSupport::NewStub(impl_->channel);
}

FastSupportClient::~FastSupportClient()
{
    if (impl_->context) impl_->context->TryCancel();
}

ReceiveResult FastSupportClient::Receive()
{
    if (!impl_->stream) {
        impl_->context = std::make_unique<grpc::ClientContext>();
        impl_->stream = impl_->stub->Tickets(impl_->context.get());
    }
    pb::Ticket t;
    if (!impl_->stream->Read(&t)) return {std::nullopt, impl_->Close()};
    Ticket ticket{t.token(), {t.apps().begin(), t.apps().end()}};
    return {std::move(ticket), {}};
}

RequestStatus FastSupportClient::Send(ClientStatus status)
{
    if (!impl_->stream) return {true, grpc::StatusCode::FAILED_PRECONDITION, "no request to answer"};
    pb::Answer a;
    a.set_status(status);
    if (!impl_->stream->Write(a)) return impl_->Close();
    return {};
}

} // namespace ZarnOrbisense::FastSupport
