#include "settings/SettingsFixture.h"

#include "settings/Store.h"

#include <gmock/gmock.h>

#include <thread>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using Number = int StdAudioRegValue::*;
using Text = std::string StdAudioRegValue::*;

// The keys as the host's storage knows them, each with the field that the host reads it into.
const std::vector<std::pair<std::string, Number>> kNumberKeys = {
    {"QOR_Audio_Wizard_RUNNED", &StdAudioRegValue::m_nWizardRunned},
    {"QOR_Audio_AGC", &StdAudioRegValue::m_nAGC},
    {"QOR_Audio_Original_Sound", &StdAudioRegValue::m_nOriginalSound},
    {"QOR_Audio_BNR_New", &StdAudioRegValue::m_nBNR},
    {"QOR_Audio_BNR_Mode", &StdAudioRegValue::m_nBNRMode},
    {"QOR_Audio_InputAsd", &StdAudioRegValue::m_nInputASD},
    {"QOR_Audio_OutputAsd", &StdAudioRegValue::m_nOutputASD},
    {"QORRecord.nWaveID", &StdAudioRegValue::m_nInitInputWaveID},
    {"QORPlay.nWaveID", &StdAudioRegValue::m_nInitOutputWaveID},
    {"QORTERecord.nWaveID", &StdAudioRegValue::m_nTestInputWaveID},
    {"QORTEPlay.nWaveID", &StdAudioRegValue::m_nTestOutputWaveID},
    {"QORTEPlay.nSpkExist", &StdAudioRegValue::m_nTestOutputExist},
};

const std::vector<std::pair<std::string, Text>> kTextKeys = {
    {"QORRecord.sFriendlyName", &StdAudioRegValue::m_InitInputFriendlyName},
    {"QORRecord.sCoreID", &StdAudioRegValue::m_InitInputCoreID},
    {"QORRecord.sGUID", &StdAudioRegValue::m_InitInputGUID},
    {"QORRecord.sInterfaceID", &StdAudioRegValue::m_InitInputInterfaceID},
    {"QORRecord.sShortName", &StdAudioRegValue::m_InitInputShortName},
    {"QORPlay.sFriendlyName", &StdAudioRegValue::m_InitOutputFriendlyName},
    {"QORPlay.sCoreID", &StdAudioRegValue::m_InitOutputCoreID},
    {"QORPlay.sGUID", &StdAudioRegValue::m_InitOutputGUID},
    {"QORPlay.sInterfaceID", &StdAudioRegValue::m_InitOutputInterfaceID},
    {"QORPlay.sShortName", &StdAudioRegValue::m_InitOutputShortName},
    {"QORTERecord.sFriendlyName", &StdAudioRegValue::m_TestInputFriendlyName},
    {"QORTERecord.sCoreID", &StdAudioRegValue::m_TestInputCoreID},
    {"QORTERecord.sGUID", &StdAudioRegValue::m_TestInputGUID},
    {"QORTERecord.sInterfaceID", &StdAudioRegValue::m_TestInputInterfaceID},
    {"QORTERecord.sShortName", &StdAudioRegValue::m_TestInputShortName},
    {"QORTEPlay.sFriendlyName", &StdAudioRegValue::m_TestOutputFriendlyName},
    {"QORTEPlay.sCoreID", &StdAudioRegValue::m_TestOutputCoreID},
    {"QORTEPlay.sGUID", &StdAudioRegValue::m_TestOutputGUID},
    {"QORTEPlay.sInterfaceID", &StdAudioRegValue::m_TestOutputInterfaceID},
    {"QORTEPlay.sShortName", &StdAudioRegValue::m_TestOutputShortName},
};

/// What a host does at start-up: read each stored key into the record.
StdAudioRegValue ReadBack(const std::map<std::string, std::string>& stored)
{
    StdAudioRegValue settings;
    for (const auto& [key, field] : kNumberKeys) {
        if (stored.contains(key))
            settings.*field = std::stoi(stored.at(key));
    }
    for (const auto& [key, field] : kTextKeys) {
        if (stored.contains(key))
            settings.*field = stored.at(key);
    }
    return settings;
}

using StoreTest = SettingsFixture;

