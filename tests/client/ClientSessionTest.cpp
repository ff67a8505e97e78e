// The client against a session object that writes down what it is asked: the options of a join in their order and
// with their values, the join request of each kind and the user data that goes with it, the refusals, what a stop
// leaves for the next join, and what the host's mute, beep and recording operations and the recorder's reports send.
#include "client/AudioClient.h"

#include "EngineUse.h"
#include "support/LogCapture.h"
#include "util/LogInstanceManager.h"

#include <vyxaudio/Library.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kOwnNode = 31;
// Bits of the MM_OPTION_JOIN word. With all three set it is 0x38000000; without the delay it is
// 0x28000000.
constexpr uint32_t kDelayJoin = 0x10000000;
constexpr uint32_t kFastLane = 0x08000000;
constexpr uint32_t kMediaOverTcp = 0x20000000;

/// Stands where the session library would, and writes down what it is asked, values included.
class ScriptedSession : public IMmClientSession {
public:
    struct Option {
        uint32_t id;
        uint32_t word = 0; ///< the numeric options
        std::string text;  ///< the location id, or the token
        StMmRevedInfo token;
    };
    // A plain join leaves presenter and breakoutId at 0, as its request does not carry them in a
    // form that is noted here.
    struct Join {
        bool breakout;
        uint16_t port;
        uint32_t presenter;
        uint16_t breakoutId;
    };

    int JoinSession(const char*, uint16_t port, uint8_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                    const uint8_t*, uint32_t, uint32_t, uint32_t, uint64_t) override
    {
        calls.emplace_back("JoinSession");
        joins.push_back({false, port, 0, 0});
        return 0;
    }
    int JoinBoSession(const char*, uint16_t port, uint8_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                      uint32_t presenter, uint16_t breakoutId, const uint8_t*, uint32_t, uint32_t, uint32_t,
                      uint64_t) override
    {
        calls.emplace_back("JoinBoSession");
        joins.push_back({true, port, presenter, breakoutId});
        return 0;
    }
    int StartPreparedSession() override
    {
        calls.emplace_back("StartPreparedSession");
        return 0;
    }
    int LeaveSession(uint32_t, int) override
    {
        calls.emplace_back("LeaveSession");
        return 0;
    }
    int SendData(uint32_t, uint8_t kind, uint32_t length, const void* bytes, uint32_t) override
    {
        const auto* first = static_cast<const uint8_t*>(bytes);
        const std::lock_guard lock(m_sentLock);
        // Data of other kinds is accepted but not kept, so Sent finds control messages alone. The
        // bytes are copied because the buffer belongs to the caller.
        if (kind == MM_DATA_KIND_COMMAND)
            m_commands.emplace_back(first, first + length);
        return 0;
    }
    /// The control messages of one type, whole.
    std::vector<std::vector<uint8_t>> Sent(uint8_t type)
    {
        const std::lock_guard lock(m_sentLock);
        std::vector<std::vector<uint8_t>> found;
        // The first byte of a message is its type. Copies are returned, so the caller can look at
        // them after the lock is released.
        std::copy_if(m_commands.begin(), m_commands.end(), std::back_inserter(found),
                     [type](const std::vector<uint8_t>& bytes) { return !bytes.empty() && bytes.front() == type; });
        return found;
    }
    int ChangeUserRole(uint32_t, uint32_t) override { return 0; }
    int SetOption(uint32_t id, const void* value) override
    {
        calls.push_back("SetOption " + std::to_string(id));
        Option option{id};
        // The value arrives as an untyped pointer, and the id alone tells its width. Two options
        // point to a single byte; reading four there would go past the value. A new option whose
        // value matters needs a case here, since the default notes just the id and leaves word at
        // 0.
        switch (id) {
        case MM_OPTION_HYBRID:
        case MM_OPTION_END_TO_END:
            option.word = *static_cast<const uint8_t*>(value);
            break;
        case MM_OPTION_LOCATION_ID:
            option.text = static_cast<const char*>(value);
            break;
        case MM_OPTION_CB_TOKEN:
            option.token = *static_cast<const StMmRevedInfo*>(value);
            break;
        case MM_OPTION_SUB_CONFERENCE_ID:
        case MM_OPTION_SERVER_VERSION:
        case MM_OPTION_CAPABILITIES:
        case MM_OPTION_JOIN:
        case MM_OPTION_SECURE_MEDIA:
            option.word = *static_cast<const uint32_t*>(value);
            break;
        default:
            break;
        }
        options.push_back(option);
        return 0;
    }
    int GetOption(uint32_t, void*) override { return -1; }
    void SetServerType(long) override {}
    int SendSDPOffer(const char*) override { return 0; }
    void SetClientInfo(const char*) override {}
    int SendMediaData(uint32_t, const void*, uint32_t) override { return 0; }
    void SetMCCUrls(const char* urls, uint32_t length) override
    {
        // The length is used because the text is not taken to end in a zero.
        calls.push_back("SetMCCUrls " + std::string(urls, length));
    }
    void SetViewOnly(bool viewOnly) override { calls.push_back("SetViewOnly " + std::to_string(viewOnly)); }

    std::vector<uint32_t> OptionIds() const
    {
        std::vector<uint32_t> ids;
        for (const Option& option : options)
            ids.push_back(option.id);
        return ids;
    }
    std::vector<Option> OptionsOf(uint32_t id) const
    {
        std::vector<Option> found;
        std::copy_if(options.begin(), options.end(), std::back_inserter(found),
                     [id](const Option& option) { return option.id == id; });
        return found;
    }
    std::optional<uint32_t> Word(uint32_t id) const
    {
        const std::vector<Option> found = OptionsOf(id);
        // When an option was set several times the last value counts. An option that was never set
        // gives nullopt, which differs from one set to 0.
        return found.empty() ? std::nullopt : std::optional(found.back().word);
    }
    /// Where a call stands among the calls, or -1.
    long Position(const std::string& call) const
    {
        const auto at = std::find(calls.begin(), calls.end(), call);
        // Finds the first such call. Because -1 is smaller than any real position, a check that
        // one call comes before another also passes when the first is missing; its presence has to
        // be checked separately.
        return at == calls.end() ? -1 : at - calls.begin();
    }
    // Lets a test look at one step by itself, for example a start without the options that were
    // set during initialisation. Calls, options and joins are cleared without the lock because the
    // host's thread alone writes them.
    void Forget()
    {
        calls.clear();
        options.clear();
        joins.clear();
        const std::lock_guard lock(m_sentLock);
        m_commands.clear();
    }

