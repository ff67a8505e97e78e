#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One simultaneous-interpretation channel that the user speaks into or listens to.
struct tagLanguageProfile {
    std::string language;        ///< "original" for the meeting's main audio.
    uint32_t groupId = 0;        ///< 0 for the main audio, else the interpretation channel.
    uint32_t audioDirection = 0; ///< 0 speaks and listens, 1 speaks, 2 listens.
    uint32_t volume = 0;         ///< Percent; 50 and above is full volume.
};

using MmAudioLanguageProfileList = std::vector<tagLanguageProfile>;
