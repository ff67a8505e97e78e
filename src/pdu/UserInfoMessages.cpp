/*
 * Encodes the user record for joining in six layouts and decodes one of them. The field tables fix
 * the order inside the nested records, the WriteUser overloads put the user's own fields before
 * those, and UserWithRoleAndIds adds a role and a list of ids. MakeUserData then takes a finished
 * message and appends the user id.
 */
#include "pdu/UserInfoMessages.h"

#include "pdu/Codec.h"

namespace {

constexpr uint32_t kMaxRoleIds = 6;

// None of these three records goes on the wire in the order in which it is declared.
constexpr auto kMediaSessionFields = [](auto& media) {
    // tie yields references, so the same table serves to write a const record and to read into a
    // mutable one.
    return std::tie(media.wSessionID, media.wSessionType, media.wVersion);
};
constexpr auto kSessionFields = [](auto& session) {
    return std::tie(session.dwValue2, session.dwValue3, session.dwValue1, session.strText1, session.strText2);
};
constexpr auto kBreakoutFields = [](auto& breakout) {
    return std::tie(breakout.wBoID, breakout.dwMeetingSubConfID, breakout.strPelsoSubConfID, breakout.dwBoValue1,
                    breakout.dwBoValue2);
};

template <class Stream>
void WriteUser(Stream& out, const tagVoIPUserInfo* user)
{
    // Nothing at all is written for a null user, so a message of type 250 then consists of its
    // type byte.
    if (!user)
        return;
    // The hybrid forms below send the last two the other way round.
    out << user->strUserName << user->dwNodeID << user->nPresenter << user->wUserValue;
    WriteOptional(out, user->pMediaSessionInfo.get(), kMediaSessionFields);
    WriteOptional(out, user->pSessionInfo.get(), kSessionFields);
}

template <class Stream>
void WriteUser(Stream& out, const tagVoIPUserInfoEx* user)
{
    if (!user)
        return;
    // The decoding constructor of CMmPduUserInfoEx reads in exactly this order. wUserValue has 16
    // bits and nPresenter 32, so swapping them on one side would garble both and shift nothing
    // back.
    out << user->strUserName << user->dwNodeID << user->wUserValue << user->nPresenter;
    WriteOptional(out, user->pMediaSessionInfo.get(), kMediaSessionFields);
    WriteOptional(out, user->pSessionInfo.get(), kHybridSessionFields);
}

template <class Stream>
void WriteUser(Stream& out, const tagVoIPUserInfoBoEx* user)
{
    if (!user)
        return;
    out << user->strUserName << user->dwNodeID << user->wUserValue << user->nPresenter;
    // The breakout record stands where the other hybrid form has the media session.
    WriteOptional(out, user->pBoSessionInfo.get(), kBreakoutFields);
    WriteOptional(out, user->pSessionInfo.get(), kHybridSessionFields);
}

/// The body of types 245 and 246.
template <class User>
auto UserWithRoleAndIds(const User* user, uint32_t role, uint32_t count, const uint32_t* ids)
{
    // The lambda holds pointers, not copies, so it must run while the user and the ids are alive.
    // A count of 6 sends all six ids; a count of 7 gives an empty span.
    return [user, role, sent = std::span(ids, count <= kMaxRoleIds ? count : 0)](auto& out) {
        WriteUser(out, user);
        // The count comes from the span, so it matches the ids that follow. Role and count go out
        // even when the user is null.
        out << role << static_cast<uint32_t>(sent.size());
        for (const uint32_t id : sent)
            out << id;
    };
}

// Tells whether ids would be read through a null pointer. Null with a count of 0 or 7 is no
// obstacle, since no ids are sent then.
bool AreIdsMissing(uint32_t count, const uint32_t* ids)
{
    return !ids && count >= 1 && count <= kMaxRoleIds;
}

} // namespace

CMmPduUserInfo::CMmPduUserInfo(const tagVoIPUserInfo* user)
{
    WriteMessage(MMMSG_TYPE_USER_INFO, [&](auto& out) { WriteUser(out, user); });
}

CMmPduUserInfoWithRole::CMmPduUserInfoWithRole(const tagVoIPUserInfo* user, uint32_t role)
{
    WriteMessage(MMMSG_TYPE_USER_INFO_WITH_ROLE, [&](auto& out) {
        WriteUser(out, user);
        // Without a user the role is left out too, unlike in types 245 and 246.
        if (user)
            out << role;
    });
}

CMmPduUserInfoEx::CMmPduUserInfoEx(const tagVoIPUserInfoEx* user)
{
    WriteMessage(MMMSG_TYPE_USER_INFO_EX, [&](auto& out) { WriteUser(out, user); });
}

CMmPduUserInfoEx::CMmPduUserInfoEx(CCmMessageBlock& block)
{
    try {
        // The record exists before the read starts, so whatever arrives before a cut is kept in
        // it.
        m_user = std::make_unique<tagVoIPUserInfoEx>();
        ReadMessage(block, kNoMarker, [&](auto& in) {
            in >> m_user->strUserName >> m_user->dwNodeID >> m_user->wUserValue >> m_user->nPresenter;
            ReadOptional(in, m_user->pMediaSessionInfo, kMediaSessionFields);
            ReadOptional(in, m_user->pSessionInfo, kHybridSessionFields);
        });
    } catch (const std::bad_alloc&) {
        // Memory can run out for the record or later for its contents, so GetUserInfo may be null
        // or partly filled when the type is this marker.
        m_type = MMMSG_TYPE_BAD_PDU;
    }
}

CMmPduUserInfoBoEx::CMmPduUserInfoBoEx(const tagVoIPUserInfoBoEx* user)
{
    WriteMessage(MMMSG_TYPE_USER_INFO_BO_EX, [&](auto& out) { WriteUser(out, user); });
}

CMmPduUserInfoExWithRole::CMmPduUserInfoExWithRole(const tagVoIPUserInfoEx* user, uint32_t role, int count,
                                                   const uint32_t* ids)
{
    // A negative count is taken as 0: the user and role still go out, with an empty id list.
    const auto idCount = static_cast<uint32_t>(std::max(count, 0));
    // If the ids are missing nothing is encoded, GetBytes is empty and MakeUserData returns an
    // empty vector.
    if (!AreIdsMissing(idCount, ids))
        WriteMessage(MMMSG_TYPE_USER_INFO_EX_WITH_ROLE, UserWithRoleAndIds(user, role, idCount, ids));
}

CMmPduUserInfoBoExWithRole::CMmPduUserInfoBoExWithRole(const tagVoIPUserInfoBoEx* user, uint32_t role, uint32_t count,
                                                       const uint32_t* ids)
{
    if (!AreIdsMissing(count, ids))
        WriteMessage(MMMSG_TYPE_USER_INFO_BO_EX_WITH_ROLE, UserWithRoleAndIds(user, role, count, ids));
}

std::vector<uint8_t> MakeUserData(const IStreamDataPacket& userInfo, uint32_t userId)
{
    const auto message = userInfo.GetBytes();
    if (message.empty())
        return {};
    // The four extra bytes hold the id: a message of 20 bytes gives 24, with the id from offset
    // 20.
    std::vector<uint8_t> data(message.size() + sizeof userId);
    std::copy(message.begin(), message.end(), data.begin());
    // Writes the most significant byte first, so user id 258 ends the data with 0, 0, 1, 2.
    CCmHostNetworkConvertorNormal::Swap4(&userId, &data[message.size()]);
    return data;
}
