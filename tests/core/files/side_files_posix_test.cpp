// SPDX-License-Identifier: Apache-2.0
// Side files and other users where it takes POSIX: journal names squatted
// by someone else or reached through links, folders the caller may not
// write, owners, attributes and hard links. Cases that play another user
// need root (they fork and drop to user `nobody`) and are skipped without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "files/journal_fixture.h"

namespace seclabel::testing {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

ino_t inodeOf(const std::string& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_ino;
}

class SideFiles : public Journals {
 protected:
  // Runs `body` in a child as user nobody, with its own engine home (a copy
  // of the keystore) and state folder; returns the child's exit code.
  int asOtherUser(const std::function<int()>& body) {
    const std::string home = path("other-home"), state = path("other-state");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(state);
    std::filesystem::copy_file(path("label.keystore"), home + "/label.keystore",
                               std::filesystem::copy_options::overwrite_existing);
    for (const std::string& p : {home, home + "/label.keystore", state}) {
      EXPECT_EQ(::chown(p.c_str(), kOtherUser, kOtherGroup), 0);
    }
    EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("LABEL_ENGINE_HOME", home.c_str(), 1);
      ::setenv("XDG_STATE_HOME", state.c_str(), 1);
      if (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) _exit(100);
      _exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  }
};

// A journal name reached through a link, or a journal with another hard
// link, is never followed or applied.
TEST_F(SideFiles, LinkedJournalsAreNotFollowed) {
  const Bytes genuine = interruptedJournal(file, newLabel);
  const std::string name = journalBeside(file), elsewhere = path("elsewhere");
  writeWholeFile(elsewhere, genuine);
  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    std::filesystem::remove(name);
    if (symbolic) {
      std::filesystem::create_symlink(elsewhere, name);
    } else {
      std::filesystem::create_hard_link(elsewhere, name);
    }
    EXPECT_TRUE(storedLabel(file) == newLabel);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(name)));
    EXPECT_TRUE(readWholeFile(elsewhere) == genuine);
  }
}

// A journal name that is taken (by another user's file, a dangling link, a
// folder) or cannot exist (a path at the system's limit) does not stop a
// relabel: its journal goes to the caller's state folder, and the name is
// left as it was.
TEST_F(SideFiles, SquattedOrImpossibleJournalNames) {
  const struct {
    const char* reason;
    bool needsRoot;
    std::function<std::string()> target;  // the file to relabel
    std::function<void(const std::string& name)> squat;
  } rows[] = {
      {"another user's file", true, [this] { return file; },
       [](const std::string& name) {
         writeWholeFile(name, Bytes(10, 1));
         ASSERT_EQ(::chown(name.c_str(), kOtherUser, kOtherGroup), 0);
       }},
      {"a dangling symbolic link", false, [this] { return file; },
       [](const std::string& name) { std::filesystem::create_symlink("/nonexistent/x", name); }},
      {"a folder", false, [this] { return file; },
       [](const std::string& name) { std::filesystem::create_directory(name); }},
      {"a path whose journal name is longer than the system allows", false,
       [this] {
         // Folders of 200 characters up to a path of about 4,080 bytes.
         std::string deep = dir.path();
         while (deep.size() + 202 < 4060) {
           deep += "/" + std::string(200, 'd');
           std::filesystem::create_directory(deep);
         }
         deep += "/" + std::string(4080 - deep.size() - 1, 'f');
         std::filesystem::copy_file(file, deep);
         return deep;
       },
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    if (row.needsRoot && ::geteuid() != 0) continue;
    SetUp();
    const std::string target = row.target();
    const std::string name = target + files::kJournalSuffix;
    if (row.squat) row.squat(name);
    std::error_code error;
    const auto squatted = std::filesystem::symlink_status(name, error).type();
    for (const uint8_t level : {uint8_t{3}, uint8_t{0x40}, uint8_t{3}}) {
      EXPECT_EQ(relabel(target, relabelFor(target, 600, level)), 0);
    }
    Bytes restored;
    EXPECT_EQ(restoresTo(target, restored), 0);
    EXPECT_TRUE(restored == content);
    EXPECT_EQ(std::filesystem::symlink_status(name, error).type(), squatted)
        << "the name is untouched";
    const std::string state = stateHome.path() + "/seclabel";
    EXPECT_TRUE(!std::filesystem::exists(state) || std::filesystem::is_empty(state))
        << "no journal left";
  }
}

// Where the file is written in place: through a link, with its owner, mode,
// attributes and other names.
TEST_F(SideFiles, TheFileKeepsItsIdentity) {
  const struct {
    const char* reason;
    uint32_t length;
    uint8_t level;
  } changes[] = {
      {"same level, same size", 200, 3},
      {"a longer label", 900, 3},
      {"another level", 900, 0x40},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.reason);
    SetUp();
    const std::string link = path("link" + std::to_string(counter)),
                      second = path("second-name" + std::to_string(counter));
    std::filesystem::create_symlink(file, link);
    std::filesystem::create_hard_link(file, second);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherGroup), 0);
    }
    const bool xattrs = ::setxattr(file.c_str(), "user.seclabel-test", "kept", 4, 0) == 0;
    const ino_t inode = inodeOf(file);

    Bytes label = relabelFor(file, change.length, change.level);
    ASSERT_EQ(relabel(link, label), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(inodeOf(file), inode);
    for (const std::string& name : {file, second, link}) {
      EXPECT_TRUE(storedLabel(name) == label) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 2u);
    if (root) {
      EXPECT_EQ(st.st_uid, kOtherUser);
    }
    if (xattrs) {
      char value[8] = {};
      EXPECT_EQ(::getxattr(file.c_str(), "user.seclabel-test", value, sizeof value), 4);
      EXPECT_STREQ(value, "kept");
    }
  }
}

