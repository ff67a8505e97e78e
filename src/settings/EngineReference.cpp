#include "settings/EngineReference.h"

#include "engine/Engine.h"
#include "settings/Globals.h"
#include "util/Log.h"

#include <cstdlib>

std::shared_ptr<CQORReferenceDummyAudioClient> g_dummyClient;

namespace {

// The holder is constant-initialised, so on its own it would be destroyed after the engine's state, which
// comes to life with the first InitMediaEngine. A handler registered after that runs before the engine's
// state is destroyed, and lets go of the engine while it is still whole.
void ReleaseAtExit()
{
    g_dummyClient.reset();
}

} // namespace

void AcquireMediaEngine()
{
    qor::InitMediaEngine(0, 0, 0, 1, 1, g_bMFPrefer ? 1 : 0);
}

CQORReferenceDummyAudioClient::CQORReferenceDummyAudioClient()
{
    VYX_LOG_INFO("InitMediaEngine for Linux");
    AcquireMediaEngine();
    [[maybe_unused]] static const bool releasedAtExit = std::atexit(ReleaseAtExit) == 0;
}

CQORReferenceDummyAudioClient::~CQORReferenceDummyAudioClient()
{
    qor::UninitMediaEngine();
}
