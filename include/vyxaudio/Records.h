#pragma once

// The plain records that a host passes to the audio client or receives from it.
//
// A record passed in is read during the call only; its texts are NUL-terminated and a null text counts as empty.
// A record received with a notice, and whatever it points to, is valid until the notice returns: copy what you keep.

#include <cstdint>
#include <vector>

// ---- The role word of a participant ----

/// Comes only in the roster, and this client never sets it. The conference server checks no role: it passes on the
/// role word that each participant claims for itself, this bit included.
inline constexpr uint32_t MM_ROLE_HOST = 0x80000000;
inline constexpr uint32_t MM_ROLE_PRESENTER = 0x40000000;
inline constexpr uint32_t MM_ROLE_NO_ROSTER_REQUIRED = 0x20000000;
inline constexpr uint32_t MM_ROLE_MUTED = 0x00800000;
inline constexpr uint32_t MM_ROLE_MUTED_BY_SELF = 0x00400000; ///< Only together with MM_ROLE_MUTED.
inline constexpr uint32_t MM_ROLE_SUPPORT_OPUS = 0x00008000;
inline constexpr uint32_t MM_ROLE_SUPPORT_ISAC = 0x00004000;
inline constexpr uint32_t MM_ROLE_SUPPORT_ILBC = 0x00002000;
inline constexpr uint32_t MM_ROLE_VIEWONLY = 0x00000080;
inline constexpr uint32_t MM_ROLE_NOT_VIEWONLY = 0x00000040;
inline constexpr uint32_t MM_ROLE_AUDIO_AB = 0x00000008; ///< An audio-bridge user, in hybrid mode.

// ---- Passed by the host ----

/// The session type of every audio session.
inline constexpr uint16_t kAudioSessionType = 8;

/// Names a media session. Passed with the user; also returned by MMGetSessionInfo and sent with notice 32201.
struct tagMediaSessionInfo {
    uint16_t wVersion = 0;
    uint16_t wSessionType = 0; ///< The client replaces the host's value with kAudioSessionType.
    uint16_t wSessionID = 0;   ///< Outside hybrid mode, a breakout join takes this as the breakout session's id.
};
using tagAudioSessionInfo = tagMediaSessionInfo;

/// Values that the client hands to the server unchanged when it joins.
struct tagStdVoIPSessionInfo {
    uint32_t dwValue1 = 0;
    uint32_t dwValue2 = 0;
    uint32_t dwValue3 = 0;
    const char* strText1 = nullptr;
    const char* strText2 = nullptr;
};

/// The telephony conference of a hybrid call.
struct tagStdVoIPSessionInfoEx {
    uint32_t dwVersion = 0;
    uint32_t dwHybridEnabled = 0;
    uint32_t dwCallModel = 0;            ///< 0 or 1; any other value counts as 0.
    const char* strAppSrvAddr = nullptr; ///< The application server's address.
    const char* dwPelsoConfId = nullptr; ///< The telephony conference id, as text.
};
using StdVoIPSessionInfoEx = tagStdVoIPSessionInfoEx;

/// The user who joins.
struct tagStdVoIPUserInfo {
    const char* strUserName = nullptr;                ///< The display name.
    uint32_t dwNodeID = 0;                            ///< The id by which notices name this user.
    uint16_t wUserValue = 0;                          ///< Handed to the server unchanged.
    uint32_t nPresenter = 0;                          ///< Non-zero to join as presenter.
    tagStdVoIPSessionInfo* pSessionInfo = nullptr;    ///< May be null.
    tagMediaSessionInfo* pMediaSessionInfo = nullptr; ///< May be null.
};
using StdVoIPUserInfo = tagStdVoIPUserInfo;

/// The user who joins a hybrid call.
struct tagStdVoIPUserInfoEx {
    const char* strUserName = nullptr;
    uint32_t dwNodeID = 0;
    uint16_t wUserValue = 0;
    uint32_t nPresenter = 0;
    uint8_t bABUser = 0;                              ///< Non-zero for an audio-bridge user.
    tagStdVoIPSessionInfoEx* pSessionInfo = nullptr;  ///< May be null.
    tagMediaSessionInfo* pMediaSessionInfo = nullptr; ///< May be null.
};
using StdVoIPUserInfoEx = tagStdVoIPUserInfoEx;

/// The breakout session to join in hybrid mode.
struct tagStdBoSessionInfo {
    const char* strPelsoSubConfID = nullptr; ///< The telephony sub-conference id.
    uint32_t dwMeetingSubConfID = 0;         ///< The meeting's sub-conference id.
};
using StdBoSessionInfo = tagStdBoSessionInfo;

