/*
 * Checks that MMCheckWizardStatus returns 0 for a null result pointer.
 */
#include <vyxaudio/Library.h>

#include <gtest/gtest.h>

namespace {

TEST(WizardStatusTest, ANullResultIsNotWrittenThrough)
{
    EXPECT_EQ(MMCheckWizardStatus(nullptr), 0);
}

} // namespace