    // Of the host's thread; the control messages may come from others.
    std::vector<std::string> calls;
    std::vector<Option> options;
    std::vector<Join> joins;

private:
    std::mutex m_sentLock;
    std::vector<std::vector<uint8_t>> m_commands;
};

// The client's switches, held in maps that a test fills in. A key that is not there gives the
// caller's default, so a test names just the switches it changes.
class Switches : public IMeetingConfig {
public:
    std::string GetString(const std::string& key, const std::string& defaultValue) override
    {
        const auto found = texts.find(key);
        return found == texts.end() ? defaultValue : found->second;
    }
    bool GetBool(const std::string& key, bool defaultValue) override
    {
        const auto found = bools.find(key);
        return found == bools.end() ? defaultValue : found->second;
    }
    unsigned int GetUInt(const std::string& key, unsigned int defaultValue) override
    {
        const auto found = numbers.find(key);
        return found == numbers.end() ? defaultValue : found->second;
    }

    std::map<std::string, std::string> texts;
    std::map<std::string, bool> bools;
    std::map<std::string, unsigned int> numbers;
};

// The host's thread is the only one that notifies in these tests.
class NoticeHost : public IMMAudioClientSink {
public:
    // The two are swapped on purpose: both kinds of notice then begin with their code and can be
    // compared as one list in order of arrival.
    void OnUserNotify(uint32_t nodeId, uint32_t code) override { notices.emplace_back(code, nodeId); }
    void OnAudioStatusNotify(uint32_t code, uint32_t value) override { notices.emplace_back(code, value); }
    void OnMuteNotify(uint32_t nodeId, uint32_t code) override { mutes.emplace_back(nodeId, code); }
    void OnMicMuteNotify(bool muted, bool mayUnmute) override { microphone.emplace_back(muted, mayUnmute); }
    // The second argument is dropped; the tests compare the states and their order.
    void OnNBRStatusNotify(uint32_t state, uint32_t) override { recording.push_back(state); }
    void Forget()
    {
        notices.clear();
        mutes.clear();
        microphone.clear();
        recording.clear();
    }

    std::vector<std::pair<uint32_t, uint32_t>> notices;
    std::vector<std::pair<uint32_t, uint32_t>> mutes;
    std::vector<std::pair<bool, bool>> microphone; ///< (muted, may unmute)
    std::vector<uint32_t> recording;
};

/// A client whose session object is the scripted one.
class ScriptedClient : public CMMAudioClientCtrlComm {
public:
    ScriptedClient(IMMAudioClientSink* sink, ScriptedSession& session)
        : CMMAudioClientCtrlComm(sink), m_session(session)
    {}
    // While the overrides below still stand.
    ~ScriptedClient() override { MMUnInitAudio(0); }
    ScriptedClient(const ScriptedClient&) = delete;
    ScriptedClient& operator=(const ScriptedClient&) = delete;

    // Counts how often the client gave its session object back. It can pass 1, since the same
    // object is handed out again after each new initialisation.
    int destroyed = 0;

protected:
    IMmClientSession* NewSessionObject() override { return &m_session; }
    // Must not delete anything: the session is a member of the fixture.
    void DeleteSessionObject(IMmClientSession*) override { ++destroyed; }

private:
    ScriptedSession& m_session;
};

class ClientSessionTest : public testing::Test {
protected:
    ClientSessionTest()
    {
        MMSetLogger(log.get());
        client.MMSetMeetingConfig(&config);
    }
    // The body runs before the members are destroyed, so the shared log manager has let go of the
    // capture before the client and the capture itself go.
    ~ClientSessionTest() override { jvoutil::LogInstanceManager::sharedInstance()->setLogger(nullptr); }

    // Initialises a meeting outside hybrid mode, with the user as presenter. Without a media
    // session the user has no breakout room, and a breakout join is then refused.
    int Init(tagMediaSessionInfo* mediaSession = nullptr, bool is64bitsConfID = false)
    {
        tagStdVoIPUserInfo user;
        user.strUserName = "Ann";
        user.dwNodeID = kOwnNode;
        user.nPresenter = 1;
        user.pMediaSessionInfo = mediaSession;
        return client.MMInitAudio(ticket, sizeof ticket, &user, 0, random.data(), static_cast<uint32_t>(random.size()),
                                  0x1234, 77, 4242, is64bitsConfID);
    }
    // The legacy form is the one that takes an end-to-end key: the 1 turns it on and 32 key bytes
    // follow.
    int InitEndToEnd()
    {
        tagStdVoIPUserInfo user;
        user.dwNodeID = kOwnNode;
        const std::vector<uint8_t> key(32, 0x3C);
        return client.MMInitLegacyAudio(ticket, sizeof ticket, &user, 0, 0x1234, 77, 4242, false, 1, key.data(),
                                        static_cast<uint32_t>(key.size()));
    }
    // Hybrid mode depends on this form of initialisation, while sessionType decides whether the
    // join is marked as hybrid. The two can therefore disagree, which some cases use on purpose.
    int InitHybrid(uint32_t sessionType = kHybridSessionType, bool audioBridge = false)
    {
        tagStdVoIPSessionInfoEx call;
        call.dwPelsoConfId = "880";
        tagStdVoIPUserInfoEx user;
        user.strUserName = "Ann";
        user.dwNodeID = kOwnNode;
        user.pSessionInfo = &call;
        user.bABUser = audioBridge ? 1 : 0;
        return client.MMInitHybridAudio(ticket, sizeof ticket, &user, 0, random.data(),
                                        static_cast<uint32_t>(random.size()), 0x1234, 77, 4242, false, sessionType);
    }
    int Start(const tagStdBoSessionInfo* breakout = nullptr, uint8_t addressLength = sizeof kAddress - 1)
    {
        // The breakout flag follows from the record, so the two agree here. A flag without a
        // record has to be passed to MMStartAudio directly.
        return client.MMStartAudio(kAddress, addressLength, 443, breakout, breakout != nullptr);
    }

