#include "settings/Globals.h"

Locked<std::shared_ptr<jvoutil::ILogger>> g_pLogger;
std::atomic<jvoutil::ILocalStorage*> g_pLocalStorage = nullptr;
std::atomic<bool> g_isUseLoalStorage = false;
Locked<StdAudioRegValue> g_RegValue;
std::atomic<bool> g_bInputASD = true;
std::atomic<bool> g_bOutputASD = true;
std::atomic<bool> g_bMFPrefer = false;
std::atomic<bool> g_bVdiClient = false;

HostGate& LocalStorageGate()
{
    // Never destroyed: a thread of the wizard may save a setting while the process ends.
    static LastingHostGate gate;
    return *gate;
}
