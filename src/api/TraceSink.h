#pragma once

#include "engine/Engine.h"

#include <vyxaudio/Logger.h>

#include <memory>

/// Passes the media engine's trace to the host's logger, as it stands and on the thread that wrote it.
class CMMQORTraceSink : public qor::IQorTraceSink {
public:
    /// Without a logger the trace is dropped.
    explicit CMMQORTraceSink(std::shared_ptr<jvoutil::ILogger> logger) : m_pLogger(std::move(logger)) {}

    qor::QorResult OnTrace(unsigned int level, const char* text) override;

private:
    const std::shared_ptr<jvoutil::ILogger> m_pLogger;
};

/// The sink that InitQor4Audio gave the engine, until UnInitQor4Audio takes it back; host thread only.
extern CMMQORTraceSink* g_pQORTraceSink;
