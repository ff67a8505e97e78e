#include "settings/EngineReference.h"

#include "engine/Engine.h"
#include "settings/Globals.h"
#include "util/Log.h"

std::shared_ptr<CQORReferenceDummyAudioClient> g_dummyClient;

namespace {

// The holder is constant-initialised, so on its own it would be destroyed after the engine's state, which
// comes to life with the first InitMediaEngine. An object made after that is destroyed before the engine's
// state, and lets go of the engine while it is still whole. Its destructor is registered for this library,
// unlike a plain atexit handler, which a sanitizer's runtime may keep for process exit after the host has
// unloaded the library.
struct ReleaseAtExit {
    ~ReleaseAtExit() { g_dummyClient.reset(); }
};

} // namespace

void AcquireMediaEngine()
{
    qor::InitMediaEngine(0, 0, 0, 1, 1, g_bMFPrefer ? 1 : 0);
}

CQORReferenceDummyAudioClient::CQORReferenceDummyAudioClient()
{
    VYX_LOG_INFO("InitMediaEngine for Linux");
    AcquireMediaEngine();
    [[maybe_unused]] static const ReleaseAtExit releasedAtExit{};
}

CQORReferenceDummyAudioClient::~CQORReferenceDummyAudioClient()
{
    qor::UninitMediaEngine();
}
