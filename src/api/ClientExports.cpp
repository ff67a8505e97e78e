// The exported functions that create and destroy the audio client.

#include "api/Teardown.h"
#include "client/AudioClient.h"
#include "framework/Thread.h"
#include "settings/Globals.h"
#include "util/Log.h"

#include <vyxaudio/Library.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

/// The clients whose destruction was asked for inside a notice or on another thread, until the main thread has
/// destroyed them.
std::mutex g_deferredMutex;
std::vector<IMMAudioClient*> g_deferredClients;

/// Deletes the client and the device checks' wizard, unless that has been done already. On the main thread, to which
/// that wizard belongs.
void FinishDestruction(IMMAudioClient* client)
{
    {
        const std::lock_guard lock(g_deferredMutex);
        const auto found = std::ranges::find(g_deferredClients, client);
        if (found == g_deferredClients.end())
            return;
        g_deferredClients.erase(found);
    }
    delete client;
    if (DestroyDeviceCheckWizard)
        DestroyDeviceCheckWizard();
}

void PostDestruction(IMMAudioClient* client)
{
    auto destroy = [client] {
        // A host that runs the main thread's events from inside a notice is still inside the library.
        if (HostSink::IsNoticeRunning())
            PostDestruction(client);
        else
            FinishDestruction(client);
    };
    ACmThread* mainThread = CCmThreadManager::Instance()->GetThread(CCmThreadManager::kMainThread);
    if (!mainThread || mainThread->GetEventQueue()->Post(std::move(destroy)) != CM_OK)
        VYX_LOG_ERROR("cannot reach the main thread: the client is destroyed by UnInitQor4Audio");
}

/// Whether the calling thread is the main thread, or there is none yet.
bool OnMainThread()
{
    const ACmThread* mainThread = CCmThreadManager::Instance()->GetThread(CCmThreadManager::kMainThread);
    return !mainThread || mainThread->IsCurrent();
}

/// The teardown waits for the session's thread, the audio threads and the timers, and deletes what the host's code
/// returns into: a notice on any thread, or on one of those threads the telemetry sender or the certificate callback.
/// There the client is silenced at once and the main thread destroys it.
void DestroyLater(CMMAudioClientCtrlComm* client)
{
    VYX_LOG_WARNING("called inside a notice or off the main thread: the client is silenced now and destroyed on the "
                    "main thread");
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
    if (auto* client = dynamic_cast<CMMAudioClientCtrlComm*>(pAudioClient);
        client && (HostSink::IsNoticeRunning() || !OnMainThread())) {
        DestroyLater(client);
    } else {
        delete pAudioClient;
        if (DestroyDeviceCheckWizard)
            DestroyDeviceCheckWizard();
    }
    g_pLocalStorage = nullptr;
    VYX_LOG_INFO("end");
    g_pLogger.Store(nullptr);
    return kAudioCCOk;
}

void FinishDeferredDestructions()
{
    if (HostSink::IsNoticeRunning())
        return;
    std::vector<IMMAudioClient*> clients;
    {
        const std::lock_guard lock(g_deferredMutex);
        clients = g_deferredClients;
    }
    for (IMMAudioClient* client : clients)
        FinishDestruction(client);
}
