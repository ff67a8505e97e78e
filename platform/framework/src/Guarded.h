#pragma once

#include "framework/Result.h"
#include "framework/Trace.h"

#include <exception>

namespace cm {

/// Runs a callback so that an exception in it does not end the thread.
template <typename Callback>
CmResult Guarded(Callback&& callback)
{
    try {
        return callback();
    } catch (const std::exception& error) {
        CM_ERROR_TRACE("exception in a callback: " << error.what());
    } catch (...) {
        CM_ERROR_TRACE("exception in a callback");
    }
    return CM_ERROR_FAILURE;
}

} // namespace cm
