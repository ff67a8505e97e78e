// The framed TLS stream by itself: both ends on one loopback connection, served by one thread.

#include "conference/FrameStream.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace conference_test {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using wire::FrameStream;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 20s;

/// Gives the serving end a key and a certificate of its own, made up on the spot.
void UseThrowAwayIdentity(asio::ssl::context& tls)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    const auto* name = reinterpret_cast<const unsigned char*>("stream test");
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC, name, -1, -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_sign(certificate, key, EVP_sha256());
    SSL_CTX_use_certificate(tls.native_handle(), certificate);
    SSL_CTX_use_PrivateKey(tls.native_handle(), key);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

/// The frame of `type` around `body`, as the other end expects it.
SecretBytes Frame(wire::FrameType type, size_t bodySize)
{
    SecretBytes frame(wire::kFrameHeaderSize + bodySize);
    wire::Store(frame.data(), static_cast<uint32_t>(bodySize));
    frame[wire::kFrameHeaderSize - 1] = static_cast<uint8_t>(type);
    for (size_t i = 0; i < bodySize; ++i)
        frame[wire::kFrameHeaderSize + i] = static_cast<uint8_t>(i * 7 + bodySize);
    return frame;
}

/// What one end was told.
struct Heard final : FrameStream::Listener {
    void OnSecured() override { secured = true; }
    void OnFrame(wire::FrameType type, wire::ByteView body) override
    {
        SecretBytes frame(wire::kFrameHeaderSize);
        wire::Store(frame.data(), static_cast<uint32_t>(body.size()));
        frame.back() = static_cast<uint8_t>(type);
        frame.insert(frame.end(), body.begin(), body.end());
        frames.push_back(std::move(frame));
    }
    void OnFailed(FrameStream::Failure how) override { failure = how; }

    bool secured = false;
    std::vector<SecretBytes> frames; ///< each as it was sent, header and all
    std::optional<FrameStream::Failure> failure;
};

/// A client stream and what it is connected to.
class Ends {
    // First, so that the streams go before their loop does.
    asio::io_context m_io{1};
    asio::ssl::context m_serverTls = wire::MakeTlsContext(FrameStream::Side::Server);
    asio::ssl::context m_clientTls = wire::MakeTlsContext(FrameStream::Side::Client);

public:
    Ends() { UseThrowAwayIdentity(m_serverTls); }

    /// Connects a client stream to whatever `accepted` makes of the server's end.
    void Connect(const std::function<void(tcp::socket)>& accepted)
    {
        tcp::acceptor acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0});
        tcp::socket socket(m_io);
        socket.connect(acceptor.local_endpoint());
        accepted(acceptor.accept());
        client.emplace(std::move(socket), m_clientTls, FrameStream::Side::Client, "", clientHeard);
    }

    void ConnectBoth()
    {
        Connect([this](tcp::socket socket) {
            server.emplace(std::move(socket), m_serverTls, FrameStream::Side::Server, "", serverHeard);
        });
        ASSERT_TRUE(RunUntil([this] { return clientHeard.secured && serverHeard.secured; }));
    }

    /// Serves both ends until `done` holds, and says whether it did in good time.
    bool RunUntil(const std::function<bool()>& done)
    {
        for (const auto until = Clock::now() + kPatience; !done() && Clock::now() < until;)
            m_io.run_one_for(10ms);
        return done();
    }

    Heard serverHeard;
    Heard clientHeard;
    std::optional<FrameStream> server;
    std::optional<FrameStream> client;
};

TEST(FrameStreamTest, FramesOfEverySizeArriveWholeAndInOrder)
{
    Ends ends;
    ends.ConnectBoth();
    // A burst of small ones that comes in faster than one turn of reading takes; then sizes around the stream's
    // read size, a TLS record's size and the largest body, which ends in a record that one read does not empty.
    std::vector<SecretBytes> sent;
    for (size_t i = 0; i < 3000; ++i)
        sent.push_back(Frame(wire::FrameType::Ping, 8 + i % 50));
    for (const size_t size : {size_t{0}, size_t{1}, size_t{8187}, size_t{8192}, size_t{16379}, size_t{16384},
                              size_t{16385}, size_t{100000}, wire::kMaxFrameBody})
        sent.push_back(Frame(wire::FrameType::Command, size));
    for (const auto& frame : sent)
        ends.client->Send(frame);

    ASSERT_TRUE(
        ends.RunUntil([&] { return ends.serverHeard.frames.size() >= sent.size() || ends.serverHeard.failure; }));
    EXPECT_FALSE(ends.serverHeard.failure);
    ASSERT_EQ(ends.serverHeard.frames.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(ends.serverHeard.frames[i], sent[i]) << "frame " << i;
}

TEST(FrameStreamTest, WhatIsSentJustBeforeClosingStillArrives)
{
    Ends ends;
    ends.ConnectBoth();
    const SecretBytes last = Frame(wire::FrameType::Leave, 4);
    ends.client->Send(Frame(wire::FrameType::Command, 30000));
    ends.client->Send(last);
    ends.client.reset();

    // The peer hears both, and then the end of the stream.
    ASSERT_TRUE(ends.RunUntil([&] { return ends.serverHeard.failure.has_value(); }));
    ASSERT_EQ(ends.serverHeard.frames.size(), 2u);
    EXPECT_EQ(ends.serverHeard.frames.back(), last);
    EXPECT_EQ(*ends.serverHeard.failure, FrameStream::Failure::Broken);
}

TEST(FrameStreamTest, EachWayOfFailingIsToldByItsKind)
{
    struct Case {
        const char* what;
        std::function<void(Ends&)> fail;
        FrameStream::Failure expected;
    };
    const Case cases[] = {
        {"a server that does not speak TLS",
         [](Ends& ends) {
             ends.Connect([](tcp::socket socket) {
                 asio::error_code ignored;
                 asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 400 Bad Request\r\n\r\n")), ignored);
             });
         },
         FrameStream::Failure::Handshake},
        {"a frame longer than any may be",
         [](Ends& ends) {
             ends.ConnectBoth();
             SecretBytes header(wire::kFrameHeaderSize);
             wire::Store(header.data(), static_cast<uint32_t>(wire::kMaxFrameBody + 1));
             ends.server->Send(header);
         },
         FrameStream::Failure::Malformed},
        {"a server that closes",
         [](Ends& ends) {
             ends.ConnectBoth();
             ends.server.reset();
         },
         FrameStream::Failure::Broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ends ends;
        c.fail(ends);
        ASSERT_TRUE(ends.RunUntil([&] { return ends.clientHeard.failure.has_value(); }));
        EXPECT_EQ(*ends.clientHeard.failure, c.expected);
    }
}

} // namespace
} // namespace conference_test
