#pragma once

#include "support/LogCapture.h"
#include "util/LogInstanceManager.h"

#include <gmock/gmock.h>

/// Routes the process-wide front end to a capture, and leaves it as a fresh process has it.
class LoggingFixture : public testing::Test {
protected:
    LoggingFixture()
    {
        manager.setLogger(log);
        log->Clear();
    }

    ~LoggingFixture() override
    {
        manager.setLogger(nullptr);
        manager.setEnableLogFlag(true);
        manager.setLineCapacity(m_capacity);
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& line : log->Lines())
            texts.push_back(line.text);
        return texts;
    }

    jvoutil::LogInstanceManager& manager = *jvoutil::LogInstanceManager::sharedInstance();
    const std::shared_ptr<test::LogCapture> log = std::make_shared<test::LogCapture>();

private:
    const int m_capacity = manager.getLineCapacity();
};

inline auto IsLine(jvoutil::log_level level, const std::string& module, const std::string& text)
{
    return testing::FieldsAre(level, module, text);
}

/// For what a process can do only once, or does as it exits: runs the body in a fresh process.
#define EXPECT_IN_FRESH_PROCESS(body, output)                                                                          \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                                                    \
    EXPECT_EXIT((body(), std::exit(testing::Test::HasFailure())), testing::ExitedWithCode(0), output)
