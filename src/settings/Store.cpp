/*
 * Ties each persisted key to a member of StdAudioRegValue through one table, so that reading,
 * writing, resetting and logging a setting share one lookup and one conversion to and from text.
 * MMSetAudioRegValue replaces the settings as a whole, while UpdateRegValue changes a single one
 * inside g_RegValue. SetValueToReg and RemoveValueFromReg change the memory first and then call
 * the host's storage, which they may reach only through LocalStorageGate(). The order of the table
 * is part of the logic, since a device's settings are found by position.
 */
#include "settings/Store.h"

#include "util/Log.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <variant>

namespace {

struct Setting {
    using Number = int StdAudioRegValue::*;
    using Text = std::string StdAudioRegValue::*;

    const char* key;
    const char* name;
    std::variant<Number, Text> field;

    std::string Read(const StdAudioRegValue& settings) const
    {
        // get_if yields a pointer to the pointer to member, so `settings.**number` parses as
        // `settings.*(*number)`.
        const Number* number = std::get_if<Number>(&field);
        return number ? std::to_string(settings.**number) : settings.*std::get<Text>(field);
    }

    // A number is read as atoi reads it, but wraps at 32 bits: wave ids are stored unsigned.
    void Write(StdAudioRegValue& settings, const char* value) const
    {
        // For example, "4294967295" is stored as -1, which Read then gives back as "-1". Text that
        // does not start with a number gives 0.
        if (const Number* number = std::get_if<Number>(&field))
            settings.** number = static_cast<int>(std::strtoll(value, nullptr, 10));
        else
            settings.*std::get<Text>(field) = value;
    }

    std::string Describe(const StdAudioRegValue& settings) const { return name + (" = " + Read(settings)); }
};

// The switches come first; then the devices, in the order of DeviceGroup and within each in that of DeviceField.
#define FIELD(member) #member, &StdAudioRegValue::member
// A new switch goes in front of the devices and raises kSwitchCount. A key outside both groups
// goes at the end, like kKeyTestSpeakerExists, which SettingOf does not reach.
constexpr Setting kSettings[] = {
    {kKeyWizardRunned, FIELD(m_nWizardRunned)},
    {kKeyAGC, FIELD(m_nAGC)},
    {kKeyOriginalSound, FIELD(m_nOriginalSound)},
    {kKeyBNR, FIELD(m_nBNR)},
    {kKeyBNRMode, FIELD(m_nBNRMode)},
    {kKeyInputASD, FIELD(m_nInputASD)},
    {kKeyOutputASD, FIELD(m_nOutputASD)},
    {"QORRecord.sFriendlyName", FIELD(m_InitInputFriendlyName)},
    {"QORRecord.sCoreID", FIELD(m_InitInputCoreID)},
    {"QORRecord.nWaveID", FIELD(m_nInitInputWaveID)},
    {"QORRecord.sGUID", FIELD(m_InitInputGUID)},
    {"QORRecord.sInterfaceID", FIELD(m_InitInputInterfaceID)},
    {"QORRecord.sShortName", FIELD(m_InitInputShortName)},
    {"QORPlay.sFriendlyName", FIELD(m_InitOutputFriendlyName)},
    {"QORPlay.sCoreID", FIELD(m_InitOutputCoreID)},
    {"QORPlay.nWaveID", FIELD(m_nInitOutputWaveID)},
    {"QORPlay.sGUID", FIELD(m_InitOutputGUID)},
    {"QORPlay.sInterfaceID", FIELD(m_InitOutputInterfaceID)},
    {"QORPlay.sShortName", FIELD(m_InitOutputShortName)},
    {"QORTERecord.sFriendlyName", FIELD(m_TestInputFriendlyName)},
    {"QORTERecord.sCoreID", FIELD(m_TestInputCoreID)},
    {"QORTERecord.nWaveID", FIELD(m_nTestInputWaveID)},
    {"QORTERecord.sGUID", FIELD(m_TestInputGUID)},
    {"QORTERecord.sInterfaceID", FIELD(m_TestInputInterfaceID)},
    {"QORTERecord.sShortName", FIELD(m_TestInputShortName)},
    {"QORTEPlay.sFriendlyName", FIELD(m_TestOutputFriendlyName)},
    {"QORTEPlay.sCoreID", FIELD(m_TestOutputCoreID)},
    {"QORTEPlay.nWaveID", FIELD(m_nTestOutputWaveID)},
    {"QORTEPlay.sGUID", FIELD(m_TestOutputGUID)},
    {"QORTEPlay.sInterfaceID", FIELD(m_TestOutputInterfaceID)},
    {"QORTEPlay.sShortName", FIELD(m_TestOutputShortName)},
    {kKeyTestSpeakerExists, FIELD(m_nTestOutputExist)},
};
#undef FIELD

constexpr std::size_t kSwitchCount = 7;
constexpr std::size_t kFieldsPerDevice = 6;

const Setting& SettingOf(DeviceGroup group, DeviceField field)
{
    // TestOutput with WaveID, for example, gives 7 + 3 * 6 + 2 = 27, the entry of
    // "QORTEPlay.nWaveID". Reordering an enum or the table alone would pair devices with the wrong
    // keys.
    return kSettings[kSwitchCount + static_cast<std::size_t>(group) * kFieldsPerDevice +
                     static_cast<std::size_t>(field)];
}

// The match is exact and case-sensitive; null means that the table lacks the key.
const Setting* FindSetting(const char* key)
{
    for (const Setting& setting : kSettings) {
        if (std::strcmp(setting.key, key) == 0)
            return &setting;
    }
    return nullptr;
}

std::string DescribeSwitches(const StdAudioRegValue& settings)
{
    std::string text;
    for (const Setting& setting : std::span(kSettings, kSwitchCount))
        text += (text.empty() ? "" : ", ") + setting.Describe(settings);
    return text;
}

std::string DescribeDevice(const StdAudioRegValue& settings, DeviceGroup group)
{
    using enum DeviceField;
    // Only the speaker under test has an existence flag. The lookup needs no null check as long as
    // that key stays in the table.
    std::string text = group == DeviceGroup::TestOutput ? FindSetting(kKeyTestSpeakerExists)->Describe(settings) : "";
    // This is the order in the log line, not that of the enum; SettingOf takes the fields in any
    // order.
    for (const DeviceField field : {WaveID, FriendlyName, CoreID, GUID, InterfaceID, ShortName})
        text += (text.empty() ? "" : ", ") + SettingOf(group, field).Describe(settings);
    return text;
}

} // namespace