/// Entitles the user to start network-based recording.
struct StdtagCbToken {
    uint32_t dwToken = 0;
    const char* chCBIP = nullptr; ///< The address that goes with the token; at most 1023 bytes.
};
using StdCBTOKEN = StdtagCbToken;

inline constexpr uint32_t MM_UPDATE_EPOCH_INFO_RESET = 1;     ///< Drop every key; take the suite and epoch width.
inline constexpr uint32_t MM_UPDATE_EPOCH_INFO_ADD_KEY = 2;   ///< Add the key of an epoch.
inline constexpr uint32_t MM_UPDATE_EPOCH_INFO_PURGE_KEY = 3; ///< Drop the keys of earlier epochs.

/// A change to the end-to-end keys.
struct tagUpdateEpochInfo {
    uint32_t action = 0; ///< One of MM_UPDATE_EPOCH_INFO_*.
    uint64_t epochId = 0;
    std::vector<uint8_t> key;  ///< Add only.
    uint32_t senderId = 0;     ///< Add only.
    uint16_t cipherSuite = 0;  ///< The SFrame cipher suite; reset only.
    uint16_t epochBits = 0;    ///< The width of the epoch field; reset only.
    uint16_t senderIdBits = 0; ///< The width of the sender-id field; add only.
};
using MM_UPDATE_EPOCH_INFO = tagUpdateEpochInfo;

// ---- Received by the host ----

inline constexpr uint32_t kMaxActiveSpeakers = 10;

/// Who is speaking, as the server sees it.
struct tagActiveSpeakerList {
    uint32_t count = 0; ///< How many of `nodeIds` are in use.
    uint32_t nodeIds[kMaxActiveSpeakers] = {};
    uint32_t value = 0; ///< The server's value for the last speaker listed.
    uint32_t callInUserId = 0;
};

/// Notice 31061: the contributing-source id that marks a participant's media.
struct tagAudioUserCSI {
    uint32_t nodeId = 0;
    uint32_t csi = 0;
};

/// Reserved; no notice carries it.
struct tagStdMetricsInfo {
    uint8_t reserved[16] = {};
};

/// Notice 31062: noise at the microphone began or ended.
struct tagStdNoiseInfo {
    uint8_t noise = 0;
    uint32_t reason = 0; ///< A qor::QorNoiseReason.
};

/// Notice 31063: a clip of the noise.
struct tagStdNoiseCollection {
    const char* meta = nullptr;
    int32_t sampleRate = 0;
    float* data = nullptr;
    uint32_t length = 0; ///< In samples.
};

/// Notice 31064.
struct tagStdQORNetworkStatus {
    uint32_t status = 0;    ///< A qor::QorNetworkStatus.
    uint32_t direction = 0; ///< A qor::QorNetworkDirection.
};

/// Notice 31065.
struct tagStdQORPerformanceStatus {
    uint32_t status = 0; ///< A qor::QorPerformanceStatus.
    uint32_t reason = 0; ///< A qor::QorPerformanceReason.
};

/// Notice 32102: the conference server in use.
struct tagAudioMcsInfo {
    const char* m_MCSAddr = nullptr;
    uint64_t m_Length = 0;
    uint64_t m_MCSPort = 0;
};

/// Notice 32103: the local end of the media connection.
struct tagAudioNetworkInfo {
    const char* m_LocalIp = nullptr;
    uint64_t m_Length = 0;
    uint64_t m_LocalPort = 0;
    uint64_t m_Reserved[6] = {};
    uint8_t m_ReservedFlag = 0;
};

/// Notice 32203: the server's certificate.
struct tagAudioCertInfo {
    const char* m_CertInfo = nullptr;
    uint64_t m_Length = 0;
};

/// Notice 32207: the client's address as the server sees it.
struct tagAudioClientPubAddrInfo {
    const char* m_IpAddr = nullptr;
    uint64_t m_Length = 0;
    uint64_t m_Port = 0;
};

/// Notice 32210: what protects the call's media.
struct tagAudioMediaCipherType {
    bool srtp = false;
    const char* cipher = nullptr;
};

/// Notice 33000: the outcome of a join, a leave or a hybrid call, for diagnosing a call without media.
struct tagAudioNoMediaErrorCode {
    static constexpr uint32_t kBeforeMccStage = 1;
    static constexpr uint32_t kAfterMccStage = 2;
    static constexpr uint32_t kCallResult = 3;

    uint32_t type = 0; ///< One of the three constants above.
    uint32_t result = 0;
    uint32_t errorCode = 0;
};
