/*
 * Tells whether the caller is on the main thread, and posts work there that must not run inside
 * the host's code.
 */
#include "api/MainThread.h"

#include "framework/Thread.h"
#include "util/HostGate.h"
#include "util/Log.h"

#include <utility>

bool OnMainThread()
{
    const ACmThread* mainThread = CCmThreadManager::Instance()->GetThread(CCmThreadManager::kMainThread);
    return !mainThread || mainThread->IsCurrent();
}

void PostOutsideHostCode(std::function<void()> destroy, const char* what)
{
    // The check is made when the event runs, not when it is posted; each further attempt moves
    // destroy on into a new event.
    auto later = [destroy = std::move(destroy), what]() mutable {
        if (HostGate::IsHostCallRunning())
            PostOutsideHostCode(std::move(destroy), what);
        else
            destroy();
    };
    ACmThread* mainThread = CCmThreadManager::Instance()->GetThread(CCmThreadManager::kMainThread);
    if (!mainThread || mainThread->GetEventQueue()->Post(std::move(later)) != CM_OK)
        VYX_LOG_ERROR("cannot reach the main thread: the " << what << " is destroyed by UnInitQor4Audio");
}
