#pragma once

#include <pthread.h>

#include <string>
#include <thread>

namespace test {

/// The name of the thread that calls: "main" when it is `main`, else the name the thread gave itself.
inline std::string ThreadName(std::thread::id main)
{
    if (std::this_thread::get_id() == main)
        return "main";
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace test
