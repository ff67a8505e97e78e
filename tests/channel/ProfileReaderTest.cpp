/*
 * Feeds lists of language profiles to a ProfileReader and compares the text of everything it
 * reports back. The fixture is itself the reader's sink: the callbacks append short marks to one
 * stream, which Apply empties before a list and reads after it, so the expected strings also fix
 * the order of the reports. The reader keeps its state between lists, so each expectation depends
 * on the lists applied before it.
 */
#include "channel/ProfileReader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// These are plain values, not bits to combine: both is 0, not 1 | 2.
constexpr uint32_t kBoth = 0;
constexpr uint32_t kSpeaks = 1;
constexpr uint32_t kListens = 2;

class ProfileReaderTest : public testing::Test, private ILanguageProfileSink {
protected:
    /// What the reader reports for the list.
    std::string Apply(const std::vector<LanguageProfile>& list)
    {
        m_reports.str("");
        reader.SetProfile(list);
        return m_reports.str();
    }

    ProfileReader reader{*this};

private:
    static char Sign(ProfileChangeType type) { return type == ProfileChangeType::Added ? '+' : '-'; }

    void OnSpeakerChange(bool isMain, uint32_t group, uint32_t previous) override
    {
        EXPECT_EQ(isMain, group == 0);
        m_reports << "speak " << previous << '>' << group << ';';
    }
    void OnListenerMainChange(ProfileChangeType type) override { m_reports << Sign(type) << "main;"; }
    void OnListenerSIChange(ProfileChangeType type, uint32_t group) override
    {
        m_reports << Sign(type) << group << ';';
    }
    void OnVolumeChange(bool isMain, uint32_t group, uint32_t volume) override
    {
        EXPECT_EQ(isMain, group == 0);
        m_reports << "volume " << group << '=' << volume << ';';
    }
    void OnNotifyStatus(ProfileStatus status) override { m_reports << "status " << static_cast<int>(status) << ';'; }

    std::ostringstream m_reports;
};

TEST_F(ProfileReaderTest, ReportsEachDifferenceInOrder)
{
    // Status 3 is the answer to a list that asks for what the reader already has, here main spoken
    // and heard. The level of 30 has no effect on the volume.
    EXPECT_EQ(Apply({{"original", 0, 30, kBoth}}), "status 3;");
    EXPECT_EQ(reader.GetVolume(true), 65535u);

    // Levels of 50 and more give 65535, and lower ones level * 65535 / 50: 20 gives 26214 and 49
    // gives 64224.
    EXPECT_EQ(Apply({{"original", 0, 80, kSpeaks}, {"french", 5, 60, kListens}}),
              "-main;+5;volume 0=65535;volume 5=65535;");
    // Main has a reported volume of 65535, yet counts as 0 while the list does not listen to it.
    EXPECT_EQ(reader.GetVolume(true), 0u);
    EXPECT_EQ(Apply({{"original", 0, 80, kSpeaks}, {"german", 7, 20, kListens}}),
              "-5;+7;volume 0=65535;volume 7=26214;");
    // Group 7 was already heard, so just the change of speaker and the new volume are reported.
    EXPECT_EQ(Apply({{"german", 7, 49, kBoth}}), "speak 0>7;volume 7=64224;");
    EXPECT_EQ(reader.GetVolume(false), 64224u);

    EXPECT_EQ(Apply({{"original", 0, 10, kBoth}}), "speak 7>0;+main;-7;");
    EXPECT_EQ(reader.GetVolume(true), 65535u) << "the main audio alone plays at full volume";

    Apply({{"german", 7, 49, kBoth}});
    reader.Reset();
    EXPECT_EQ(Apply({{"original", 0, 100, kBoth}}), "status 3;");
}

TEST_F(ProfileReaderTest, RefusedListChangesNothing)
{
    const LanguageProfile floor{"original", 0, 100, kBoth};
    const LanguageProfile floorMic{"original", 0, 100, kSpeaks};
    const LanguageProfile french{"french", 5, 100, kListens};
    const LanguageProfile german{"german", 7, 100, kListens};
    // The name original and group 0 belong together; breaking that gives status 2, even in the
    // first list, which also has two speaking entries. The last list must give status 3: had a
    // refused list been stored, it would report differences instead.
    const std::pair<std::vector<LanguageProfile>, const char*> cases[] = {
        {{floor, floor, {"original", 3, 100, kListens}}, "status 2;"},
        {{{"english", 0, 100, kBoth}}, "status 2;"},
        {{floor, floorMic}, "status 0;"},
        {{french}, "status 4;"},
        {{floorMic}, "status 5;"},
        {{floor, {"original", 0, 100, kListens}, french}, "status 1;"},
        {{floorMic, french, german}, "status 1;"},
        {{floor}, "status 3;"},
    };
    for (const auto& [list, expected] : cases)
        EXPECT_EQ(Apply(list), expected);
}

} // namespace
