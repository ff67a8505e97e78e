#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace qor {

/// Names the calling thread and makes it flush denormal numbers to zero: filters that decay in digital
/// silence would otherwise run many times slower.
void PrepareThread(const char* name);

/// A thread that repeats one step for as long as it has a job, and sleeps otherwise. The step blocks on
/// the job, whose Interrupt must end that wait. The thread starts with the first job.
template <class Job>
class Worker {
public:
    /// `isNew` is set for the first step on each job.
    using Step = std::function<void(Job& job, bool isNew)>;

    Worker(const char* name, Step step) : m_name(name), m_step(std::move(step)) {}

    /// Replaces the job (null: none) without waiting for the step in progress. `owner` must keep this
    /// object alive; the thread holds it to its end, since a step may itself cause Close.
    void Run(std::shared_ptr<Job> job, std::shared_ptr<void> owner)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        if (job && !m_running) {
            m_thread = std::thread([this, owner = std::move(owner)] { Loop(); });
            m_threadId = m_thread.get_id();
            m_running = true;
        }
        Replace(std::move(job));
    }

    /// Ends the thread for good and waits for it, unless called on it.
    void Close()
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        Replace(nullptr);
        std::thread thread = std::move(m_thread);
        if (m_running && m_threadId == std::this_thread::get_id()) {
            if (thread.joinable())
                thread.detach();
            return;
        }
        m_changed.wait(lock, [this] { return !m_running; });
        lock.unlock();
        if (thread.joinable())
            thread.join();
    }

private:
    void Replace(std::shared_ptr<Job> job)
    {
        if (m_job)
            m_job->Interrupt();
        m_job = std::move(job);
        m_isNew = true;
        m_changed.notify_all();
    }

    void Loop()
    {
        PrepareThread(m_name);
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_job || m_closed; });
            if (m_closed)
                break;
            std::shared_ptr<Job> job = m_job;
            const bool isNew = std::exchange(m_isNew, false);
            lock.unlock();
            try {
                m_step(*job, isNew);
            } catch (...) { // What a callback throws costs this one step.
            }
            job.reset();
            lock.lock();
        }
        m_running = false;
        m_changed.notify_all();
    }

    const char* const m_name;
    const Step m_step;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<Job> m_job;
    bool m_isNew = false;
    bool m_running = false;
    bool m_closed = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

/// Keeps time, without drift, for a thread that no device paces.
class Pacer {
public:
    /// Waits until `period` after the end of the previous wait. False once interrupted.
    bool Wait(std::chrono::microseconds period);
    void Interrupt();

private:
    std::mutex m_mutex;
    std::condition_variable m_interruption;
    bool m_interrupted = false;
    std::chrono::steady_clock::time_point m_due = std::chrono::steady_clock::now();
};

} // namespace qor
