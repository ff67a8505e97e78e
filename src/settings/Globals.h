// What the host sets for the whole process. Any thread may read these.
#pragma once

#include "framework/Locked.h"
#include "util/HostGate.h"

#include <vyxaudio/Logger.h>
#include <vyxaudio/Settings.h>

#include <atomic>
#include <memory>

/// The host's logger, for the session library; may be empty.
extern Locked<std::shared_ptr<jvoutil::ILogger>> g_pLogger;

/// The host's storage, not owned; while it is null nothing is persisted. Called through LocalStorageGate(): the
/// destroy functions drain it after clearing the pointer, so that the host may free its storage once they return.
extern std::atomic<jvoutil::ILocalStorage*> g_pLocalStorage;
HostGate& LocalStorageGate();
extern std::atomic<bool> g_isUseLoalStorage;

/// The settings: read with `g_RegValue.Load()`, change through settings/Store.h.
extern Locked<StdAudioRegValue> g_RegValue;

/// The microphone or speaker follows the system's default. These are the live switches: storing a key leaves them be.
extern std::atomic<bool> g_bInputASD;
extern std::atomic<bool> g_bOutputASD;

/// Passed to the media engine by everything that initialises it.
extern std::atomic<bool> g_bMFPrefer;

/// The process is a thin-client endpoint, which leaves out the microphone-quality diagnosis.
extern std::atomic<bool> g_bVdiClient;
