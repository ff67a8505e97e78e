// The server's own certificate files, and a certificate too big for the host's buffer.

#include "SessionFixture.h"
#include "support/TempDir.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>

namespace conference_test {
namespace {

/// Writes a self-signed certificate for 127.0.0.1 with a comment of `padding` bytes, and its key.
void WriteIdentity(const std::string& certificateFile, const std::string& keyFile, size_t padding)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // ASSERT returns from the enclosing function, which must therefore return void; the test that
    // called this helper carries on.
    ASSERT_TRUE(key && certificate);
    // The encoded version counts from zero, so 2 means X.509 v3, the version that allows the
    // extensions added below.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Validity runs from an hour ago to an hour ahead, so the certificate is already valid when
    // the test uses it.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equals subject, and the key that signs below is the certificate's own, which makes it
    // self-signed.
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, key);
    X509V3_CTX context;
    // The extension values are given as plain strings, so no configuration database is needed.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const std::string values[][2] = {{"subjectAltName", "IP:127.0.0.1"}, {"nsComment", std::string(padding, 'p')}};
    for (const auto& [field, value] : values) {
        X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &context, field.c_str(), value.c_str());
        ASSERT_TRUE(extension);
        // X509_add_ext stores a copy, so the original is still owned here and must be freed.
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers the fields and extensions set above. It
    // returns the signature's size, or 0 on failure.
    ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
    FILE* out = fopen(certificateFile.c_str(), "w");
    PEM_write_X509(out, certificate);
    fclose(out);
    out = fopen(keyFile.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

TEST(CertificateTest, ServerUsesItsCertificateFilesAndTheHostsBufferIsNeverOverrun)
{
    const test::TempDir folder;
    const std::string certificateFile = folder.File("server.pem");
    const std::string keyFile = folder.File("server.key");
    // 9000 bytes of comment become about 12000 characters of Base64, enough to push the PEM text
    // past the host's buffer size, as asserted below.
    WriteIdentity(certificateFile, keyFile, 9000);

    server::Server server({.ticket = kTicket, .certificateFile = certificateFile, .keyFile = keyFile});
    server.Start();
    std::ifstream file(certificateFile);
    const std::string pem((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(server.Certificate(), pem);
    ASSERT_GT(pem.size(), MM_CERTIFICATION_INFO_SIZE);

    Client client;
    client.Join(server.Port());
    const auto pending = client.sink.WaitForJoin(MM_ERROR_SESSION_CERT_PENDING);
    ASSERT_TRUE(pending);
    // The sink receives the whole certificate, so the size limit applies only to the option query
    // below.
    const auto certification = client.sink.WaitFor("OnSecurityCertification");
    EXPECT_EQ(client.sink.Events()[*certification].text, pem);

    // The 16 extra bytes would reveal a write past the stated size. Since the whole buffer must
    // keep its filler, the refused query may not leave a shortened text either.
    std::vector<char> buffer(MM_CERTIFICATION_INFO_SIZE + 16, 'g');
    char* text = buffer.data();
    EXPECT_EQ(client.session->GetOption(MM_OPTION_CERTIFICATION, &text), -1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 'g'; }));

    // Once the host accepts the very certificate, the join goes on.
    const uint8_t accept = MM_CERTIFICATION_ACCEPT;
    client.session->SetOption(MM_OPTION_CERTIFICATION, &accept);
    EXPECT_TRUE(client.sink.WaitForJoin(MM_SESSION_OK));
}

TEST(CertificateTest, ServerRefusesAKeyWithoutItsCertificate)
{
    // Each configuration is refused by the constructor, before Start: a key without a certificate,
    // a pair of missing files, an address that cannot be parsed, and no ticket.
    EXPECT_THROW(server::Server({.ticket = kTicket, .keyFile = "/nonexistent"}), std::runtime_error);
    EXPECT_THROW(server::Server({.ticket = kTicket, .certificateFile = "/nonexistent", .keyFile = "/nonexistent"}),
                 std::runtime_error);
    EXPECT_THROW(server::Server({.address = "not an address", .ticket = kTicket}), std::runtime_error);
    EXPECT_THROW(server::Server({}), std::runtime_error); // no ticket
}

TEST(CertificateTest, PortInUseIsAClearError)
{
    server::Server first({.ticket = kTicket});
    first.Start();
    // Building a server on a taken port succeeds, because the port is claimed only in Start. That
    // is why only Start stands inside the try block.
    server::Server second({.port = first.Port(), .ticket = kTicket});
    try {
        second.Start();
        FAIL() << "a second server listened on the same port";
    } catch (const std::runtime_error& error) {
        // The message must name both address and port, so that a user can see which endpoint is
        // taken.
        EXPECT_NE(std::string(error.what()).find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())),
                  std::string::npos);
    }
}

} // namespace
} // namespace conference_test
