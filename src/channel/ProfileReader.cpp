/*
 * Validates a list of language profiles, compares it with the speaker and listeners kept from the
 * last accepted list, and tells the sink about each difference. SetProfile drives the steps: a
 * broken rule ends it with a status and leaves the stored state alone, otherwise speaker,
 * listeners and volumes are compared in that order. The listener checks read the old state, so the
 * stored listeners are replaced only after them. ProfileReader itself just forwards to the
 * implementation class, which holds the state.
 */
#include "channel/ProfileReader.h"

#include <algorithm>
#include <optional>

namespace {

using ProfileList = std::vector<LanguageProfile>;

constexpr const char* kMainLanguage = "original";
constexpr uint32_t kFullPercent = 100;

// An entry that both speaks and listens satisfies this test and IsListenerProfile, so a single
// entry can be a complete list.
bool IsSpeakerProfile(const LanguageProfile& entry)
{
    return entry.role == kProfileSpeaks || entry.role == kProfileSpeaksAndListens;
}

bool IsListenerProfile(const LanguageProfile& entry)
{
    return entry.role == kProfileListens || entry.role == kProfileSpeaksAndListens;
}

bool IsSIListener(const LanguageProfile& entry)
{
    return IsListenerProfile(entry) && entry.channel != kMainChannel;
}

// Name and channel must agree on whether the entry is the main one. "original" on channel 0
// passes, and so does another name on channel 5; "original" on channel 5 or another name on
// channel 0 is inconsistent.
bool IsInconsistentProfile(const LanguageProfile& entry)
{
    return (entry.name == kMainLanguage) != (entry.channel == kMainChannel);
}

bool HasMainListener(const ProfileList& list)
{
    return std::ranges::any_of(
        list, [](const auto& entry) { return IsListenerProfile(entry) && entry.channel == kMainChannel; });
}

bool HasSIListener(const ProfileList& list)
{
    return std::ranges::any_of(list, IsSIListener);
}

bool IsOnlyMainListener(const ProfileList& list)
{
    return std::ranges::count_if(list, IsListenerProfile) == 1 && HasMainListener(list);
}

// The host's slider balances two channels against each other, so its midpoint is already full volume.
uint32_t ScaleProfileVolume(uint32_t percent)
{
    constexpr uint32_t kFullVolume = 65535;
    constexpr uint32_t kMidpoint = kFullPercent / 2;
    // Multiplies before dividing to keep precision; the cap at 50 also keeps the product within 32
    // bits. 25 percent gives 25 * 65535 / 50 = 32767, while 50 and 80 percent both give 65535.
    return std::min(percent, kMidpoint) * kFullVolume / kMidpoint;
}

// Returns the first failure only, so a list with several faults is reported once, with
// inconsistency ahead of the speaker count and that ahead of the listeners.
std::optional<ProfileStatus> FirstBrokenRule(const ProfileList& list)
{
    if (std::ranges::any_of(list, IsInconsistentProfile))
        return ProfileStatus::Inconsistent;
    if (const auto speakers = std::ranges::count_if(list, IsSpeakerProfile); speakers != 1)
        return speakers == 0 ? ProfileStatus::NoSpeaker : ProfileStatus::TooManySpeakers;
    const auto listeners = std::ranges::count_if(list, IsListenerProfile);
    if (listeners == 0)
        return ProfileStatus::NoListener;
    // The second test catches what the total misses: two listeners on channels 3 and 4 are not
    // more than two, but both are interpretation channels.
    if (listeners > 2 || std::ranges::count_if(list, IsSIListener) > 1)
        return ProfileStatus::TooManyListeners;
    return std::nullopt;
}

} // namespace

// The defaults describe the starting state, the main channel at 100 percent; Reset relies on them.
struct Profile {
    std::string name = kMainLanguage;
    uint32_t channel = kMainChannel;
    uint32_t volume = kFullPercent;
};

class ProfileReaderImpl {
public:
    explicit ProfileReaderImpl(ILanguageProfileSink& sink) : m_profileSink(sink) {}
    virtual ~ProfileReaderImpl() = default;

    void SetProfile(const ProfileList& list)
    {
        if (!VerifyProfile(list))
            return;
        // Each result is stored before any is tested, so that an early change does not keep the
        // later checks from making their reports.
        const bool speakerChanged = UpdateSpeakerProfile(list);
        const bool listeningChanged = CheckListenerProfile(list);
        const bool volumeChanged = CheckVolumes(list);
        if (listeningChanged || volumeChanged)
            UpdateListenerProfile(list);
        else if (!speakerChanged)
            m_profileSink.OnNotifyStatus(ProfileStatus::Unchanged);
        // A lone main listener has nothing to be balanced against, so its percentage is ignored
        // and 100 is stored. If it came with 30, GetVolume(true) gives 65535; once an
        // interpretation channel joins and main still says 30, CheckVolumes sees 30 against 100
        // and reports 39321. The front element exists because an accepted list has a listener.
        if (IsOnlyMainListener(list))
            m_listenerProfiles.front().volume = kFullPercent;
    }

