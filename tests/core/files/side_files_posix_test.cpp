// Side files and other users: journals planted or squatted by someone else,
// folders the caller may not write, links, owners and hard links. Rows that
// play another user need root (they fork and drop to user `nobody`) and are
// skipped without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "files/file_io.h"
#include "files/locked_open.h"
#include "files/replace_label_fixture.h"
#include "files/rewrite_journal.h"
#include "platform/file_access.h"

namespace seclabel::testing {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

std::string journalBeside(const std::string& file) {
  std::string resolved;
  EXPECT_TRUE(platform::resolvePath(file.c_str(), resolved));
  return resolved + files::kJournalSuffix;
}

ino_t inodeOf(const std::string& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_ino;
}

class SideFiles : public ReplaceLabel {
 protected:
  void SetUp() override {
    content = randomBytes(5000, 31);
    oldLabel = exampleLabel();
    file = protect(content, oldLabel);
    newLabel = relabelFor(file, 300, 3);
  }

  // The journal a change of `target` writes, as its bytes, taken before the
  // change commits (the file is left as it was).
  Bytes genuineJournal(const std::string& target) {
    files::File f;
    EXPECT_EQ(files::openForChange(target.c_str(), f), 0);
    FileHeader header{};
    EXPECT_EQ(f.readAt(header.bytes, 256, 0), 256u);
    KeyHandle key = 0;
    HeaderInfo info{};
    EXPECT_TRUE(core.OpenHeaderKey(&header, &key, &info));
    Bytes bytes;
    {
      files::RewriteJournal journal;
      EXPECT_EQ(journal.begin(target.c_str(), f, key, f.size()), 0);
      bytes = readWholeFile(journalBeside(target));
      EXPECT_EQ(journal.commit(), 0);
    }
    core.OpenOrCloseKey(0, &key, false);
    return bytes;
  }

  int32_t relabel(const std::string& target, Bytes label) {
    return core.ReplaceFileLabel(target.c_str(), label.data(), static_cast<int32_t>(label.size()));
  }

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

  Bytes content, oldLabel, newLabel;
  std::string file;
};

// Journals found beside a file: only one that provably belongs to it, written
// by the library for it, is ever applied; every other one is left alone.
TEST_F(SideFiles, PlantedJournals) {
  const struct {
    const char* reason;
    bool needsRoot;
    std::function<Bytes(const Bytes& genuine)> plant;    // bytes to plant
    std::function<void(const std::string& name)> after;  // owner, links
    bool applied;
  } rows[] = {
      {"the caller's own journal of this file: rolled back", false,
       [](const Bytes& genuine) { return genuine; }, nullptr, true},
      {"the same journal owned by another user", true, [](const Bytes& genuine) { return genuine; },
       [](const std::string& name) {
         ASSERT_EQ(::chown(name.c_str(), kOtherUser, kOtherGroup), 0);
       },
       false},
      {"a journal of another file", false,
       [this](const Bytes&) {
         Bytes label = exampleLabel();
         return genuineJournal(protect(content, label));
       },
       nullptr, false},
      {"right magic, identity and size, sealed under another key of the same engine", false,
       [this](const Bytes& genuine) {
         Bytes forged = genuine;
         KeyHandle other = 0;
         EXPECT_TRUE(core.OpenOrCloseKey(3, &other, true));
         const Bytes digest = opensslSm3(forged.data(), forged.size() - 264);
         uint8_t block[256] = {};
         std::memcpy(block, digest.data(), 32);
         EXPECT_TRUE(core.CodeBlock(&other, block, forged.data() + forged.size() - 264, true));
         core.OpenOrCloseKey(0, &other, false);
         return forged;
       },
       nullptr, false},
      {"random bytes after the genuine prefix", false,
       [](const Bytes& genuine) {
         Bytes forged = randomBytes(genuine.size(), 32);
         std::memcpy(forged.data(), genuine.data(), files::kJournalPrefixSize);
         return forged;
       },
       nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    if (row.needsRoot && ::geteuid() != 0) continue;
    SetUp();
    const Bytes genuine = genuineJournal(file);
    const Bytes planted = row.plant(genuine);
    ASSERT_EQ(relabel(file, newLabel), 0);
    const std::string name = journalBeside(file);
    writeWholeFile(name, planted);
    if (row.after) row.after(name);

    // A query is enough to find it.
    int32_t level = -1;
    ASSERT_EQ(core.GetFileClassificationLevel(file.c_str(), &level), 0);
    EXPECT_TRUE(storedLabel(file) == (row.applied ? oldLabel : newLabel));
    Bytes restored;
    EXPECT_EQ(restoresTo(file, restored), 0);
    EXPECT_TRUE(restored == content);
    EXPECT_EQ(std::filesystem::exists(name), !row.applied);
    if (!row.applied) {
      EXPECT_TRUE(readWholeFile(name) == planted) << "left exactly as it was";
    }
  }
}

// A journal name reached through a link, or a journal with another hard
// link, is never followed or applied.
TEST_F(SideFiles, LinkedJournalsAreNotFollowed) {
  const Bytes genuine = genuineJournal(file);
  ASSERT_EQ(relabel(file, newLabel), 0);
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

// Files named like side files beside a plain file or a protected file are
// never removed or written by queries.
TEST_F(SideFiles, QueriesLeaveOthersFilesAlone) {
  const std::string plain = path("doc.txt");
  writeWholeFile(plain, randomBytes(900, 33));
  for (const std::string& target : {plain, file}) {
    SCOPED_TRACE(target);
    const std::string names[] = {target + files::kJournalSuffix, target + ".seclabel-new"};
    for (const std::string& name : names) writeWholeFile(name, randomBytes(700, 34));
    int32_t answer = 0, level = 0;
    core.IsProtectedFile(target.c_str(), &answer);
    core.GetFileClassificationLevel(target.c_str(), &level);
    core.ReadFileLabel(target.c_str(), nullptr, nullptr);
    core.UnprotectFile(target.c_str(), nullptr);
    uint32_t offset = 0, pad = 0;
    KeyHandle key = 0;
    core.OpenFileKey(target.c_str(), &offset, &key, &pad);
    core.OpenOrCloseKey(0, &key, false);
    int64_t size = 0;
    core.GetPlainSize(target.c_str(), 1000, &size);
    for (const std::string& name : names) {
      EXPECT_TRUE(readWholeFile(name) == randomBytes(700, 34)) << name;
    }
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
              f.readAt(header.bytes, 256, 0);
              KeyHandle key = 0;
              HeaderInfo info{};
              if (!core.OpenHeaderKey(&header, &key, &info)) return 2;
              auto* journal = new files::RewriteJournal;  // never finished: the process ends
              if (journal->begin(target.c_str(), f, key, f.size()) != 0) return 3;
              const Bytes junk = randomBytes(3000, 35);
              f.writeAllAt(junk.data(), static_cast<uint32_t>(junk.size()), 100);
              _exit(0);
            }),
            0);
  EXPECT_FALSE(readWholeFile(target) == before) << "the file was left half-changed";
  EXPECT_EQ(asOtherUser([&] { return core.UnprotectFile(target.c_str(), nullptr) == 0 ? 0 : 1; }),
            0);
  EXPECT_TRUE(readWholeFile(target) == before);
}

}  // namespace
}  // namespace seclabel::testing
