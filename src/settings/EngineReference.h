// The process's own reference on the media engine. Main thread only.
#pragma once

#include <memory>

/// Calls InitMediaEngine with the library's arguments and g_bMFPrefer. Pair it with one UninitMediaEngine().
void AcquireMediaEngine();

/// Keeps the media engine initialised for as long as it lives.
class CQORReferenceDummyAudioClient {
public:
    CQORReferenceDummyAudioClient();
    ~CQORReferenceDummyAudioClient();

    CQORReferenceDummyAudioClient(const CQORReferenceDummyAudioClient&) = delete;
    CQORReferenceDummyAudioClient& operator=(const CQORReferenceDummyAudioClient&) = delete;
};

/// Filled by InitQor4Audio, or by the first audio client if the host has not called that. Emptied by
/// UnInitQor4Audio, or at exit before the engine shuts down.
extern std::shared_ptr<CQORReferenceDummyAudioClient> g_dummyClient;
