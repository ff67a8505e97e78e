// The exported functions that create and destroy the audio client.

#include "api/MainThread.h"
#include "api/Teardown.h"
#include "client/AudioClient.h"
#include "settings/Globals.h"
#include "util/HostGate.h"
#include "util/Log.h"

#include <vyxaudio/Library.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

/// The clients whose destruction was asked for inside the host's code or on another thread, until the main thread
/// has destroyed them; and those whose destructor runs, which a host may try to destroy again from a call that the
/// destructor makes.
std::mutex g_deferredMutex;
std::vector<IMMAudioClient*> g_deferredClients;
std::vector<IMMAudioClient*> g_destroyingClients;

bool IsBeingDestroyed(IMMAudioClient* client)
{
    const std::lock_guard lock(g_deferredMutex);
    return std::ranges::find(g_destroyingClients, client) != g_destroyingClients.end();
}

/// Deletes the client and the device checks' wizard. On the main thread, to which that wizard belongs.
void Destroy(IMMAudioClient* client)
{
    {
        const std::lock_guard lock(g_deferredMutex);
        g_destroyingClients.push_back(client);
    }
    delete client;
    {
        const std::lock_guard lock(g_deferredMutex);
        g_destroyingClients.erase(std::ranges::find(g_destroyingClients, client));
    }
    if (DestroyDeviceCheckWizard)
        DestroyDeviceCheckWizard();
}

/// Destroys a client whose destruction was put off, unless that has been done already.
void FinishDestruction(IMMAudioClient* client)
{
    {
        const std::lock_guard lock(g_deferredMutex);
        const auto found = std::ranges::find(g_deferredClients, client);
        if (found == g_deferredClients.end())
            return;
        g_deferredClients.erase(found);
    }
    Destroy(client);
}

void PostDestruction(IMMAudioClient* client)
{
    PostOutsideHostCode([client] { FinishDestruction(client); }, "client");
}

/// The teardown waits for the session's thread, the audio threads and the timers, and deletes what the host's code
/// returns into: a notice, the telemetry sender, the meeting configuration, the storage or the logger, called from
/// an operation of the client on the main thread or from any of those threads. There the client is cut off from the
/// host's objects at once, so that the host may free them when this returns, and the main thread destroys it later.
/// What the teardown would have sent them then is dropped.
void DestroyLater(CMMAudioClientCtrlComm* client)
{
    VYX_LOG_WARNING("called inside the host's code or off the main thread: the client is silenced now and destroyed "
                    "on the main thread");
    if (!client->SilenceHost())
        return; // asked for already
    {
        const std::lock_guard lock(g_deferredMutex);
        g_deferredClients.push_back(client);
    }
    PostDestruction(client);
}

IMMAudioClient* NewClient(IMMAudioClientSink* sink) noexcept
{
    try {
        return new CMMAudioClientCtrlComm(sink);
    } catch (const std::exception&) {
        return nullptr; // no memory, or no thread for the tone player
    }
}

} // namespace

long MMCreateAudioCC(IMMAudioClientSink* pAudioClientSink, IMMAudioClient** ppAudioClient, bool vdiClient, void*)
{
    VYX_LOG_INFO("vdiClient = " << vdiClient);
    g_bVdiClient = vdiClient;
    VYX_CHECK(pAudioClientSink, kAudioCCMissingArgument);
    VYX_CHECK(ppAudioClient, kAudioCCMissingArgument);

    IMMAudioClient* pAudioCC = NewClient(pAudioClientSink);
    VYX_CHECK_AS(pAudioCC, "pAudioCC = new CMMAudioClientCtrlComm(pAudioClientSink)", kAudioCCNotCreated);
    *ppAudioClient = pAudioCC;
    VYX_LOG_INFO("end");
    return kAudioCCOk;
}

long MMDestroyAudioCC(IMMAudioClient* pAudioClient, void*)
{
    VYX_LOG_INFO("");
    VYX_CHECK(pAudioClient, kAudioCCMissingArgument);
    if (IsBeingDestroyed(pAudioClient)) {
        VYX_LOG_WARNING("the client is being destroyed already");
    } else if (auto* client = dynamic_cast<CMMAudioClientCtrlComm*>(pAudioClient);
               client && (HostGate::IsHostCallRunning() || !OnMainThread())) {
        DestroyLater(client);
    } else {
        Destroy(pAudioClient);
    }
    g_pLocalStorage = nullptr;
    LocalStorageGate().Drain(); // a save in progress on another thread
    VYX_LOG_INFO("end");
    g_pLogger.Store(nullptr);
    return kAudioCCOk;
}

void FinishDeferredDestructions()
{
    if (HostGate::IsHostCallRunning())
        return;
    std::vector<IMMAudioClient*> clients;
    {
        const std::lock_guard lock(g_deferredMutex);
        clients = g_deferredClients;
    }
    for (IMMAudioClient* client : clients)
        FinishDestruction(client);
}