// A user who may write the file but not its folder relabels it with the
// journal in the user's own state folder, and an interrupted change there is
// rolled back by that user's next read.
TEST_F(SideFiles, AFolderTheCallerMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const std::string folder = path("root-only");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const std::string target = folder + "/doc.sl";
  std::filesystem::copy_file(file, target);
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  const Bytes same = relabelFor(target, 200, 3), other = relabelFor(target, 700, 0x40);

  EXPECT_EQ(asOtherUser([&] {
              Bytes a = same, b = other;
              if (relabel(target, a) != 0) return 1;
              if (!(storedLabel(target) == same)) return 2;
              if (relabel(target, b) != 0) return 3;
              return core.UnprotectFile(target.c_str(), nullptr) == 0 ? 0 : 4;
            }),
            0);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the owner stays";
  EXPECT_FALSE(std::filesystem::exists(target + files::kJournalSuffix));

  // An interrupted change: the journal, as the writer left it, in the
  // user's state folder; the file already partly changed.
  const Bytes before = readWholeFile(target);
  EXPECT_EQ(asOtherUser([&] {
              files::File f;
              if (files::openForChange(target.c_str(), f) != 0) return 1;
              FileHeader header{};
              if (f.readAt(header.bytes, 256, 0) != 256) return 4;
              KeyHandle key = 0;
              HeaderInfo info{};
              if (!core.OpenHeaderKey(&header, &key, &info)) return 2;
              auto* journal = new files::RewriteJournal;  // never finished: the process ends
              if (journal->begin(target.c_str(), f, key, f.size()) != 0) return 3;
              // Content and label blocks change before the header does.
              const Bytes junk = randomBytes(3000, 35);
              if (!f.writeAllAt(junk.data(), static_cast<uint32_t>(junk.size()), 300)) return 5;
              _exit(0);
            }),
            0);
  EXPECT_FALSE(readWholeFile(target) == before) << "the file was left half-changed";
  EXPECT_EQ(asOtherUser([&] { return core.UnprotectFile(target.c_str(), nullptr) == 0 ? 0 : 1; }),
            0);
  EXPECT_TRUE(readWholeFile(target) == before);
}

// A file in no folder (removed while open, or made without a name) can have
// no side file of its own: reading it through its handle looks for none,
// while the same file under its name is checked for them.
int sideLookups = 0;
bool countingExists(const char* path) {
  ++sideLookups;
  return files::platformFileOps().exists(path);
}
files::FileHandle countingOpenSide(const char* path) {
  ++sideLookups;
  return files::platformFileOps().openSide(path);
}

TEST_F(SideFiles, AFileInNoFolderHasNoSideFiles) {
  static const files::FileOps counting = [] {
    files::FileOps ops = files::platformFileOps();
    ops.exists = countingExists;
    ops.openSide = countingOpenSide;
    return ops;
  }();
  const Bytes protectedBytes = readWholeFile(file);
  const int handle = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  const std::string byHandle = "/proc/self/fd/" + std::to_string(handle);
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "under its name" : "in no folder");
    if (!named) {
      ASSERT_EQ(::unlink(file.c_str()), 0);
    }
    sideLookups = 0;
    files::setFileOpsForTesting(&counting);
    const int32_t status = core.UnprotectFile(byHandle.c_str(), nullptr);
    files::setFileOpsForTesting(nullptr);
    EXPECT_EQ(status, 0) << "the content still verifies";
    if (named) {
      EXPECT_GT(sideLookups, 0);
    } else {
      EXPECT_EQ(sideLookups, 0);
    }
  }
  ::close(handle);
  writeWholeFile(file, protectedBytes);
}

}  // namespace
}  // namespace seclabel::testing
