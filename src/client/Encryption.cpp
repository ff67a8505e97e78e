// The cipher that the host is told of, the encryption switches of the meeting, and the end-to-end keys by epoch.

#include "client/AudioClient.h"

#include "client/Results.h"

#include "util/Log.h"

namespace {

// Bytes in a 256-bit key: 32 * 8 = 256.
constexpr size_t kCbc256KeyLength = 32;

} // namespace

// Works out the name of the cipher in use and hands it to the host. With SRTP the name comes from
// the channel's crypto suite; otherwise it follows from the key version and the application
// encryption flag.
void CMMAudioClientCtrlComm::NotifyCipherInfo()
{
    VYX_CHECK(m_pAudioClientSink);
    std::string cipher;
    bool srtp = false;
    if (m_bEnableSRTP) {
        VYX_CHECK(m_pQORChannel);
        // SRTP is keyed by the answer, which comes after the join; OnSDPAnswer asks again.
        if (!m_bSDPAnswered) {
            VYX_LOG_INFO("SRTP waits for the answer");
            return;
        }
        const char* suite = m_pQORChannel->GetSrtpCryptoSuite();
        VYX_CHECK_AS(suite, "cipherTypePtr");
        cipher = suite;
        srtp = true;
    } else {
        uint16_t keyVersion = 0;
        bool appCrypto = false;
        size_t sessionKeyLength = 0;
        {
            // The three values are copied under one lock so that they belong together, and the
            // lock is released before the host is called.
            CCmMutexGuardT guard(m_UserInfoLock);
            keyVersion = m_keys.m_dwKeyVersion;
            appCrypto = m_keys.m_bAppEncryption != 0;
            sessionKeyLength = m_keys.m_pSessionKey.size();
        }
        VYX_LOG_INFO(", keyVersion = " << keyVersion << ", appCrypto = " << appCrypto
                                       << ", sessionKeyLen = " << sessionKeyLength);
        // Only a cipher that protects the payloads is named; the channel reports one that cannot be keyed.
        const ContentCipherState state =
            m_pQORChannel ? m_pQORChannel->GetContentCipherState() : ContentCipherState::Working;
        if (state == ContentCipherState::NotCalledFor) {
            VYX_LOG_INFO("the payloads carry no cipher");
            return;
        }
        VYX_CHECK_AS(state == ContentCipherState::Working, "contentCipherState == Working");
        // CBC with application encryption is AES_256_CBC and needs a session key of 32 bytes;
        // without it the name is AES_128_CBC whatever the key's length. GCM is named AES_256_GCM.
        // Another key version leaves the name empty, which the length check below catches.
        if (keyVersion == KeyMaterial::kCbcKeyVersion) {
            if (appCrypto) {
                VYX_CHECK_AS(sessionKeyLength == kCbc256KeyLength, "m_dwSessionKeyLen == 32");
                cipher = "AES_256_CBC";
            } else {
                cipher = "AES_128_CBC";
            }
        } else if (keyVersion == KeyMaterial::kGcmKeyVersion) {
            cipher = "AES_256_GCM";
        }
    }
    VYX_CHECK_AS(!cipher.empty(), "cipherType.length() > 0");
    VYX_LOG_INFO(", cipher = " << cipher << ", srtp = " << srtp);
    // The record is a local, so the pointer given to the host is good only during the call.
    tagAudioMediaCipherType record{srtp, cipher.c_str()};
    m_pAudioClientSink->OnVDINotify(MM_NOTIFY_CIPHER_INFO, &record);
}

bool CMMAudioClientCtrlComm::IsEnableAES256GCM(bool e2e)
{
    // Read once, so that the test and the call use the same pointer.
    IMeetingConfig* const config = m_pMeetingConfig;
    if (!config)
        return false;
    // End-to-end and other meetings have separate switches; both are off when the configuration
    // does not have them.
    const bool value =
        config->GetBool(e2e ? "FeaturePayLoads/EnableAES256GCM" : "FeaturePayLoads/EnableAES256GCMForNonE2E", false);
    VYX_LOG_INFO(", e2e = " << e2e << ", value = " << value);
    return value;
}

