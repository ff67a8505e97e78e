#include "framework/Thread.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    // No test needs a display or may touch the user's sound devices.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VYX_AUDIO_DEVICES", "virtual", 1);
    CCmThreadManager::Instance();
    // Some tests hold a crowd of connections at once, more descriptors than a user may keep open by default (1024).
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

// Qt 5 never frees the screen of its off-screen platform.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:QScreen::QScreen\nleak:QPlatformScreen::QPlatformScreen\nleak:libqoffscreen.so\n"
           "leak:QWindowSystemInterface::handleScreenAdded\nleak:QObject::QObject\nleak:ExternalRefCountData::"
           "getAndRef\n";
}

// Qt is not instrumented and locks with bare futexes, so its own memory traffic looks like races.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n";
}
