// SPDX-License-Identifier: Apache-2.0
// keys where, backup and restore run end to end on a key home in the test's
// own folder (LABEL_ENGINE_HOME, or XDG_DATA_HOME and HOME pointing there):
// never the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace seclabel::tool {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::readText;
using test::ToolResult;
using test::writeText;

// A path that cannot be read gives 0xFFFF, which is above 07777 and so can never equal a real
// mode. The mask keeps the special bits, so a stray one fails a comparison with 0600 or 0700.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// A set makes the comparison independent of the order in which the folder is listed. Comparing
// whole sets also finds files that should not be there, such as a forgotten temporary one.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class KeysCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeFolder("seclabel-keys-");
    ASSERT_FALSE(dir_.empty());
    home_ = dir_ + "/home";
    ASSERT_TRUE(fs::create_directory(home_));
    ASSERT_TRUE(writeText(file("plain.txt"), "the content of a protected file\n"));
    ASSERT_TRUE(writeText(file("pin.txt"), "4711-backup\n"));
    // The label is made by the tool itself, so home_ must be set by now: tool() passes it on.
    ASSERT_EQ(tool({"build-label", SECLABEL_EXAMPLE_LABEL_JSON, "-o", "label.der"}).exit, 0);
  }

  void TearDown() override { test::removeFolder(dir_); }

  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  ToolResult tool(std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> environment = {}) {
    // emplace() leaves a key that is already there alone, so a test's own value wins over these
    // defaults. std::nullopt is such a value too, and keeps the default from being filled in.
    environment.emplace("LABEL_ENGINE_HOME", home_);
    environment.emplace("XDG_CONFIG_HOME", dir_ + "/config");
    return test::runTool(dir_, {std::move(args), "", std::move(environment)});
  }

  // A keystore (made by protecting a file) and a token (by enrolling).
  void makeKeys() {
    // file.sl stays behind for the tests to verify later, as proof that a keystore is the right
    // one and not merely a file of that name.
    ASSERT_EQ(tool({"protect", "plain.txt", "file.sl", "-l", "label.der"}).exit, 0);
    ASSERT_EQ(tool({"device", "enrol", "--user", "alice", "--pin-file", "pin.txt", "--config",
                    file("Tavelin.ini")})
                  .exit,
              0);
    // These checks tell a failed set-up from a fault in the command under test, as the tests read
    // both files straight afterwards.
    ASSERT_TRUE(fs::exists(home_ + "/label.keystore"));
    ASSERT_TRUE(fs::exists(home_ + "/label.token"));
  }

  std::string dir_, home_;
};

