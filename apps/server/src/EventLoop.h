#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <pthread.h>
#include <thread>

namespace server {

/// A thread named `name` that runs `io` until it is stopped. Named before this returns, so that it carries its name
/// once the server has started.
inline std::thread StartEventLoop(asio::io_context& io, const char* name)
{
    std::thread thread([&io] {
        const auto work = asio::make_work_guard(io);
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception&) {
                // A fault in one connection's handler costs no other connection.
            }
        }
    });
    pthread_setname_np(thread.native_handle(), name);
    return thread;
}

} // namespace server
