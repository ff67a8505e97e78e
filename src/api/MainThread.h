// What the destroy exports leave to the main thread.
#pragma once

#include <functional>

/// Whether the calling thread is the main thread, or there is none yet.
bool OnMainThread();

/// Runs `destroy` among the main thread's next events; while that thread is still inside the host's code then (a
/// host that runs the main thread's events from inside its own code is still inside the library), among the events
/// after. When the main thread cannot be reached it says so and leaves `what` to UnInitQor4Audio.
void PostOutsideHostCode(std::function<void()> destroy, const char* what);
