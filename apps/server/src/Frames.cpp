/*
 * Turns a client's frames into calls of the matching `On` overload.
 */
#include "Peer.h"

namespace server {
namespace {

using wire::ByteView;
using wire::FrameStream;

} // namespace

void Peer::OnFrame(wire::FrameType type, ByteView body)
{
    const auto message = wire::DecodeFromClient(type, body);
    if (!message)
        return Close();
    std::visit([this](const auto& received) { On(received); }, *message);
}

void Peer::OnFailed(FrameStream::Failure)
{
    // Without a reason, `Gone` holds the SSRC of a session that had answered.
    Gone(std::nullopt);
}

void Peer::On(const wire::Ping& ping)
{
    Send(wire::Encode(ping));
}

} // namespace server
