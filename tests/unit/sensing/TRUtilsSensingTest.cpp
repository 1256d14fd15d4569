#include <gtest/gtest.h>

#include "SensingTestSupport.h"
#include "core/TRUtils.h"

namespace tr {
namespace {

struct ScaleCase {
    std::int32_t quality;
    double backing;
    double scale;
};

TEST(TRUtilsSensingTest, ScaleIsTheQualityFactorOverTheBackingScale) {
    const ScaleCase cases[] = {
        {0, 1, 0.25}, {1, 1, 0.5},   {2, 1, 1.0},  {3, 1, 0.5}, {255, 1, 0.5},
        {-1, 1, 0.5}, {0, 2, 0.125}, {1, 2, 0.25}, {2, 2, 0.5}, {3, 2, 0.25},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TRUtils::scaleForScreenshotQuality(c.quality, c.backing), c.scale)
            << "quality " << c.quality << " backing " << c.backing;
    }
}

class ScriptBridgeTest : public ::testing::Test {
protected:
    test::SensingPlatform env;
    fake::FakeAppBundle& bundle = env.bundle;
    fake::FakeScriptRunner& runner = env.scripts;
    TRError error;
};

TEST_F(ScriptBridgeTest, MissingScriptGivesTheInfoEntryOnlyAndRunsNothing) {
    auto result = TRUtils::executeLuaScript(bundle, runner, "NoSuchScript", "gethandler", {"Safari"}, error);
    EXPECT_FALSE(result);
    EXPECT_EQ(error.description(), "Error Domain=TRScriptErrorDomain Code=1 \"Script with name NoSuchScript "
                                   "not found in main bundle.\"");
    EXPECT_TRUE(runner.calls().empty());
}

TEST_F(ScriptBridgeTest, CallsTheLowerCasedHandlerOfTheBundledScriptWithTheArguments) {
    runner.setResult("UrlFromBrowser", "getactiveurl", "https://example.org/");
    auto result = TRUtils::executeLuaScript(bundle, runner, "UrlFromBrowser", "GetActiveURL",
                                            {"Firefox", "second"}, error);
    ASSERT_EQ(result, "https://example.org/");
    EXPECT_TRUE(error.domain.empty());
    auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call.path, "/opt/tavrin/resources/scripts/UrlFromBrowser.lua");
    EXPECT_EQ(call.handler, "getactiveurl");
    EXPECT_EQ(call.arguments, (std::vector<std::string>{"Firefox", "second"}));
}

TEST_F(ScriptBridgeTest, EmptyArgumentListStaysEmpty) {
    runner.setResult("WindowTitle", "getwindowtitle", "");
    auto result = TRUtils::executeLuaScript(bundle, runner, "WindowTitle", "getwindowtitle", {}, error);
    EXPECT_EQ(result, "");
    EXPECT_TRUE(error.domain.empty());
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_TRUE(runner.calls()[0].arguments.empty());
}

TEST_F(ScriptBridgeTest, RunnerErrorIsPassedOnUnchanged) {
    runner.setError("WindowTitle", "getwindowtitle",
                    scriptError(kScriptHandlerFailed, "WindowTitle.lua:3: boom"));
    auto result =
        TRUtils::executeLuaScript(bundle, runner, "WindowTitle", "getWindowTitle", {"xterm"}, error);
    EXPECT_FALSE(result);
    EXPECT_EQ(error.description(), "Error Domain=TRScriptErrorDomain Code=4 \"WindowTitle.lua:3: boom\"");
}

TEST_F(ScriptBridgeTest, ErrorIsSetExactlyWhenThereIsNoResult) {
    // A stale description from an earlier call does not survive a successful one.
    error = scriptError(kScriptHandlerFailed, "old");
    runner.setResult("ActiveFile", "getactivefile", "/home/me/a.txt");
    EXPECT_TRUE(TRUtils::executeLuaScript(bundle, runner, "ActiveFile", "getactivefile", {"gedit"}, error));
    EXPECT_TRUE(error.domain.empty());
}

} // namespace
} // namespace tr
