#pragma once

#include <vyxaudio/Library.h>

namespace test {

/// Holds the media engine as a host does, from before the first client to after the last.
struct EngineUse {
    EngineUse() { InitQor4Audio(false); }
    ~EngineUse() { UnInitQor4Audio(); }
    EngineUse(const EngineUse&) = delete;
    EngineUse& operator=(const EngineUse&) = delete;
};

} // namespace test
