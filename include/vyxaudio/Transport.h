#pragma once

#include <cstddef>
#include <cstdint>

/// Has the last word on a server's certificate; registered with `MMRegisterCertVerifyCallback`.
///
/// `verified` is 1 when the certificate leads to a trusted root and is made out to `host`, else 0.
/// `certificate` is the server's chain in PEM form. Return non-zero to trust the server; 0 makes the
/// join wait for `MMSetCertificationAction`. Runs on the session's callback thread, once for each
/// connection, before anything is sent to the server. The texts are valid during the call only.
using FuncCertVerifyCallback = int (*)(int verified, const char* certificate, unsigned long certificateLength,
                                       const char* host, unsigned long hostLength);

/// The room that the buffer given to `MMGetCertificationInfo` must have. It receives the server's
/// certificate in PEM form with a terminating NUL, and never more bytes than this.
inline constexpr std::size_t MM_CERTIFICATION_INFO_SIZE = 8192;

/// The host's answer to a join that waits on an untrusted certificate (`MMSetCertificationAction`).
enum MM_CERTIFICATION_ACTION : uint8_t {
    MM_CERTIFICATION_ACCEPT = 0, ///< trust this very certificate until the session is left
    MM_CERTIFICATION_REFUSE = 1, ///< end the join with MM_SESSION_ERROR_CERT_REFUSED
};

/// The record that `MMSetSessionConnectOption` takes, between initialisation and the join.
/// All values are milliseconds; 0 stands for the default.
struct MmSessionConnectOption {
    uint32_t connectTimeout = 4000;  ///< for one attempt to reach the server
    uint32_t silenceTimeout = 10000; ///< a server that says nothing for so long is lost
    uint32_t udpTimeout = 3000;      ///< without an answer over UDP for so long, media moves to TCP
    uint32_t firstRetryDelay = 100;  ///< doubles with each failed attempt, up to `maxRetryDelay`
    uint32_t maxRetryDelay = 2000;
    uint32_t joinRetryLimit = 8000;    ///< a first join starts no attempt later than this
    uint32_t rejoinRetryLimit = 60000; ///< the same for a re-join, counted from the loss
};

/// Why a join failed or a session ended: the error code of the host's notices and of `MMGetLastError`.
enum MM_SESSION_ERROR : int {
    MM_SESSION_ERROR_NONE = 0,
    MM_SESSION_ERROR_UNREACHABLE = 66001,     ///< unknown host name, or nobody answers at the address
    MM_SESSION_ERROR_HANDSHAKE = 66002,       ///< something answers, but not with TLS
    MM_SESSION_ERROR_CONNECTION_LOST = 66003, ///< the connection broke or fell silent
    MM_SESSION_ERROR_PROTOCOL = 66004,        ///< the two ends do not understand each other
    MM_SESSION_ERROR_TICKET = 66005,          ///< the server does not accept the ticket
    MM_SESSION_ERROR_CERT_UNTRUSTED = 66006,  ///< no trusted root, expired, or turned down by the callback
    MM_SESSION_ERROR_CERT_NAME = 66007,       ///< the certificate is made out to another host
    MM_SESSION_ERROR_CERT_REFUSED = 66008,    ///< the host answered with MM_CERTIFICATION_REFUSE
    /// The server refused the join: the others in the meeting protect their media another way (no encryption,
    /// the meeting's cipher with another key version, SRTP, an end-to-end key, or keys by epoch), and the two could
    /// not hear each other. Ends the join at once, since the same settings would be refused again.
    MM_SESSION_ERROR_MEDIA_PROTECTION = 66009,
};
