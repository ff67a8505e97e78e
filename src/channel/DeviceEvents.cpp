// Devices that come and go: queued on the engine's notice thread, handled by the timer on the main thread.
#include "channel/Channel.h"

#include "channel/DeviceLookup.h"
#include "channel/NoticeGuard.h"
#include "contracts/SessionDevice.h"
#include "devices/Lookup.h"
#include "util/Log.h"

#include <cstring>

namespace {

// A headset that has just become the default needs a moment before it can be opened.
constexpr uint32_t kDefaultChangeTicks = 3;

// The length is bounded twice, so a name without a terminator is not read past its end: a
// nameLength of 10 with a terminator at index 4 gives 4 characters. A null name gives an empty
// string.
std::string NameOf(const qor::_tagEventDataDeviceChanged& event)
{
    if (!event.szUniqueName)
        return {};
    return {event.szUniqueName, strnlen(event.szUniqueName, std::min<size_t>(event.nameLength, kDeviceTextSize - 1))};
}

template <class Event>
void Append(CCmMutexThreadRecursive& lock, std::vector<Event>& queue, Event event)
{
    CCmMutexGuardT guard(lock);
    queue.push_back(std::move(event));
}

// Leaves the queue empty and returns its events by value, so callers handle them after the queue's
// lock is released and observers can go on appending meanwhile.
template <class Event>
std::vector<Event> TakeAll(CCmMutexThreadRecursive& lock, std::vector<Event>& queue)
{
    CCmMutexGuardT guard(lock);
    return std::exchange(queue, {});
}

} // namespace

void CAudioQORChannel::RegisterDeviceCallback()
{
    for (const Side& side : {Capture(), Playback()}) {
        // Skipping a side that already has a notifier makes repeated calls harmless: no second
        // notifier, no second observer. A Side holds references, so the notifier received below
        // lands in the channel's own member.
        if (!m_pMediaEngine || side.notifier)
            continue;
        m_pMediaEngine->CreateDeviceNotifier(qor::QorSessionType_Audio, side.direction, side.notifier.Receive());
        if (side.notifier)
            side.notifier->AddObserver(qor::kDeviceObserverId, static_cast<qor::IQorMediaDeviceObserver*>(this));
    }
    VYX_LOG_INFO_THIS("m_recordDeviceNotifier = " << m_recordDeviceNotifier.Get()
                                                  << ", m_playDeviceNotifier = " << m_playDeviceNotifier.Get());
}

void CAudioQORChannel::UnRegisterDeviceCallback()
{
    for (const Side& side : {Capture(), Playback()}) {
        // The reference leaves the member before the observer is removed, so events of this
        // notifier that are still queued no longer match a direction and are dropped in
        // OnDeviceChanged_t.
        if (const auto notifier = std::move(side.notifier))
            notifier->RemoveObserver(qor::kDeviceObserverId, static_cast<qor::IQorMediaDeviceObserver*>(this));
    }
}

// The locks are taken one after another, never together. An observer that is still registered can
// fill a queue again right afterwards.
void CAudioQORChannel::ClearEventQueues()
{
    TakeAll(m_deviceEventLock, m_deviceChangeEvent_list);
    TakeAll(m_volumeEventLock, m_volumeChangeEvent_list);
    TakeAll(m_defaultDeviceEventLock, m_defaultDeviceChangeEvent_list);
}

// Neither observer may take the track lock: RemoveObserver waits for them under it.
int32_t CAudioQORChannel::OnDeviceChanged(qor::IQorMediaEventNotifier* notifier, qor::_tagEventDataDeviceChanged& event)
{
    const DEVICECHANGEEVENT copy{notifier, NameOf(event), event.changeType};
    VYX_LOG_INFO_THIS("type = " << copy.changeType << ", name = " << copy.name);
    // Default changes get their own queue because they have to age; the base copy starts with a
    // tick count of 0.
    if (copy.changeType == qor::kDefaultDeviceChanged)
        Append(m_defaultDeviceEventLock, m_defaultDeviceChangeEvent_list, {copy});
    else
        Append(m_deviceEventLock, m_deviceChangeEvent_list, copy);
    return qor::kOk;
}

void CAudioQORChannel::OnVolumeChange(qor::IQorMediaEventNotifier*, qor::_tagEventDataVolumeChanged& event)
{
    Append(m_volumeEventLock, m_volumeChangeEvent_list, event);
}

void CAudioQORChannel::OnTimer(CCmTimerWrapperID* timer)
{
    if (timer != &m_deviceTimer)
        return;
    // Additions and removals go before default changes, so a lost device is dealt with before a
    // new default is taken up. The track lock is taken anew for each event, which lets other
    // threads in between.
    for (const DEVICECHANGEEVENT& event : TakeAll(m_deviceEventLock, m_deviceChangeEvent_list))
        OnDeviceChanged_t(event);
    HandleVolumeEvents();
    HandleDefaultDeviceEvents();
}

