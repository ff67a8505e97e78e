#pragma once

#include <string>

namespace qor {

enum class TraceLevel : unsigned { Error = 0, Warning = 1, Info = 2 };

/// Writes a line to the sink of QorSetTraceSink. Not for the audio threads, and not under a lock.
void Trace(TraceLevel level, const std::string& text);

} // namespace qor
