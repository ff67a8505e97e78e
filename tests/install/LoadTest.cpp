// A host may load the library at run time and unload it again, more than once. When dlclose returns, nothing of the
// library may be left: no thread that would run on in unmapped code, no handler that would be called into it later.

#include "support/Wait.h"

#include <vyxaudio/AudioClient.h>
#include <vyxaudio/AudioClientSink.h>
#include <vyxaudio/Library.h>
#include <vyxaudio/Logger.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <thread>

namespace {

std::ptrdiff_t ThreadCount()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

/// Starts a thread and waits until it is gone from the task list. Joining is not enough: the join returns as soon as
/// the thread has finished, and the kernel may list it for a moment longer.
[[nodiscard]] bool RunThreadToItsEnd()
{
    pid_t id = 0;
    std::thread([&] { id = gettid(); }).join();
    const std::filesystem::path entry = "/proc/self/task/" + std::to_string(id);
    return test::WaitUntil([&] { return !std::filesystem::exists(entry); });
}

bool IsMapped(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

template <typename Function>
Function* Resolve(void* library, const char* name)
{
    return reinterpret_cast<Function*>(dlsym(library, name));
}

class CountingLogger : public jvoutil::ILogger {
public:
    void write(jvoutil::log_level, const std::string&, const std::string&) override { ++lines; }
    std::atomic<int> lines{0};
};

class Sink : public IMMAudioClientSink {};

TEST(LoadTest, LibraryUnloadsAfterAClientAndLoadsAgain)
{
    // A sanitizer's runtime starts a helper thread of its own with the first thread of the process.
    ASSERT_TRUE(RunThreadToItsEnd());
    const std::ptrdiff_t threadsBefore = ThreadCount();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        void* library = dlopen(VYX_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();

        const auto setLogger = Resolve<void(jvoutil::ILogger*)>(library, "MMSetLogger");
        const auto init = Resolve<void(bool)>(library, "InitQor4Audio");
        const auto uninit = Resolve<void()>(library, "UnInitQor4Audio");
        const auto create =
            Resolve<long(IMMAudioClientSink*, IMMAudioClient**, bool, void*)>(library, "MMCreateAudioCC");
        const auto destroy = Resolve<long(IMMAudioClient*, void*)>(library, "MMDestroyAudioCC");
        ASSERT_TRUE(setLogger && init && uninit && create && destroy) << dlerror();

        const auto logger = std::make_shared<CountingLogger>();
        setLogger(logger.get());
        init(false);
        Sink sink;
        IMMAudioClient* client = nullptr;
        ASSERT_EQ(create(&sink, &client, false, nullptr), kAudioCCOk);
        ASSERT_NE(client, nullptr);
        const std::ptrdiff_t threadsWithClient = ThreadCount();
        EXPECT_EQ(destroy(client, nullptr), kAudioCCOk);
        uninit();
        EXPECT_GT(logger->lines.load(), 0);
        EXPECT_TRUE(IsMapped(VYX_LIBRARY_FILE));
        EXPECT_GT(threadsWithClient, threadsBefore);

        ASSERT_EQ(dlclose(library), 0) << dlerror();
        EXPECT_FALSE(IsMapped(VYX_LIBRARY_FILE)) << "the library stays loaded after dlclose";
        // A thread that has been joined may linger in the task list for a moment.
        EXPECT_TRUE(test::WaitUntil([&] { return ThreadCount() == threadsBefore; }))
            << ThreadCount() - threadsBefore << " threads outlive the library";
        EXPECT_EQ(logger.use_count(), 1) << "the unloaded library still holds the logger";
    }
}

} // namespace
