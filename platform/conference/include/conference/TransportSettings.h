#pragma once

#include <vyxaudio/Transport.h>

// Process-wide settings of the transport. They may be changed from any thread and hold for every later
// connection. Connections are always direct, and revocation is not checked: asking for a proxy or for
// OCSP stapling logs a warning and changes nothing.

/// Keeps neither text. Returns MM_ERROR_SESSION_UNSUPPORTED.
int MmSetHttpProxyUsernameAndPassword(const char* user, const char* password, bool remember);

/// The notification is never called. Returns MM_ERROR_SESSION_UNSUPPORTED.
int MmRegisterHttpProxyNotifaction(void* notification);

/// Names the browser whose proxy settings are to be used.
void MmSetBrowserType(int browserType);

/// Tells whether a proxy is configured: always false, with type 0 and an empty text.
bool GetProxyConfigure(int& proxyType, char* address, int addressSize);

void SetIsOCSPStapling(bool enable);

/// Null removes the callback.
void RegisterCertVerifyCallback(FuncCertVerifyCallback callback);

/// Trusts the certificates in `pem` beside the system's roots, in place of those given earlier.
void SetTrustedRootCert(const char* pem, unsigned long length);

namespace conference {

/// Starts reading the system's root certificates on a thread of its own, once in the process, so that the first
/// join need not wait for them. Returns at once.
void PreloadSystemRoots();

} // namespace conference
