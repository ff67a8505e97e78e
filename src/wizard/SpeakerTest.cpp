// The speaker test, and what it shares with the microphone test: the test state, the play-level tick, starting a
// track and the two test threads with their start and stop events.

#include "contracts/RtpFrame.h"
#include "util/Log.h"
#include "wizard/Clip.h"
#include "wizard/Side.h"

#include <cstring>
#include <new>

namespace {

constexpr int kStartEventId = 20066;
constexpr int kStopEventId = 20067;
constexpr long kSpeakerTickMs = 30;
constexpr long kMicTickMs = 20;
constexpr long kLevelTickMs = 30;
constexpr uint8_t kIlbcPayloadType = 102;
constexpr unsigned kFrameBytes = 50;
// 30 ms at 8000 Hz.
constexpr uint32_t kTimestampStep = 240;

enum TestState : int {
    kIdle = 1,
    kPlaying = 2,
    kFinished = 3, ///< and not yet reported
};

CCmTimeValue Milliseconds(long ms)
{
    return CCmTimeValue(0, ms * 1000);
}

} // namespace

class CAudioWizardImpl::TestEvent : public ICmEvent {
public:
    TestEvent(CAudioWizardImpl* pWizardInc, int id) : ICmEvent(id), m_pWizardInc(pWizardInc) {}
    ~TestEvent() override { m_pWizardInc = nullptr; }

protected:
    CAudioWizardImpl* m_pWizardInc;
};

class CAudioWizardImpl::CSpkTestStartEvent : public TestEvent {
public:
    CSpkTestStartEvent(CAudioWizardImpl* pWizardInc, bool loop) : TestEvent(pWizardInc, kStartEventId), m_loop(loop) {}
    CmResult OnEventFire() override
    {
        if (m_pWizardInc) {
            // The packet counters belong to this thread while a test runs, so they start anew here.
            m_pWizardInc->ResetSpeakerTest(m_loop);
            m_pWizardInc->StartSpkTestTimer_u(kSpeakerTickMs);
        }
        return 0;
    }

private:
    bool m_loop;
};

class CAudioWizardImpl::TestStopEvent : public TestEvent {
public:
    TestStopEvent(CAudioWizardImpl* pWizardInc, CmResult (CAudioWizardImpl::*stop)())
        : TestEvent(pWizardInc, kStopEventId), m_stop(stop)
    {}
    CmResult OnEventFire() override
    {
        if (m_pWizardInc)
            (m_pWizardInc->*m_stop)();
        return 0;
    }

private:
    CmResult (CAudioWizardImpl::*m_stop)();
};

class CAudioWizardImpl::CMicTestStartEvent : public TestEvent {
public:
    explicit CMicTestStartEvent(CAudioWizardImpl* pWizardInc, bool = false) : TestEvent(pWizardInc, kStartEventId) {}
    CmResult OnEventFire() override
    {
        if (m_pWizardInc)
            m_pWizardInc->StartMicTestTimer_u(kMicTickMs);
        return 0;
    }
};

struct CAudioWizardImpl::TestThread {
    ACmThread* CAudioWizardImpl::*thread;
    const char* name;
    CCmTimerWrapperID CAudioWizardImpl::*timer;
    ICmEvent* (*makeStart)(CAudioWizardImpl*, bool loop);
    ICmEvent* (*makeStop)(CAudioWizardImpl*);
    const char* startFailure;
    const char* stopFailure;
};

namespace {

template <class Event>
ICmEvent* MakeTestEvent(CAudioWizardImpl* wizard, bool loop)
{
    return new (std::nothrow) Event(wizard, loop);
}

template <class Event, auto stop>
ICmEvent* MakeStopEvent(CAudioWizardImpl* wizard)
{
    return new (std::nothrow) Event(wizard, stop);
}

} // namespace

const CAudioWizardImpl::TestThread CAudioWizardImpl::kSpkTest{
    &CAudioWizardImpl::m_pSpkTestThread,
    "audio_cc_spk_test",
    &CAudioWizardImpl::m_SpkTestTimer,
    &MakeTestEvent<CSpkTestStartEvent>,
    &MakeStopEvent<TestStopEvent, &CAudioWizardImpl::StopSpkTestTimer_u>,
    "new CSpkTestStartEvent failed",
    "new CSpkTestStopEvent failed",
};

