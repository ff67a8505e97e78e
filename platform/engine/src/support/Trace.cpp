/*
 * Passes trace lines to one process-wide sink, which can be replaced while other threads are
 * tracing; without a sink a line is dropped.
 */
#include "support/Trace.h"

#include "engine/Engine.h"
#include "support/Callee.h"
#include "support/Immortal.h"

namespace qor {
namespace {

Callee<IQorTraceSink>& TraceSink()
{
    static Immortal<Callee<IQorTraceSink>> sink;
    return *sink;
}

} // namespace

void Trace(TraceLevel level, const std::string& text)
{
    TraceSink().Call([&](IQorTraceSink& sink) { sink.OnTrace(static_cast<unsigned>(level), text.c_str()); });
}

QorResult QorSetTraceSink(IQorTraceSink* sink)
{
    TraceSink().Exchange(sink);
    // Must follow the exchange: once it returns, no other thread is still inside the old sink.
    TraceSink().WaitForOthers();
    return kOk;
}

} // namespace qor
