#pragma once

#include <vyxaudio/Transport.h>

#include <string>

namespace conference {

/// What the transport settings say about one server's certificate chain.
struct CertificateVerdict {
    bool verified = false;                          ///< leads to a trusted root and is made out to the host
    MM_SESSION_ERROR error = MM_SESSION_ERROR_NONE; ///< why it is not verified
    std::string leaf;                               ///< the server's own certificate in PEM form
};

/// Checks a chain in PEM form, the server's certificate first, against the system's roots and those of
/// `SetTrustedRootCert`, and against `host`, a name or a numeric address.
CertificateVerdict VerifyChain(const std::string& chain, const std::string& host);

/// The registered callback, or null.
FuncCertVerifyCallback CertificateCallback();

} // namespace conference