TEST_F(StoreTest, SettingsWrittenToTheStorageComeBackThroughTheHost)
{
    ASSERT_EQ(kNumberKeys.size() + kTextKeys.size(), 32u);
    int number = 2;
    for (const auto& [key, field] : kNumberKeys)
        EXPECT_EQ(SetValueToReg(key.c_str(), std::to_string(number++).c_str(), true), 1);
    for (const auto& [key, field] : kTextKeys)
        SetValueToReg(key.c_str(), ("text of " + key).c_str(), true);

    StdAudioRegValue fresh;
    MMSetAudioRegValue(&fresh); // the next run starts from the defaults
    StdAudioRegValue stored = ReadBack(storage.Values());
    stored.m_nReserved1 = 7;
    MMSetAudioRegValue(&stored);

    const StdAudioRegValue settings = Settings();
    number = 2;
    for (const auto& [key, field] : kNumberKeys)
        EXPECT_EQ(settings.*field, number++) << key;
    for (const auto& [key, field] : kTextKeys)
        EXPECT_EQ(settings.*field, "text of " + key) << key;
    EXPECT_EQ(settings.m_nReserved1, -1);
    EXPECT_EQ(settings.m_nReserved2, -1);
}

TEST_F(StoreTest, UpdateConvertsAsAtoiAndMatchesKeysExactly)
{
    struct Case {
        const char* key;
        const char* value;
        bool remove;
        Number field;
        int expected;
    };
    const Case cases[] = {
        {"QOR_Audio_AGC", "0", false, &StdAudioRegValue::m_nAGC, 0},
        {"QOR_Audio_AGC", "7", false, &StdAudioRegValue::m_nAGC, 7},
        {"qor_audio_agc", "0", false, &StdAudioRegValue::m_nAGC, 7},     // keys are case-sensitive
        {"QOR_Audio_AGC", nullptr, false, &StdAudioRegValue::m_nAGC, 7}, // a null value changes nothing
        {"QOR_Audio_AGC", nullptr, true, &StdAudioRegValue::m_nAGC, 1},  // ... unless the key is removed
        {"QORPlay.nWaveID", "12abc", false, &StdAudioRegValue::m_nInitOutputWaveID, 12},
        {"QORPlay.nWaveID", "  +34", false, &StdAudioRegValue::m_nInitOutputWaveID, 34},
        {"QORPlay.nWaveID", "x1", false, &StdAudioRegValue::m_nInitOutputWaveID, 0},
        {"QOR_Audio_BNR_Mode", "-3", false, &StdAudioRegValue::m_nBNRMode, -3},
        {"QORRecord.nWaveID", "4294967295", false, &StdAudioRegValue::m_nInitInputWaveID, -1}, // stored unsigned
        {"QORTEPlay.nSpkExist", "1", false, &StdAudioRegValue::m_nTestOutputExist, 1},
        {"QORTEPlay.nSpkExist", "1", true, &StdAudioRegValue::m_nTestOutputExist, -1},
    };
    for (const Case& c : cases) {
        UpdateRegValue(c.key, c.value, c.remove);
        EXPECT_EQ(Settings().*c.field, c.expected) << c.key << " " << (c.value ? c.value : "null") << " " << c.remove;
    }
    EXPECT_THAT(storage.Operations(), IsEmpty());

    UpdateRegValue("QORRecord.sCoreID", "mic", false);
    UpdateRegValue("QORRecord.sCoreID", nullptr, true);
    EXPECT_EQ(Settings().m_InitInputCoreID, "");
    EXPECT_TRUE(log->Contains("Type = QORRecord.sCoreID, regValue = , bRemove = 1"));
    EXPECT_TRUE(log->Contains("m_InitInputCoreID = mic"));
}

TEST_F(StoreTest, SetSavesOnlyWhenAskedAndWithAStorage)
{
    EXPECT_EQ(SetValueToReg("QOR_Audio_AGC", "0", false), 1);
    EXPECT_EQ(Settings().m_nAGC, 0);
    EXPECT_TRUE(log->Contains("no need to save, Type = QOR_Audio_AGC, regValue = 0"));
    EXPECT_TRUE(log->Contains("m_nAGC = 0"));

    EXPECT_EQ(SetValueToReg("QORPlay.nWaveID", "12abc", true), 1);
    EXPECT_EQ(Settings().m_nInitOutputWaveID, 12);
    EXPECT_TRUE(log->Contains("saveAsStringWithPath, Type = QORPlay.nWaveID, regValue = 12abc"));

    SetValueToReg("QOR_Unknown_Key", "5", true); // stored, though the record has no field for it
    EXPECT_THAT(storage.Operations(), ElementsAre("save QORPlay.nWaveID=12abc", "save QOR_Unknown_Key=5"));
    EXPECT_EQ(storage.Values().at("QORPlay.nWaveID"), "12abc");

    g_pLocalStorage = nullptr;
    log->Clear();
    SetValueToReg("QOR_Audio_BNR_New", "1", true);
    EXPECT_EQ(Settings().m_nBNR, 1);
    EXPECT_EQ(storage.Operations().size(), 2u);
    EXPECT_FALSE(log->Contains("saveAsStringWithPath"));
}

