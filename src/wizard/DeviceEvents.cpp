// The wizard's timers and the engine's device and volume events, which are queued on the engine's thread and handled
// on the wizard's own by the 200 ms device tick; and the hand-over of the tracks.

#include "devices/Enumeration.h"
#include "devices/Lookup.h"
#include "util/Log.h"
#include "wizard/Side.h"

#include <cstring>
#include <vector>

namespace {

/// A default-device change waits this many device ticks, so that the system has settled.
constexpr uint32_t kDefaultDeviceTicks = 3;

/// The wizard's terminated copy of an event's name, cut to fit.
std::unique_ptr<char[]> CopyName(const qor::_tagEventDataDeviceChanged& event, uint32_t& length)
{
    // make_unique zeroes the whole buffer and at most kDeviceTextSize - 1 bytes are copied into
    // it, so the last byte stays zero and the text is terminated without a further step.
    auto copy = std::make_unique<char[]>(kDeviceTextSize);
    // The event's length is only an upper limit: strnlen also stops at the first zero byte. A
    // nameLength of 5 over the bytes "mic", 0, "x" gives 3. A null name gives length 0 and an
    // empty string, so the caller can log and queue the copy without a check.
    const size_t wanted = std::min<size_t>(event.nameLength, kDeviceTextSize - 1);
    length = event.szUniqueName ? static_cast<uint32_t>(strnlen(event.szUniqueName, wanted)) : 0;
    if (length)
        std::memcpy(copy.get(), event.szUniqueName, length);
    return copy;
}

} // namespace

// Five timers share this callback and are told apart by the address of their wrapper. A new timer
// needs a branch here; a tick from one that has none is dropped.
void CAudioWizardImpl::OnTimer(CCmTimerWrapperID* timer)
{
    if (timer == &m_SpkTestTimer)
        OnSpeakerTestTick();
    else if (timer == &m_PlayLevelTimer)
        OnPlayLevelTick();
    else if (timer == &m_RecordLevelTimer)
        OnRecordLevelTick();
    else if (timer == &m_DeviceChangeTimer)
        OnDeviceTick();
    else if (timer == &m_MicTestTimer)
        OnMicTestTick();
}

void CAudioWizardImpl::OnVolumeChange(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataVolumeChanged& event)
{
    // The event is stored by value, because the engine's object is only lent for the call. The
    // notifier goes in as a bare pointer with no reference taken. That is enough while the
    // handlers do no more than compare it with the wizard's own notifiers; code that calls through
    // it later would have to hold a reference.
    CCmMutexGuardT guard(m_volumeChangeEventLock);
    m_volumeChangeEvent_list.push_back({notifier, event});
}

void CAudioWizardImpl::OnVolumeDuckingStateChanged(qor::IQorMediaEventNotifier* notifier,
                                                   qor::_tagEventDataVolumeChanged& event)
{
    // Ducking has its own list and lock though its entries look like volume changes, as the list
    // is what tells OnDeviceTick which of the two handlers to call.
    CCmMutexGuardT guard(m_duckingEventLock);
    m_duckingEvent_list.push_back({notifier, event});
}

// Sorts the change into one of two lists: default-device changes have to wait a few ticks, while
// arrivals, removals and the rest are taken at the next one. The name is copied first, since the
// event's own text need not outlive the call.
int32_t CAudioWizardImpl::OnDeviceChanged(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataDeviceChanged& event)
{
    uint32_t length = 0;
    auto name = CopyName(event, length);
    VYX_LOG_INFO_THIS("changeType = " << event.changeType << ", changeName = " << name.get());
    size_t waiting = 0;
    if (event.changeType == qor::kDefaultDeviceChanged) {
        DEFAULTDEVICECHANGEEVENT entry;
        entry.pNotifier = notifier;
        entry.szUniqueName = std::move(name);
        entry.nNameLength = length;
        entry.changeType = event.changeType;
        // The entry is complete before the lock is taken, so the wizard's thread is held up just
        // for the move into the list. The size is read under the same lock and belongs to the list
        // as this change left it.
        CCmMutexGuardT guard(m_defaultDeviceChangeEventLock);
        m_defaultDeviceChangeEvent_list.push_back(std::move(entry));
        waiting = m_defaultDeviceChangeEvent_list.size();
    } else {
        {
            // The inner block gives this lock back before the other list's lock is taken below.
            // Holding both at once would impose a lock order on the other code that uses them.
            CCmMutexGuardT guard(m_deviceChangeEventLock);
            m_deviceChangeEvent_list.push_back({notifier, std::move(name), length, event.changeType});
        }
        CCmMutexGuardT guard(m_defaultDeviceChangeEventLock);
        // Even for the other kinds of change, the size logged is that of the default-device list.
        waiting = m_defaultDeviceChangeEvent_list.size();
    }
    VYX_LOG_INFO_THIS("m_defaultDeviceChangeEvent_list's size = " << waiting << ", changeType = " << event.changeType);
    return 0;
}

