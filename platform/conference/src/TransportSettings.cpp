#include "conference/TransportSettings.h"

#include "SessionLog.h"
#include "TrustStore.h"
#include "conference/Codes.h"
#include "conference/OpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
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
    /// The system's roots and the trusted ones, made on first use: reading the system's bundle takes tens of
    /// milliseconds, which every join would wait for. Dropped when the trusted roots change.
    Store store;
    std::atomic<FuncCertVerifyCallback> callback = nullptr;
    std::atomic<int> browserType = 0;
};

Settings& Global()
{
    static Settings settings;
    return settings;
}

/// The certificates of the system's bundle file, which never change while the process runs. Reading them takes
/// tens of milliseconds, so they are read once, and ahead of the first join on a thread of their own.
struct SystemRoots {
    ~SystemRoots()
    {
        if (loader.joinable())
            loader.join();
    }

    std::once_flag read;
    std::vector<Certificate> certificates;
    std::mutex mutex; ///< Guards the loader.
    std::thread loader;
};

SystemRoots& TheSystemRoots()
{
    // The library's clean-up at exit is set up first, so that it runs after the loader is joined and the
    // certificates are freed. Only a call that has something left to do sets it up: reading a bundle loads the
    // error texts in any case.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    static SystemRoots roots;
    return roots;
}

std::vector<Certificate> ReadSystemBundle()
{
    std::vector<Certificate> certificates;
    const Store store(X509_STORE_new());
    X509_LOOKUP* file = store ? X509_STORE_add_lookup(store.get(), X509_LOOKUP_file()) : nullptr;
    // A system without the bundle has no roots of its own: that is no error.
    if (file && X509_LOOKUP_load_file(file, nullptr, X509_FILETYPE_DEFAULT) == 1) {
        if (STACK_OF(X509)* all = X509_STORE_get1_all_certs(store.get())) {
            for (int i = 0; i < sk_X509_num(all); ++i)
                certificates.emplace_back(sk_X509_value(all, i)); // The stack holds a reference to each.
            sk_X509_free(all);
        }
    }
    ERR_clear_error();
    return certificates;
}

/// Waits for the read if it is under way, and reads now if it has not begun.
const std::vector<Certificate>& SystemCertificates()
{
    SystemRoots& roots = TheSystemRoots();
    std::call_once(roots.read, [&roots] { roots.certificates = ReadSystemBundle(); });
    return roots.certificates;
}

/// A reference to the shared store, which verifications only read.
Store SharedStore()
{
    const std::vector<Certificate>& system = SystemCertificates();
    Settings& settings = Global();
    const std::lock_guard lock(settings.mutex);
    if (!settings.store) {
        Store store(X509_STORE_new());
        if (!store)
            return store;
        // As the system's default paths would have it: the bundle, then the folder of hashed names and the
        // system's store, which are only looked into when a chain asks for an issuer.
        for (const Certificate& root : system)
            X509_STORE_add_cert(store.get(), root.get());
        if (X509_LOOKUP* folder = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()))
            X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
        if (X509_LOOKUP* systemStore = X509_STORE_add_lookup(store.get(), X509_LOOKUP_store()))
            X509_LOOKUP_add_store(systemStore, nullptr);
        ERR_clear_error();
        for (const Certificate& root : settings.trustedRoots)
            X509_STORE_add_cert(store.get(), root.get());
        settings.store = std::move(store);
    }
    if (X509_STORE_up_ref(settings.store.get()) != 1)
        return Store(nullptr);
    return Store(settings.store.get());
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

    const Store store = SharedStore();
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

void PreloadSystemRoots()
{
    SystemRoots& roots = TheSystemRoots();
    const std::lock_guard lock(roots.mutex);
    if (roots.loader.joinable())
        return;
    try {
        roots.loader = std::thread([] {
            try {
                SystemCertificates();
            } catch (const std::exception&) {
                // Out of memory: the first join tries again.
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the first join reads them.
    }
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
    settings.store.reset();
}
