/*
 * Encodes the request to call a hybrid conference, and decodes that request and its answer, using
 * optional records that a flag announces.
 */
#include "pdu/HybridMessages.h"

#include "pdu/Codec.h"

namespace {

// The join data has the two sub-conference ids the other way round.
constexpr auto kResultBreakoutFields = [](auto& breakout) {
    return std::tie(breakout.wBoID, breakout.strPelsoSubConfID, breakout.dwMeetingSubConfID, breakout.dwBoValue1,
                    breakout.dwBoValue2);
};

} // namespace

CMmPduMediaSrvInfo::CMmPduMediaSrvInfo(const tagVoIPSessionInfoEx* info, const CCmString& subConfId)
{
    WriteMessage(MMMSG_TYPE_MEDIA_SRV_INFO, [&](auto& out) {
        WriteOptional(out, info, kHybridSessionFields);
        // Without a record the message is just type and flag, three bytes, and the id is dropped.
        if (info)
            out << subConfId;
    });
}

CMmPduMediaSrvInfo::CMmPduMediaSrvInfo(CCmMessageBlock& block)
{
    ReadMessage(block, kNoMarker, [&](auto& in) { ReadOptional(in, m_session, kHybridSessionFields); });
}

CMmPduCallAppSvrResult::CMmPduCallAppSvrResult(CCmMessageBlock& block)
{
    ReadMessage(block, MMMSG_TYPE_BAD_PDU, [&](auto& in) {
        // A flag other than 1 leaves the pointer null, and the result is read directly after the
        // flag.
        ReadOptional(in, m_session, kHybridSessionFields);
        in >> m_result;
        ReadOptional(in, m_breakout, kResultBreakoutFields);
    });
}
