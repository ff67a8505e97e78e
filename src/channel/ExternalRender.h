#pragma once

#include "engine/Track.h"

#include <cstdint>
#include <vector>

class CAudioQORChannel;

/// Passes one track's raw audio on to the channel's sink, as 16-bit samples where the engine delivers floats.
/// It takes no lock: bind and unbind it only while no audio thread can be inside it.
class CQorVoIPExternalRender : public qor::IQorExternalRenderer {
public:
    void Initialize(CAudioQORChannel* channel, bool isCapture);
    void UnInitialize();

    qor::QorResult RenderMediaData(uint32_t timestamp, qor::QorMediaFormatType kind, void* format, unsigned char* data,
                                   uint32_t length) override;
    qor::QorMediaExternalRenderTypeConfig GetTypeExt() override { return m_renderType; }
    void SetTypeExt(qor::QorMediaExternalRenderTypeConfig type) override { m_renderType = type; }

    qor::QorResult IsPushModeSupport(bool&) override { return qor::kOk; }
    qor::QorResult RenderMediaData(qor::IQorMediaPackage*) override { return qor::kOk; }
    qor::QorResult IsPullModeSupport(bool&) override { return qor::kOk; }
    qor::QorResult RegisterRequestAnswerer(qor::IQorExternalRenderAnswerer*) override { return qor::kOk; }
    qor::QorResult UnregisterRequestAnswerer() override { return qor::kOk; }

private:
    void ConvertFloats(const unsigned char* data, size_t count);

    CAudioQORChannel* m_channel = nullptr;
    bool m_isCapture = false;
    qor::QorMediaExternalRenderTypeConfig m_renderType = qor::QorExternalRender_Default;
    std::vector<int16_t> m_pSampleBuffer;
};