    // Six bytes with no closing zero, so sizeof is the exact length. The address below does have
    // one, hence the - 1 wherever its length is passed.
    static constexpr uint8_t ticket[] = {'t', 'i', 'c', 'k', 'e', 't'};
    static constexpr uint8_t kAddress[] = "127.0.0.1";
    const std::vector<uint8_t> random = std::vector<uint8_t>(16, 0x5A);
    const std::shared_ptr<test::LogCapture> log = std::make_shared<test::LogCapture>();
    test::EngineUse engine;
    Switches config;
    NoticeHost host;
    ScriptedSession session;
    // Last, so that it is destroyed first: its destructor still uses the session and may notify
    // the host.
    ScriptedClient client{&host, session};
};

// One meeting and the option words that its join must carry. switchesOn holds configuration keys
// that are set to true before initialisation.
struct WordCase {
    const char* name;
    bool endToEnd;
    uint8_t encryptFlag;
    std::vector<std::string> switchesOn;
    bool mediaOn;
    uint32_t capabilities;
    uint32_t serverVersion;
    std::vector<uint32_t> order; ///< the option ids, as they are set
    friend void PrintTo(const WordCase& test, std::ostream* out) { *out << test.name; }
};

class OptionWordsTest : public ClientSessionTest, public testing::WithParamInterface<WordCase> {};

TEST_P(OptionWordsTest, FollowTheMeetingsEncryptionAndMedia)
{
    const WordCase& test = GetParam();
    // The switches must be in place before initialisation, whereas the encrypt flag and the media
    // status are set on the initialised client.
    for (const std::string& key : test.switchesOn)
        config.bools[key] = true;
    ASSERT_EQ(test.endToEnd ? InitEndToEnd() : Init(), 0);
    client.MMSetEncryptFlag(test.encryptFlag);
    client.SetMediaStatus(test.mediaOn);
    // What initialisation set is dropped, so that the order below is that of the start alone.
    session.Forget();

    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(session.Word(MM_OPTION_CAPABILITIES), test.capabilities);
    EXPECT_EQ(session.Word(MM_OPTION_SERVER_VERSION), test.serverVersion);
    EXPECT_EQ(session.OptionIds(), test.order);
    // Outside an end-to-end meeting the option is left out altogether; it is not sent with the
    // value 0.
    EXPECT_EQ(session.Word(MM_OPTION_END_TO_END), test.endToEnd ? std::optional(1u) : std::nullopt);
    // A value set after the request could no longer shape it. The comparison of the order above
    // has already shown that option 45 is there.
    EXPECT_LT(session.Position("SetOption 45"), session.Position("JoinSession"));
    EXPECT_TRUE(log->Contains("version info dwServerVersion " + std::to_string(test.serverVersion)));
}

// The two server versions that the client may announce. kSrtp goes with the secure-media switch,
// which has no effect in an end-to-end meeting.
constexpr uint32_t kPlain = 0x03090000;
constexpr uint32_t kSrtp = 0x07030000;
const std::vector<uint32_t> kUsualOrder = {22, 24, 25, 45};
const std::vector<uint32_t> kEndToEndOrder = {22, 24, 25, 45, 49}; // the server learns of the end-to-end key

// The capability word starts from 0x20. An end-to-end meeting with encrypt flag 1 adds 0x400, the
// GCM switch outside end-to-end adds 0x40000, media off adds 0x80000, and the modern end-to-end
// switch adds 0x100000. MediaOffIsAdded is thus 0x20 + 0x40000 + 0x80000 = 0xC0020, and it shows
// that the GCM bit does not depend on the encrypt flag.
INSTANTIATE_TEST_SUITE_P(
    Meetings, OptionWordsTest,
    testing::Values(WordCase{"EndToEndWithTheEncryptFlag", true, 1, {}, true, 0x420, kPlain, kEndToEndOrder},
                    // The end-to-end key rules out the other cipher's switch.
                    WordCase{"EndToEndIgnoresTheGcmSwitch",
                             true,
                             1,
                             {"FeaturePayLoads/EnableAES256GCMForNonE2E"},
                             true,
                             0x420,
                             kPlain,
                             kEndToEndOrder},
                    WordCase{"GcmOutsideEndToEnd",
                             false,
                             1,
                             {"FeaturePayLoads/EnableAES256GCMForNonE2E"},
                             true,
                             0x40020,
                             kPlain,
                             kUsualOrder},
                    WordCase{"MediaOffIsAdded",
                             false,
                             0,
                             {"FeaturePayLoads/EnableAES256GCMForNonE2E"},
                             false,
                             0xC0020,
                             kPlain,
                             kUsualOrder},
                    WordCase{"OnlyAnEncryptFlagOfOneCounts", false, 2, {}, true, 0x20, kPlain, kUsualOrder},
                    WordCase{
                        "ModernEndToEnd", true, 0, {"EnableModernizeE2EE"}, true, 0x100020, kPlain, kEndToEndOrder},
                    WordCase{"SecureMedia",
                             false,
                             0,
                             {"FeaturePayLoads/EnableSecureAudioAndVideo"},
                             true,
                             0x20,
                             kSrtp,
                             {22, 24, 25, 48, 45}},
                    WordCase{"NoSecureMediaInAnEndToEndMeeting",
                             true,
                             0,
                             {"FeaturePayLoads/EnableSecureAudioAndVideo"},
                             true,
                             0x20,
                             kPlain,
                             kEndToEndOrder}),
    [](const testing::TestParamInfo<WordCase>& info) { return info.param.name; });

// The tokens given to the client, and the record that must reach the session. kind is 0 for no
// token, 1 for one given through the old form and 2 for one given through the new form.
struct TokenCase {
    const char* name;
    std::vector<std::pair<bool, std::string>> given; ///< (through the new form, token) in the order given
    bool is64bitsConfID;
    uint32_t kind;
    std::string token;
    friend void PrintTo(const TokenCase& test, std::ostream* out) { *out << test.name; }
};

class TokenRecordTest : public ClientSessionTest, public testing::WithParamInterface<TokenCase> {};

