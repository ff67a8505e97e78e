#pragma once

#include "devices/DeviceObjects.h"
#include "support/Audio.h"
#include "support/Wait.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

// What the tests of both device backends share.
namespace test {

using DeviceText = qor::QorResult (qor::IQorMediaDevice::*)(char*, int&);

inline std::string TextOf(const qor::Ref<qor::IQorMediaDevice>& device, DeviceText text)
{
    char buffer[256] = "(no device)";
    int length = sizeof buffer;
    if (device)
        ((*device).*text)(buffer, length);
    return buffer;
}

/// By unique name.
inline std::map<std::string, qor::Ref<qor::IQorMediaDevice>> ListDevices(const qor::devices::Backend& backend,
                                                                         qor::QorDeviceInOutType direction)
{
    const auto enumerator = MakeEnumerator(backend, direction);
    int count = 0;
    enumerator->GetNumber(count);
    std::map<std::string, qor::Ref<qor::IQorMediaDevice>> devices;
    for (int i = 0; i < count; ++i) {
        qor::Ref<qor::IQorMediaDevice> device;
        enumerator->GetDevice(i, device.Receive());
        devices[TextOf(device, &qor::IQorMediaDevice::GetUniqueName)] = device;
    }
    return devices;
}

inline std::string DefaultName(const qor::devices::Backend& backend, qor::QorDeviceInOutType direction)
{
    return TextOf(MakeDefaultDevice(backend, direction), &qor::IQorMediaDevice::GetUniqueName);
}

/// Writes down what one notifier tells: "added NAME", "system volume 100", "application muted".
class DeviceEvents : qor::IQorMediaDeviceObserver, qor::IQorAudioVolumeObserver {
public:
    explicit DeviceEvents(qor::Ref<qor::IQorMediaEventNotifier> notifier) : m_notifier(std::move(notifier))
    {
        m_notifier->AddObserver(qor::kDeviceObserverId, static_cast<IQorMediaDeviceObserver*>(this));
    }

    explicit DeviceEvents(const qor::Ref<qor::IQorAudioVolumeController>& controller)
        : m_notifier(dynamic_cast<qor::IQorAudioVolumeNotifier*>(controller.Get()))
    {
        m_notifier->AddObserver(qor::kVolumeObserverId, static_cast<IQorAudioVolumeObserver*>(this));
    }

    ~DeviceEvents() override
    {
        m_notifier->RemoveObserver(qor::kDeviceObserverId, static_cast<IQorMediaDeviceObserver*>(this));
        m_notifier->RemoveObserver(qor::kVolumeObserverId, static_cast<IQorAudioVolumeObserver*>(this));
    }

    /// Waits for `last` and hands out everything told since the previous call.
    std::vector<std::string> Until(const std::string& last)
    {
        (void)WaitUntil([&] {
            const std::lock_guard lock(m_mutex);
            return std::ranges::count(m_events, last) != 0;
        });
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

    bool Told(const std::string& event) { return std::ranges::count(Until(event), event) != 0; }

private:
    int32_t OnDeviceChanged(qor::IQorMediaEventNotifier* notifier, qor::QorEventDataDeviceChanged& event) override
    {
        const std::map<uint32_t, std::string> kinds{{0, "added "}, {1, "removed "}, {2, "default "}, {8, "source "}};
        Add(notifier, kinds.at(event.changeType) + std::string(event.szUniqueName, event.nameLength));
        return 0;
    }

    void OnVolumeChange(qor::IQorMediaEventNotifier* notifier, qor::QorEventDataVolumeChanged& event) override
    {
        const std::string scope = event.controlType == 1 ? "system " : "application ";
        const std::string mute = event.muted ? "muted" : "unmuted";
        Add(notifier, scope + (event.eventType == 0 ? "volume " + std::to_string(event.volume) : mute));
    }

    void OnVolumeDuckingStateChanged(qor::IQorMediaEventNotifier*, qor::QorEventDataVolumeChanged&) override {}

    void Add(qor::IQorMediaEventNotifier* notifier, const std::string& event)
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(m_notifier == notifier ? event : "from another notifier");
    }

    const qor::Ref<qor::IQorMediaEventNotifier> m_notifier;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

/// An audio thread that plays a clip over and over, or captures, in blocks of 10 ms.
class AudioThread {
public:
    static constexpr size_t kBlock = 480;

    AudioThread(std::unique_ptr<qor::devices::PlaybackStream> stream, Samples clip)
    {
        Run(std::move(stream), [clip, next = size_t{0}](auto& playback, Samples& block) mutable {
            for (int16_t& sample : block)
                sample = clip[next++ % clip.size()];
            return playback.Write(block);
        });
    }

    explicit AudioThread(std::unique_ptr<qor::devices::CaptureStream> stream)
    {
        Run(std::move(stream), [](auto& capture, Samples& block) { return capture.Read(block); });
    }

    ~AudioThread() { m_stream->Interrupt(); }

    /// The samples that pass next; fewer when the stream hangs.
    Samples Next(std::chrono::milliseconds duration)
    {
        const size_t start = Count();
        (void)WaitUntil([&] { return Count() >= start + SampleCount(duration); });
        const std::lock_guard lock(m_mutex);
        return {m_samples.begin() + static_cast<ptrdiff_t>(start), m_samples.end()};
    }

    /// When, by the stream's word, each sound after a silence passed the device.
    std::vector<qor::devices::TimePoint> Onsets() const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<qor::devices::TimePoint> onsets;
        for (size_t i = 1; i < m_samples.size(); ++i) {
            if (m_samples[i - 1] == 0 && m_samples[i] != 0)
                onsets.push_back(m_times[i / kBlock] + std::chrono::microseconds(i % kBlock * 1'000'000 / kRate));
        }
        return onsets;
    }

private:
    template <class Stream, class Step>
    void Run(std::unique_ptr<Stream> stream, Step step)
    {
        m_thread = std::jthread([this, &stream = *stream, step]() mutable {
            Samples block(kBlock);
            while (const auto time = step(stream, block)) {
                const std::lock_guard lock(m_mutex);
                m_samples.insert(m_samples.end(), block.begin(), block.end());
                m_times.push_back(*time);
            }
        });
        m_stream = std::move(stream);
    }

    size_t Count() const
    {
        const std::lock_guard lock(m_mutex);
        return m_samples.size();
    }

    std::unique_ptr<qor::devices::Stream> m_stream;
    mutable std::mutex m_mutex;
    Samples m_samples;
    std::vector<qor::devices::TimePoint> m_times;
    std::jthread m_thread;
};

/// A click every 250 ms, when played over and over.
inline Samples Click()
{
    Samples clip(SampleCount(250ms));
    clip[5000] = 20000;
    return clip;
}

/// The median time from the nearest played click to each captured one, in milliseconds.
inline double ClickDelay(const AudioThread& played, const AudioThread& captured)
{
    const auto heardOnsets = captured.Onsets();
    const auto playedOnsets = played.Onsets();
    std::vector<double> delays;
    for (const auto heard : heardOnsets) {
        const auto nearest = std::ranges::min(playedOnsets, {}, [&](auto onset) { return abs(heard - onset); });
        delays.push_back(std::chrono::duration<double, std::milli>(heard - nearest).count());
    }
    std::ranges::sort(delays);
    return delays.at(delays.size() / 2);
}

} // namespace test
