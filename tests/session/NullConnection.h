/*
 * Supplies an inert IQorMediaConnection4T as a base for test connections. Its methods ignore their
 * arguments, keep no state and return a value-initialized result, so calls may come in any order
 * and output parameters stay as the caller passed them. A test derives from it through
 * qor::RefCounted and overrides the few operations it needs, as the jitter prober's test does for
 * the CPU and memory figures.
 */
#pragma once

#include "engine/Connection.h"

namespace test {

using namespace qor; // the operations below name the engine's types as the engine declares them

/// A media connection that does nothing and answers with zeroes, for tests that override what they need.
/// It leaves the reference counting to qor::RefCounted.
class NullConnection : public IQorMediaConnection4T {
public:
    // No media is recorded under mid, so the later calls that take a mid accept any number,
    // whether or not it was added here.
    QorResult AddMedia(QorSessionType type, QorDirection direction, unsigned long mid, int reserved) override
    {
        return {};
    }
    QorResult UpdateMedia(QorDirection direction, unsigned long mid) override { return {}; }
    QorResult CreateOffer() override { return {}; }
    QorResult SetReceivedSDP(QorSdpType type, const char* sdp, int reserved1, int reserved2) override { return {}; }
    // The sink is dropped, so operations such as CreateOffer never report back through it; a test
    // that expects a callback must keep the pointer in its own override.
    QorResult SetSink(IQorMediaConnectionSink* sink) override { return {}; }
    // Leaves statistics unwritten, so a caller that ignores the result reads its own initial
    // values.
    QorResult GetAudioStatistics(unsigned long mid, _tagAudioConnectionStatistics& statistics) override { return {}; }
    const char* GetMediaSessionMetrics() override { return {}; }
    // Null, like the other interface getters here; a caller that dereferences the result unchecked
    // needs an override.
    IQorAudioConfig* GetAudioConfig(unsigned long mid) override { return {}; }
    IQorGlobalConfig* GetGlobalConfig() override { return {}; }
    QorResult SetParameters(unsigned long mid, const char* json, uint32_t length) override { return {}; }
    QorResult Uninit() override { return {}; }
    IQorMediaEngine* GetEngine() override { return {}; }
    QorResult Configure(uint32_t periodMs, uint32_t cpuPercent) override { return {}; }
    QorResult Stop() override { return {}; }
    QorResult AddObservedCSI(uint32_t csi, const char* data, unsigned long length, int reserved) override { return {}; }
    IQorMediaRecordService* GetRecordService() override { return {}; }
    QorResult RequestEventReport(uint32_t type) override { return {}; }
    // The key bytes are not looked at, so key may be null even with a nonzero keyLength.
    QorResult UpdateEpochKey(unsigned long mid, uint64_t epochId, const uint8_t* key, uint32_t keyLength, bool add,
                             uint32_t senderId, uint16_t senderIdBits) override
    {
        return {};
    }
    QorResult SetUseEpoch(unsigned long mid, uint64_t epochId) override { return {}; }
    QorResult InitSframe(unsigned long mid, uint16_t cipherSuite, uint16_t epochBits) override { return {}; }
    QorResult PurgeKeyBefore(unsigned long mid, uint64_t epochId) override { return {}; }
    QorResult SubscribeGroup(unsigned long mid, uint32_t groupId, int reserved) override { return {}; }
    QorResult UnsubscribeGroup(unsigned long mid, uint32_t groupId) override { return {}; }
    // Takes no hold on the transport, which therefore remains entirely the caller's to keep or
    // release.
    QorResult SetTransport(unsigned long mid, IQorMediaTransport* transport, bool changed) override { return {}; }
    QorResult SetContentCipher(unsigned long mid, IQorMediaTrackBase* track, IQorMediaContentCipher* cipher) override
    {
        return {};
    }
    QorResult ReceiveRTP(unsigned long mid, const void* packet, uint32_t length, int reserved1, int reserved2) override
    {
        return {};
    }
    QorResult ReceiveRTCP(unsigned long mid, const void* packet, uint32_t length) override { return {}; }
    QorResult CreateAdhocAudioTrack(uint32_t trackId) override { return {}; }
    QorResult RecvAdhocRTPData(uint32_t trackId, const void* packet, uint32_t length) override { return {}; }
    QorResult NotifyFailover(unsigned long mid) override { return {}; }
    // The usage structure is not filled in, here or in GetMemoryUsage. An override should set the
    // figures as well as the result, since callers read them from the structure.
    QorResult GetCPUUsage(QorCpuUsage& usage) override { return {}; }
    QorResult GetMemoryUsage(QorMemoryUsage& usage) override { return {}; }
};

} // namespace test