const CAudioWizardImpl::TestThread CAudioWizardImpl::kMicTest{
    &CAudioWizardImpl::m_pMicTestThread,
    "audio_cc_mic_test",
    &CAudioWizardImpl::m_MicTestTimer,
    &MakeTestEvent<CMicTestStartEvent>,
    &MakeStopEvent<TestStopEvent, &CAudioWizardImpl::StopMicTestTimer_u>,
    "new CMicTestStartEvent failed",
    "new CMicTestStopEvent failed",
};

int CAudioWizardImpl::LoadPlaySound()
{
    m_nSaveBytesLen = music_ilbc_len;
    m_pSaveBytes.reset(new (std::nothrow) uint8_t[m_nSaveBytesLen]);
    if (!m_pSaveBytes) {
        VYX_LOG_INFO_THIS("m_pSaveBytes is NULL!");
        m_nSaveBytesLen = 0;
        return 0;
    }
    std::memcpy(m_pSaveBytes.get(), music_ilbc, m_nSaveBytesLen);
    return 1;
}

AWResult CAudioWizardImpl::StartPlay(bool bLoop)
{
    VYX_LOG_INFO_THIS("bLoop = " << bLoop);
    // A microphone playback or an earlier speaker test must not go on feeding packets beside this one.
    StopTestTimers();
    if (m_pRemoteTrack) {
        StopTrack(m_pRemoteTrack);
        StartQORTrack(WIZARD_PLAY_DEVICE);
    }
    m_nTestState = kPlaying;
    StartTestThread(kSpkTest, bLoop);
    m_nTestType = 1;
    m_PlayLevelTimer.Schedule(this, Milliseconds(kLevelTickMs), CCmTimerWrapperID::kForever);
    return AW_OK;
}

void CAudioWizardImpl::ResetSpeakerTest(bool loop)
{
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    m_nPlayOffset = 0;
    m_wSeqNum = static_cast<uint16_t>(address & 0x0FF0);
    m_dwTimeStamp = address;
    ++m_dwSSRC;
    m_bLoop = loop;
}

AWResult CAudioWizardImpl::StopPlay()
{
    VYX_LOG_INFO_THIS("");
    if (m_nTestState != kPlaying)
        return AW_OK;
    m_PlayLevelTimer.Cancel(false);
    if (StopTestTimers() != AW_OK)
        return AW_WRONG_STATE;
    StopTrack(m_pRemoteTrack);
    m_nTestState = kIdle;
    return AW_OK;
}

void CAudioWizardImpl::OnSpeakerTestTick()
{
    m_RtpPacket.fill(0);
    if (m_nPlayOffset + kFrameBytes > m_nSaveBytesLen) {
        if (!m_bLoop) {
            m_SpkTestTimer.Cancel(false);
            m_nTestState = kFinished;
            StopTrack(m_pRemoteTrack);
        }
        m_nPlayOffset = 0;
        return;
    }
    std::memcpy(m_RtpPacket.data() + RTPFrame::kFixedHeaderSize, m_pSaveBytes.get() + m_nPlayOffset, kFrameBytes);
    BuildRtpHead(m_RtpPacket.data(), kFrameBytes);
    if (m_pMediaConn)
        m_pMediaConn->ReceiveRTP(kWizardMid, m_RtpPacket.data(), static_cast<uint32_t>(m_RtpPacket.size()), 0, 0);
    m_nPlayOffset += kFrameBytes;
}

int CAudioWizardImpl::BuildRtpHead(unsigned char* pHead, unsigned int nPayloadLen)
{
    RTPFrame frame(static_cast<int>(nPayloadLen) + RTPFrame::kFixedHeaderSize);
    frame.SetVersionEx(RTPFrame::kVersion);
    frame.SetMarker(0);
    frame.SetPayloadType(kIlbcPayloadType);
    frame.SetSequenceNumber(m_wSeqNum);
    frame.SetTimestamp(m_dwTimeStamp);
    frame.SetSyncSource(m_dwSSRC);
    m_wSeqNum = static_cast<uint16_t>(m_wSeqNum + 1);
    m_dwTimeStamp += kTimestampStep;
    std::memcpy(pHead, frame.GetBuffer(), RTPFrame::kFixedHeaderSize);
    return 0;
}