bool CMMAudioClientCtrlComm::IsModernE2EE()
{
    IMeetingConfig* const config = m_pMeetingConfig;
    if (!config)
        return false;
    const bool value = config->GetBool("EnableModernizeE2EE", false);
    VYX_LOG_INFO(", value = " << value);
    return value;
}

// Keeps the end-to-end key record in step with the channel. Without a channel the record is still
// updated and the answer is 0.
int CMMAudioClientCtrlComm::UpdateEpochKey(MM_UPDATE_EPOCH_INFO& info)
{
    // The key itself is never logged, only its length.
    VYX_LOG_INFO(", epochId = " << info.epochId << ", keyLen = " << info.key.size() << ", action = " << info.action
                                << ", senderId = " << info.senderId << ", cipherSuite = " << info.cipherSuite
                                << ", epochBits = " << info.epochBits << ", senderIdBits = " << info.senderIdBits);
    IAudioMediaQORChannel* const channel = m_pQORChannel.get();
    if (!channel)
        VYX_LOG_INFO(", m_pQORChannel = 0");

    // The record and the channel change under one lock, so the channel sees the updates in the host's order.
    CCmMutexGuardT guard(m_UserInfoLock);
    tagEpochInfo& epochs = m_EpochInfo;
    switch (info.action) {
    case MM_UPDATE_EPOCH_INFO_ADD_KEY: {
        VYX_CHECK_AS(!info.key.empty(), "(info.action == MM_UPDATE_EPOCH_INFO_ADD_KEY) && info.key.size()",
                     kClientRefused);
        // A second key for the same epoch replaces the first, since operator[] returns the
        // existing entry.
        tagEpochIdRelatedInfo& entry = epochs.epochKeys[info.epochId];
        entry.key.assign(info.key.begin(), info.key.end());
        entry.senderIdBits = info.senderIdBits;
        epochs.senderId = static_cast<int32_t>(info.senderId);
        return channel
                   ? channel->UpdateEpochKey(info.epochId, entry.key.data(), static_cast<uint32_t>(entry.key.size()),
                                             info.senderId, true, info.senderIdBits)
                   : 0;
    }
    case MM_UPDATE_EPOCH_INFO_PURGE_KEY:
        // Drops the epochs below the given one and keeps that one: with keys for 3, 5 and 8, a
        // purge at 5 removes only 3.
        epochs.epochKeys.erase(epochs.epochKeys.begin(), epochs.epochKeys.lower_bound(info.epochId));
        return channel ? channel->PurgeKeyBefore(info.epochId) : 0;
    case MM_UPDATE_EPOCH_INFO_RESET:
        // A reset forgets the keys, the epoch in use and the sender before the new suite and epoch
        // width are recorded, so nothing from the old suite is carried over.
        epochs.epochKeys.clear();
        epochs.useEpochId = tagEpochInfo::kNoEpoch;
        epochs.senderId = tagEpochInfo::kNoSender;
        epochs.cipherSuite = info.cipherSuite;
        epochs.epochBits = info.epochBits;
        return channel ? channel->InitSframe(info.cipherSuite, info.epochBits) : 0;
    default:
        VYX_LOG_INFO(", unknown action type = " << info.action);
        return 0;
    }
}

int CMMAudioClientCtrlComm::SetUseEpoch(uint64_t epochId)
{
    VYX_LOG_INFO(", epochId = " << epochId);
    CCmMutexGuardT guard(m_UserInfoLock);
    // Stored before the channel is looked at, so the choice is kept even when there is none.
    m_EpochInfo.useEpochId = epochId;
    if (!m_pQORChannel) {
        VYX_LOG_INFO(", m_pQORChannel = 0");
        return 0;
    }
    return m_pQORChannel->SetUseEpoch(epochId);
}
