#pragma once

#include "conference/Codes.h"
#include "conference/SessionSink.h"

#include <vyxaudio/Transport.h>

#include <cstdint>

namespace jvoutil {
class ILogger;
}

/// One user's place in a conference's audio session. The order of the operations is a binary contract.
///
/// Every operation may be called from any thread, also from inside a callback. None of them blocks,
/// calls the sink or keeps a pointer. Unless stated, the result is an MM_SESSION_RESULT.
class IMmClientSession {
public:
    /// Starts a join, in place of any earlier one; the outcome arrives by `OnSessionJoin`. The random
    /// bytes and the meeting key are neither kept nor sent: the server hands out the media keys' random
    /// bytes and IV (`OnMcsEncryptInfo`).
    virtual int JoinSession(const char* address, uint16_t port, uint8_t encryption, const uint8_t* ticket,
                            uint32_t ticketLength, const uint8_t* userInfo, uint32_t userInfoLength,
                            const uint8_t* random, uint32_t randomLength, uint32_t meetingKey, uint32_t siteId,
                            uint64_t conferenceId) = 0;
    /// As `JoinSession`, into a breakout room of the conference.
    virtual int JoinBoSession(const char* address, uint16_t port, uint8_t encryption, const uint8_t* ticket,
                              uint32_t ticketLength, const uint8_t* userInfo, uint32_t userInfoLength,
                              uint32_t presenter, uint16_t breakoutId, const uint8_t* random, uint32_t randomLength,
                              uint32_t meetingKey, uint32_t siteId, uint64_t conferenceId) = 0;
    /// Lets a join that was started with MM_JOIN_OPTION_DELAY_JOIN enter the conference.
    virtual int StartPreparedSession() = 0;
    /// Leaves, or abandons the join. Nothing confirms it: no further callback of this join begins.
    virtual int LeaveSession(uint32_t sessionId, int reason) = 0;
    /// Sends one control message; `kind` is an MM_DATA_KIND.
    virtual int SendData(uint32_t sessionId, uint8_t kind, uint32_t length, const void* bytes, uint32_t flags) = 0;
    /// Announces the own user's role word to the others.
    virtual int ChangeUserRole(uint32_t userId, uint32_t role) = 0;
    /// `id` is an MM_SESSION_OPTION.
    virtual int SetOption(uint32_t id, const void* value) = 0;
    /// For MM_OPTION_CERTIFICATION, `value` is the address of a `char*` to MM_CERTIFICATION_INFO_SIZE bytes,
    /// which receive the server's certificate in PEM form and a NUL. Returns the length without the NUL,
    /// or -1 for another id, a null pointer, or when there is no certificate that fits.
    virtual int GetOption(uint32_t id, void* value) = 0;
    virtual void SetServerType(long type) = 0;
    /// The answer arrives by `OnSDPAnswer`. Media flows, in either direction, only after it.
    virtual int SendSDPOffer(const char* sdp) = 0;
    virtual void SetClientInfo(const char* text) = 0;
    /// Sends one RTP or RTCP packet. Fit for an audio thread: it neither allocates nor logs.
    virtual int SendMediaData(uint32_t length, const void* bytes, uint32_t flags) = 0;
    virtual void SetMCCUrls(const char* urls, uint32_t length) = 0;
    virtual void SetViewOnly(bool viewOnly) = 0;

protected:
    ~IMmClientSession() = default;
};

/// Names the logger of the session library; null for none. When it returns, the earlier logger is not
/// called again.
void MMSetClientSessionLogger(jvoutil::ILogger* logger);

/// Makes a session of type MM_SESSION_TYPE_AUDIO with its callback thread. Returns an MM_SESSION_RESULT.
int MMCreateClientSession(int sessionType, IMmClientSessionSink* sink, IMmClientSession** session, int version);

/// Leaves, ends the session and clears `*session`. When it returns, no callback is running or will run;
/// called on the callback thread itself, it returns without waiting and no further callback is made.
int MMDestroyClientSession(int sessionType, IMmClientSession** session);
