// The INI profile services: what a read finds in a file, and what a write
// changes in it (one value) and keeps (every other line).
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace seclabel::platform {
namespace {

using seclabel::testing::readWholeFile;
using seclabel::testing::TempDir;
using seclabel::testing::writeWholeFile;

void writeText(const std::string& path, const std::string& text) {
  writeWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Gives the bytes as they lie in the file, so a comparison also sees changed line ends and blanks.
std::string readText(const std::string& path) {
  const std::vector<uint8_t> bytes = readWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

struct Read {
  // The service's return value: characters copied, without the terminating zero.
  uint32_t count;
  std::string value;
};

// Takes the size the service is told, which must be at least 1 here, since a terminator is
// expected. Size 0 and null buffers are tested by direct calls.
Read readValue(const char* section, const char* key, const std::string& path,
               const char* defaultText = "", uint32_t size = 4096) {
  // Filled with '#', so a zero found at the end was written by the read. The one extra byte keeps
  // buffer[count] inside the string even if the count were to equal the size.
  std::string buffer(size + 1, '#');
  const uint32_t count =
      readProfileString(section, key, defaultText, buffer.data(), size, path.c_str());
  EXPECT_EQ(buffer[count], '\0') << "terminated after the characters copied";
  return {count, buffer.substr(0, count)};
}

class Profile : public ::testing::Test {
 protected:
  TempDir dir;
  // Members are initialised in the order they are declared, so dir must stay above ini. This only
  // forms the path; no file exists until a test writes one.
  std::string ini = dir.file("test.ini");
};

// Names are compared without regard to case and surrounding blanks, but as a whole. The default
// text is dflt in each row, which keeps an entry with an empty value apart from an entry that is
// not found.
TEST_F(Profile, ReadFindsValuesByTheWindowsRules) {
  struct Row {
    const char* file;  // null: no file
    const char* section;
    const char* key;
    const char* expected;
    const char* reason;
  };
  const Row rows[] = {
      {"[CONFIG]\nUserName=abc\n", "CONFIG", "UserName", "abc", "exact names"},
      {"[config]\nUserName=abc\n", "CONFIG", "UserName", "abc", "section in another case"},
      {"[CONFIG]\nUSERNAME=abc\n", "Config", "username", "abc", "key in another case"},
      {"[CONFIG]\n  UserName  =  abc  \n", "CONFIG", "UserName", "abc", "spaces around ="},
      {"[CONFIG]\n\tUserName\t=\tabc\t\n", "CONFIG", "UserName", "abc", "tabs around ="},
      {"  [ CONFIG ]  \nUserName=abc\n", "CONFIG", "UserName", "abc", "blanks in the header"},
      {"[CONFIG]\r\nUserName=abc\r\n", "CONFIG", "UserName", "abc", "CRLF line ends"},
      {"[CONFIG]\nUserName=abc", "CONFIG", "UserName", "abc", "no line break at the end"},
      {"\xEF\xBB\xBF[CONFIG]\nUserName=abc\n", "CONFIG", "UserName", "abc", "byte order mark"},
      {"[CONFIG]\nUserName=a=b==\n", "CONFIG", "UserName", "a=b==", "= inside the value"},
      {"[CONFIG]\nUserName=\"a b\"\n", "CONFIG", "UserName", "a b", "double quotes removed"},
      {"[CONFIG]\nUserName='a b'\n", "CONFIG", "UserName", "a b", "single quotes removed"},
      {"[CONFIG]\nUserName=\"a b'\n", "CONFIG", "UserName", "\"a b'", "unmatched quotes kept"},
      {"[CONFIG]\nUserName=first\nUserName=second\n", "CONFIG", "UserName", "first",
       "the first of two entries"},
      {"[CONFIG]\nA=1\n[OTHER]\nUserName=x\n[config]\nUserName=abc\n", "CONFIG", "UserName", "abc",
       "a section continued under a second header"},
      {"[CONFIG]\nUserName\nUserName=abc\n", "CONFIG", "UserName", "abc",
       "a line without = is no entry"},
      {"[CONFIG]\n;UserName=x\nUserName=abc\n", "CONFIG", "UserName", "abc",
       "a comment is no entry"},
      {"[CONFIG]] junk\nUserName=abc\n", "CONFIG", "UserName", "abc", "text after ] is ignored"},
      {nullptr, "CONFIG", "UserName", "dflt", "missing file"},
      {"[OTHER]\nUserName=abc\n", "CONFIG", "UserName", "dflt", "missing section"},
      {"[CONFIG]\nPinCode=1\n[OTHER]\nUserName=abc\n", "CONFIG", "UserName", "dflt",
       "the key only in another section"},
      {"UserName=abc\n[CONFIG]\n", "CONFIG", "UserName", "dflt",
       "an entry before any section belongs to none"},
      {"[CONFIG]\n; UserName=abc\n", "CONFIG", "UserName", "dflt", "only a comment"},
      {"[CONFIG]\nUserName=\n", "CONFIG", "UserName", "", "an empty value, not the default"},
      {"[CONFIG]\nUserName=   \n", "CONFIG", "UserName", "", "a blank value is empty"},
      {"[CONFIG]\nUserNameX=abc\nXUserName=abc\n", "CONFIG", "UserName", "dflt",
       "names are matched whole"},
      {"[CONFIGX]\nUserName=abc\n", "CONFIG", "UserName", "dflt", "sections are matched whole"},
  };
  for (const Row& row : rows) {
    // Takes the error in place of an exception, so a file that cannot be removed does not end the
    // loop.
    std::error_code ignored;
    // Removed before each row so that the row without a file finds none, whatever the row before
    // it wrote.
    std::filesystem::remove(ini, ignored);
    if (row.file != nullptr) writeText(ini, row.file);
    const Read got = readValue(row.section, row.key, ini, "dflt");
    EXPECT_EQ(got.value, row.expected) << row.reason;
    // The count is checked apart from the text, since callers may rely on it alone.
    EXPECT_EQ(got.count, std::strlen(row.expected)) << row.reason;
  }
}

TEST_F(Profile, ReadCutsToSizeMinusOne) {
  const std::string longValue(5000, 'v');
  writeText(ini, "[S]\nlong=" + longValue + "\nshort=abcdef\n");
  struct Row {
    const char* key;
    // The buffer size with room for the terminating zero: size 3 for abcdef gives "ab" and a count
    // of 2, and size 7 is the smallest that takes all six characters.
    uint32_t size;
    uint32_t count;
    const char* reason;
  };
  const Row rows[] = {
      {"long", 4096, 4095, "5,000 characters into 4,096 bytes"},
      {"long", 6000, 5000, "the whole value when it fits"},
      {"short", 3, 2, "size - 1 characters and the zero"},
      {"short", 7, 6, "exactly fits"},
      {"short", 1, 0, "room for the zero only"},
  };
  for (const Row& row : rows) {
    const Read got = readValue("S", row.key, ini, "", row.size);
    EXPECT_EQ(got.count, row.count) << row.reason;
    // The expected text is always the start of the full value, so a cut keeps the first characters
    // and drops the last.
    const std::string full = std::string(row.key) == "long" ? longValue : "abcdef";
    EXPECT_EQ(got.value, full.substr(0, row.count)) << row.reason;
  }
  // A single byte is enough to see a stray write: with size 0 there is no room even for the
  // terminator.
  char untouched = '#';
  EXPECT_EQ(readProfileString("S", "short", "", &untouched, 0, ini.c_str()), 0u);
  EXPECT_EQ(untouched, '#') << "size 0 writes nothing";
  // A null buffer is refused although the size claims ten bytes.
  EXPECT_EQ(readProfileString("S", "short", "", nullptr, 10, ini.c_str()), 0u);
}

TEST_F(Profile, DefaultTextLosesTrailingBlanksAndStandsInForNulls) {
  writeText(ini, "[S]\nk=v\n");
  // Only the blanks at the end go; the rest of the default comes back as given.
  EXPECT_EQ(readValue("S", "missing", ini, "dflt  \t").value, "dflt");
  EXPECT_EQ(readValue("S", "missing", ini, nullptr).count, 0u);
  // The file does hold k=v, so "d" shows that a null section matches no section, and the next line
  // shows the same for a null key.
  EXPECT_EQ(readValue(nullptr, "k", ini, "d").value, "d");
  EXPECT_EQ(readValue("S", nullptr, ini, "d").value, "d");
  // Called directly because readValue takes the path as a string and so cannot pass null.
  std::string buffer(8, '#');
  EXPECT_EQ(readProfileString("S", "k", "d", buffer.data(), 8, nullptr), 1u);
  EXPECT_EQ(buffer[0], 'd');
}

TEST_F(Profile, UnreadableFilesReadAsMissing) {
  // A FIFO must not block the reader; a folder and an oversized file are no
  // profiles.
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally waits for a writer. None comes here, so a reader that
  // opened it in that way would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readValue("S", "k", fifo, "d").value, "d");
  EXPECT_EQ(readValue("S", "k", dir.path(), "d").value, "d");
  writeText(ini, "[S]\nk=v\n");
  // Growing the file keeps [S] and k=v at its start and adds zero bytes behind them. The entry
  // could still be found, so getting the default proves that the size alone rules the file out.
  ASSERT_EQ(truncate(ini.c_str(), static_cast<off_t>(kMaxProfileFileSize) + 1), 0);
  EXPECT_EQ(readValue("S", "k", ini, "d").value, "d");
  // A write has to refuse as well. If it took the unreadable file for a missing one, it would
  // replace the whole content with a single entry.
  EXPECT_FALSE(writeProfileString("S", "k", "w", ini.c_str()));
  EXPECT_EQ(std::filesystem::file_size(ini), kMaxProfileFileSize + 1);
}

// The file is compared whole after each write, so a lost comment, a moved line or a changed line
// end fails the row. In the row with spacing, "  UserName = old  " becomes "  UserName = new": the
// text before the value stays, and the blanks after the old value go with it.
TEST_F(Profile, WriteChangesOneValueAndKeepsEveryOtherLine) {
  struct Row {
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    // The complete file text expected, not just the changed line.
    const char* after;
    const char* reason;
  };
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
    std::filesystem::remove(ini, ignored);
    if (row.before != nullptr) writeText(ini, row.before);
    EXPECT_TRUE(writeProfileString(row.section, row.key, row.value, ini.c_str())) << row.reason;
    EXPECT_EQ(readText(ini), row.after) << row.reason;
    // Read back with the same section and key as written, which shows that both sides agree on
    // blanks, letter case and which of two equal entries counts. The default tells an empty value
    // from a lost one.
    EXPECT_EQ(readValue(row.section, row.key, ini, "dflt").value, row.value) << row.reason;
  }
}

TEST_F(Profile, LongValuesRoundTrip) {
  // Longer than the 4,096 bytes that readValue offers by default, hence the 6,000 in the read
  // below.
  const std::string value(5000, 'q');
  ASSERT_TRUE(writeProfileString("S", "k", value.c_str(), ini.c_str()));
  // The second write has to carry the long line over from the old file, so a fixed line buffer in
  // the writer would cut the first value.
  ASSERT_TRUE(writeProfileString("S", "k2", "x", ini.c_str()));
  EXPECT_EQ(readValue("S", "k", ini, "", 6000).value, value);
  EXPECT_EQ(readValue("S", "k2", ini).value, "x");
}

// Each refused text would change the meaning of the file. A line feed would turn the rest of the
// value into an entry of its own, here PinCode=injected; the key User=Name would be read back as
// the key User with the value Name=v.
TEST_F(Profile, RefusedWritesLeaveTheFileAsItWas) {
  const std::string before = "; keep me\n[CONFIG]\nUserName=old\n";
  struct Row {
    const char* section;
    const char* key;
    const char* value;
    const char* reason;
  };
  const Row rows[] = {
      {"CONFIG", "UserName", "a\nPinCode=injected", "a line feed in the value"},
      {"CONFIG", "UserName", "a\rb", "a carriage return in the value"},
      {"CONFIG", "User=Name", "v", "= in the key"},
      {"CONFIG", "[UserName", "v", "a key that reads as a header"},
      {"CONFIG", ";UserName", "v", "a key that reads as a comment"},
      {"CONFIG", "  ", "v", "a blank key"},
      {"CONFIG", "User\nName", "v", "a line break in the key"},
      {"CON]FIG", "UserName", "v", "] in the section"},
      {"CON\nFIG", "UserName", "v", "a line break in the section"},
      {nullptr, "UserName", "v", "null section"},
      {"CONFIG", nullptr, "v", "null key"},
      {"CONFIG", "UserName", nullptr, "null value"},
  };
  // Written once for all rows. Each row checks that the text is unchanged, so the next one starts
  // from the same file.
  writeText(ini, before);
  for (const Row& row : rows) {
    EXPECT_FALSE(writeProfileString(row.section, row.key, row.value, ini.c_str())) << row.reason;
    EXPECT_EQ(readText(ini), before) << row.reason;
  }
  EXPECT_FALSE(writeProfileString("CONFIG", "UserName", "v", nullptr));
  EXPECT_FALSE(writeProfileString("CONFIG", "UserName", "v", ""));
  // The remaining refusals concern the path: null, empty, a folder, and a file in a folder that
  // does not exist.
  EXPECT_FALSE(writeProfileString("CONFIG", "UserName", "v", dir.path().c_str()))
      << "a folder is no profile";
  EXPECT_FALSE(writeProfileString("CONFIG", "UserName", "v", dir.file("missing/test.ini").c_str()))
      << "no folder is created";
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  // Counts what the folder holds after all the refusals. Only the profile itself may be there, so
  // a temporary file from any failed attempt would raise the count.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST_F(Profile, ReplacementKeepsPermissionBitsAndLeavesNoTemporaryFile) {
  writeText(ini, "[S]\nk=1\n");
  // A mode that a new file does not get under the common umask 022, so finding it afterwards means
  // it was carried over.
  ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(ini.c_str(), &before), 0);
  ASSERT_TRUE(writeProfileString("S", "k", "2", ini.c_str()));
  struct stat after {};
  ASSERT_EQ(stat(ini.c_str(), &after), 0);
  // The mask 07777 drops the file type and keeps the permission bits together with the set-user,
  // set-group and sticky bits.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // The old and the new file exist side by side until the rename, so they cannot share an inode
  // number. A reader therefore sees either the old content or the new, not a half-written file.
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not rewritten in place";

  // The umask can be read only by setting it, so it is set to 0 and put back at once, before the
  // file is created.
  const mode_t mask = umask(0);
  umask(mask);
  const std::string created = dir.file("new.ini");
  ASSERT_TRUE(writeProfileString("S", "k", "1", created.c_str()));
  ASSERT_EQ(stat(created.c_str(), &after), 0);
  // With a umask of 022 this expects 0644.
  EXPECT_EQ(after.st_mode & 0777, 0666u & ~mask) << "a new file honours the umask";

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A folder is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.ini", "test.ini"}));
}

TEST_F(Profile, ARefusedFileIsNotReplaced) {
  // The folder may be writable while the file itself is not.
  writeText(ini, "[S]\nk=1\n");
  // Replacing by rename needs write permission on the folder, not on the file. The system would
  // therefore let it through, and the refusal has to come from the writer's own look at the file.
  ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
  // Shared by both branches, so the forked child and the plain case make the same attempt.
  auto attempt = [&] { return writeProfileString("S", "k", "2", ini.c_str()); };
  bool written;
  if (geteuid() == 0) {
    // Permission bits do not bind root: try as an unprivileged user, in a
    // folder that user may write to.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // The change of user happens in a child because it cannot be taken back; the test process
    // stays root and can still clean up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The group goes first, since a process that has given up root may no longer change it. The
    // exit code carries the outcome: 0 for a refused write, 1 for a write that went through, 2 for
    // a failed change of user. _exit leaves without running destructors or exit handlers, so the
    // child does not remove the folder the parent still uses.
    if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 ? (attempt() ? 1 : 0) : 2);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that was ended by a signal has no exit code and must not pass for a refused write.
    ASSERT_TRUE(WIFEXITED(status));
    // Without this check a failed change of user would count as a refused write, and the test
    // would pass without having tried anything.
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not become an unprivileged user";
    written = WEXITSTATUS(status) == 1;
  } else {
    written = attempt();
  }
  EXPECT_FALSE(written);
  // The return value alone is not enough: the content must show that nothing was written before
  // the refusal.
  EXPECT_EQ(readText(ini), "[S]\nk=1\n");
}

TEST_F(Profile, WritesThroughASymbolicLink) {
  const std::string target = dir.file("real.ini");
  writeText(target, "[S]\nk=1\n");
  const std::string link = dir.file("link.ini");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(writeProfileString("S", "k", "2", link.c_str()));
  // A rename onto the link's own path would put a regular file in its place and leave the target
  // as it was. The link must be followed first and its target replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readText(target), "[S]\nk=2\n");
}

}  // namespace
}  // namespace seclabel::platform