TEST_F(KeysCommands, WherePrintsTheFolderTheEngineUses) {
  // Both folders are only named and never created, which the last check of this test depends on.
  const std::string data = file("data"), user = file("user");
  // An empty variable counts as unset, and a relative XDG_DATA_HOME is passed over: with "data"
  // the answer is .local/share/seclabel below HOME.
  struct {
    const char* name;
    std::map<std::string, std::optional<std::string>> environment;
    std::string expected;
    const char* why;
  } const cases[] = {
      {"LABEL_ENGINE_HOME", {}, home_, "LABEL_ENGINE_HOME"},
      {"XDG_DATA_HOME",
       {{"LABEL_ENGINE_HOME", std::nullopt}, {"XDG_DATA_HOME", data}, {"HOME", user}},
       data + "/seclabel",
       "per-user folder"},
      {"an empty LABEL_ENGINE_HOME",
       {{"LABEL_ENGINE_HOME", ""}, {"XDG_DATA_HOME", data}, {"HOME", user}},
       data + "/seclabel",
       "per-user folder"},
      {"a relative XDG_DATA_HOME",
       {{"LABEL_ENGINE_HOME", std::nullopt}, {"XDG_DATA_HOME", "data"}, {"HOME", user}},
       user + "/.local/share/seclabel",
       "per-user folder"},
      {"HOME alone",
       {{"LABEL_ENGINE_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", user}},
       user + "/.local/share/seclabel",
       "per-user folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = tool({"keys", "where"}, c.environment);
    EXPECT_EQ(r.exit, 0) << r.err;
    // Standard output is compared whole: the folder and a line end, nothing else, so that a script
    // can use it. The explanation goes to standard error, where -q silences it.
    EXPECT_EQ(r.out, c.expected + "\n");
    EXPECT_TRUE(contains(r.err, c.why)) << r.err;
    EXPECT_TRUE(contains(r.err, "no keys yet")) << r.err;
  }
  // Comes after the loop because each row there expects a home with no keys yet.
  makeKeys();
  const ToolResult r = tool({"keys", "where"});
  EXPECT_TRUE(contains(r.err, "holds label.keystore and label.token")) << r.err;
  EXPECT_TRUE(tool({"keys", "where", "-q"}).err.empty());
  EXPECT_FALSE(fs::exists(data)) << "where makes nothing";
}

TEST_F(KeysCommands, BackupIsAVerifiedPrivateCopyInANewFolder) {
  // With no keys to copy, the command has to fail before it makes the folder.
  ToolResult r = tool({"keys", "backup", "nothing"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "holds no label.keystore")) << r.err;
  EXPECT_FALSE(fs::exists(file("nothing")));

  makeKeys();
  r = tool({"keys", "backup", "copy"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "compared byte for byte")) << r.err;
  EXPECT_EQ(namesIn(file("copy")), (std::set<std::string>{"label.keystore", "label.token"}));
  // The folder is open to its owner alone, and so are the files in it, since a copy of the keys
  // needs the same protection as the keys.
  EXPECT_EQ(modeOf(file("copy")), 0700u);
  for (const char* name : {"label.keystore", "label.token"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readText(file("copy/") + name), readText(home_ + "/" + name));
    EXPECT_EQ(modeOf(file("copy/") + name), 0600u);
  }

  // An existing folder is never written into.
  ASSERT_TRUE(fs::create_directory(file("taken")));
  r = tool({"keys", "backup", "taken"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "it exists")) << r.err;
  EXPECT_TRUE(namesIn(file("taken")).empty());

  // A backup that fails on its way leaves no folder to be mistaken for one.
  const std::string token = readText(home_ + "/label.token");
  // 2 << 20 is 2097152 bytes, 2 MiB, too much for a token. The keystore is still good, so it is
  // the second file that makes the backup fail.
  ASSERT_TRUE(writeText(home_ + "/label.token", std::string(2 << 20, 'x')));
  r = tool({"keys", "backup", "failed"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "label.token")) << r.err;
  EXPECT_FALSE(fs::exists(file("failed")));
  ASSERT_TRUE(writeText(home_ + "/label.token", token));
}

TEST_F(KeysCommands, RestorePutsTheKeysBackAndReplacesOnlyWithForce) {
  makeKeys();
  ASSERT_EQ(tool({"keys", "backup", "copy"}).exit, 0);
  const std::string keystore = readText(home_ + "/label.keystore");
  const std::string token = readText(home_ + "/label.token");

  // Keys lost: the file no longer opens, until they are put back.
  fs::remove(home_ + "/label.keystore");
  fs::remove(home_ + "/label.token");
  EXPECT_EQ(tool({"verify", "file.sl"}).exit, 1);
  ToolResult r = tool({"keys", "restore", "copy"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readText(home_ + "/label.keystore"), keystore);
  EXPECT_EQ(readText(home_ + "/label.token"), token);
  EXPECT_EQ(modeOf(home_ + "/label.keystore"), 0600u);
  EXPECT_EQ(tool({"verify", "file.sl"}).exit, 0);
  EXPECT_EQ(tool({"device", "open", "--user", "alice", "--pin-file", "pin.txt", "--config",
                  file("Tavelin.ini")})
                .exit,
            0);

  r = tool({"keys", "restore", "copy"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "nothing was changed")) << r.err;

  // Other keys in the home are kept, whole, unless -f.
  struct {
    const char* name;
    const char* file;
  } const others[] = {{"another keystore", "label.keystore"}, {"another token", "label.token"}};
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    const std::string path = home_ + "/" + c.file;
    const std::string original = readText(path);
    ASSERT_TRUE(writeText(path, std::string(original.size(), 'k')));
    r = tool({"keys", "restore", "copy"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(contains(r.err, std::string("holds another ") + c.file)) << r.err;
    EXPECT_TRUE(contains(r.err, "-f replaces it")) << r.err;
    EXPECT_EQ(readText(path), std::string(original.size(), 'k'));
    EXPECT_EQ(readText(home_ + "/label.keystore").size(), keystore.size());
    r = tool({"keys", "restore", "--force", "copy"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(readText(path), original);
  }
  // No temporary file is left behind (the device's lock file stays).
  EXPECT_EQ(namesIn(home_),
            (std::set<std::string>{"label.keystore", "label.token", "label.token.lock"}));
  EXPECT_EQ(tool({"verify", "file.sl"}).exit, 0);
}

TEST_F(KeysCommands, RestoreRefusesWhatIsNoBackupAndMakesAMissingHome) {
  makeKeys();
  ASSERT_EQ(tool({"keys", "backup", "copy"}).exit, 0);
  ASSERT_TRUE(fs::create_directory(file("empty")));
  ASSERT_TRUE(fs::create_directory(file("big")));
  ASSERT_TRUE(writeText(file("big/label.keystore"), std::string(2 << 20, 'x')));
  struct {
    const char* name;
    std::string source;
    const char* message;
  } const cases[] = {
      {"a folder without a keystore", "empty", "holds no label.keystore"},
      {"a file", "plain.txt", "not a folder"},
      {"a missing folder", "absent", "not a folder"},
      {"a keystore too big to be one", "big", "larger than"},
  };
  const std::string keystore = readText(home_ + "/label.keystore");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = tool({"keys", "restore", "-f", c.source});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(readText(home_ + "/label.keystore"), keystore);
    EXPECT_EQ(namesIn(home_),
              (std::set<std::string>{"label.keystore", "label.token", "label.token.lock"}));
  }

  const std::string fresh = file("fresh/keys");
  const ToolResult r = tool({"keys", "restore", "copy"}, {{"LABEL_ENGINE_HOME", fresh}});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(modeOf(fresh), 0700u);
  EXPECT_EQ(readText(fresh + "/label.keystore"), keystore);
  EXPECT_EQ(tool({"verify", "file.sl"}, {{"LABEL_ENGINE_HOME", fresh}}).exit, 0);
}

TEST_F(KeysCommands, CommandLinesThatDoNotFitAreUsageErrors) {
  // -f is an option of restore alone, so where and backup must turn it down. No row needs keys,
  // because the command line is refused first.
  const std::vector<std::vector<std::string>> cases = {
      {"keys"},
      {"keys", "frobnicate"},
      {"keys", "where", "extra"},
      {"keys", "where", "-f"},
      {"keys", "backup"},
      {"keys", "backup", "a", "b"},
      {"keys", "backup", "-f", "a"},
      {"keys", "restore"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ToolResult r = tool(args);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(contains(r.err, "usage: seclabel keys")) << r.err;
  }
  // "a" is the folder named by the backup rows; a refused command line must not have created it.
  EXPECT_FALSE(fs::exists(file("a")));
}

}  // namespace
}  // namespace seclabel::tool