void CAudioWizardImpl::OnPlayLevelTick()
{
    int finished = kFinished;
    if (m_nTestState.compare_exchange_strong(finished, kIdle)) {
        WIZARD_NOTIFY(OnTestFinished(m_nTestType));
        return;
    }
    if (m_nTestState != kPlaying)
        return;
    unsigned level = 0;
    qor::IQorMediaTrackBase* track = m_pRemoteTrack;
    if (m_pQorEngine && !m_bPlayDeviceMuted && track)
        track->GetSpeechLevel(level);
    WIZARD_NOTIFY(OnPlayLevelChanged(level));
}

int CAudioWizardImpl::StartQORTrack(WIZARD_DEVICE_TYPE type)
{
    int result = 0;
    qor::IQorMediaTrackBase* track = nullptr;
    if (type == WIZARD_RECORD_DEVICE)
        track = m_pLocalTrack;
    else if (type == WIZARD_PLAY_DEVICE)
        track = m_pRemoteTrack;
    if (track)
        result = track->Start(false);
    if (result != 0 && m_pSink) {
        VYX_LOG_INFO_THIS("start track fail, track type = " << type << " (0 = local, 1 = remote), error = " << result);
        m_pSink->OnWizardNotify(WIZARD_NOTIFY_ERROR, &result);
    }
    return result;
}

void CAudioWizardImpl::StopTrack(std::atomic<qor::IQorMediaTrackBase*>& track)
{
    if (qor::IQorMediaTrackBase* held = track.load())
        held->Stop();
}

CmResult CAudioWizardImpl::StartSpkTestTimer_u(long ms)
{
    return m_SpkTestTimer.Schedule(this, Milliseconds(ms), CCmTimerWrapperID::kForever);
}

CmResult CAudioWizardImpl::StopSpkTestTimer_u()
{
    return m_SpkTestTimer.Cancel(false);
}

CmResult CAudioWizardImpl::StartMicTestTimer_u(long ms)
{
    return m_MicTestTimer.Schedule(this, Milliseconds(ms), CCmTimerWrapperID::kForever);
}

CmResult CAudioWizardImpl::StopMicTestTimer_u()
{
    return m_MicTestTimer.Cancel(false);
}

AWResult CAudioWizardImpl::StartTestThread(const TestThread& test, bool loop)
{
    VYX_LOG_INFO_THIS(test.name);
    ACmThread*& thread = this->*test.thread;
    if (!thread)
        CreateUserTaskThread(test.name, thread, 1, 1, 0xFFFFFFFF);
    if (!thread) {
        VYX_LOG_INFO_THIS("Create thread failed");
        return AW_WRONG_STATE;
    }
    return DeliverTestEvent(thread, test.makeStart(this, loop), test.startFailure, false);
}

AWResult CAudioWizardImpl::SendStopEvent(const TestThread& test)
{
    ACmThread* thread = this->*test.thread;
    if (!thread)
        return AW_OK;
    // Returns once the timer is cancelled on the test thread, so no tick runs afterwards.
    return DeliverTestEvent(thread, test.makeStop(this), test.stopFailure, true);
}

AWResult CAudioWizardImpl::DeliverTestEvent(ACmThread* thread, ICmEvent* event, const char* makeFailure, bool wait)
{
    if (!event) {
        VYX_LOG_INFO_THIS(makeFailure);
        return AW_WRONG_STATE;
    }
    ICmEventQueue* queue = thread->GetEventQueue();
    if (!queue) {
        event->OnDestorySelf();
        VYX_LOG_INFO_THIS("GetEventQueue() failed");
        return AW_WRONG_STATE;
    }
    const auto delivered = wait ? queue->SendEvent(event) : queue->PostEvent(event, ICmEventQueue::kNormalPriority);
    if (delivered != 0)
        VYX_LOG_INFO_THIS("PostEvent() failed");
    return AW_OK;
}

AWResult CAudioWizardImpl::StopTestTimers()
{
    const AWResult speaker = SendStopEvent(kSpkTest);
    const AWResult microphone = SendStopEvent(kMicTest);
    return speaker != AW_OK ? speaker : microphone;
}

AWResult CAudioWizardImpl::StopTestThread(const TestThread& test)
{
    VYX_LOG_INFO_THIS(test.name);
    ACmThread*& thread = this->*test.thread;
    if (!thread)
        return AW_OK;
    CmResult result = thread->Stop(0);
    thread->Join();
    if (result != 0)
        thread->Terminate();
    else
        thread->Destory(0);
    thread = nullptr;
    (this->*test.timer).Cancel(false);
    return AW_OK;
}
