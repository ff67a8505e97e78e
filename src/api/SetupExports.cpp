// The exports with which the host prepares the library. Those of the settings record are in settings/Store.cpp.

#include "api/Teardown.h"
#include "api/TraceSink.h"
#include "framework/Thread.h"
#include "settings/EngineReference.h"
#include "settings/Globals.h"
#include "util/Log.h"
#include "util/LoggerUtil.h"

#include <vyxaudio/Library.h>

#include <utility>

// Owned, but deliberately not freed at exit: if the host skips UnInitQor4Audio, the engine still points to it then.
CMMQORTraceSink* g_pQORTraceSink = nullptr;

namespace {

/// Deletes the earlier sink only once the engine has let go of it.
void InstallTraceSink(std::unique_ptr<CMMQORTraceSink> sink)
{
    qor::QorSetTraceSink(sink.get());
    delete std::exchange(g_pQORTraceSink, sink.release());
}

} // namespace

void MMSetLogger(jvoutil::ILogger* logger)
{
    const std::shared_ptr<jvoutil::ILogger> shared = logger ? logger->weak_from_this().lock() : nullptr;
    g_pLogger.Store(shared);
    if (shared) {
        jvoutil::LoggerUtil* frontEnd = jvoutil::LoggerUtil::sharedInstance("UNKNOWN");
        frontEnd->setModuleName("WQA");
        frontEnd->setLogger(shared);
    } else if (logger) {
        VYX_LOG_ERROR("the logger is ignored: no std::shared_ptr owns it");
    }
    VYX_LOG_INFO("logger = " << logger);

    auto sink = std::make_unique<CMMQORTraceSink>(shared);
    VYX_LOG_INFO("g_pQORTraceSink = " << sink.get());
    InstallTraceSink(std::move(sink));
}

void MMSetLocalStorage(jvoutil::ILocalStorage* localStorage)
{
    g_pLocalStorage = localStorage;
    VYX_LOG_INFO("localStorage = " << localStorage);
}

void MMIsUseLocalStorage(bool useLocalStorage)
{
    g_isUseLoalStorage = useLocalStorage;
}

void InitQor4Audio(bool bMFPrefer)
{
    VYX_LOG_INFO("bMFPrefer = " << bMFPrefer);
    g_bMFPrefer = bMFPrefer;
    // The new holder exists before the old one goes, so a repeated call never lets the engine shut down.
    g_dummyClient = std::make_shared<CQORReferenceDummyAudioClient>();
}

void UnInitQor4Audio()
{
    VYX_LOG_INFO("");
    FinishDeferredDestructions();
    if (FinishDeferredWizardDestructions)
        FinishDeferredWizardDestructions();
    g_dummyClient.reset();
    InstallTraceSink(nullptr);
}

void MMDoThreadHeartBeat()
{
    DoThreadHeartBeat();
}
