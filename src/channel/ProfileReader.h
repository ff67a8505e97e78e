#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// The meeting's own audio; every other channel number is an interpretation channel.
inline constexpr uint32_t kMainChannel = 0;

enum ProfileRole : uint32_t {
    kProfileSpeaksAndListens = 0,
    kProfileSpeaks = 1,
    kProfileListens = 2,
};

struct LanguageProfile {
    std::string name; ///< "original" for the main channel.
    uint32_t channel = kMainChannel;
    uint32_t volume = 0; ///< Percent.
    uint32_t role = kProfileSpeaksAndListens;
};

enum class ProfileChangeType {
    Added = 0,
    Removed = 1,
};

enum class ProfileStatus {
    TooManySpeakers = 0,
    TooManyListeners = 1,
    Inconsistent = 2,
    Unchanged = 3,
    NoSpeaker = 4, ///< Also GetVolume's report of a channel that is not listened to.
    NoListener = 5,
};

/// Receives the differences between one list of profiles and the next, in the order declared here.
class ILanguageProfileSink {
public:
    virtual ~ILanguageProfileSink() = default;

    virtual void OnSpeakerChange(bool isMainGroup, uint32_t groupId, uint32_t prevGroupId) = 0;
    virtual void OnListenerMainChange(ProfileChangeType changeType) = 0;
    virtual void OnListenerSIChange(ProfileChangeType changeType, uint32_t groupId) = 0;
    /// The volume is on the engine's scale, 0 to 65535.
    virtual void OnVolumeChange(bool isMainGroup, uint32_t groupId, uint32_t volume) = 0;
    virtual void OnNotifyStatus(ProfileStatus status) = 0;
};

class ProfileReaderImpl;

/// Checks each new list of language profiles and reports how it differs from the last accepted one.
/// It starts out speaking into and listening to the main channel. One caller at a time; the sink is
/// called before the operation returns.
class ProfileReader {
public:
    explicit ProfileReader(ILanguageProfileSink& sink);
    virtual ~ProfileReader();

    /// A list needs one speaking entry and one or two listening ones, at most one of those on an
    /// interpretation channel. Any other list is reported as a status and changes nothing.
    void SetProfile(const std::vector<LanguageProfile>& profiles);
    /// Back to the initial state, without a report.
    void Reset();
    /// The engine volume of the main or of the interpretation channel; 0 when it is not listened to.
    uint32_t GetVolume(bool isMain) const;

private:
    std::unique_ptr<ProfileReaderImpl> m_pImpl;
};
