#include "KEP_PlatformSystem.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(Environment, ValuesAreSetReadAndClearedAsUtf8) {
    const std::string Name = "KEP_PLATFORM_TEST_VARIABLE";
    ASSERT_TRUE(ClearEnvironmentValue(Name));
    EXPECT_EQ(EnvironmentValue(Name), std::nullopt);
    for (const std::string Value : {"plain", "with space and = sign", "M\xc3\xbcller \xe2\x82\xac"}) {
        ASSERT_TRUE(SetEnvironmentValue(Name, Value)) << Value;
        EXPECT_EQ(EnvironmentValue(Name), Value);
    }
    EXPECT_TRUE(ClearEnvironmentValue(Name));
    EXPECT_EQ(EnvironmentValue(Name), std::nullopt);
    EXPECT_TRUE(ClearEnvironmentValue(Name)) << "clearing what is not set is no failure";
}

// Each argument reaches the child exactly as given: no shell, no splitting at blanks, and the
// characters a command line treats specially arrive as they are.
TEST(ChildProcess, ArgumentsArriveUnchangedAndOutputAndExitCodeComeBack) {
    const std::vector<std::string> Arguments = {
        "plain",       "two words", "",           "quote \" inside", "back\\slash",  "ends in\\",
        "ends in\\\\", "\\\"",      "$HOME;|&<>", "%PATH%",          "M\xc3\xbcller"};
    std::vector<std::string> Command = {KEP_TEST_ECHO};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    const TProcessRun Run = RunProcess(Command);
    ASSERT_TRUE(Run.Started) << Run.Output;
    EXPECT_EQ(Run.ExitCode, static_cast<int>(Arguments.size()));
    std::string Expected;
    for (const std::string& A : Arguments) Expected += "[" + A + "]\n";
    // Standard error comes through the same channel, after the flushed standard output here.
    std::string Output = Run.Output;
    for (std::size_t At; (At = Output.find("\r\n")) != std::string::npos;) Output.erase(At, 1);
    EXPECT_EQ(Output, Expected + "err\n");
}

TEST(ChildProcess, AProgramThatIsNotThereIsNotStarted) {
    const TProcessRun Run = RunProcess({std::string(KEP_TEST_ECHO) + "-missing"});
    EXPECT_FALSE(Run.Started);
    EXPECT_FALSE(Run.Output.empty()) << "the reason";
    EXPECT_FALSE(RunProcess({}).Started);
}

} // namespace