TEST_P(TokenRecordTest, NamesTheKindOfTheLastToken)
{
    const TokenCase& test = GetParam();
    ASSERT_EQ(Init(nullptr, test.is64bitsConfID), 0);
    for (const auto& [isNew, token] : test.given) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(token.data());
        // The size goes with the bytes, and an empty token is passed on like any other: the client
        // has to deal with a length of 0 itself.
        isNew ? client.MMSetCBTokenNew(bytes, token.size()) : client.MMSetCBToken(bytes, token.size());
    }
    session.Forget();

    ASSERT_EQ(Start(), 0);
    const std::vector<ScriptedSession::Option> records = session.OptionsOf(MM_OPTION_CB_TOKEN);
    // Exactly one record goes out even when no token was given; its kind is then 0.
    ASSERT_EQ(records.size(), 1u);
    const StMmRevedInfo& record = records.front().token;
    EXPECT_EQ(record.kind, test.kind);
    EXPECT_EQ(record.flag, test.is64bitsConfID ? 1u : 0u);
    EXPECT_EQ(record.token, test.token);
    EXPECT_TRUE(record.reserved.empty());
    // Tokens are secrets and must not show up in the log. Empty ones are skipped because a search
    // for an empty text would match anything.
    for (const auto& given : test.given)
        EXPECT_FALSE(!given.second.empty() && log->Contains(given.second)) << "a token reached the log";
}

// An empty token is treated differently by the two forms. Through the new form it replaces tok-1
// and leaves kind 2 with no text; through the old form it leaves kind 0, as if none had been
// given.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenRecordTest,
    testing::Values(TokenCase{"None", {}, false, 0, ""}, TokenCase{"Token", {{false, "tok-1"}}, true, 1, "tok-1"},
                    TokenCase{"EmptyNewToken", {{false, "tok-1"}, {true, ""}}, false, 2, ""},
                    TokenCase{"EmptyOldToken", {{false, ""}}, false, 0, ""},
                    TokenCase{"NewReplacesOld", {{false, "tok-1"}, {true, "tok-2"}}, false, 2, "tok-2"}),
    [](const testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

TEST_F(ClientSessionTest, LocationAndAddressListGoOnlyWhenThereAreSome)
{
    ASSERT_EQ(Init(), 0);
    client.SetViewonly(true); // no address list yet: nothing to be view-only for
    session.Forget();
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(session.OptionsOf(MM_OPTION_LOCATION_ID).empty());
    EXPECT_TRUE(session.OptionsOf(MM_OPTION_HYBRID).empty());
    EXPECT_EQ(session.Position("SetViewOnly 0"), -1);
    EXPECT_EQ(session.Position("SetViewOnly 1"), -1);
    EXPECT_TRUE(log->Contains("m_strMCCUrls is empty, return!"));

    // Set after initialisation and still used, so the list is not something that the client reads
    // just once at the beginning.
    config.texts["MCCUrls"] = "mcc-a;mcc-b";
    client.SetViewonly(true);
    // Four of the six characters are meant: the length decides, and eu-1 is what must arrive.
    EXPECT_EQ(client.MMSetLocationID("eu-1xx", 4), 0);
    session.Forget();
    ASSERT_EQ(Start(), 0);
    // The view-only mark and then the address list come before anything else that the start asks
    // of the session.
    EXPECT_EQ(session.calls.at(0), "SetViewOnly 1");
    EXPECT_EQ(session.calls.at(1), "SetMCCUrls mcc-a;mcc-b");
    ASSERT_EQ(session.OptionsOf(MM_OPTION_LOCATION_ID).size(), 1u);
    EXPECT_EQ(session.OptionsOf(MM_OPTION_LOCATION_ID).front().text, "eu-1");

    // An empty location removes the earlier one.
    EXPECT_EQ(client.MMSetLocationID("", 0), -1);
    session.Forget();
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(session.OptionsOf(MM_OPTION_LOCATION_ID).empty());
}

// Both cases initialise in hybrid mode and differ in the session type alone, which shows that the
// mode by itself does not set the mark.
class HybridMarkTest : public ClientSessionTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(HybridMarkTest, NeedsTheHybridSessionType)
{
    ASSERT_EQ(InitHybrid(GetParam()), 0);
    session.Forget();
    ASSERT_EQ(Start(), 0);
    if (GetParam() == kHybridSessionType)
        EXPECT_EQ(session.Word(MM_OPTION_HYBRID), 1u);
    else
        EXPECT_TRUE(session.OptionsOf(MM_OPTION_HYBRID).empty());
}

INSTANTIATE_TEST_SUITE_P(SessionTypes, HybridMarkTest, testing::Values(kHybridSessionType, kVoipSessionType),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return info.param == kHybridSessionType ? "Hybrid" : "Voip";
                         });

// Follows one client through prepare, start, stop and a new join. The delay bit is the state to
// watch: preparing sets it, the second step must still send it, and the stop must clear it without
// touching the two bits that come from the configuration.
TEST_F(ClientSessionTest, ATwoStepJoinHoldsTheDelayUntilTheStopAndKeepsTheOtherBits)
{
    config.bools["EnableFastLane"] = true;
    config.bools["EnableMediaOverTCP"] = true;
    ASSERT_EQ(InitHybrid(), 0);
    session.Forget();

    ASSERT_EQ(client.PreJoinPrepareSession(kAddress, sizeof kAddress - 1, 443, nullptr, false), 0);
    const std::vector<ScriptedSession::Option> prepared = session.OptionsOf(MM_OPTION_JOIN);
    // Preparing sets the join word twice. Both must carry the delay, because the later value
    // replaces the earlier one and would otherwise lift it.
    ASSERT_EQ(prepared.size(), 2u);
    for (const ScriptedSession::Option& option : prepared)
        EXPECT_EQ(option.word, kFastLane | kMediaOverTcp | kDelayJoin);
    EXPECT_TRUE(log->Contains("delayJoinMcs = 1"));
    // The first step already asks for the join; the delay bit is what holds it back until
    // StartPreparedSession.
    EXPECT_EQ(session.joins.size(), 1u);

    tagStdVoIPUserInfoEx later;
    later.strUserName = "Ann Later";
    later.dwNodeID = kOwnNode;
    // Forgotten here so that the join word found below comes from the second step and not from the
    // preparation.
    session.Forget();
    ASSERT_EQ(client.PreJoinStartSession(&later), 0);
    EXPECT_EQ(session.Word(MM_OPTION_JOIN), kFastLane | kMediaOverTcp | kDelayJoin);
    EXPECT_LT(session.Position("SetOption 45"), session.Position("StartPreparedSession"));

    // Never joined: no leave, but the session object goes, and the host hears that the user left.
    session.Forget();
    host.Forget();
    // OnSessionJoin was never called, so the client does not count as joined.
    client.MMStopAudio(0);
    EXPECT_EQ(session.Position("LeaveSession"), -1);
    EXPECT_EQ(client.destroyed, 1);
    const std::vector<std::pair<uint32_t, uint32_t>> left = {{MM_NOTIFY_USER_LEAVE, kOwnNode},
                                                             {MM_NOTIFY_JOIN_RESULT, kAudioLeft}};
    EXPECT_EQ(host.notices, left);
    client.MMUnInitAudio(0);
    // The stop has already given the session object back, and giving it up twice would raise the
    // count to 2.
    EXPECT_EQ(client.destroyed, 1);

    ASSERT_EQ(InitHybrid(), 0);
    session.Forget();
    ASSERT_EQ(Start(), 0);
    // The same configuration without the delay: 0x08000000 | 0x20000000 = 0x28000000. A delay left
    // over here would keep an ordinary join waiting for a second step.
    EXPECT_EQ(session.Word(MM_OPTION_JOIN), kFastLane | kMediaOverTcp);
}