TEST_F(StoreTest, MutableTextsReachTheSameStore)
{
    char key[] = "QOR_Audio_BNR_Mode";
    char value[] = "2";
    EXPECT_EQ(SetValueToReg(key, value, true), 1);
    EXPECT_EQ(Settings().m_nBNRMode, 2);
    UpdateRegValue(key, value, true);
    EXPECT_EQ(Settings().m_nBNRMode, 0);
    EXPECT_EQ(RemoveValueFromReg(key), 1);
    EXPECT_THAT(storage.Operations(), ElementsAre("save QOR_Audio_BNR_Mode=2", "delete QOR_Audio_BNR_Mode"));
}

TEST_F(StoreTest, RemoveRestoresTheDefaultAndDeletesTheKey)
{
    g_bInputASD = false;
    SetValueToReg("QOR_Audio_InputAsd", "0", true);
    SetValueToReg("QORTEPlay.nSpkExist", "1", true);
    storage.ClearOperations();

    EXPECT_EQ(RemoveValueFromReg("QOR_Audio_InputAsd"), 1);
    EXPECT_EQ(RemoveValueFromReg("QORTEPlay.nSpkExist"), 1);
    EXPECT_EQ(Settings().m_nInputASD, 1);
    EXPECT_EQ(Settings().m_nTestOutputExist, -1);
    EXPECT_FALSE(g_bInputASD); // the live switch is the wizard's to change
    EXPECT_THAT(storage.Operations(), ElementsAre("delete QOR_Audio_InputAsd", "delete QORTEPlay.nSpkExist"));
    EXPECT_TRUE(log->Contains("deleteKeyWithPath, Type = QORTEPlay.nSpkExist"));
    EXPECT_THAT(storage.Values(), IsEmpty());
}

TEST_F(StoreTest, NullKeyOrValueIsRefusedBeforeItIsUsed)
{
    EXPECT_EQ(SetValueToReg(nullptr, "1", true), 1);
    EXPECT_EQ(SetValueToReg("QOR_Audio_AGC", nullptr, true), 1);
    EXPECT_EQ(RemoveValueFromReg(static_cast<const char*>(nullptr)), 1);
    UpdateRegValue(nullptr, "1", false);
    EXPECT_THAT(storage.Operations(), IsEmpty());
    EXPECT_EQ(Settings().m_nAGC, 1);
    EXPECT_EQ(log->Count("Failed: "), 4u);
}

TEST_F(StoreTest, HandingOverCopiesTheRecordAndSetsTheSwitches)
{
    StdAudioRegValue host;
    host.m_nInputASD = 5;
    host.m_nOutputASD = 0;
    host.m_nReserved2 = 9;
    host.m_nTestOutputExist = 1;
    host.m_TestOutputCoreID = "spk";
    host.m_nTestOutputWaveID = 3;
    MMSetAudioRegValue(&host);

    EXPECT_TRUE(g_bInputASD);
    EXPECT_FALSE(g_bOutputASD);
    EXPECT_EQ(Settings().m_nReserved2, -1);
    EXPECT_EQ(Settings().m_TestOutputCoreID, "spk");
    EXPECT_TRUE(log->Contains("m_nWizardRunned = 0, m_nAGC = 1, m_nOriginalSound = 0, m_nBNR = 0, m_nBNRMode = 0, "
                              "m_nInputASD = 5, m_nOutputASD = 0"));
    EXPECT_TRUE(log->Contains("m_nTestOutputExist = 1, m_nTestOutputWaveID = 3, m_TestOutputFriendlyName = , "
                              "m_TestOutputCoreID = spk, "));
    EXPECT_TRUE(log->Contains("m_nInitInputWaveID = 0, m_InitInputFriendlyName = "));

    log->Clear();
    MMSetAudioRegValue(nullptr);
    EXPECT_TRUE(g_bInputASD);
    EXPECT_FALSE(g_bOutputASD);
    EXPECT_EQ(Settings().m_TestOutputCoreID, "spk");
    EXPECT_TRUE(log->Contains("Failed: regValue"));
}

// The host's thread writes while a session thread reads; ThreadSanitizer judges it.
TEST_F(StoreTest, ReadersOnOtherThreadsSeeWholeValues)
{
    std::thread reader([] {
        for (int i = 0; i < 200; ++i) {
            const std::string name = g_RegValue.Load().m_InitOutputFriendlyName;
            EXPECT_TRUE(name.empty() || name.starts_with("speaker ")) << name;
        }
    });
    for (int i = 0; i < 200; ++i)
        UpdateRegValue("QORPlay.sFriendlyName", ("speaker " + std::to_string(i)).c_str(), false);
    reader.join();
    EXPECT_EQ(Settings().m_InitOutputFriendlyName, "speaker 199");
}

} // namespace
