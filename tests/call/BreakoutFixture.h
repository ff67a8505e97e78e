#pragma once

#include "CallFixture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct BreakoutOptions {
    std::string name;
    uint32_t nodeId = 0;
    uint16_t room = 0;         ///< the breakout room: the session id of the user's media-session record
    std::optional<int> speech; ///< the sentence that the user speaks, from a file
    uint64_t conference = kConferenceId;
    bool hybrid = false;  ///< joins the telephony conference's breakout room, calling it once the user id has come
    bool twoStep = false; ///< hybrid only: prepares the join, then completes it
};

/// Moves a participant into a breakout room, as a host does when the user is sent to one, and waits for the outcome.
/// The participant's own join, if any, has been left before.
[[nodiscard]] inline bool JoinBreakout(server::Server& server, Party& party, const BreakoutOptions& options)
{
    IMMAudioClient& client = party.Client();
    const size_t mark = party.Events().StatusCount();
    const size_t userIdMark = party.Events().UserIdReports();
    if (options.speech)
        client.SetFileCapture(SpeechFile(*options.speech).c_str(), true);
    client.MMSetEncryptFlag(0);

    const auto* ticket = reinterpret_cast<const uint8_t*>(kTicket.data());
    const auto ticketLength = static_cast<uint32_t>(kTicket.size());
    const std::vector<uint8_t> random(16, 0x5A);
    tagMediaSessionInfo media;
    media.wSessionID = options.room;
    tagStdVoIPUserInfoEx hybridUser;
    hybridUser.strUserName = options.name.c_str();
    hybridUser.dwNodeID = options.nodeId;
    if (options.hybrid) {
        if (client.MMInitHybridAudio(ticket, ticketLength, &hybridUser, 0, random.data(),
                                     static_cast<uint32_t>(random.size()), 0x1234, kSiteId, options.conference, false,
                                     kHybridSessionType) != 0)
            return false;
    } else {
        tagStdVoIPUserInfo user;
        user.strUserName = options.name.c_str();
        user.dwNodeID = options.nodeId;
        user.pMediaSessionInfo = &media;
        if (client.MMInitAudio(ticket, ticketLength, &user, 0, random.data(), static_cast<uint32_t>(random.size()),
                               0x1234, kSiteId, options.conference, false) != 0)
            return false;
    }
    client.StopRecord(0);
    if (client.StartRecord(&party.Hears(), 0) != 0)
        return false;

    tagStdBoSessionInfo breakout;
    breakout.dwMeetingSubConfID = options.room;
    const std::string telephonyRoom = "sub-" + std::to_string(options.room);
    breakout.strPelsoSubConfID = telephonyRoom.c_str();
    const std::string& address = server.Address();
    const auto* where = reinterpret_cast<const uint8_t*>(address.data());
    const auto length = static_cast<uint8_t>(address.size());
    if (options.twoStep) {
        if (client.PreJoinPrepareSession(where, length, server.Port(), &breakout, true) != 0 ||
            client.PreJoinStartSession(&hybridUser) != 0)
            return false;
    } else if (client.MMStartAudio(where, length, server.Port(), &breakout, true) != 0) {
        return false;
    }
    if (options.hybrid) {
        // The host calls the telephony conference's breakout room once the server has named the user.
        if (!WaitUntil([&] { return party.Events().UserIdReports() > userIdMark; }))
            return false;
        const std::string conference = std::to_string(options.conference);
        const std::string subConference = std::to_string(options.room);
        tagStdVoIPSessionInfoEx call;
        call.dwHybridEnabled = 1;
        call.strAppSrvAddr = address.c_str();
        call.dwPelsoConfId = conference.c_str();
        if (client.MMCallMediaServer(&call, subConference.c_str(), true) != 0)
            return false;
    }
    return WaitUntil([&] { return party.Events().StatusSince(mark, MM_NOTIFY_JOIN_RESULT, kAudioJoined); });
}

} // namespace test
