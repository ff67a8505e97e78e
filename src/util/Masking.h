#pragma once

#include <string>

// What stands behind FuncParam::removeSensitiveInfo and LoggerUtil::addBlacklist.

namespace jvoutil {

std::string MaskSensitiveText(std::string text);

/// Hides the word from now on. False for an empty word and for one that is already listed.
bool AddToBlacklist(const std::string& word);

} // namespace jvoutil