const char* DeviceKey(DeviceGroup group, DeviceField field)
{
    return SettingOf(group, field).key;
}

std::string DeviceSetting(const StdAudioRegValue& settings, DeviceGroup group, DeviceField field)
{
    return SettingOf(group, field).Read(settings);
}

void MMSetAudioRegValue(StdAudioRegValue* regValue)
{
    VYX_CHECK(regValue);
    StdAudioRegValue settings; // the reserved fields have no key, and so keep their defaults
    // A new persisted member needs only a table entry to be copied here.
    for (const Setting& setting : kSettings)
        setting.Write(settings, setting.Read(*regValue).c_str());
    g_RegValue.Store(settings);
    g_bInputASD = settings.m_nInputASD != 0;
    g_bOutputASD = settings.m_nOutputASD != 0;

    using enum DeviceGroup;
    VYX_LOG_INFO(DescribeSwitches(settings));
    for (const DeviceGroup group : {InitInput, InitOutput, TestInput, TestOutput})
        VYX_LOG_INFO(DescribeDevice(settings, group));
}

void UpdateRegValue(char* key, char* value, bool bRemove)
{
    VYX_CHECK(key);
    VYX_LOG_INFO("Type = " << key << ", regValue = " << (value ? value : "") << ", bRemove = " << bRemove);
    const Setting* setting = FindSetting(key);
    // An unknown key changes nothing. A null value is accepted only for a removal, which does not
    // read it.
    if (!setting || (!value && !bRemove))
        return;

    // Removing a setting writes back its default, taken as text from a fresh StdAudioRegValue.
    const std::string text = bRemove ? setting->Read(StdAudioRegValue()) : value;
    // Described under the same lock as the write, so the text shows this change and not a later
    // one. It is logged only after Update returns, since the lock must not be held while logging.
    const std::string outcome = g_RegValue.Update([&](StdAudioRegValue& settings) {
        setting->Write(settings, text.c_str());
        return setting->Describe(settings);
    });
    VYX_LOG_INFO(outcome);
}

// The memory changes before the storage is called, so the new value holds in this process even if
// the save throws. That failure goes to the log, and the result is 1 either way.
int SetValueToReg(char* key, char* value, bool bSave)
try {
    VYX_CHECK(key && value, 1);
    UpdateRegValue(key, value, false);
    if (!bSave) {
        VYX_LOG_INFO("no need to save, Type = " << key << ", regValue = " << value);
    } else if (const HostGate::Pass pass(LocalStorageGate()); jvoutil::ILocalStorage* storage = g_pLocalStorage) {
        VYX_LOG_INFO("saveAsStringWithPath, Type = " << key << ", regValue = " << value);
        storage->saveAsStringWithPath(kAudioSettingsPath, key, value);
    }
    return 1;
} catch (const std::exception& error) {
    VYX_LOG_ERROR("could not save " << key << ": " << error.what());
    return 1;
}

int RemoveValueFromReg(char* key)
try {
    VYX_CHECK(key, 1);
    UpdateRegValue(static_cast<const char*>(key), "", true);
    // Pass before pointer, as in SetValueToReg; here it is held until the try block ends.
    const HostGate::Pass pass(LocalStorageGate());
    if (jvoutil::ILocalStorage* storage = g_pLocalStorage) {
        VYX_LOG_INFO("deleteKeyWithPath, Type = " << key);
        storage->deleteKeyWithPath(kAudioSettingsPath, key);
    }
    return 1;
} catch (const std::exception& error) {
    VYX_LOG_ERROR("could not delete " << key << ": " << error.what());
    return 1;
}
