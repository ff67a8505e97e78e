// Local recording of the meeting. The connection's record service keeps the state.
#include "channel/Channel.h"

#include "util/Log.h"

namespace {

// Recording methods return these two values and not the engine's own codes.
constexpr long kRecordingOk = 0;
constexpr long kRecordingFailed = -1;

} // namespace

long CAudioQORChannel::StartRecord4T(qor::IQorMediaRecord* recorder)
{
    VYX_LOG_INFO_THIS("recorder = " << recorder);
    // A null recorder is refused here only while there is a connection. Without one,
    // WithRecordService logs the missing connection as the cause; the result is a failure either
    // way.
    if (Connection() && !recorder) {
        VYX_LOG_ERROR_THIS("recorder=null");
        return kRecordingFailed;
    }
    return WithRecordService("failed to call StartRecord4T!",
                             [recorder](auto& service) { return service.StartRecord4T(recorder); });
}

long CAudioQORChannel::StopRecord4T()
{
    VYX_LOG_INFO_THIS("");
    // The member function pointer is wrapped in the std::function and invoked on the service that
    // WithRecordService finds.
    return WithRecordService("failed to call pRecord->StopRecord4T!", &qor::IQorMediaRecordService::StopRecord4T);
}

long CAudioQORChannel::PauseRecord4T()
{
    VYX_LOG_INFO_THIS("");
    return WithRecordService("failed to call pRecord->PauseRecord!", &qor::IQorMediaRecordService::PauseRecord);
}

long CAudioQORChannel::ResumeRecord4T()
{
    VYX_LOG_INFO_THIS("");
    return WithRecordService("failed to call pRecord->ResumeRecord!", &qor::IQorMediaRecordService::ResumeRecord);
}

// Without the track lock: stopping waits for the host's recorder.
long CAudioQORChannel::WithRecordService(const char* failure,
                                         const std::function<int(qor::IQorMediaRecordService&)>& use)
{
    // Asked for once and kept in a local, so the test and the call below concern the same
    // connection.
    const auto connection = Connection();
    if (!connection) {
        VYX_LOG_ERROR_THIS("m_pMediaConn=null");
        return kRecordingFailed;
    }
    qor::IQorMediaRecordService* service = connection->GetRecordService();
    if (!service) {
        VYX_LOG_ERROR_THIS("failed to call m_pMediaConn->GetRecordService");
        return kRecordingFailed;
    }
    // Any engine result other than kOk becomes the same failure value; only the caller's text in
    // the log tells which operation it was.
    if (use(*service) != qor::kOk) {
        VYX_LOG_ERROR_THIS(failure);
        return kRecordingFailed;
    }
    return kRecordingOk;
}
