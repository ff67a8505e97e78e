#pragma once

#include "devices/Records.h"
#include "engine/Engine.h"
#include "engine/Ref.h"
#include "engine/VirtualDevices.h"
#include "settings/SettingsFixture.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>

/// The settings of a fresh process, the virtual sound devices and an engine that lists them.
class DeviceFixture : public SettingsFixture {
protected:
    DeviceFixture()
    {
        devices.UnplugAll();
        qor::QorCreateMediaEngine(engine.Receive());
    }

    /// Builds a record as the settings keep one.
    static tagAudioQORDeviceID Record(std::uint32_t flow, const std::string& coreId, const std::string& name = "")
    {
        tagAudioQORDeviceID record{};
        record.flow = flow;
        SetDeviceText(record.sCoreID, coreId);
        SetDeviceText(record.sFriendlyName, name.empty() ? coreId : name);
        return record;
    }

    /// Stores the chosen devices as the setup wizard does.
    static void SaveChoice(const std::string& microphone, const std::string& speaker)
    {
        SetValueToReg("QORRecord.sCoreID", microphone.c_str(), true);
        SetValueToReg("QORPlay.sCoreID", speaker.c_str(), true);
    }

    static void FollowDefaults(bool input, bool output)
    {
        g_bInputASD = input;
        g_bOutputASD = output;
    }

    ~DeviceFixture() override { FollowDefaults(true, true); }

    qor::VirtualDevices devices;
    qor::Ref<qor::IQorMediaEngine> engine;
};

inline std::string Text(const char (&field)[kDeviceTextSize])
{
    return std::string(DeviceText(field));
}
