#include "conference/TransportSettings.h"

#include "SessionLog.h"
#include "TrustStore.h"
#include "conference/Codes.h"
#include "conference/OpenSsl.h"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace conference {
namespace {

using wire::Certificate;

using Store = wire::Owned<X509_STORE, X509_STORE_free>;
using StoreContext = wire::Owned<X509_STORE_CTX, X509_STORE_CTX_free>;

void FreeStack(STACK_OF(X509) * stack)
{
    sk_X509_free(stack);
}
using CertificateStack = wire::Owned<STACK_OF(X509), FreeStack>;

struct Settings {
    std::mutex mutex;
    std::vector<Certificate> trustedRoots;
    std::atomic<FuncCertVerifyCallback> callback = nullptr;
    std::atomic<int> browserType = 0;
};

Settings& Global()
{
    static Settings settings;
    return settings;
}

Store MakeStore()
{
    Store store(X509_STORE_new());
    if (!store)
        return store;
    X509_STORE_set_default_paths(store.get());
    Settings& settings = Global();
    const std::lock_guard lock(settings.mutex);
    for (const Certificate& root : settings.trustedRoots)
        X509_STORE_add_cert(store.get(), root.get());
    return store;
}

MM_SESSION_ERROR ErrorOf(int verifyResult)
{
    switch (verifyResult) {
    case X509_V_OK:
        return MM_SESSION_ERROR_NONE;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return MM_SESSION_ERROR_CERT_NAME;
    default:
        return MM_SESSION_ERROR_CERT_UNTRUSTED;
    }
}

} // namespace

CertificateVerdict VerifyChain(const std::string& chain, const std::string& host)
{
    CertificateVerdict verdict{.error = MM_SESSION_ERROR_CERT_UNTRUSTED};
    std::vector<Certificate> certificates = wire::FromPem(chain);
    if (certificates.empty())
        return verdict;
    verdict.leaf = wire::ToPem(certificates.front().get());

    const Store store = MakeStore();
    const StoreContext context(X509_STORE_CTX_new());
    const CertificateStack untrusted(sk_X509_new_null());
    if (!store || !context || !untrusted)
        return verdict;
    for (size_t i = 1; i < certificates.size(); ++i)
        sk_X509_push(untrusted.get(), certificates[i].get());
    if (X509_STORE_CTX_init(context.get(), store.get(), certificates.front().get(), untrusted.get()) != 1)
        return verdict;

    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1)
        X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size());

    const bool verified = X509_verify_cert(context.get()) == 1;
    verdict.error = verified ? MM_SESSION_ERROR_NONE : ErrorOf(X509_STORE_CTX_get_error(context.get()));
    verdict.verified = verified;
    return verdict;
}

FuncCertVerifyCallback CertificateCallback()
{
    return Global().callback.load();
}

} // namespace conference

int MmSetHttpProxyUsernameAndPassword(const char* user, const char* password, bool remember)
{
    SESSION_WARNING("proxies are not supported: connections are always direct");
    return MM_ERROR_SESSION_UNSUPPORTED;
}

int MmRegisterHttpProxyNotifaction(void* notification)
{
    SESSION_WARNING("proxies are not supported: the notification is never called");
    return MM_ERROR_SESSION_UNSUPPORTED;
}

void MmSetBrowserType(int browserType)
{
    SESSION_INFO("browserType = " << browserType);
    conference::Global().browserType = browserType;
}

bool GetProxyConfigure(int& proxyType, char* address, int addressSize)
{
    proxyType = 0;
    if (address && addressSize > 0)
        address[0] = '\0';
    return false;
}

void SetIsOCSPStapling(bool enable)
{
    if (enable)
        SESSION_WARNING("OCSP stapling is not supported: revocation is not checked");
}

void RegisterCertVerifyCallback(FuncCertVerifyCallback callback)
{
    conference::Global().callback = callback;
}

void SetTrustedRootCert(const char* pem, unsigned long length)
{
    std::vector<wire::Certificate> roots;
    if (pem && length > 0)
        roots = wire::FromPem({pem, ::strnlen(pem, length)});
    SESSION_INFO("trusted roots: " << roots.size());
    conference::Settings& settings = conference::Global();
    const std::lock_guard lock(settings.mutex);
    settings.trustedRoots = std::move(roots);
}