// Drains the lists in a fixed order: device changes, volume, ducking, then the default-device
// changes that are due. Order is kept within a list but not between lists, so a removal queued
// after a default change is still handled before it.
void CAudioWizardImpl::OnDeviceTick()
{
    // Each entry leaves its list under the lock and is handled outside it: a handler may come back to the same list,
    // and the host is never called with a lock held.
    const auto handleDevice = [this](DEVICECHANGEEVENT& entry) {
        // The rebuilt event borrows its name from the entry, which dies at the end of the loop's
        // pass. A handler that wants the name for longer has to copy it.
        qor::_tagEventDataDeviceChanged event;
        event.szUniqueName = entry.szUniqueName.get();
        event.nameLength = entry.nNameLength;
        event.changeType = static_cast<qor::QorDeviceChangeType>(entry.changeType);
        OnDeviceChanged_t(entry.pNotifier, event);
    };
    bool logged = false;
    for (;;) {
        DEVICECHANGEEVENT entry;
        {
            CCmMutexGuardT guard(m_deviceChangeEventLock);
            // The break leaves the outer loop, and the guard's destructor gives the lock back on
            // the way. As emptiness is tested anew on each pass, a change queued while a handler
            // runs is still taken in this tick.
            if (m_deviceChangeEvent_list.empty())
                break;
            entry = std::move(m_deviceChangeEvent_list.front());
            m_deviceChangeEvent_list.pop_front();
        }
        // The flag keeps a quiet tick out of the log, which would otherwise gain lines five times
        // a second, and marks the start and end of a busy one once each.
        if (!logged)
            VYX_LOG_INFO_THIS("handle m_deviceChangeEvent_list");
        logged = true;
        handleDevice(entry);
    }
    if (logged)
        VYX_LOG_INFO_THIS("handle m_deviceChangeEvent_list");

    // Both lists hold the same entry type, so one loop serves them and the flag picks the handler.
    // The tuples carry pointers because the lists and locks themselves must be used, not copies.
    for (auto [list, lock, ducking] : {std::tuple{&m_volumeChangeEvent_list, &m_volumeChangeEventLock, false},
                                       std::tuple{&m_duckingEvent_list, &m_duckingEventLock, true}}) {
        for (;;) {
            VOLUMECHANGEEVENT entry;
            {
                CCmMutexGuardT guard(*lock);
                if (list->empty())
                    break;
                entry = list->front();
                list->pop_front();
            }
            ducking ? OnVolumeDuckingStateChanged_t(entry.pNotifier, entry.event)
                    : OnVolumeChange_t(entry.pNotifier, entry.event);
        }
    }

    // Entries that are due are moved out under the lock and handled after it is released, in the
    // order in which they were queued.
    std::vector<DEFAULTDEVICECHANGEEVENT> due;
    {
        CCmMutexGuardT guard(m_defaultDeviceChangeEventLock);
        for (auto it = m_defaultDeviceChangeEvent_list.begin(); it != m_defaultDeviceChangeEvent_list.end();) {
            // Each entry counts its own ticks. From a count of 0, the ticks making it 1 and 2
            // leave the entry waiting and the one making it 3 takes it, as 3 % 3 is 0. With a tick
            // every 200 ms that is some 400 to 600 ms after queueing. Two changes queued close
            // together are both handled; they are not merged.
            ++it->iTimerRunNum;
            const uint32_t type = it->changeType;
            const uint32_t ticks = it->iTimerRunNum;
            VYX_LOG_INFO_THIS(
                "handle m_defaultDeviceChangeEvent_list event type = " << type << " ,event.iTimerRunNum = " << ticks);
            if (ticks % kDefaultDeviceTicks == 0) {
                due.push_back(std::move(*it));
                // erase returns the next position, so the iterator is advanced by hand only in the
                // other branch; doing both would skip an entry.
                it = m_defaultDeviceChangeEvent_list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (DEFAULTDEVICECHANGEEVENT& entry : due)
        handleDevice(entry);
}

// Handles one queued change on the wizard's thread. The notifier says which side it concerns, by
// comparison with the two the wizard created. Arrivals, removals and data-source changes need a
// host sink and fail without one; a default change still renews ASD when there is none.
int32_t CAudioWizardImpl::OnDeviceChanged_t(qor::IQorMediaEventNotifier* notifier,
                                            qor::_tagEventDataDeviceChanged& event)
{
    VYX_LOG_INFO_THIS("changeType = " << event.changeType << ", changeName = " << event.szUniqueName);
    char* name = const_cast<char*>(event.szUniqueName);
    const int length = static_cast<int>(event.nameLength);
    switch (event.changeType) {
    case qor::kDeviceAdded:
    case qor::kDeviceRemoved: {
        if (!m_pSink)
            return qor::kFail;
        const bool removed = event.changeType == qor::kDeviceRemoved;
        // A side left with no device at all gets an empty record as its current device. Both sides
        // are looked at, whichever notifier called. The engine is tested first because the counts
        // are also 0 without one, which would look like a side that has lost its devices.
        if (m_pQorEngine) {
            for (const Side* side : {&kRecordSide, &kPlaySide}) {
                AudioCCdeviceID none{};
                if ((side->capture ? GetRecordDeviceNum() : GetPlayDeviceNum()) == 0)
                    side->capture ? SetRecordDevice(none) : SetPlayDevice(none);
            }
        }
        if (removed) {
            VYX_LOG_INFO_THIS("device removed, bPlay = " << (notifier == m_pRenderNotifier));
            // Only the very device in use counts: unplugging "mic" must not move the user off "mic.2".
            const auto isInUse = [&](const AudioCCdeviceID& current) {
                // The lengths are compared before the text: against a current "mic.2", a removed
                // "mic" stops here at 5 != 3.
                return DeviceText(current.sCoreID).size() == static_cast<size_t>(length) &&
                       BeSameDeviceID(current, name, length);
            };
            // Losing the device in use turns ASD on for that side, so that it follows the system's
            // default instead of pointing at a device that is gone.
            if (notifier == m_pCaptureNotifier && isInUse(m_CurRecordDevice))
                SetInputASD(true);
            if (notifier == m_pRenderNotifier && isInUse(m_CurPlayDevice))
                SetOutputASD(true);
        }
        if (notifier == m_pCaptureNotifier) {
            VYXAUDIODEVICELIST list;
            GetRecordDeviceList(list);
            // The host gets the new list before the single item, so it can already look the item
            // up when told of it.
            m_pSink->OnDeviceListChanged(WIZARD_RECORD_DEVICE, list);
            VYX_LOG_INFO_THIS("VDI notify: recorddevicelist changed");
            m_pSink->OnDeviceListItemChanged(WIZARD_RECORD_DEVICE, name, static_cast<int>(event.changeType));
        }
        if (notifier == m_pRenderNotifier) {
            VYXAUDIODEVICELIST list;
            GetPlayDeviceList(list);
            m_pSink->OnDeviceListChanged(WIZARD_PLAY_DEVICE, list);
            VYX_LOG_INFO_THIS("VDI notify: playdevicelist changed");
            bool reread = false;
            if (!removed) {
                for (const VyxAudiodeviceID& device : list) {
                    // A new playback device is announced only if the list shows it. DeviceList
                    // leaves out a headset's stereo entry when its hands-free twin is there, so
                    // the arrival of that entry changes no item.
                    if (DeviceText(device.sCoreID) == name) {
                        m_pSink->OnDeviceListItemChanged(WIZARD_PLAY_DEVICE, name, 0);
                        break;
                    }
                }
                // The default's name is read again at once in two cases: a Bluetooth device has
                // arrived, or the device removed was the one remembered as the default.
                reread = m_pQorEngine && bluetooth_isBlueTooth(m_pQorEngine, name);
            } else {
                m_pSink->OnDeviceListItemChanged(WIZARD_PLAY_DEVICE, name, 1);
                // The string views make this a comparison of text; comparing the two pointers
                // would never find them equal.
                reread = m_pQorEngine && m_pDefaultPlayDeviceName &&
                         std::string_view(name) == std::string_view(m_pDefaultPlayDeviceName.get());
            }
            if (reread)
                ReadDefaultPlayDevice();
        }
        return 0;
    }
    case qor::kDefaultDeviceChanged:
        if (notifier == m_pRenderNotifier) {
            if (m_bEnableOutputASD)
                SetOutputASD(true);
            VYX_LOG_INFO_THIS("asd out, changeEvent.szUniqueName = " << name);
            if (m_pSink && m_pDefaultPlayDeviceName) {
                // The buffer is cleared first because the memcpy below copies no terminator.
                // CopyName keeps the length under kDeviceTextSize, so at least one zero always
                // remains behind the name.
                std::memset(m_pDefaultPlayDeviceName.get(), 0, kDeviceTextSize);
                // The event has waited some ticks, so the system is asked for its present default;
                // the event's own name serves only when there is no answer.
                if (const auto device = SystemDefault(kPlaySide)) {
                    int capacity = kDeviceTextSize;
                    device->GetUniqueName(m_pDefaultPlayDeviceName.get(), capacity);
                } else {
                    std::memcpy(m_pDefaultPlayDeviceName.get(), name, static_cast<size_t>(length));
                }
                m_pSink->OnDefaultDeviceUpdate(WIZARD_PLAY_DEVICE, m_pDefaultPlayDeviceName.get());
            }
        } else if (notifier == m_pCaptureNotifier) {
            if (m_bEnableInputASD)
                SetInputASD(true);
            VYX_LOG_INFO_THIS("asd in, changeEvent.szUniqueName = " << name);
            WIZARD_NOTIFY(OnDefaultDeviceUpdate(WIZARD_RECORD_DEVICE, name));
        }
        return 0;
    case qor::kDeviceDataSourceChanged: {
        if (!m_pSink)
            return qor::kFail;
        // A notifier that belongs to neither side is no error: the change is ignored and 0
        // returned.
        if (notifier != m_pRenderNotifier && notifier != m_pCaptureNotifier)
            return 0;
        int type = notifier == m_pRenderNotifier ? WIZARD_PLAY_DEVICE : WIZARD_RECORD_DEVICE;
        VYX_LOG_INFO_THIS("data src change, device type = " << type);
        // The host receives the address of a local variable, valid for the length of this call.
        m_pSink->OnWizardNotify(WIZARD_NOTIFY_DATA_SOURCE, &type);
        return 0;
    }
    default:
        return 0;
    }
}

// Uses the sink and the name buffer without testing them. The caller has checked the sink, and
// init sees to the buffer before it schedules the tick that leads here.
void CAudioWizardImpl::ReadDefaultPlayDevice()
{
    const auto device = SystemDefault(kPlaySide);
    if (!device)
        return;
    char name[kDeviceTextSize] = {};
    int capacity = kDeviceTextSize;
    device->GetUniqueName(name, capacity);
    m_pSink->OnDefaultDeviceUpdate(WIZARD_PLAY_DEVICE, name);
    std::memcpy(m_pDefaultPlayDeviceName.get(), name, kDeviceTextSize);
}

void CAudioWizardImpl::OnVolumeChange_t(qor::IQorMediaEventNotifier*, qor::_tagEventDataVolumeChanged& event)
{
    // Everything that is not a volume change is treated below as a change of mute.
    const bool volumeChange = event.eventType == qor::kVolumeChanged;
    if ((volumeChange && event.volume < 0) || !m_pSink)
        return;
    // A mute event may carry a negative volume. Without the clamp, -1 would be cast to 4294967295
    // before the conversion to a percentage.
    const unsigned percent = VolumeToPercent(static_cast<uint32_t>(std::max(event.volume, 0)));
    if (event.direction == qor::kDeviceCapture) {
        if (volumeChange) {
            m_pSink->OnRecordVolumeChanged(percent);
            return;
        }
        m_bRecordDeviceMuted = event.muted ? 1 : 0;
        VYX_LOG_INFO_THIS("update mute status, m_bRecordDeviceMuted = " << m_bRecordDeviceMuted);
        m_pSink->OnRecordMuteChanged(m_bRecordDeviceMuted != 0);
    } else if (event.direction == qor::kDevicePlayback) {
        if (volumeChange) {
            // Only the system's level is passed on. The application's own level, which is what the
            // end of ducking sets, is not the one the host shows.
            if (event.controlType == qor::kVolumeSystem)
                m_pSink->OnPlayVolumeChanged(percent);
            return;
        }
        // Muted is believed as reported, but unmuted is checked against the system's control,
        // which may still be muted. With no controller to ask, the last known state is kept and
        // reported again.
        if (event.muted)
            m_bPlayDeviceMuted = 1;
        else if (m_pPlayVolumeCtrl)
            m_bPlayDeviceMuted = m_pPlayVolumeCtrl->IsMuted(qor::kVolumeSystem) ? 1 : 0;
        VYX_LOG_INFO_THIS("update mute status, m_bPlayDeviceMuted = " << m_bPlayDeviceMuted);
        m_pSink->OnPlayMuteChanged(m_bPlayDeviceMuted != 0);
    }
}

void CAudioWizardImpl::OnVolumeDuckingStateChanged_t(qor::IQorMediaEventNotifier*,
                                                     qor::_tagEventDataVolumeChanged& event)
{
    if (event.direction != qor::kDevicePlayback || !m_pPlayVolumeCtrl)
        return;
    // The level carried by the start event is kept and put back at the end: a start with 40 leads
    // to SetVolume(40). The value -1 means nothing is kept, so a second end event, or one without
    // a start, changes nothing.
    if (event.eventType == qor::kDuckingStarted) {
        m_nDuckingVolume = event.volume;
        VYX_LOG_INFO_THIS("get duckingvolume, volume = " << m_nDuckingVolume);
    } else if (event.eventType == qor::kDuckingEnded && m_nDuckingVolume >= 0) {
        VYX_LOG_INFO_THIS("set duckingvolume, volume = " << m_nDuckingVolume);
        m_pPlayVolumeCtrl->SetVolume(static_cast<uint32_t>(m_nDuckingVolume), qor::kVolumeApplication);
        m_nDuckingVolume = -1;
    }
}

// The engine hands the tracks over on the framework's main thread, from its event queue, which is where the host
// drives the wizard; so this never runs beside a host operation.
void CAudioWizardImpl::OnMediaReady(unsigned long mid, qor::QorDirection direction, qor::QorSessionType type,
                                    qor::IQorMediaTrackBase* track)
{
    VYX_LOG_INFO_THIS("mid=" << mid << " direction=" << direction << " mediaType=" << type
                             << " pTrack=" << static_cast<const void*>(track));
    if (type != qor::QorSessionType_Audio)
        return;
    // What is sent comes from the microphone, so the sending track belongs to the record side.
    const Side& side = direction == qor::QorDirection_Send ? kRecordSide : kPlaySide;
    // The new reference is taken before the old one is dropped. If the same track is handed over
    // twice, the other order could release its last reference while it is still wanted. A null
    // track just clears the slot.
    if (track)
        track->AddRef();
    if (qor::IQorMediaTrackBase* old = (this->*side.track).exchange(track))
        old->Release();
    // The pending device is applied once: a later hand-over must not bring back a choice the user has changed.
    if (this->*side.pendingFlag) {
        // The flag is cleared before the setter runs, so a device that the setter marks as pending
        // again is not lost. The setter works on a copy, not on the pending member itself.
        this->*side.pendingFlag = 0;
        AudioCCdeviceID pending = this->*side.pending;
        side.capture ? SetRecordDevice(pending) : SetPlayDevice(pending);
    }
}

void CAudioWizardImpl::OnError(int errorCode, intptr_t)
{
    VYX_LOG_INFO_THIS("errorCode = " << errorCode);
    WIZARD_NOTIFY(OnWizardNotify(WIZARD_NOTIFY_ERROR, &errorCode));
}

bool CAudioWizardImpl::isCurrentPlaybackDeviceExist()
{
    return m_pQorEngine && IsListed(kPlaySide, m_CurPlayDevice);
}

bool CAudioWizardImpl::isCurrentRecordDeviceExist()
{
    return m_pQorEngine && IsListed(kRecordSide, m_CurRecordDevice);
}

// This overload handles no change; it only tells whether there is a host to notify.
int32_t CAudioWizardImpl::OnDeviceChanged(WIZARD_DEVICE_TYPE)
{
    return m_pSink ? 0 : qor::kFail;
}