    void Reset()
    {
        m_speakerProfile = {};
        m_listenerProfiles = {Profile{}};
    }

    uint32_t GetVolume(bool isMain) const
    {
        if (const Profile* listener = FindListener(isMain))
            return ScaleProfileVolume(listener->volume);
        m_profileSink.OnNotifyStatus(ProfileStatus::NoSpeaker);
        return 0;
    }

private:
    // The pointer leads into m_listenerProfiles and is invalid once UpdateListenerProfile or Reset
    // has run.
    const Profile* FindListener(bool isMain) const
    {
        const auto found = std::ranges::find_if(
            m_listenerProfiles, [isMain](const Profile& stored) { return (stored.channel == kMainChannel) == isMain; });
        return found == m_listenerProfiles.end() ? nullptr : &*found;
    }

    bool VerifyProfile(const ProfileList& list)
    {
        const auto broken = FirstBrokenRule(list);
        if (broken)
            m_profileSink.OnNotifyStatus(*broken);
        return !broken;
    }

    bool UpdateSpeakerProfile(const ProfileList& list)
    {
        // Dereferenced without an end check, because VerifyProfile has let through only lists with
        // exactly one speaker.
        const LanguageProfile& speaker = *std::ranges::find_if(list, IsSpeakerProfile);
        if (speaker.channel == m_speakerProfile.channel)
            return false;
        // Must come before the assignments below, which overwrite the previous channel that is
        // reported here.
        m_profileSink.OnSpeakerChange(speaker.channel == kMainChannel, speaker.channel, m_speakerProfile.channel);
        m_speakerProfile.channel = speaker.channel;
        m_speakerProfile.name = speaker.name;
        return true;
    }

    bool CheckListenerProfile(const ProfileList& list)
    {
        const bool mainChanged = CheckMainProfile(list);
        const bool interpretationChanged = CheckSIProfile(list);
        return mainChanged || interpretationChanged;
    }

    bool CheckMainProfile(const ProfileList& list)
    {
        const bool now = HasMainListener(list);
        if (now == (FindListener(true) != nullptr))
            return false;
        m_profileSink.OnListenerMainChange(now ? ProfileChangeType::Added : ProfileChangeType::Removed);
        return true;
    }

    // The main channel number stands for "no interpretation" on both sides. Going from channel 3
    // to 5 reports Removed 3 and then Added 5; going from none to 5 reports only Added 5.
    bool CheckSIProfile(const ProfileList& list)
    {
        const Profile* stored = FindListener(false);
        const uint32_t oldGroup = stored ? stored->channel : kMainChannel;
        const uint32_t newGroup =
            HasSIListener(list) ? std::ranges::find_if(list, IsSIListener)->channel : kMainChannel;
        if (newGroup == oldGroup)
            return false;
        if (oldGroup != kMainChannel)
            m_profileSink.OnListenerSIChange(ProfileChangeType::Removed, oldGroup);
        if (newGroup != kMainChannel)
            m_profileSink.OnListenerSIChange(ProfileChangeType::Added, newGroup);
        return true;
    }

    // An entry counts as unchanged when a stored listener has both its channel and its percentage.
    // A newly added channel therefore gets its volume reported too: channel 3 at 40 percent goes
    // out as 52428. Percentages are compared before scaling, so a move from 60 to 80 is reported
    // although both scale to 65535.
    bool CheckVolumes(const ProfileList& list)
    {
        if (IsOnlyMainListener(list))
            return false;
        bool changed = false;
        for (const LanguageProfile& entry : list) {
            const auto matches = [&entry](const Profile& stored) {
                return stored.channel == entry.channel && stored.volume == entry.volume;
            };
            if (std::ranges::any_of(m_listenerProfiles, matches))
                continue;
            m_profileSink.OnVolumeChange(entry.channel == kMainChannel, entry.channel,
                                         ScaleProfileVolume(entry.volume));
            changed = true;
        }
        return changed;
    }

    void UpdateListenerProfile(const ProfileList& list)
    {
        m_listenerProfiles.clear();
        for (const LanguageProfile& entry : list) {
            if (IsListenerProfile(entry))
                m_listenerProfiles.push_back({entry.name, entry.channel, entry.volume});
        }
    }

    Profile m_speakerProfile;
    std::vector<Profile> m_listenerProfiles{Profile{}};
    // Held by reference and called from within the operations, so the sink must outlive the
    // reader.
    ILanguageProfileSink& m_profileSink;
};

ProfileReader::ProfileReader(ILanguageProfileSink& sink) : m_pImpl(std::make_unique<ProfileReaderImpl>(sink)) {}

ProfileReader::~ProfileReader() = default;

void ProfileReader::SetProfile(const std::vector<LanguageProfile>& profiles)
{
    m_pImpl->SetProfile(profiles);
}

void ProfileReader::Reset()
{
    m_pImpl->Reset();
}

uint32_t ProfileReader::GetVolume(bool isMain) const
{
    return m_pImpl->GetVolume(isMain);
}
