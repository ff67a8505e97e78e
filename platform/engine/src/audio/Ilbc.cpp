/*
 * Decodes iLBC through libavcodec, which is opened at run time instead of being linked. The first
 * Decode with a valid payload finds the library's functions, once for the process, and builds this
 * decoder's own context, packet and frame. Later calls reuse these, so the codec's memory of
 * earlier frames carries over from one call to the next. Each call feeds the payload in 50-byte
 * pieces and gathers the samples as 16-bit values.
 */
#include "audio/Ilbc.h"

#include "support/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

namespace qor {
namespace {

/// The library's functions that we call, found once for the process. The libraries stay loaded.
struct Library {
    // The types come from the headers through decltype, so a pointer cannot drift from the
    // signature it is called with.
    decltype(&avcodec_find_decoder) findDecoder = nullptr;
    decltype(&avcodec_alloc_context3) allocContext = nullptr;
    decltype(&avcodec_open2) open = nullptr;
    decltype(&avcodec_free_context) freeContext = nullptr;
    decltype(&avcodec_send_packet) sendPacket = nullptr;
    decltype(&avcodec_receive_frame) receiveFrame = nullptr;
    decltype(&av_packet_alloc) allocPacket = nullptr;
    decltype(&av_packet_free) freePacket = nullptr;
    decltype(&av_frame_alloc) allocFrame = nullptr;
    decltype(&av_frame_free) freeFrame = nullptr;

    // Stops at the first function that is missing and returns false, which leaves the later
    // pointers null.
    bool Load()
    {
        // The major version in the name ties the library to the headers built against. Decode
        // touches fields of AVCodecContext, AVPacket and AVFrame directly, and their layout may
        // differ in another major version.
        void* codec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        void* util = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!codec || !util)
            return false;
        const auto find = [](void* library, auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        return find(codec, findDecoder, "avcodec_find_decoder") &&
               find(codec, allocContext, "avcodec_alloc_context3") && find(codec, open, "avcodec_open2") &&
               find(codec, freeContext, "avcodec_free_context") && find(codec, sendPacket, "avcodec_send_packet") &&
               find(codec, receiveFrame, "avcodec_receive_frame") && find(codec, allocPacket, "av_packet_alloc") &&
               find(codec, freePacket, "av_packet_free") && find(util, allocFrame, "av_frame_alloc") &&
               find(util, freeFrame, "av_frame_free");
    }
};

// Null when loading failed. The outcome is kept for the life of the process: a failed load is
// traced once and not tried again.
const Library* TheLibrary()
{
    static Library library;
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        loaded = library.Load();
        if (!loaded)
            Trace(TraceLevel::Warning, "no codec library for iLBC");
    });
    return loaded ? &library : nullptr;
}

} // namespace

// What one decoder owns in the library. It may be destroyed half built, when an allocation or the
// opening fails in Decode; the library's free functions accept pointers that are still null.
struct IlbcDecoder::State {
    const Library* library = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    ~State()
    {
        // Without the library there is nothing to free and no function to free it with.
        if (!library)
            return;
        library->freeFrame(&frame);
        library->freePacket(&packet);
        library->freeContext(&context);
    }
};

// Defined here, where State is complete, because destroying the unique_ptr needs its full type.
IlbcDecoder::IlbcDecoder() = default;
IlbcDecoder::~IlbcDecoder() = default;

std::optional<size_t> IlbcDecoder::Decode(std::span<const uint8_t> payload, std::span<int16_t> out)
{
    // 100 bytes are two frames; 60 bytes are refused before the library is even looked for.
    if (payload.empty() || payload.size() % kFrameBytes != 0)
        return std::nullopt;
    if (!m_state) {
        const Library* library = TheLibrary();
        const AVCodec* codec = library ? library->findDecoder(AV_CODEC_ID_ILBC) : nullptr;
        if (!codec)
            return std::nullopt;
        // Built aside and moved to m_state only once the codec is open, so a failure leaves no
        // half-made state and the next call starts over.
        auto state = std::make_unique<State>();
        state->library = library;
        state->context = library->allocContext(codec);
        state->packet = library->allocPacket();
        state->frame = library->allocFrame();
        if (!state->context || !state->packet || !state->frame)
            return std::nullopt;
        state->context->sample_rate = kSampleRate;
        state->context->block_align = static_cast<int>(kFrameBytes); // Says 30 ms frames.
        state->context->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        if (library->open(state->context, codec, nullptr) < 0)
            return std::nullopt;
        m_state = std::move(state);
    }

    size_t written = 0;
    for (size_t start = 0; start < payload.size(); start += kFrameBytes) {
        // The packet only borrows the bytes: without a buffer of its own the library copies them.
        m_state->packet->data = const_cast<uint8_t*>(payload.data() + start);
        m_state->packet->size = static_cast<int>(kFrameBytes);
        // A refusal ends the whole call. Samples of earlier frames may already be in `out`, but
        // their number is not reported.
        if (m_state->library->sendPacket(m_state->context, m_state->packet) < 0)
            return std::nullopt;
        // Drains the decoder before the next packet is sent, as it may refuse input while output
        // waits.
        while (m_state->library->receiveFrame(m_state->context, m_state->frame) == 0) {
            const AVFrame& frame = *m_state->frame;
            // Samples beyond the end of `out` are dropped: with two frames and room for 300, the
            // first writes 240 and the second 60.
            const size_t count = std::min(static_cast<size_t>(frame.nb_samples), out.size() - written);
            if (frame.format == AV_SAMPLE_FMT_S16) {
                const auto* samples = reinterpret_cast<const int16_t*>(frame.data[0]);
                std::copy_n(samples, count, out.begin() + static_cast<long>(written));
            } else if (frame.format == AV_SAMPLE_FMT_FLT) {
                const auto* samples = reinterpret_cast<const float*>(frame.data[0]);
                // 1.0 would scale to 32768, one more than an int16_t holds, hence the clamp.
                for (size_t i = 0; i < count; ++i)
                    out[written + i] = static_cast<int16_t>(std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f));
            } else {
                return std::nullopt;
            }
            written += count;
        }
    }
    return written;
}

} // namespace qor