TEST_F(ClientSessionTest, TheSecondStepNeedsHybridModeAndASession)
{
    tagStdVoIPUserInfoEx user;
    user.dwNodeID = kOwnNode;
    // Two refusals with codes of their own: 4 when the client is not in hybrid mode, and 2 when it
    // is but the stop has taken its session away.
    EXPECT_EQ(client.PreJoinStartSession(&user), 4);
    ASSERT_EQ(InitHybrid(), 0);
    client.MMStopAudio(0);
    EXPECT_EQ(client.PreJoinStartSession(&user), 2);
    EXPECT_EQ(session.Position("StartPreparedSession"), -1);
}

// optionsSent tells how far the start gets before it is refused: either nothing has been set yet,
// or the options are already out and just the join request is missing.
struct RefusalCase {
    const char* name;
    bool initialised;
    uint8_t addressLength;
    bool breakout;
    bool optionsSent;
    friend void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.name; }
};

class RefusedStartTest : public ClientSessionTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedStartTest, RequestsNoJoin)
{
    const RefusalCase& test = GetParam();
    if (test.initialised) {
        ASSERT_EQ(Init(), 0);
    }
    // Initialisation talks to the session as well, and its calls would hide whether the refused
    // start set anything.
    session.Forget();
    const tagStdBoSessionInfo room{"sub-1", 5};
    EXPECT_EQ(client.MMStartAudio(kAddress, test.addressLength, 443, test.breakout ? &room : nullptr, test.breakout),
              -1);
    EXPECT_TRUE(session.joins.empty());
    EXPECT_EQ(session.OptionsOf(MM_OPTION_JOIN).empty(), !test.optionsSent);
}

// The address length is written out because kAddress is a protected member of the fixture and
// cannot be named here. The first two starts fail before any join option is set. The third gets
// further: its room record is there, but the user has no media session to take the room from.
INSTANTIATE_TEST_SUITE_P(Starts, RefusedStartTest,
                         testing::Values(RefusalCase{"NoAddress", true, 0, false, false},
                                         RefusalCase{"NoSessionObject", false, sizeof "127.0.0.1" - 1, false, false},
                                         // The user record given at initialisation names no breakout room.
                                         RefusalCase{"BreakoutWithoutMediaSession", true, sizeof "127.0.0.1" - 1, true,
                                                     true}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ClientSessionTest, ABreakoutWithoutItsRecordIsRefusedBeforeAnythingIsStored)
{
    ASSERT_EQ(Init(), 0);
    session.Forget();
    // Called directly, because Start cannot claim a breakout without handing over its record.
    EXPECT_EQ(client.MMStartAudio(kAddress, sizeof kAddress - 1, 443, nullptr, true), -1);
    EXPECT_TRUE(session.calls.empty());
    // A null session info shows that the refusal came before the start's details were kept.
    EXPECT_EQ(client.MMGetSessionInfo(), nullptr);
}

TEST_F(ClientSessionTest, AHybridBreakoutNamesItsWholeRoomBeforeJoiningIt)
{
    ASSERT_EQ(InitHybrid(), 0);
    session.Forget();
    const tagStdBoSessionInfo room{"sub-7", 0x12345};
    ASSERT_EQ(Start(&room), 0);
    // The room number needs more than 16 bits, and the join request has just 16 for it. The option
    // carries 0x12345 whole, while the request keeps the low part, 0x2345. Without the option two
    // rooms that differ in the upper bits would look the same.
    EXPECT_EQ(session.Word(MM_OPTION_SUB_CONFERENCE_ID), 0x12345u);
    // The server must know the whole number before the request with the shortened one arrives.
    EXPECT_LT(session.Position("SetOption 15"), session.Position("JoinBoSession"));
    ASSERT_EQ(session.joins.size(), 1u);
    EXPECT_TRUE(session.joins.front().breakout);
    EXPECT_EQ(session.joins.front().breakoutId, 0x2345);
    EXPECT_EQ(session.joins.front().port, 443);
}

TEST_F(ClientSessionTest, ABreakoutOutsideHybridModeJoinsTheUsersRoom)
{
    // Room 9 is the user's own. It differs from the 0x12345 in the breakout record so that the
    // test can tell which of the two was used.
    tagMediaSessionInfo media{0, 0, 9};
    ASSERT_EQ(Init(&media), 0);
    session.Forget();
    const tagStdBoSessionInfo room{"sub-7", 0x12345};
    ASSERT_EQ(Start(&room), 0);
    // The option that carries the whole room number belongs to hybrid mode; here the 16 bits of
    // the request are enough for room 9.
    EXPECT_TRUE(session.OptionsOf(MM_OPTION_SUB_CONFERENCE_ID).empty());
    ASSERT_EQ(session.joins.size(), 1u);
    EXPECT_EQ(session.joins.front().breakoutId, 9);
    // From nPresenter = 1 in the user record that Init passes.
    EXPECT_EQ(session.joins.front().presenter, 1u);
    EXPECT_TRUE(log->Contains("BO session ID : 9"));
    ASSERT_NE(client.MMGetSessionInfo(), nullptr);
    EXPECT_EQ(client.MMGetSessionInfo()->wSessionID, 0);
}

// An attendee id of 0 stands for none. The client then falls back to the node id, 31, and logs
// that as a warning, while a real attendee id is logged as plain information.
struct CallIdCase {
    const char* name;
    unsigned int attendeeId;
    uint32_t callId;
    jvoutil::log_level level;
    const char* line;
    friend void PrintTo(const CallIdCase& test, std::ostream* out) { *out << test.name; }
};

class CallIdTest : public ClientSessionTest, public testing::WithParamInterface<CallIdCase> {};

TEST_P(CallIdTest, IsTheAttendeeIdWhenThereIsOne)
{
    const CallIdCase& test = GetParam();
    config.numbers["AttendeeID"] = test.attendeeId;
    ASSERT_EQ(Init(), 0);
    // Cleared so that the line found below was written by GetCallID and not during initialisation.
    log->Clear();
    EXPECT_EQ(client.GetCallID(), test.callId);
    const std::vector<test::LogCapture::Line> lines = log->Lines();
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const test::LogCapture::Line& each) {
        return each.text.find(test.line) != std::string::npos;
    });
    // Checked with an assertion, because the next line reads through the iterator.
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->level, test.level);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, CallIdTest,
    testing::Values(CallIdCase{"NodeId", 0, kOwnNode, jvoutil::log_level::warning, "use node Id as call Id: 31"},
                    CallIdCase{"AttendeeId", 5150, 5150, jvoutil::log_level::info, "use attendee Id as call Id: 5150"}),
    [](const testing::TestParamInfo<CallIdCase>& info) { return info.param.name; });

