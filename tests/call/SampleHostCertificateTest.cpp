// The sample host names the cause of a certificate that the client does not trust, as the library reports it.

#include "SampleHost.h"

#include <fstream>

namespace test {
namespace {

constexpr int kExitCertificate = 2; // as the sample host's guide lists it

/// Runs the sample host's call against `address` with the arguments given.
SampleHostRun RunCall(const std::string& address, const std::vector<std::string>& more, const TempDir& dir)
{
    std::vector<std::string> arguments{"call", "--server", address, "--name", "H", "--seconds", "2"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunSampleHost(arguments, dir);
}

struct CertificateCase {
    const char* name;
    const char* host;    ///< by which the sample host names the server, whose certificate names 127.0.0.1
    const char* trusted; ///< "server", "another" or none
    const char* cause;   ///< what the sample host says
};

class SampleHostCertificateTest : public CallTest, public testing::WithParamInterface<CertificateCase> {
protected:
    server::Server m_another{{.ticket = kTicket}};
};

TEST_P(SampleHostCertificateTest, NamesWhyTheCertificateIsNotTrusted)
{
    const CertificateCase& given = GetParam();
    m_another.Start();
    const TempDir dir;
    std::vector<std::string> trust;
    if (given.trusted) {
        const std::string pem = dir.File("trusted.pem");
        std::ofstream(pem) << (std::string(given.trusted) == "server" ? m_server : m_another).Certificate();
        trust = {"--trust", pem};
    }
    const auto [code, said] = RunCall(std::string(given.host) + ":" + std::to_string(m_server.Port()), trust, dir);
    EXPECT_EQ(code, kExitCertificate) << said;
    EXPECT_NE(said.find(given.cause), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SampleHostCertificateTest,
    testing::Values(CertificateCase{"NoneGiven", "127.0.0.1", nullptr, "pass it with --trust CERT"},
                    CertificateCase{"AnotherGiven", "127.0.0.1", "another", "nor signed by it"},
                    CertificateCase{"ItsOwnForAnotherName", "localhost", "server", "made out to another host"}),
    [](const testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace test
