/*
 * Makes a fresh P-256 key and a self-signed X.509 certificate for one address, and returns both as
 * PEM. MakeThrowAwayIdentity fills in the fields, adds the extensions and signs last, since the
 * signature covers everything before it. Each OpenSSL step that must succeed goes through Require,
 * and the owning wrappers free what was made when it throws.
 */
#include "Certificate.h"

#include "conference/OpenSsl.h"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <asio/ip/address.hpp>

#include <stdexcept>

namespace server {
namespace {

using Key = wire::Owned<EVP_PKEY, EVP_PKEY_free>;
using Extension = wire::Owned<X509_EXTENSION, X509_EXTENSION_free>;

constexpr long kValidity = 365L * 24 * 3600;
constexpr long kClockSkew = 3600;

void Require(bool condition)
{
    if (!condition)
        throw std::runtime_error("cannot make a certificate");
}

// The certificate is both issuer and subject in the context, as it signs itself. The "hash" key
// identifier is computed from its public key, which must therefore be set first. X509_add_ext
// stores a copy, so the local extension is still freed here.
void AddExtension(X509* certificate, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    Require(extension && X509_add_ext(certificate, extension.get(), -1) == 1);
}

std::string KeyToPem(EVP_PKEY* key)
{
    const wire::Bio bio(BIO_new(BIO_s_mem()));
    Require(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
    char* text = nullptr;
    const auto length = static_cast<size_t>(BIO_get_mem_data(bio.get(), &text));
    std::string pem(text, length);
    // `text` points into the BIO's own buffer, so the private key is wiped there once it has been
    // copied.
    OPENSSL_cleanse(text, length);
    return pem;
}

} // namespace

Identity MakeThrowAwayIdentity(const std::string& address)
{
    const Key key(EVP_EC_gen("P-256"));
    const wire::Certificate certificate(X509_new());
    Require(key && certificate);
    X509* x509 = certificate.get();

    const SecretBytes serial = wire::RandomBytes(16);
    wire::Owned<BIGNUM, BN_free> number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    // Version numbers count from zero: 2 means X.509 v3, which extensions need.
    Require(number && X509_set_version(x509, 2) == 1);
    // 16 bytes give bits 0 to 127, so this clears the top one. The call also reports failure for a
    // much shorter number, whose bit is clear anyway, so its result is not checked.
    BN_clear_bit(number.get(), 127); // positive, as the standard wants
    Require(BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(x509)) != nullptr);
    Require(X509_gmtime_adj(X509_getm_notBefore(x509), -kClockSkew) &&
            X509_gmtime_adj(X509_getm_notAfter(x509), kValidity));

    X509_NAME* name = X509_get_subject_name(x509);
    Require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(address.c_str()), -1, -1, 0) == 1);
    Require(X509_set_issuer_name(x509, name) == 1 && X509_set_pubkey(x509, key.get()) == 1);

    asio::error_code notNumeric;
    asio::ip::make_address(address, notNumeric);
    AddExtension(x509, NID_subject_alt_name, (notNumeric ? "DNS:" : "IP:") + address);
    AddExtension(x509, NID_key_usage, "critical,digitalSignature");
    AddExtension(x509, NID_ext_key_usage, "serverAuth");
    AddExtension(x509, NID_subject_key_identifier, "hash");
    Require(X509_sign(x509, key.get(), EVP_sha256()) > 0);

    return {wire::ToPem(x509), KeyToPem(key.get())};
}

} // namespace server
