#include "api/TraceSink.h"

#include "util/HostGate.h"

#include <iterator>

namespace {

/// The engine counts down from its most severe level; whatever lies beyond its scale is detail.
jvoutil::log_level LogLevelOf(unsigned int engineLevel)
{
    using enum jvoutil::log_level;
    constexpr jvoutil::log_level kLevels[] = {error, warning, info};
    return engineLevel < std::size(kLevels) ? kLevels[engineLevel] : debug;
}

} // namespace

qor::QorResult CMMQORTraceSink::OnTrace(unsigned int level, const char* text)
{
    try {
        if (m_pLogger && text) {
            const HostGate::Pass pass(LoggerGate());
            m_pLogger->write(LogLevelOf(level), "QOR", text);
        }
    } catch (...) {
        // A logger that throws loses its line; there is nowhere else to say so.
    }
    return qor::kOk;
}
