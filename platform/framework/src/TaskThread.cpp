/*
 * Runs an event loop on a thread of its own, handed out as an ACmThread. Stop ends the loop, Join
 * waits for the thread, and Destory does both and deletes the object.
 */
#include "EventLoop.h"
#include "framework/Trace.h"

#include <pthread.h>

namespace {

// Linux allows 16 bytes for a thread name including the terminator, and refuses a longer one
// instead of cutting it.
constexpr size_t kLongestThreadName = 15;

class TaskThread final : public ACmThread {
public:
    explicit TaskThread(const std::string& name)
        : m_thread([loop = m_loop, shortName = name.substr(0, kLongestThreadName)] {
              pthread_setname_np(pthread_self(), shortName.c_str());
              loop->Run();
          })
    {}

    ICmEventQueue* GetEventQueue() override { return m_loop.get(); }
    bool IsCurrent() const override { return m_loop->IsCurrent(); }

    CmResult Stop(int) override
    {
        m_loop->Stop();
        return CM_OK;
    }

    CmResult Join() override
    {
        if (m_thread.get_id() == std::this_thread::get_id())
            return CM_ERROR_NOT_AVAILABLE;
        if (m_thread.joinable())
            m_thread.join();
        return CM_OK;
    }

    CmResult Destory(int reason) override
    {
        Stop(reason);
        // Called on its own thread, Join refuses, and destroying a std::thread that is still
        // joinable would end the program. After the detach, the lambda's own reference keeps the
        // loop alive.
        if (Join() != CM_OK)
            m_thread.detach();
        delete this;
        return CM_OK;
    }

private:
    // Must stay declared before m_thread, whose initializer copies this pointer.
    const std::shared_ptr<cm::EventLoop> m_loop = cm::EventLoop::Create();
    std::thread m_thread;
};

} // namespace

CmResult CreateUserTaskThread(const char* name, ACmThread*& thread, int, int, uint32_t)
{
    thread = nullptr;
    try {
        thread = new TaskThread(name ? name : "task");
        return CM_OK;
    } catch (const std::exception& error) {
        CM_ERROR_TRACE("cannot start a task thread: " << error.what());
        return CM_ERROR_FAILURE;
    }
}

TaskThreadPtr StartTaskThread(const char* name)
{
    ACmThread* thread = nullptr;
    CreateUserTaskThread(name, thread);
    return TaskThreadPtr(thread);
}