TEST_F(ClientSessionTest, APresenterFlagSetBeforeTheJoinIsKept)
{
    ASSERT_EQ(Init(), 0);
    // The -1 reports that there is no joined session to send the change to, but the flag is stored
    // all the same. Init has already made the user presenter, so false comes first: setting true
    // would not show any change.
    ASSERT_EQ(client.MMSetPresenter(false), -1);
    EXPECT_FALSE(client.CanSendNBRCommand());
    ASSERT_EQ(client.MMSetPresenter(true), -1);
    EXPECT_TRUE(client.CanSendNBRCommand());

    // In hybrid mode the flag is all there is to it.
    client.MMStopAudio(0);
    ASSERT_EQ(InitHybrid(), 0);
    session.Forget();
    EXPECT_EQ(client.MMSetPresenter(true), 0);
    EXPECT_TRUE(client.CanSendNBRCommand());
    // No call reached the session, so the 0 above was not earned by sending something.
    EXPECT_TRUE(session.calls.empty());
}

// Builds a mute message with one entry through the client's own message class, both to feed the
// client and to compare with what it sends. The layout of the bytes is therefore not checked here,
// just that both sides use the same one. The bytes are copied out because they belong to the
// message, which ends with this function.
std::vector<uint8_t> MuteList(uint32_t userId, bool muted, bool bySelf)
{
    const MM_MUTE_INFO entry{userId, muted, bySelf};
    const CMmPduMuteMic pdu(&entry, 1, 0);
    const std::span<const uint8_t> bytes = pdu.GetBytes();
    return {bytes.begin(), bytes.end()};
}

TEST_F(ClientSessionTest, AMuteByAnotherHoldsUntilTheUserMayLiftIt)
{
    constexpr uint32_t kOwnUser = 501;
    tagStdVoIPUserInfo user;
    // Filled in by hand instead of through Init, so the user is not marked as presenter here.
    user.dwNodeID = kOwnNode;
    ASSERT_EQ(client.MMInitAudio(ticket, sizeof ticket, &user, 0, nullptr, 0, 1, 2, 3, false), 0);
    ASSERT_EQ(Start(), 0);
    // From here on the user is joined, with 501 as the id in messages. The host goes on using node
    // 31 for the same user, so the client has to translate between the two.
    client.OnSessionJoin(MM_SESSION_OK, 0, CMmSID(900), CMmSID(kOwnUser));
    std::vector<uint8_t> byServer = MuteList(kOwnUser, true, false);
    client.OnReceiveCommand(CMmSID(), static_cast<unsigned int>(byServer.size()), byServer.data());
    ASSERT_EQ(client.MMGetMuteStatus(kOwnNode), MM_NOTIFY_MUTED_BY_OTHER);
    // Returns 1 and changes nothing: the mute by another is still in force on the next line.
    EXPECT_EQ(client.MMSetMuteBeforeActive(0), 1); // too late: the user is joined
    EXPECT_TRUE(client.MMGetSelfMuteStatus());

    // Neither an unmute nor a mute of one's own: the latter would turn the other's mute into one the user may lift.
    session.Forget();
    host.Forget();
    const uint32_t self = kOwnNode;
    // Both requests are answered in the same three ways: -1 to the caller, a notice to the host
    // that the mute is another's, and nothing sent to the server.
    EXPECT_EQ(client.MMDisableMicrophone(&self, 1, false), -1);
    EXPECT_EQ(client.MMDisableMicrophone(&self, 1, true), -1);
    const std::vector<std::pair<uint32_t, uint32_t>> refused = {{kOwnNode, MM_NOTIFY_MUTED_BY_OTHER},
                                                                {kOwnNode, MM_NOTIFY_MUTED_BY_OTHER}};
    EXPECT_EQ(host.mutes, refused);
    EXPECT_TRUE(session.Sent(MMMSG_TYPE_AUDIO_MUTE_MIC).empty());

    // The permission is announced at once, without a mute notice of its own.
    host.Forget();
    client.MMSetCanUnMuteSelfAnyTime(true);
    EXPECT_TRUE(host.mutes.empty());
    // Still muted, but the user may now lift it. No unmute happens until the host asks for one.
    EXPECT_EQ(host.microphone, (std::vector<std::pair<bool, bool>>{{true, true}}));

    host.Forget();
    EXPECT_EQ(client.MMDisableMicrophone(&self, 1, false), 0);
    EXPECT_EQ(host.mutes, (std::vector<std::pair<uint32_t, uint32_t>>{{kOwnNode, MM_NOTIFY_UNMUTED}}));
    // The message names user 501, not node 31, and marks the change as the user's own.
    EXPECT_EQ(session.Sent(MMMSG_TYPE_AUDIO_MUTE_MIC),
              std::vector<std::vector<uint8_t>>{MuteList(kOwnUser, false, true)});
    EXPECT_FALSE(client.MMGetSelfMuteStatus());
    client.MMStopAudio(0);
}

