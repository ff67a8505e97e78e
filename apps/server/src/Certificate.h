#pragma once

#include <string>

namespace server {

struct Identity {
    std::string certificate; ///< PEM
    std::string key;         ///< PEM; wiped by its owner
};

/// A self-signed certificate made out to `address`, a numeric address or a name, with a fresh key.
/// Throws std::runtime_error when OpenSSL cannot make one.
Identity MakeThrowAwayIdentity(const std::string& address);

} // namespace server
