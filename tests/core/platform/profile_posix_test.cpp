// SPDX-License-Identifier: Apache-2.0
// The POSIX profile implementation's own rules where Windows' system calls
// differ: a section continued under a second header, lines without "=", text
// after the "]" of a header, the exact lines a write produces, permission
// bits, replacement by rename, refusal of a file the user may not write,
// FIFOs and symbolic links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_test_support.h"
#include "support/temp_dir.h"

namespace seclabel::platform {
namespace {

using seclabel::testing::readWholeFile;
using seclabel::testing::TempDir;
using seclabel::testing::writeWholeFile;

using namespace profile_testing;

// Derived only to give these tests a suite name of their own; `ini` and `dir` come from the shared
// fixture.
class PosixProfile : public ProfileFixture {};

TEST_F(PosixProfile, ReadRulesOfThisImplementation) {
  struct Row {
    const char* file;
    const char* reason;
  };
  // In the first row the search has to go on past the first header, which holds only A, and past
  // the UserName=x of [OTHER], to reach the entry under "[config]". All rows expect "abc", hence
  // the fixed count of 3 below.
  const Row rows[] = {
      {"[CONFIG]\nA=1\n[OTHER]\nUserName=x\n[config]\nUserName=abc\n",
       "a section continued under a second header"},
      {"[CONFIG]\nUserName\nUserName=abc\n", "a line without = is no entry"},
      {"[CONFIG]] junk\nUserName=abc\n", "text after the first ] is ignored"},
  };
  for (const Row& row : rows) {
    writeText(ini, row.file);
    // Filled with '#' so that a missing terminating zero shows; a zeroed buffer would hide it.
    std::string buffer(64, '#');
    EXPECT_EQ(readProfileString("CONFIG", "UserName", "dflt", buffer.data(), 64, ini.c_str()), 3u)
        << row.reason;
    // The explicit length of 4 takes the zero into the comparison; without it the string would end
    // at "abc".
    EXPECT_EQ(buffer.substr(0, 4), std::string("abc\0", 4)) << row.reason;
  }
}

TEST_F(PosixProfile, WriteChangesOneValueAndKeepsEveryOtherLine) {
  struct Row {
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
    const char* reason;
  };
  // When a value is replaced, its line is kept up to the blanks after the "=": "  UserName = old
  // " becomes "  UserName = new", and the two blanks at the end go. When a key is added, it
  // follows the last entry rather than the last line of the section, so blank lines and comments
  // that close a section stay below it.
  const Row rows[] = {
      {nullptr, "CONFIG", "UserName", "abc", "[CONFIG]\nUserName=abc\n", "creates the file"},
      {"", "CONFIG", "UserName", "abc", "[CONFIG]\nUserName=abc\n", "an empty file"},
      {"; top comment\n[OTHER]\nx=1\n", "CONFIG", "UserName", "abc",
       "; top comment\n[OTHER]\nx=1\n[CONFIG]\nUserName=abc\n", "appends a missing section"},
      {"[OTHER]\nx=1", "CONFIG", "UserName", "abc", "[OTHER]\nx=1\n[CONFIG]\nUserName=abc\n",
       "ends the unterminated last line first"},
      {"[OTHER]\r\nx=1\r\n", "CONFIG", "UserName", "abc",
       "[OTHER]\r\nx=1\r\n[CONFIG]\r\nUserName=abc\r\n", "new lines end like the file's"},
      {"[CONFIG]\n; note\nPinCode=1\n\n[OTHER]\nx=1\n", "CONFIG", "UserName", "abc",
       "[CONFIG]\n; note\nPinCode=1\nUserName=abc\n\n[OTHER]\nx=1\n",
       "adds the key after the section's last entry"},
      {"[CONFIG]\nPinCode=1\n;UserName=old\n[OTHER]\n", "CONFIG", "UserName", "abc",
       "[CONFIG]\nPinCode=1\nUserName=abc\n;UserName=old\n[OTHER]\n",
       "a commented-out entry is no entry"},
      {"[CONFIG]\n; only a comment\n[OTHER]\n", "CONFIG", "UserName", "abc",
       "[CONFIG]\nUserName=abc\n; only a comment\n[OTHER]\n", "right after a bare header"},
      {"[CONFIG]", "CONFIG", "UserName", "abc", "[CONFIG]\nUserName=abc\n",
       "a header without a line break"},
      {"; c1\n[CONFIG]\n  UserName = old  \n; c2\nPinCode=p\n[OTHER]\nUserName=other\n", "CONFIG",
       "UserName", "new",
       "; c1\n[CONFIG]\n  UserName = new\n; c2\nPinCode=p\n[OTHER]\nUserName=other\n",
       "replaces the value in place, keeping its spacing and the other section"},
      {"[config]\r\nusername=old\r\n", "CONFIG", "UserName", "new", "[config]\r\nusername=new\r\n",
       "names in another case are the same entry; CRLF kept"},
      {"[CONFIG]\nUserName=first\nUserName=second\n", "CONFIG", "UserName", "new",
       "[CONFIG]\nUserName=new\nUserName=second\n", "replaces the entry a read finds"},
      {"[CONFIG]\nUserName=old\n", "CONFIG", "UserName", "", "[CONFIG]\nUserName=\n",
       "an empty value"},
      {"[CONFIG]\nUserName=\n", "CONFIG", "UserName", "abc", "[CONFIG]\nUserName=abc\n",
       "fills an empty value"},
      {"[A]\nk=1\n[CONFIG]\nx=1\n[B]\n[CONFIG]\ny=2\n", "CONFIG", "UserName", "abc",
       "[A]\nk=1\n[CONFIG]\nx=1\nUserName=abc\n[B]\n[CONFIG]\ny=2\n",
       "a new key goes to the section's first header"},
      {"[CONFIG]\nx=1\n", " CONFIG ", " UserName ", "abc", "[CONFIG]\nx=1\nUserName=abc\n",
       "names are used without surrounding blanks"},
  };
  for (const Row& row : rows) {
    std::error_code ignored;
    // The row before has left a file here, and a row whose `before` is null needs it gone.
    std::filesystem::remove(ini, ignored);
    if (row.before != nullptr) writeText(ini, row.before);
    EXPECT_TRUE(writeProfileString(row.section, row.key, row.value, ini.c_str())) << row.reason;
    EXPECT_EQ(readText(ini), row.after) << row.reason;
    // Reads back with the same names as the write, so the row with " CONFIG " and " UserName "
    // also shows that a read trims them.
    EXPECT_EQ(readValue(row.section, row.key, ini, "dflt").value, row.value) << row.reason;
  }
}

TEST_F(PosixProfile, AWriteOfSeveralKeysGivesTheLinesOfWritesOneAfterTheOther) {
  struct Row {
    const char* before;  // null: no file
    const char* after;
    const char* reason;
  };
  const Row rows[] = {
      {nullptr, "[CONFIG]\nUserName=a\nPinCode=b\n", "a new file"},
      {"; c\n[CONFIG]\n  UserName = old\n; note\nPinCode=old\n[OTHER]\nPinCode=other\n",
       "; c\n[CONFIG]\n  UserName = a\n; note\nPinCode=b\n[OTHER]\nPinCode=other\n",
       "both replaced in place"},
      {"[CONFIG]\r\nx=1\r\n", "[CONFIG]\r\nx=1\r\nUserName=a\r\nPinCode=b\r\n",
       "both added after the last entry, with the file's line ends"},
      {"[OTHER]\nx=1", "[OTHER]\nx=1\n[CONFIG]\nUserName=a\nPinCode=b\n",
       "one new section holds both"},
  };
  // New lines appear in the order of this array: UserName before PinCode.
  const ProfileEntry entries[] = {{"UserName", "a"}, {"PinCode", "b"}};
  for (const Row& row : rows) {
    std::error_code ignored;
    std::filesystem::remove(ini, ignored);
    if (row.before != nullptr) writeText(ini, row.before);
    struct stat before {};
    // False for the row without a file, where `before` stays zeroed and its inode number means
    // nothing.
    const bool existed = stat(ini.c_str(), &before) == 0;
    EXPECT_TRUE(writeProfileStrings("CONFIG", entries, ini.c_str())) << row.reason;
    EXPECT_EQ(readText(ini), row.after) << row.reason;
    struct stat after {};
    ASSERT_EQ(stat(ini.c_str(), &after), 0);
    if (existed) {
      // Until the rename the old and the new file exist side by side, so their inode numbers
      // differ; an equal number would mean that the old file was written in place.
      EXPECT_NE(after.st_ino, before.st_ino) << row.reason << ": replaced by rename";
    }
  }
}

TEST_F(PosixProfile, AFifoReadsAsMissing) {
  // A FIFO must not block the reader.
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a reader
  // that waits would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string buffer(64, '#');
  EXPECT_EQ(readProfileString("S", "k", "d", buffer.data(), 64, fifo.c_str()), 1u);
  EXPECT_EQ(buffer.substr(0, 2), std::string("d\0", 2));
}

TEST_F(PosixProfile, ReplacementKeepsPermissionBitsAndLeavesNoTemporaryFile) {
  writeText(ini, "[S]\nk=1\n");
  // 0640 is neither the 0600 of a typical temporary file nor the 0644 that the usual umask gives,
  // so the bits can hardly match by accident.
  ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(ini.c_str(), &before), 0);
  ASSERT_TRUE(writeProfileString("S", "k", "2", ini.c_str()));
  struct stat after {};
  ASSERT_EQ(stat(ini.c_str(), &after), 0);
  // 07777 also compares the set-user-ID, set-group-ID and sticky bits.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not rewritten in place";

  // umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  const std::string created = dir.file("new.ini");
  ASSERT_TRUE(writeProfileString("S", "k", "1", created.c_str()));
  ASSERT_EQ(stat(created.c_str(), &after), 0);
  // With a umask of 022 this is 0666 & ~022 = 0644.
  EXPECT_EQ(after.st_mode & 0777, 0666u & ~mask) << "a new file honours the umask";

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives names in no fixed order; sorting makes the exact comparison
  // possible.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.ini", "test.ini"}));
}

TEST_F(PosixProfile, ARefusedFileIsNotReplaced) {
  // The folder may be writable while the file itself is not.
  writeText(ini, "[S]\nk=1\n");
  ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
  // Shared by both branches, so that root's child process and an ordinary user make the same call.
  auto attempt = [&] { return writeProfileString("S", "k", "2", ini.c_str()); };
  bool written;
  if (geteuid() == 0) {
    // Permission bits do not bind root: try as an unprivileged user, in a
    // folder that user may write to.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // Giving up root cannot be undone, so a child does it and the test process keeps its rights
    // for the remaining tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The group has to change first, because after setuid the process may no longer change it. The
    // exit code carries the result: 0 for a refused write, 1 for a write that succeeded, 2 when
    // the change of user failed. _exit skips the exit handlers and destructors, so the child does
    // not clean up the folder that the parent still uses.
    if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 ? (attempt() ? 1 : 0) : 2);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, and its status must not be taken for a refusal.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not become an unprivileged user";
    written = WEXITSTATUS(status) == 1;
  } else {
    written = attempt();
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(readText(ini), "[S]\nk=1\n");
}

// Another writer's lock of the file (an open-file-description lock, as any
// process's write takes) holds a write off until it is released; and when that
// writer renames its new file over the name before it lets go, the waiting
// write starts again from the new file instead of the one it locked.
TEST_F(PosixProfile, AWriteWaitsForAnotherWritersLockAndReadsWhatThatWriterLeft) {
  writeText(ini, "[S]\nold=1\n");
  const int held = ::open(ini.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0);

  bool written = false;
  std::thread writer([&] { written = writeProfileString("S", "waiting", "2", ini.c_str()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(readText(ini), "[S]\nold=1\n") << "no write under another's lock";
  // The holder's own change: a new file renamed over the name.
  const std::string next = dir.file("next.ini");
  writeText(next, "[S]\nold=1\nholder=3\n");
  ASSERT_EQ(std::rename(next.c_str(), ini.c_str()), 0);
  ::close(held);
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(readText(ini), "[S]\nold=1\nholder=3\nwaiting=2\n");
}

TEST_F(PosixProfile, WritesThroughASymbolicLink) {
  const std::string target = dir.file("real.ini");
  writeText(target, "[S]\nk=1\n");
  const std::string link = dir.file("link.ini");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(writeProfileString("S", "k", "2", link.c_str()));
  // A rename onto the link's own path would put a regular file in its place and leave real.ini at
  // k=1; this check and the next one catch both halves of that.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readText(target), "[S]\nk=2\n");
}

}  // namespace
}  // namespace seclabel::platform
