// The exported functions that create and destroy the audio client.

#include "api/Teardown.h"
#include "client/AudioClient.h"
#include "settings/Globals.h"
#include "util/Log.h"

#include <vyxaudio/Library.h>

namespace {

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
    delete pAudioClient;
    if (DestroyDeviceCheckWizard)
        DestroyDeviceCheckWizard();
    g_pLocalStorage = nullptr;
    VYX_LOG_INFO("end");
    g_pLogger.Store(nullptr);
    return kAudioCCOk;
}