// One kind of join and the first byte of the user data that the session must be given for it. The
// server type has to be set before initialisation here, as it selects between messages with and
// without a role.
struct UserDataCase {
    const char* name;
    bool hybrid;
    uint32_t sessionType;
    long serverType;
    bool breakout;
    std::optional<uint8_t> type; ///< of the message that the answer carries; none for no answer
    friend void PrintTo(const UserDataCase& test, std::ostream* out) { *out << test.name; }
};

class UserDataTest : public ClientSessionTest, public testing::WithParamInterface<UserDataCase> {};

TEST_P(UserDataTest, IsTheMessageOfTheJoinAndTheUserIdBigEndian)
{
    const UserDataCase& test = GetParam();
    client.MMSetServerType(test.serverType);
    ASSERT_EQ(test.hybrid ? InitHybrid(test.sessionType) : Init(), 0);
    // Four different bytes, so that a wrong byte order shows at the end of the message.
    client.MMSetUserID(0x0A0B0C0D);
    const tagStdBoSessionInfo room{"sub-7", 7};
    ASSERT_EQ(Start(test.breakout ? &room : nullptr), 0);

    unsigned char* data = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(client.GetUserInfo(data, length), MM_SESSION_OK);
    // GetUserInfo allocates the array and the caller has to free it with delete[]. Taking it over
    // at once also covers the early return and a failed assertion.
    const std::unique_ptr<unsigned char[]> owned(data);
    if (!test.type) {
        // No user data is not an error: the call still returns MM_SESSION_OK, with a null pointer
        // and a length of 0.
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0u);
        return;
    }
    ASSERT_NE(data, nullptr);
    // More than one type byte and four id bytes, so that the two checks below look at separate
    // parts of the message.
    ASSERT_GT(length, 5u);
    EXPECT_EQ(data[0], *test.type);
    EXPECT_EQ(std::vector<uint8_t>(data + length - 4, data + length), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
}

// Two things choose the message: the kind of join, and whether the server takes a role. The last
// case is in hybrid mode with a session type that is not hybrid, and no message belongs to that
// combination.
INSTANTIATE_TEST_SUITE_P(
    Joins, UserDataTest,
    testing::Values(
        UserDataCase{"Meeting", false, kVoipSessionType, 0, false, MMMSG_TYPE_USER_INFO_WITH_ROLE},
        UserDataCase{"Hybrid", true, kHybridSessionType, 0, false, MMMSG_TYPE_USER_INFO_EX_WITH_ROLE},
        // Server type 1 takes the messages without a role word.
        UserDataCase{"HybridWithoutRole", true, kHybridSessionType, 1, false, MMMSG_TYPE_USER_INFO_EX},
        UserDataCase{"HybridBreakout", true, kHybridSessionType, 0, true, MMMSG_TYPE_USER_INFO_BO_EX_WITH_ROLE},
        UserDataCase{"HybridBreakoutWithoutRole", true, kHybridSessionType, 1, true, MMMSG_TYPE_USER_INFO_BO_EX},
        UserDataCase{"NoHybridSession", true, kVoipSessionType, 0, false, std::nullopt}),
    [](const testing::TestParamInfo<UserDataCase>& info) { return info.param.name; });

// What the host asks for with MMSetBeepType and the word that must come of it. The type sits in
// the low bits and 0x80000000 is always set; the first flag adds 0x40000000 and the second 0x100.
// Type 1 with both flags is thus 0xC0000101.
struct BeepCase {
    const char* name;
    bool audioBridge;
    uint8_t type;
    bool flag1;
    bool flag2;
    uint32_t word;
    friend void PrintTo(const BeepCase& test, std::ostream* out) { *out << test.name; }
};

class BeepWordTest : public ClientSessionTest, public testing::WithParamInterface<BeepCase> {};

