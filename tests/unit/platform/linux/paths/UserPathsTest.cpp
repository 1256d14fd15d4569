#include "platform/linux/paths/UserPaths.h"

#include <map>

#include <gtest/gtest.h>

namespace tr::linux_platform {
namespace {

using Environment = std::map<std::string, std::string>;
using Folder = std::optional<std::string>;

UserPaths resolve(const Environment& environment, Folder accountHome = std::nullopt) {
    return UserPaths::resolve(
        [&](const char* name) -> std::optional<std::string> {
            auto it = environment.find(name);
            return it == environment.end() ? std::nullopt : std::optional(it->second);
        },
        accountHome);
}

TEST(UserPathsTest, BaseFoldersFollowTheVariablesThenHomeThenTheAccount) {
    struct Case {
        const char* what;
        Environment environment;
        Folder accountHome;
        Folder config, state, data;
    };
    const Case cases[] = {
        {"defaults under HOME",
         {{"HOME", "/home/ann"}},
         "/home/other",
         "/home/ann/.config",
         "/home/ann/.local/state",
         "/home/ann/.local/share"},
        {"variables win",
         {{"HOME", "/home/ann"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_STATE_HOME", "/s"},
          {"XDG_DATA_HOME", "/d"}},
         std::nullopt,
         "/c",
         "/s",
         "/d"},
        {"relative and empty variables are ignored",
         {{"HOME", "/home/ann"},
          {"XDG_CONFIG_HOME", "rel"},
          {"XDG_STATE_HOME", ""},
          {"XDG_DATA_HOME", "./d"}},
         std::nullopt,
         "/home/ann/.config",
         "/home/ann/.local/state",
         "/home/ann/.local/share"},
        {"HOME unset: the account's home",
         {},
         "/home/ann",
         "/home/ann/.config",
         "/home/ann/.local/state",
         "/home/ann/.local/share"},
        {"relative HOME: the account's home",
         {{"HOME", "ann"}},
         "/home/ann",
         "/home/ann/.config",
         "/home/ann/.local/state",
         "/home/ann/.local/share"},
        {"no home at all, variables still count",
         {{"XDG_STATE_HOME", "/s"}},
         std::nullopt,
         std::nullopt,
         "/s",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UserPaths paths = resolve(c.environment, c.accountHome);
        EXPECT_EQ(paths.configHome, c.config);
        EXPECT_EQ(paths.stateHome, c.state);
        EXPECT_EQ(paths.dataHome, c.data);
    }
}

TEST(UserPathsTest, ProgramFoldersAndDataFolders) {
    UserPaths paths = resolve({{"HOME", "/home/ann"}, {"XDG_DATA_DIRS", "/opt/share::relative:/usr/share"}});
    EXPECT_EQ(paths.clientConfigFolder(), Folder("/home/ann/.config/tavrin-x"));
    EXPECT_EQ(paths.clientStateFolder(), Folder("/home/ann/.local/state/tavrin-x"));
    EXPECT_EQ(paths.serverDataFolder(), Folder("/home/ann/.local/share/orvella/dunmere"));
    EXPECT_EQ(paths.dataDirectories, (std::vector<std::string>{"/opt/share", "/usr/share"}));

    EXPECT_EQ(resolve({{"HOME", "/h"}}).dataDirectories,
              (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
    EXPECT_FALSE(resolve({}).clientStateFolder());
}

} // namespace
} // namespace tr::linux_platform
