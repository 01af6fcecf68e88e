// SPDX-License-Identifier: Apache-2.0
// The POSIX side of the engine home: the XDG rules for the user's folder, the
// modes of the folders the engine makes, and the gate of the debugger output.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using labelengine_test::ScopedVariable;

// Looks up the effective user, and copies the folder into a string because getpwuid's result lives
// in static storage that a later call may overwrite. Without an entry the result is empty.
std::string PasswordHome() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// The mask drops the file type but keeps the set-id and sticky bits, so an unexpected one shows up
// in a comparison. A failed stat gives 0, which matches none of the modes expected below.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(HomePosix, UserDataHomeFollowsTheXdgRules) {
  struct {
    const char* xdgDataHome;
    const char* home;
    std::string expected;
    const char* reason;
  } const cases[] = {
      {"/srv/alice/data", "/home/alice", "/srv/alice/data/seclabel", "XDG_DATA_HOME, absolute"},
      {"/srv/alice/data/", "/home/alice", "/srv/alice/data/seclabel", "with a closing slash"},
      {"data", "/home/alice", "/home/alice/.local/share/seclabel", "a relative one is ignored"},
      {"", "/home/alice", "/home/alice/.local/share/seclabel", "an empty one is ignored"},
      {nullptr, "/home/alice", "/home/alice/.local/share/seclabel", "none: below HOME"},
      {nullptr, "alice", PasswordHome() + "/.local/share/seclabel",
       "a relative HOME: the password database's"},
      {nullptr, nullptr, PasswordHome() + "/.local/share/seclabel", "no HOME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Both variables are set for one round only; a null value in the table means the variable is
    // unset.
    const ScopedVariable data("XDG_DATA_HOME", c.xdgDataHome);
    const ScopedVariable home("HOME", c.home);
    std::string found;
    ASSERT_TRUE(labelengine::platform::UserDataHome(&found));
    EXPECT_EQ(found, c.expected);
  }
}

TEST(HomePosix, MadeFoldersAreTheOwnersAloneWhateverTheUmask) {
  const std::string root = seclabel::test_platform::makeTempFolder("labelengine_modes_");
  ASSERT_FALSE(root.empty());
  const std::string kept = root + "/kept";
  ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
  // mkdir's mode is reduced by the current umask, for example 0755 to 0700 under 077. chmod is
  // not, so the folder starts at exactly 0755.
  ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
  int round = 0;
  // With 0277 a plain mkdir of mode 0700 would leave 0500, and an ordinary owner could not then
  // create b inside a. With 0 nothing is masked, so the folders must be asked for as private.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // A new number per round, so that both folders are missing and have to be made under the mask
    // being tried.
    const std::string a = kept + "/" + std::to_string(++round), b = a + "/b";
    // The umask belongs to the whole process. It is put back before the assertion, which could
    // otherwise leave the test with the mask still in force.
    const mode_t old = ::umask(mask);
    const bool made = labelengine::platform::MakePrivateFolders(b);
    ::umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(ModeOf(a), 0700u);
    EXPECT_EQ(ModeOf(b), 0700u);
  }
  EXPECT_EQ(ModeOf(kept), 0755u) << "an existing folder keeps its mode";
  fs::remove_all(root);
}

TEST(HomePosix, DebugOutputOnlyWhileSecLabelDebugIsSet) {
  struct {
    const char* value;
    const char* expected;
  } const cases[] = {{nullptr, ""}, {"", ""}, {"1", "engine note\n"}, {"yes", "engine note\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    const ScopedVariable debug("SECLABEL_DEBUG", c.value);
    // Capturing has to begin before the call. The note is passed without a line end, and the
    // expected text shows that DebugOutput adds one.
    seclabel::test_platform::DiagnosticCapture capture;
    labelengine::platform::DebugOutput("engine note");
    EXPECT_EQ(capture.finish(), c.expected);
  }
}

TEST(HomePosix, PathExistsForADanglingLink) {
  const std::string root = seclabel::test_platform::makeTempFolder("labelengine_link_");
  ASSERT_FALSE(root.empty());
  // The target does not exist, so a check that follows links would answer false; PathExists has to
  // look at the link itself.
  ASSERT_EQ(::symlink("nowhere", (root + "/link").c_str()), 0);
  EXPECT_TRUE(labelengine::platform::PathExists(root + "/link"));
  fs::remove_all(root);
}

}  // namespace
