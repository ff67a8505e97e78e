#pragma once

// The OpenSSL idioms that both ends need.

#include "framework/Secret.h"

#include <openssl/pem.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wire {

template <class T, void (*Free)(T*)>
struct Releaser {
    void operator()(T* object) const { Free(object); }
};

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Releaser<T, Free>>;

using Bio = Owned<BIO, BIO_free_all>;
using Certificate = Owned<X509, X509_free>;

/// Throws when the system has no randomness to give.
inline SecretBytes RandomBytes(size_t count)
{
    SecretBytes bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes");
    return bytes;
}

inline std::string ToPem(const X509* certificate)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    char* text = nullptr;
    const auto length = static_cast<size_t>(BIO_get_mem_data(bio.get(), &text));
    return {text, length};
}

/// The certificates of a PEM text, up to the first that cannot be read.
inline std::vector<Certificate> FromPem(std::string_view pem)
{
    std::vector<Certificate> certificates;
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // Without this, a block that claims to be encrypted has OpenSSL ask for a pass phrase on the terminal.
    pem_password_cb* const noPassword = [](char*, int, int, void*) { return -1; };
    while (X509* certificate = bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr) : nullptr)
        certificates.emplace_back(certificate);
    return certificates;
}

} // namespace wire
