/*
 * Runs libpulse's main loop on a thread that holds the mutex except while it polls, which is when
 * other threads get their turn.
 */
#include "devices/PulseLoop.h"

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <new>

namespace qor::devices {

namespace {

int PollUnlocked(pollfd* descriptors, unsigned long count, int timeout, void* userData)
{
    auto& mutex = *static_cast<std::mutex*>(userData);
    mutex.unlock();
    const int result = poll(descriptors, count, timeout);
    // Locking may overwrite errno, which the loop needs to tell an interrupted poll from a failed
    // one.
    const int error = errno;
    mutex.lock();
    errno = error;
    return result;
}

} // namespace

PulseLoop::PulseLoop() : m_loop(pa_mainloop_new(), pa_mainloop_free)
{
    if (!m_loop)
        throw std::bad_alloc();
    // Must be set before the thread starts, or the loop would poll with the mutex held.
    pa_mainloop_set_poll_func(m_loop.get(), PollUnlocked, &m_mutex);
    m_thread = std::thread([this] { Run(); });
}

PulseLoop::~PulseLoop()
{
    Stop();
}

void PulseLoop::Stop()
{
    if (!m_thread.joinable())
        return;
    auto lock = Lock();
    pa_mainloop_quit(m_loop.get(), 0);
    // The loop's thread needs the mutex to leave its poll, so joining with it held would deadlock.
    lock.unlock();
    m_thread.join();
}

void PulseLoop::Run()
{
    pthread_setname_np(pthread_self(), "qor-pulse");

    // A write to a server that has died must not end the host.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const auto lock = Lock();
    pa_mainloop_run(m_loop.get(), nullptr);
}

} // namespace qor::devices
