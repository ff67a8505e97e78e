/*
 * Receives raw audio blocks from the engine and forwards them to the channel, turning 32-bit
 * floats into 16-bit integers on the way. Initialize must come first; before it, or after
 * UnInitialize, blocks are dropped with kOk.
 */
#include "channel/ExternalRender.h"

#include "channel/Channel.h"
#include "channel/Samples.h"

#include <cstring>

namespace {

constexpr uint32_t kFloatBits = 32;
constexpr uint32_t kIntegerBits = 16;
constexpr float kFullScale = 32767.5f;

} // namespace

void CQorVoIPExternalRender::Initialize(CAudioQORChannel* channel, bool isCapture)
{
    m_channel = channel;
    m_isCapture = isCapture;
}

void CQorVoIPExternalRender::UnInitialize()
{
    m_channel = nullptr;
    m_pSampleBuffer = std::vector<int16_t>();
}

qor::QorResult CQorVoIPExternalRender::RenderMediaData(uint32_t, qor::QorMediaFormatType, void* format,
                                                       unsigned char* data, uint32_t length)
{
    if (!m_channel || !format || !data)
        return qor::kOk;

    // A copy, so that changing the sample width below leaves the engine's own format alone.
    auto rawFormat = *static_cast<const qor::_tagAudioRawFormat*>(format);
    auto* block = reinterpret_cast<char*>(data);
    if (rawFormat.iBitsPerSample == kFloatBits) {
        ConvertFloats(data, length / sizeof(float));
        block = reinterpret_cast<char*>(m_pSampleBuffer.data());
        length = static_cast<uint32_t>(m_pSampleBuffer.size() * sizeof(int16_t));
        rawFormat.iBitsPerSample = kIntegerBits;
    }
    m_channel->RenderAudioMedia(m_isCapture, block, static_cast<int>(length), rawFormat);
    return qor::kOk;
}

void CQorVoIPExternalRender::ConvertFloats(const unsigned char* data, size_t count)
{
    m_pSampleBuffer.resize(count);
    for (int16_t& sample : m_pSampleBuffer) {
        float value = 0;
        // Copied bytewise because the byte pointer need not be aligned for a float.
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        // An input of 1.0 scales to 32767.5, just above the int16_t maximum, hence the saturation.
        sample = SaturateToInt16(kFullScale * value);
    }
}
