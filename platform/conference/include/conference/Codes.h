#pragma once

#include <cstdint>

/// The `result` of `OnSessionJoin` and the `reason` of `OnSessionLeave`. The error code beside it is
/// an `MM_SESSION_ERROR` (<vyxaudio/Transport.h>).
enum MM_SESSION_RESULT : int {
    MM_SESSION_OK = 0,
    MM_ERROR_SESSION_NETWORK = 65002,           ///< the session tries again by itself
    MM_ERROR_SESSION_FAILED = 65003,            ///< final: nothing more is tried
    MM_ERROR_SESSION_USER_JOIN_PENDING = 65004, ///< the join is on hold; this session library never holds one so
    MM_ERROR_SESSION_CERT_PENDING = 65028,      ///< the join waits for MM_OPTION_CERTIFICATION

    // Results of the session's operations.
    MM_ERROR_SESSION_INVALID_ARGUMENT = 65100,
    MM_ERROR_SESSION_WRONG_STATE = 65101,
    MM_ERROR_SESSION_NO_RESOURCES = 65102,
    MM_ERROR_SESSION_UNSUPPORTED = 65103,
};

/// The progress of a join, as `OnSessionStatus` reports it.
enum MM_SESSION_STATUS : uint32_t {
    MM_SESSION_STATUS_FAILOVER = 54000,   ///< the server was lost and the join starts over
    MM_SESSION_STATUS_MCC_BEGIN = 55000,  ///< not reported: every status above it is past the MCC stage
    MM_SESSION_STATUS_MCC_DONE = 55001,   ///< connected, and the ticket is accepted
    MM_SESSION_STATUS_MCS_BEGIN = 55003,  ///< entering the conference
    MM_SESSION_STATUS_DATA_READY = 55005, ///< the media path is chosen; the join is complete
};

/// What happened to the entries of `OnRosterChanged` and `OnChannelChanged`.
enum MM_SESSION_CHANGE_TYPE : uint8_t {
    MM_SESSION_CHANGE_ADD = 1,
    MM_SESSION_CHANGE_REMOVE = 2,
    MM_SESSION_CHANGE_MODIFY = 3,
};

/// The path that media takes, as `OnNotifyDataTransptType` reports it.
enum MM_CONNECT_TYPE : uint8_t {
    MM_CONNECT_TYPE_UDP = 0,
    MM_CONNECT_TYPE_TCP = 1,
};

/// The arguments of `MMCreateClientSession`.
inline constexpr int MM_SESSION_TYPE_AUDIO = 8;
inline constexpr int MM_SESSION_INTERFACE_VERSION = 1;

/// The `kind` of `SendData`.
enum MM_DATA_KIND : uint8_t {
    MM_DATA_KIND_COMMAND = 1,
    MM_DATA_KIND_RECORDING_INDEX = 4,
};

/// The `flags` of a recording index that is sent while a recording runs.
inline constexpr uint32_t MM_DATA_FLAGS_RECORDING = 12;

/// The ids of `SetOption`, each with what its value points to. The value is copied during the call.
enum MM_SESSION_OPTION : uint32_t {
    MM_OPTION_CONNECT = 5,            ///< MmSessionConnectOption
    MM_OPTION_HYBRID = 14,            ///< uint8_t, 1 in hybrid mode
    MM_OPTION_SUB_CONFERENCE_ID = 15, ///< uint32_t, all bits of the next breakout join's room
    MM_OPTION_LOCATION_ID = 16,       ///< NUL-terminated text
    MM_OPTION_SERVER_VERSION = 22,    ///< uint32_t, MM_SERVER_VERSION or MM_SERVER_VERSION_SRTP
    MM_OPTION_CAPABILITIES = 24,      ///< uint32_t, MM_CAPABILITY_ bits
    MM_OPTION_CB_TOKEN = 25,          ///< StMmRevedInfo
    MM_OPTION_CERTIFICATION = 42,     ///< uint8_t, an MM_CERTIFICATION_ACTION; for `GetOption` see there
    MM_OPTION_JOIN = 45,              ///< uint32_t, MM_JOIN_OPTION_ bits
    MM_OPTION_SECURE_MEDIA = 48,      ///< uint32_t 0; set at all, it announces SRTP
    MM_OPTION_END_TO_END = 49,        ///< uint8_t, 1 when the media payload is encrypted with the host's own key
};

inline constexpr uint32_t MM_SERVER_VERSION = 0x03090000;
inline constexpr uint32_t MM_SERVER_VERSION_SRTP = 0x07030000;

inline constexpr uint32_t MM_CAPABILITY_BASE = 0x20;
inline constexpr uint32_t MM_CAPABILITY_AES256_CBC = 0x400;   ///< asks for key version 2
inline constexpr uint32_t MM_CAPABILITY_AES256_GCM = 0x40000; ///< asks for key version 3
inline constexpr uint32_t MM_CAPABILITY_MEDIA_OFF = 0x80000;
inline constexpr uint32_t MM_CAPABILITY_MODERN_E2EE = 0x100000;

inline constexpr uint32_t MM_JOIN_OPTION_FAST_LANE = 0x08000000;
inline constexpr uint32_t MM_JOIN_OPTION_DELAY_JOIN = 0x10000000; ///< hold the join until `StartPreparedSession`
inline constexpr uint32_t MM_JOIN_OPTION_MEDIA_OVER_TCP = 0x20000000;

/// The descriptions of the two channels of an audio session.
inline constexpr char MM_CHANNEL_AUDIO_SPEAKER[] = "AUDIO_SPEAKER";
inline constexpr char MM_CHANNEL_AUDIO_LISTENER[] = "AUDIO_LISTENER";
