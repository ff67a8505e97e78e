#pragma once

// What a connection's owner implements. The engine holds no lock of its own while it calls the sink
// or the transport.

#include "engine/Devices.h"
#include "engine/Track.h"
#include "engine/Types.h"
#include "engine/Unknown.h"

#include <cstdint>

namespace qor {

/// Every callback arrives on the framework's main thread, from its event queue, and never from inside
/// a call into the engine. Pointers are valid for the length of the callback.
class IQorMediaConnectionSink {
public:
    virtual ~IQorMediaConnectionSink() = default;

    /// Hands over a stopped track; keep it with AddRef. The local track (QorDirection_Send) and then the
    /// remote track come once, after the first answer; an interpretation track follows SubscribeGroup.
    virtual void OnMediaReady(unsigned long /*mid*/, QorDirection, QorSessionType, IQorMediaTrackBase*) {}

    /// The offer that CreateOffer asked for. With SRTP the text holds keys.
    virtual void OnSDPReady(QorSdpType, const char* /*sdp*/) {}

    virtual void OnMediaBlocked(unsigned long /*mid*/, unsigned long /*vid*/, bool /*blocked*/) {}
    virtual void OnDecodeSizeChanged(unsigned long /*mid*/, unsigned long /*vid*/, uint32_t, uint32_t) {}
    virtual void OnEncodeSizeChanged(unsigned long /*mid*/, uint32_t, uint32_t) {}
    virtual void OnRenderSizeChanged(unsigned long /*mid*/, unsigned long /*vid*/, uint32_t, uint32_t) {}

    /// After each accepted answer.
    virtual void OnSessionStatus(unsigned long /*mid*/, QorSessionType, QorSessionStatus) {}

    virtual void OnMediaStatus(unsigned long /*mid*/, unsigned long /*vid*/, QorMediaStatus, bool, uint32_t /*csi*/) {}
    virtual void OnAvailableMediaChanged(unsigned long /*mid*/, uint32_t /*count*/) {}
    virtual void OnMediaError(unsigned long /*mid*/, unsigned long /*vid*/, int /*code*/) {}
    virtual void OnNetworkStatus(QorNetworkStatus, QorNetworkDirection) {}

    /// A file failed (kCaptureFileFailed, kRenderFileFailed), the keys did (kMediaCipherFailed,
    /// kPayloadsUndecryptable), or the server refuses the offer (kMediaRefused); `detail` is 0.
    virtual void OnError(int /*code*/, intptr_t /*detail*/) {}

    virtual void OnCSIsChanged(unsigned long /*mid*/, uint32_t /*vid*/, const uint32_t* /*oldCsis*/,
                               uint32_t /*oldCount*/, const uint32_t* /*newCsis*/, uint32_t /*newCount*/)
    {}
    virtual void OnAudioTimeStampChanged(unsigned long /*mid*/, uint32_t /*timestamp*/) {}
    virtual void OnPictureLossIndication(unsigned long /*mid*/) {}
    virtual void OnRequestAvatarForMute(unsigned long /*mid*/, bool) {}

    /// Steady noise at the microphone began or ended (IQorAudioConfig::EnableNoiseDetection).
    virtual void OnNoiseDetected(bool /*noise*/, QorNoiseReason) {}

    /// A clip of that noise: `length` mono samples from -1 to 1; `meta` is a JSON object.
    virtual void OnNoiseCollected(const char* /*meta*/, int /*sampleRate*/, float* /*data*/, uint32_t /*length*/) {}

    /// The report that RequestEventReport asked for.
    virtual void OnEventReportReady(QorEventMetricsType, const char* /*text*/) {}

    virtual QorResult OnPerformanceStatus(QorPerformanceStatus, QorPerformanceReason) { return kOk; }
    virtual void OnKeyFrameLost(unsigned long /*mid*/) {}

    /// Follows each OnNetworkStatus.
    virtual void OnIndicationResult(unsigned long /*mid*/, const _tagIndicationResult*) {}

    virtual void OnReceiveApplicationData(unsigned long /*mid*/, const unsigned char*, uint32_t /*length*/) {}
    virtual void OnReceiverBandwidthUpdate(unsigned long /*mid*/, uint32_t /*bitsPerSecond*/) {}
    virtual void OnAllocateTurnRelayedAndReflexiveAddressComplete(unsigned long /*mid*/, int /*result*/) {}
    virtual void OnCheckIceServerComplete(int /*result*/) {}

    /// The user began (true) or ceased (false) to speak into a muted local track.
    virtual void OnMuteNotified(bool /*speaking*/) {}

    virtual void OnGestureDetectionResult(unsigned long /*mid*/, int /*gesture*/) {}
    virtual void OnImmersiveSharingVideoOverlapPos(unsigned long /*mid*/, int /*position*/) {}
    virtual void OnCameraPropertyNotify(unsigned long /*mid*/, int /*property*/) {}
    virtual void OnUpdateCaptureResolution(unsigned long /*mid*/, uint32_t, uint32_t) {}
};

/// Carries the finished packets away. RTP comes on the capture thread, RTCP on the connection's
/// housekeeping thread; neither call may block.
class IQorMediaTransport {
public:
    virtual QorResult GetTransportType(QorTransportType& type) = 0;
    virtual QorResult SendRTPPacket(IQorMediaPackage* package) = 0;
    virtual QorResult SendRTCPPacket(IQorMediaPackage* package) = 0;
    virtual ~IQorMediaTransport() = default;
};

/// Protects the payloads of one track. The engine makes one call at a time: Encrypt on the capture
/// thread, Decrypt inside ReceiveRTP, on its thread or on that of a ReceiveRTP running at the same
/// time. Neither runs under a lock of the engine's, so either may call the connection.
class IQorMediaContentCipher : public IQorUnknown {
public:
    virtual QorResult QueryInterface(const _tagUUID& id, void** object) = 0;
    virtual unsigned long GetReference() = 0;

    /// On success `*out` points to `outLength` bytes, which the engine copies and then gives to
    /// FreeBlock. On failure the packet is dropped.
    virtual QorResult Encrypt(unsigned char* data, uint32_t length, unsigned char** out, uint32_t& outLength) = 0;
    virtual QorResult Decrypt(unsigned char* data, uint32_t length, unsigned char** out, uint32_t& outLength) = 0;
    virtual void FreeBlock(unsigned char* block) = 0;
};

} // namespace qor