size_t CAudioQORChannel::HandleVolumeEvents()
{
    // The track lock comes first and the queue's lock second. Observers take only the latter, so
    // they cannot deadlock with this.
    NoticeGuard guard(m_trackLock);
    const auto events = TakeAll(m_volumeEventLock, m_volumeChangeEvent_list);
    for (const VOLUMECHANGEEVENT& event : events)
        OnVolumeChange_t(event);
    return events.size();
}

// Ages every waiting event by one tick and handles those that have reached kDefaultChangeTicks. An
// event queued between two ticks counts 1, 2, 3 and is handled on the third, so it waits between
// two and three timer periods.
void CAudioQORChannel::HandleDefaultDeviceEvents()
{
    const auto isDue = [](const DEFAULTDEVICECHANGEEVENT& event) { return event.iTimerRunNum >= kDefaultChangeTicks; };

    CCmMutexGuardT guard(m_defaultDeviceEventLock);
    for (DEFAULTDEVICECHANGEEVENT& event : m_defaultDeviceChangeEvent_list)
        ++event.iTimerRunNum;
    // The copy is made before the erase, since the due events would otherwise be lost. It also
    // holds events that are not due yet, hence the second isDue test below.
    const auto events = m_defaultDeviceChangeEvent_list;
    std::erase_if(m_defaultDeviceChangeEvent_list, isDue);
    // Handling an event takes the track lock, which must not happen under a queue's lock.
    guard.UnLock();

    for (const DEFAULTDEVICECHANGEEVENT& event : events) {
        VYX_LOG_INFO_THIS("handle m_defaultDeviceChangeEvent_list event type = "
                          << event.changeType << " ,event.iTimerRunNum = " << event.iTimerRunNum);
        if (isDue(event))
            OnDeviceChanged_t(event);
    }
}

void CAudioQORChannel::OnDeviceChanged_t(const DEVICECHANGEEVENT& event)
{
    VYX_LOG_INFO_THIS("type = " << event.changeType << ", name = " << event.name);
    NoticeGuard guard(m_trackLock);
    const Side side = m_playDeviceNotifier == event.notifier ? Playback() : Capture();
    // An event from a notifier that has since been released or replaced ends here, as does one
    // with a null notifier. Without this test, whatever is not playback would count as capture.
    if (!side.notifier || side.notifier != event.notifier)
        return;
    // Removal is handled even without a device handler, because the channel itself must leave a
    // device that is gone. The other two changes need a handler to be acted on.
    if (event.changeType == qor::kDeviceRemoved)
        OnDeviceRemoved(side, event.name);
    else if (event.changeType == qor::kDeviceAdded && m_pDeviceCtrl)
        OnDeviceAdded(side, event.name);
    else if (event.changeType == qor::kDefaultDeviceChanged && m_pDeviceCtrl)
        OnDefaultChanged(side);
}

void CAudioQORChannel::OnDeviceAdded(const Side& side, const std::string& name)
{
    if (HasUniqueName(side.namedDevice, name)) {
        VYX_LOG_INFO_THIS("new device already set");
        return;
    }
    // A side that follows the default takes a new device only once the system makes it the default.
    if (side.followsDefault)
        return;
    const auto device = DeviceRef::Adopt(QueryDevice(m_pMediaEngine.Get(), name.c_str(), side.direction));
    tagAudioQORDeviceID record{};
    // A device that cannot be described is not announced. The notice holds its own engine
    // reference and record, as it may run only after the guard has let the lock go.
    if (DescribeDevice(device, side.direction, record))
        NotifyDeviceCtrl(
            [engine = m_pMediaEngine, record](auto& handler) mutable { handler.OnDeviceAdd2(engine.Get(), record); });
}

void CAudioQORChannel::OnDeviceRemoved(const Side& side, const std::string& name)
{
    // Only the loss of the named device moves this side to the default; the handler is told of
    // every removal, after that move.
    if (HasUniqueName(side.namedDevice, name))
        FollowDefaultDevice(side, true);
    NotifyDeviceCtrl([](auto& handler) { handler.OnDeviceRemove(); });
}

void CAudioQORChannel::OnDefaultChanged(const Side& side)
{
    if (!side.followsDefault)
        return;
    // The side already follows the default, but the call is repeated to take up the new device.
    // The record is filled from defaultDevice, so it has to come after this.
    FollowDefaultDevice(side, true);
    DescribeDevice(side.defaultDevice, side.direction, side.record);
    // The direction is captured by value: the caller's Side is destroyed before its NoticeGuard,
    // so a held-back notice must not refer to it.
    NotifyDeviceCtrl([flow = side.direction](auto& handler) { handler.OnDefaultDeviceChanged(flow); });
}
