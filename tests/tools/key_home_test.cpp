// SPDX-License-Identifier: Apache-2.0
// The rule that names the engine's key home, on made-up folders.
#include "key_home.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace seclabel::tool {
namespace {

// The rows fix this order: the variable, then the folder with a keystore, then the folder with a
// token, the user's folder coming first each time. With no keys at all it is the user's folder, or
// none if there is no such folder.
TEST(KeyHome, TheRuleTheEngineFollows) {
  const std::string user = joinPath("user", "seclabel"), engine = "engine";
  const std::string userKeystore = joinPath(user, kKeystoreFileName);
  const std::string userToken = joinPath(user, kTokenFileName);
  const std::string engineKeystore = joinPath(engine, kKeystoreFileName);
  const std::string engineToken = joinPath(engine, kTokenFileName);
  struct {
    const char* name;
    std::string variable, userFolder, engineFolder;
    // All the files that exist for the row. The engine's keystore in the row without an engine
    // folder must be ignored, since no folder leads to it.
    std::set<std::string> files;
    KeyHomeSource source;
  } const cases[] = {
      {"the variable wins", "var", user, engine, {engineKeystore}, KeyHomeSource::Variable},
      {"nothing anywhere", "", user, engine, {}, KeyHomeSource::UserFolder},
      {"keys in the user's folder",
       "",
       user,
       engine,
       {userKeystore, userToken},
       KeyHomeSource::UserFolder},
      {"an older build's keystore",
       "",
       user,
       engine,
       {engineKeystore, engineToken},
       KeyHomeSource::EngineFolder},
      {"keystores in both",
       "",
       user,
       engine,
       {userKeystore, engineKeystore},
       KeyHomeSource::UserFolder},
      {"the user's keystore, the engine's token",
       "",
       user,
       engine,
       {userKeystore, engineToken},
       KeyHomeSource::UserFolder},
      {"the engine's keystore, the user's token",
       "",
       user,
       engine,
       {engineKeystore, userToken},
       KeyHomeSource::EngineFolder},
      {"only an older build's token", "", user, engine, {engineToken}, KeyHomeSource::EngineFolder},
      {"tokens in both", "", user, engine, {engineToken, userToken}, KeyHomeSource::UserFolder},
      {"no user folder, engine keys",
       "",
       "",
       engine,
       {engineKeystore},
       KeyHomeSource::EngineFolder},
      {"no user folder, no keys", "", "", engine, {}, KeyHomeSource::None},
      {"no engine folder", "", user, "", {engineKeystore}, KeyHomeSource::UserFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The question whether a file exists is answered from the row's set, so the test needs nothing
    // on disk.
    const KeyHome home = chooseKeyHome(c.variable, c.userFolder, c.engineFolder,
                                       [&](const std::string& p) { return c.files.count(p) > 0; });
    EXPECT_EQ(home.source, c.source);
    // The expected folder follows from the expected source. The variable, user and engine folders
    // have different names, so a right source with a wrong folder is noticed.
    const std::string expected = c.source == KeyHomeSource::Variable       ? c.variable
                                 : c.source == KeyHomeSource::UserFolder   ? c.userFolder
                                 : c.source == KeyHomeSource::EngineFolder ? c.engineFolder
                                                                           : std::string();
    EXPECT_EQ(home.folder, expected);
  }
}

TEST(KeyHome, PathsAreJoinedWithOneSeparator) {
  EXPECT_EQ(joinPath("", "f"), "f");
  EXPECT_EQ(joinPath("a/", "f"), "a/f");
  const std::string joined = joinPath("a", "f");
  // The separator may be either slash, so the length and both ends are checked first and the
  // middle separately.
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined.front(), 'a');
  EXPECT_EQ(joined.back(), 'f');
  EXPECT_TRUE(joined[1] == '/' || joined[1] == '\\') << joined;
  EXPECT_EQ(joinPath(joinPath("a", ""), "f"), joined) << "no second separator";
}

}  // namespace
}  // namespace seclabel::tool