TEST_P(BeepWordTest, GoesWithTheJoinsAndReplacesTheHostsWordAfterTheCall)
{
    const BeepCase& test = GetParam();
    ASSERT_EQ(InitHybrid(kHybridSessionType, test.audioBridge), 0);
    client.MMSetBeepType(test.type, test.flag1, test.flag2);
    // The log shows the word in decimal: 0x80000001 appears as 2147483649.
    const std::string written = "dwHybridEnabled = " + std::to_string(test.word);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(log->Count(written), 1u);

    client.OnSessionJoin(MM_SESSION_OK, 0, CMmSID(900), CMmSID(501));
    tagStdVoIPSessionInfoEx call;
    call.dwVersion = 2;
    // The host's own word differs from every beep word in the cases, so it can be told which of
    // the two was sent.
    call.dwHybridEnabled = 1;
    call.strAppSrvAddr = "as.example";
    call.dwPelsoConfId = "880";
    session.Forget();
    ASSERT_EQ(client.MMCallMediaServer(&call, nullptr, false), 0);
    // Type, presence, version, and then the host's word.
    const std::vector<std::vector<uint8_t>> sent = session.Sent(MMMSG_TYPE_MEDIA_SRV_INFO);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GT(sent.front().size(), 11u);
    // Offset 7 comes after one type byte and six bytes of presence and version. The host's 1 goes
    // out unchanged.
    EXPECT_EQ(std::vector<uint8_t>(sent.front().begin() + 7, sent.front().begin() + 11),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    // The second line appears with the call, after the one from the start: the beep word has then
    // taken the place of the host's word.
    EXPECT_EQ(log->Count(written), 2u);
    client.MMStopAudio(0);
}

INSTANTIATE_TEST_SUITE_P(Beeps, BeepWordTest,
                         testing::Values(BeepCase{"TypeOnly", false, 1, false, false, 0x80000001},
                                         BeepCase{"BothFlags", false, 1, true, true, 0xC0000101},
                                         // An audio-bridge user always has the second flag.
                                         BeepCase{"AudioBridgeUser", true, 2, false, false, 0x80000102}),
                         [](const testing::TestParamInfo<BeepCase>& info) { return info.param.name; });

/// Writes big-endian, as the server does.
class Message {
public:
    explicit Message(uint8_t type) : m_bytes{type} {}
    Message& U8(uint8_t value)
    {
        m_bytes.push_back(value);
        return *this;
    }
    // The high byte goes first: 0x1234 becomes 0x12, 0x34. U32 splits its value into two such
    // halves in the same way.
    Message& U16(uint16_t value) { return U8(static_cast<uint8_t>(value >> 8)).U8(static_cast<uint8_t>(value)); }
    Message& U32(uint32_t value) { return U16(static_cast<uint16_t>(value >> 16)).U16(static_cast<uint16_t>(value)); }
    Message& Text(const std::string& text)
    {
        // A 16-bit length and then the characters, with no closing zero. An empty text is two zero
        // bytes, and rec/9 is 0, 5 and its five characters.
        U16(static_cast<uint16_t>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    std::vector<uint8_t> Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Used wherever a report needs a session id; the tests do not depend on its value.
constexpr uint32_t kServerSid = 7;

// In the cases below reason 0 is a failure, 2 a recovery, and 5 a reason that the client does not
// know.
std::vector<uint8_t> StatusReport(uint32_t reason)
{
    return Message(MMMSG_TYPE_NBR_APP_STATUS_REPORT).U32(kServerSid).U32(reason).Bytes();
}

// Status 1 reports a running recording, 3 a blocked recorder, and 9 a status the client does not
// know. Only status and location vary. The other fields have fixed values, but they have to be
// there, because the message is read field by field in this order.
std::vector<uint8_t> RecorderInfo(uint8_t status, const std::string& location = "")
{
    return Message(MMMSG_TYPE_NBR_APP_INFO)
        .U32(kServerSid)
        .U8(status)
        .U32(0)
        .Text("192.0.2.1")
        .Text(location)
        .Text("")
        .Text("")
        .U32(kServerSid)
        .U32(kServerSid)
        .U8(0)
        .U32(0)
        .Bytes();
}

std::vector<uint8_t> PauseReport(uint8_t status)
{
    return Message(MMMSG_TYPE_NBR_APP_PAUSE_REPORT).U32(kServerSid).U8(status).U32(0).Bytes();
}

// A list of recorder reports and everything that must follow from it: the states told to the host,
// in order, and how many start and pause messages went out. The counts include those that the
// host's own start and pause caused.
struct ReportCase {
    const char* name;
    bool hybrid;
    bool startAndPause; ///< the host starts and pauses before the reports
    std::vector<std::vector<uint8_t>> reports;
    std::vector<uint32_t> events;
    size_t starts; ///< start messages sent
    size_t pauses; ///< pause messages sent
    // Left null when there is no log line to look for.
    const char* line = nullptr;
    friend void PrintTo(const ReportCase& test, std::ostream* out) { *out << test.name; }
};

class RecorderReportTest : public ClientSessionTest, public testing::WithParamInterface<ReportCase> {};

TEST_P(RecorderReportTest, MoveTheStateAndTellTheHost)
{
    const ReportCase& test = GetParam();
    if (test.hybrid) {
        ASSERT_EQ(InitHybrid(), 0);
    } else {
        // The presenter flag matters, because it is what lets the user send recording commands.
        // Hybrid mode above is left without a join, since it is expected to ignore the reports
        // anyway.
        ASSERT_EQ(Init(), 0); // as presenter
        ASSERT_EQ(Start(), 0);
        client.OnSessionJoin(MM_SESSION_OK, 0, CMmSID(900), CMmSID(501));
    }
    if (test.startAndPause) {
        const char location[] = "rec/1";
        // The location goes without its closing zero, as its length is passed along.
        ASSERT_EQ(
            client.MMStartNBR({5, "192.0.2.1"}, 0, reinterpret_cast<const uint8_t*>(location), sizeof location - 1), 0);
        ASSERT_EQ(client.MMPauseNBR(kPauseRecording), 0);
    }
    // Copied one by one, because OnReceiveCommand takes a pointer to bytes that it could change
    // and the cases are const.
    for (std::vector<uint8_t> report : test.reports)
        client.OnReceiveCommand(CMmSID(), static_cast<unsigned int>(report.size()), report.data());

    EXPECT_EQ(host.recording, test.events);
    EXPECT_EQ(session.Sent(MMMSG_TYPE_NBR_APP_START).size(), test.starts);
    EXPECT_EQ(session.Sent(MMMSG_TYPE_NBR_APP_STATUS).size(), test.pauses);
    if (test.line) {
        EXPECT_TRUE(log->Contains(test.line));
    }
    client.MMStopAudio(0);
}

// A recovery is the longest path. RecorderInfo(1) reports a recording and the host hears 0,
// PauseReport(2) pauses it and the host hears 2, and StatusReport(2) then makes the client send
// one start and one pause to bring the recorder back to that state, with no further event for the
// host. In APauseBeforeTheStartIsRepeated the host's own start and pause count first, and the
// confirmed start adds the second pause.
INSTANTIATE_TEST_SUITE_P(
    Reports, RecorderReportTest,
    testing::Values(
        ReportCase{"AFailureStopsTheRecording", false, false, {StatusReport(0)}, {3, 1}, 0, 0},
        // Recovery sends what the state needs, with the location that the server named.
        ReportCase{"ARecoveryRestoresAPause",
                   false,
                   false,
                   {RecorderInfo(1, "rec/9"), PauseReport(2), StatusReport(2)},
                   {0, 2},
                   1,
                   1},
        ReportCase{"ABlockedRecorderRecordsSilently", false, false, {RecorderInfo(3), PauseReport(2)}, {2}, 0, 0},
        ReportCase{"AnIdleRecorderIsNotPaused",
                   false,
                   false,
                   {PauseReport(6)},
                   {},
                   0,
                   0,
                   "m_NBRStatus == NBR_IDLE , this Paused report PDU is invalid"},
        ReportCase{"UnknownReportsChangeNothing",
                   false,
                   false,
                   {RecorderInfo(9), StatusReport(5)},
                   {},
                   0,
                   0,
                   "NBR app info undefined, PDU form MCS"},
        // A pause asked for before the start was confirmed is asked for again.
        ReportCase{"APauseBeforeTheStartIsRepeated", false, true, {RecorderInfo(1)}, {0}, 1, 2},
        ReportCase{"HybridModeIgnoresTheRecorder", true, false, {RecorderInfo(1, "rec/9"), StatusReport(0)}, {}, 0, 0}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

} // namespace
