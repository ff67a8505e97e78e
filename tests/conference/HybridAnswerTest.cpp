// The server's answer to the hybrid call, byte for byte.

#include "SessionFixture.h"

namespace conference_test {
namespace {

// Sends a hybrid call, which opens with byte 174, and compares the whole reply with an expected
// one. Text and Join build both sides field by field in wire order: "app" becomes 0, 3, 'a', 'p',
// 'p', the length being two bytes with the high one first. Each test starts with one client
// already joined; Answer sends the call through it and takes the reply from its sink.
std::vector<uint8_t> Text(const std::string& text)
{
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(text.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(text.size()));
    for (const char c : text)
        bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// Version 2, the beep word 0x80000101, call model 1.
const std::vector<uint8_t> kWords = {0, 0, 0, 2, 0x80, 0, 1, 1, 0, 0, 0, 1};
const std::vector<uint8_t> kSucceeded = {0, 0, 0, 0};
const std::vector<uint8_t> kAbsent = {0, 0};
const std::vector<uint8_t> kPresent = {0, 1};

class HybridAnswerTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        caller.JoinAndWait(Port(), {.name = "caller"});
    }

    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& call)
    {
        // Marked before sending, so a reply that beats the wait is still found and an earlier
        // command is not taken for it.
        const size_t from = caller.sink.Count();
        EXPECT_EQ(caller.session->SendData(caller.userId, MM_DATA_KIND_COMMAND, static_cast<uint32_t>(call.size()),
                                           call.data(), 0),
                  MM_SESSION_OK);
        // No command in time gives an empty optional, which compares unequal to any expected
        // bytes.
        const auto found = caller.sink.WaitFor("OnReceiveCommand", from);
        return found ? std::optional(caller.sink.Events()[*found].bytes) : std::nullopt;
    }

    Client caller;
};

TEST_F(HybridAnswerTest, TheCallersSessionComesBackWithItsTelephonyId)
{
    // The sender's VoIP id and the breakout's telephony id are not part of the answer.
    const auto call = Join({{174}, kPresent, kWords, Text("app"), Text("4242"), Text("ignored"), Text("sub")});
    const auto expected = Join(
        {{253}, kPresent, kWords, Text("app"), Text("4242"), Text(std::to_string(caller.userId)), kSucceeded, kAbsent});
    EXPECT_EQ(Answer(call), expected);
}

TEST_F(HybridAnswerTest, ACallWithoutACompleteSessionIsAnsweredWithoutOne)
{
    const std::vector<uint8_t> bare = Join({{253}, kAbsent, kSucceeded, kAbsent});
    // The second call breaks off after its first text. The third has all its fields, but its
    // presence word is 2, which is neither kAbsent nor kPresent.
    for (const auto& call : {Join({{174}, kAbsent}), Join({{174}, kPresent, kWords, Text("app")}),
                             Join({{174}, {0, 2}, kWords, Text("app"), Text("4242"), Text(""), Text("")})}) {
        SCOPED_TRACE(testing::PrintToString(call));
        EXPECT_EQ(Answer(call), bare);
    }
}

} // namespace
} // namespace conference_test
