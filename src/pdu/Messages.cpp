#include "pdu/Messages.h"

#include <array>
#include <type_traits>

namespace {

using Decoder = std::unique_ptr<IStreamDataPacket> (*)(CCmMessageBlock&);

template <class Message>
std::unique_ptr<IStreamDataPacket> DecodeAs(CCmMessageBlock& block)
{
    if constexpr (std::is_constructible_v<Message, CCmMessageBlock&>) {
        return std::make_unique<Message>(block);
    } else {
        auto message = std::make_unique<Message>();
        message->Decode(block);
        return message;
    }
}

constexpr auto kDecoders = [] {
    std::array<Decoder, 256> table{};
    table[MMMSG_TYPE_NBR_APP_START] = DecodeAs<CMmPduNBRStart>;
    table[MMMSG_TYPE_NBR_APP_STOP] = DecodeAs<CMmPduNBRStop>;
    table[MMMSG_TYPE_NBR_APP_STATUS_REPORT] = DecodeAs<CMmPduNBRStatusReport>;
    table[MMMSG_TYPE_NBR_APP_STATUS] = DecodeAs<CMmPduNBRStatus>;
    table[MMMSG_TYPE_NBR_APP_INFO] = DecodeAs<CMmPduNBRInfo>;
    table[MMMSG_TYPE_NBR_APP_PAUSE_REPORT] = DecodeAs<CMmPduNBRPauseReport>;
    table[MMMSG_TYPE_NBR_APP_STOP_BY_MCC_REPORT] = DecodeAs<CMmPduNBRStopByMCCReport>;
    table[MMMSG_TYPE_AUDIO_GRAB_MIC] = DecodeAs<CMmPduGrabMic>;
    table[MMMSG_TYPE_AUDIO_GIVEUP_MIC] = DecodeAs<CMmPduGiveUpMic>;
    table[MMMSG_TYPE_AUDIO_REQUEST_MIC] = DecodeAs<CMmPduRequestMic>;
    table[MMMSG_TYPE_AUDIO_PASS_MIC] = DecodeAs<CMmPduPassMic>;
    table[MMMSG_TYPE_AUDIO_PASSBACK_MIC] = DecodeAs<CMmPduPassBackMic>;
    table[MMMSG_TYPE_AUDIO_NEW_SPEAKER] = DecodeAs<CMmPduNewSpeaker>;
    table[MMMSG_TYPE_AUDIO_OPTION] = DecodeAs<CMmPduOption>;
    table[MMMSG_TYPE_AUDIO_MUTE_MIC] = DecodeAs<CMmPduMuteMic>;
    table[MMMSG_TYPE_AUDIO_SET_PRESENTER] = DecodeAs<CMmPduPresenter>;
    table[MMMSG_TYPE_AUDIO_SPEAKER] = DecodeAs<CMmPduSpeaker>;
    table[MMMSG_TYPE_AUDIO_OPTION_V2] = DecodeAs<CMmPduOptionV2>;
    table[MMMSG_TYPE_AUDIO_STATIC_INFO] = DecodeAs<CMmPduAudioStaticInfo>;
    table[MMMSG_TYPE_VOIP_VERSION] = DecodeAs<CMmPduVoIPVersion>;
    table[MMMSG_TYPE_VOIP_CLIENT_INFO_EX] = DecodeAs<CMmPduVoIPClientInfoEx>;
    table[MMMSG_TYPE_SESSION_INFO] = DecodeAs<CMmPduSessionInfo>;
    table[MMMSG_TYPE_VOIP_INDEX] = DecodeAs<CMmPduVoipIndex>;
    table[MMMSG_TYPE_VOIP_MIC_STATUS] = DecodeAs<CMmPduVoipMicStatus>;
    table[MMMSG_TYPE_AUDIO_SPEAKER_FIND] = DecodeAs<CMmPduSpeakerFind>;
    table[MMMSG_TYPE_MEDIA_SRV_INFO] = DecodeAs<CMmPduMediaSrvInfo>;
    table[MMMSG_TYPE_PLAY_TONE_INFO] = DecodeAs<CMmPduPlayToneInfo>;
    table[MMMSG_TYPE_CALL_APP_SVR_INFO] = DecodeAs<CMmPduCallAppSvrInfo>;
    table[MMMSG_TYPE_QUERY_CALL_APP_RESULT] = DecodeAs<CMmPduQueryCallAppResult>;
    table[MMMSG_TYPE_VOIP_USER_STATUS] = DecodeAs<CMmPduVoIPUserStatus>;
    table[MMMSG_TYPE_ACTIVE_CHANGE_NOTIFY_EXT] = DecodeAs<CMmPduActiveChangeNotifyExt>;
    table[MMMSG_TYPE_NEW_ASN] = DecodeAs<CMmNewASNPdu>;
    table[MMMSG_TYPE_ACTIVE_CHANGE_NOTIFY] = DecodeAs<CMmPduActiveChangeNotify>;
    table[MMMSG_TYPE_FILTER_PRIMARY_SELECTED] = DecodeAs<CMmPduFilterPrimarySelected>;
    table[MMMSG_TYPE_AUDIO_INFO_TRACE] = DecodeAs<CMmPduAudioInfoTrace>;
    table[MMMSG_TYPE_AUDIO_E2E_INFO] = DecodeAs<CMmPduAudioE2EInfo>;
    table[MMMSG_TYPE_AUDIO_SI_EVENT] = DecodeAs<CMmAudioSimulInterpreterEventPdu>;
    table[MMMSG_TYPE_USER_INFO_EX] = DecodeAs<CMmPduUserInfoEx>;
    table[MMMSG_TYPE_PING_MCS] = DecodeAs<CMmPduPingMcs>;
    table[MMMSG_TYPE_VOIP_JITTER_STAT] = DecodeAs<CMmPduVoipJitterStat>;
    table[MMMSG_TYPE_CALL_APP_SVR_RESULT] = DecodeAs<CMmPduCallAppSvrResult>;
    return table;
}();

} // namespace

std::unique_ptr<IStreamDataPacket> DecodeMessage(CCmMessageBlock& block)
{
    uint8_t type = MMMSG_TYPE_NONE;
    block.Read(&type, sizeof type, nullptr, /*advance=*/false);
    const Decoder decode = kDecoders[type];
    return decode ? decode(block) : std::make_unique<IStreamDataPacket>();
}

std::unique_ptr<IStreamDataPacket> DecodeMessage(std::span<const uint8_t> bytes)
{
    const auto size = static_cast<uint32_t>(bytes.size());
    CCmMessageBlock block(size, bytes.data(), CCmMessageBlock::DONT_DELETE, size);
    return DecodeMessage(block);
}
