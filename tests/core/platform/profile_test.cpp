// SPDX-License-Identifier: Apache-2.0
// The INI profile services: what a read finds in a file, and what a write
// changes in it (one value) and keeps (every other line).
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile_test_support.h"
#include "support/temp_dir.h"

namespace seclabel::platform {
namespace {

using seclabel::testing::readWholeFile;
using seclabel::testing::TempDir;
using seclabel::testing::writeWholeFile;

using namespace profile_testing;

// Names the suite for the rules that hold on every platform; the temporary folder `dir` and the
// file path `ini` come from ProfileFixture.
class Profile : public ProfileFixture {};

TEST_F(Profile, ReadFindsValuesByTheWindowsRules) {
  struct Row {
    const char* file;  // null: no file
    const char* section;
    const char* key;
    const char* expected;
    const char* reason;
  };
  // An expected "dflt" means that no entry was found and the default came back; an expected ""
  // means that the entry was found and is empty. Because the default passed below is not empty,
  // the two cases cannot be confused.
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
      {"[CONFIG]\n;UserName=x\nUserName=abc\n", "CONFIG", "UserName", "abc",
       "a comment is no entry"},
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
    std::error_code ignored;
    // Each row starts without the file of the row before, which the "missing file" row depends on.
    std::filesystem::remove(ini, ignored);
    if (row.file != nullptr) writeText(ini, row.file);
    const Read got = readValue(row.section, row.key, ini, "dflt");
    EXPECT_EQ(got.value, row.expected) << row.reason;
    // The count leaves out the terminating zero, so it equals strlen: 3 for "abc", 0 for an empty
    // value.
    EXPECT_EQ(got.count, std::strlen(row.expected)) << row.reason;
  }
}

TEST_F(Profile, ReadCutsToSizeMinusOne) {
  const std::string longValue(5000, 'v');
  writeText(ini, "[S]\nlong=" + longValue + "\nshort=abcdef\n");
  struct Row {
    const char* key;
    uint32_t size;
    uint32_t count;
    const char* reason;
  };
  // One byte always goes to the terminating zero. With size 3, "abcdef" is cut to "ab" and the
  // count is 2; with size 7 all 6 characters fit; with size 1 only the zero does. The count is the
  // number of characters copied, not the length of the full value, so a caller sees a possible cut
  // when it equals size - 1.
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
    const std::string full = std::string(row.key) == "long" ? longValue : "abcdef";
    // Whatever was cut, the result must be the beginning of the full value.
    EXPECT_EQ(got.value, full.substr(0, row.count)) << row.reason;
  }
  // With size 0 there is no room even for the terminating zero, so the byte must stay as it is.
  char untouched = '#';
  EXPECT_EQ(readProfileString("S", "short", "", &untouched, 0, ini.c_str()), 0u);
  EXPECT_EQ(untouched, '#') << "size 0 writes nothing";
  // A null buffer gives 0 whatever size is claimed for it.
  EXPECT_EQ(readProfileString("S", "short", "", nullptr, 10, ini.c_str()), 0u);
}

TEST_F(Profile, DefaultTextLosesTrailingBlanksAndStandsInForNulls) {
  writeText(ini, "[S]\nk=v\n");
  EXPECT_EQ(readValue("S", "missing", ini, "dflt  \t").value, "dflt");
  // A null default acts as an empty one.
  EXPECT_EQ(readValue("S", "missing", ini, nullptr).count, 0u);
  // GetPrivateProfileString lists names when the section or the key is null; here both cases give
  // the default, although [S] and k exist in the file.
  EXPECT_EQ(readValue(nullptr, "k", ini, "d").value, "d");
  EXPECT_EQ(readValue("S", nullptr, ini, "d").value, "d");
  std::string buffer(8, '#');
  // A null path also gives the default: the count is 1 for "d".
  EXPECT_EQ(readProfileString("S", "k", "d", buffer.data(), 8, nullptr), 1u);
  EXPECT_EQ(buffer[0], 'd');
}

TEST_F(Profile, UnreadableFilesReadAsMissing) {
  // A folder and an oversized file are no profiles (a FIFO neither:
  // profile_posix_test.cpp).
  EXPECT_EQ(readValue("S", "k", dir.path(), "d").value, "d");
  writeText(ini, "[S]\nk=v\n");
  // Growing the file adds zeros after the text, so "[S]" and "k=v" are still at its start; the
  // default comes back because of the size alone, one byte over the limit.
  std::filesystem::resize_file(ini, kMaxProfileFileSize + 1);
  EXPECT_EQ(readValue("S", "k", ini, "d").value, "d");
  // A write has to refuse as well: if it took the oversized file for a missing one and created it
  // anew, the old contents would be lost.
  EXPECT_FALSE(writeProfileString("S", "k", "w", ini.c_str()));
  EXPECT_EQ(std::filesystem::file_size(ini), kMaxProfileFileSize + 1);
}

TEST_F(Profile, LongValuesRoundTrip) {
  // Longer than 4,096 bytes, so a fixed buffer of that size on the way in or out would cut it.
  const std::string value(5000, 'q');
  ASSERT_TRUE(writeProfileString("S", "k", value.c_str(), ini.c_str()));
  // Adding k2 rewrites the file, so the long value has to survive being copied as an old line as
  // well as being written as a new one.
  ASSERT_TRUE(writeProfileString("S", "k2", "x", ini.c_str()));
  // The buffer size is passed explicitly because it has to exceed 5,000 for the value to come back
  // whole.
  EXPECT_EQ(readValue("S", "k", ini, "", 6000).value, value);
  EXPECT_EQ(readValue("S", "k2", ini).value, "x");
}

TEST_F(Profile, RefusedWritesLeaveTheFileAsItWas) {
  const std::string before = "; keep me\n[CONFIG]\nUserName=old\n";
  struct Row {
    const char* section;
    const char* key;
    const char* value;
    const char* reason;
  };
  // Written as it stands, "a\nPinCode=injected" would end the UserName line early and add a
  // PinCode entry that nobody asked for. A key starting with "[" or ";" would be read back as a
  // header or a comment, and one with "=" would be split at the wrong place.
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
  // Written once, not for each row, so the file has to come through all the refusals unchanged.
  writeText(ini, before);
  for (const Row& row : rows) {
    EXPECT_FALSE(writeProfileString(row.section, row.key, row.value, ini.c_str())) << row.reason;
    EXPECT_EQ(readText(ini), before) << row.reason;
  }
  EXPECT_FALSE(writeProfileString("CONFIG", "UserName", "v", nullptr));
  EXPECT_FALSE(writeProfileString("CONFIG", "UserName", "v", ""));
  EXPECT_FALSE(writeProfileString("CONFIG", "UserName", "v", dir.path().c_str()))
      << "a folder is no profile";
  // The parent folder does not exist; the write has to fail without making it, which the exists()
  // check below confirms.
  EXPECT_FALSE(writeProfileString("CONFIG", "UserName", "v", dir.file("missing/test.ini").c_str()))
      << "no folder is created";
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    // Only test.ini may be in the folder, so the expected total is 1.
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// The entries of one write of several keys, owned by the row that lists them.
struct Entries {
  std::vector<ProfileEntry> list;
  // Not explicit, so that a row can list its entries as plain nested braces, including an empty
  // list.
  Entries(std::initializer_list<ProfileEntry> entries) : list(entries) {}
  // The span points into `list`, so it may be used only while this object lives; the rows and the
  // named objects below outlive the calls they are passed to.
  std::span<const ProfileEntry> span() const { return list; }
};

TEST_F(Profile, AWriteOfSeveralKeysSetsEachAndKeepsTheRest) {
  struct Value {
    const char* section;
    const char* key;
    const char* expected;
  };
  struct Row {
    const char* before;  // null: no file
    Entries entries;
    // Checked by reading values, not by comparing text, because the exact lines may differ between
    // platforms. Some rows also name a value that was not written, to show that it is kept.
    std::vector<Value> after;
    const char* reason;
  };
  // In the last row " K " is trimmed and compared without case, so it is the same key as "k". The
  // line goes from old to first to second, and a read finds "second".
  const Row rows[] = {
      {nullptr,
       {{"UserName", "a"}, {"PinCode", "b"}},
       {{"CONFIG", "UserName", "a"}, {"CONFIG", "PinCode", "b"}},
       "creates the file with both"},
      {"; top\r\n[CONFIG]\r\nUserName=old\r\nPinCode=old\r\n[Other]\r\nUserName=keep\r\n",
       {{"UserName", "new"}, {"PinCode", "new2"}},
       {{"CONFIG", "UserName", "new"},
        {"CONFIG", "PinCode", "new2"},
        {"Other", "UserName", "keep"}},
       "replaces both, keeps the other section"},
      {"[Other]\r\nx=1\r\n",
       {{"UserName", "a"}, {"PinCode", "b"}},
       {{"CONFIG", "UserName", "a"}, {"CONFIG", "PinCode", "b"}, {"Other", "x", "1"}},
       "adds the missing section once"},
      {"[CONFIG]\r\nUserName=old\r\n",
       {{"UserName", "new"}, {"PinCode", "added"}},
       {{"CONFIG", "UserName", "new"}, {"CONFIG", "PinCode", "added"}},
       "one key replaced, one added"},
      {"[CONFIG]\r\nk=old\r\n",
       {{"k", "first"}, {" K ", "second"}},
       {{"CONFIG", "k", "second"}},
       "a key given twice ends with its last value"},
  };
  for (const Row& row : rows) {
    std::error_code ignored;
    // Removes what the row before wrote, so that each `before` is the whole starting state.
    std::filesystem::remove(ini, ignored);
    if (row.before != nullptr) writeText(ini, row.before);
    EXPECT_TRUE(writeProfileStrings("CONFIG", row.entries.span(), ini.c_str())) << row.reason;
    for (const Value& value : row.after) {
      EXPECT_EQ(readValue(value.section, value.key, ini, "dflt").value, value.expected)
          << row.reason << ": " << value.section << "/" << value.key;
    }
  }
}

// The files in `folder`: a refused write leaves no temporary file behind.
// The lock file that writes on Windows keep beside the profile (profile.h) is
// not counted: it is made by the first write that gets as far as the lock,
// and stays.
size_t entriesIn(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0) ++count;
  }
  return count;
}

TEST_F(Profile, ARefusedWriteOfSeveralKeysChangesNothing) {
  const std::string before = "; keep me\r\n[CONFIG]\r\nUserName=old\r\nPinCode=old\r\n";
  struct Row {
    const char* section;
    Entries entries;
    const char* reason;
  };
  // In the first four rows the UserName entry is valid and comes first. A writer that stored
  // entries as it went would have changed the file before it met the bad one, and the comparison
  // with `before` would show UserName=new.
  const Row rows[] = {
      {"CONFIG", {{"UserName", "new"}, {"Pin=Code", "v"}}, "a refused second key"},
      {"CONFIG",
       {{"UserName", "new"}, {"PinCode", "a\nUserName=injected"}},
       "a line break in the second value"},
      {"CONFIG", {{"UserName", "new"}, {nullptr, "v"}}, "a null key"},
      {"CONFIG", {{"UserName", "new"}, {"PinCode", nullptr}}, "a null value"},
      {"CONFIG", {}, "no entries"},
      {"CON]FIG", {{"UserName", "new"}}, "a refused section"},
      {nullptr, {{"UserName", "new"}}, "a null section"},
  };
  // The file is shared by all rows, so a change made by one would also fail those after it.
  writeText(ini, before);
  for (const Row& row : rows) {
    EXPECT_FALSE(writeProfileStrings(row.section, row.entries.span(), ini.c_str())) << row.reason;
    EXPECT_EQ(readText(ini), before) << row.reason;
  }
  const Entries one{{"UserName", "new"}};
  EXPECT_FALSE(writeProfileStrings("CONFIG", one.span(), nullptr));
  EXPECT_FALSE(writeProfileStrings("CONFIG", one.span(), ""));
  EXPECT_FALSE(writeProfileStrings("CONFIG", one.span(), dir.path().c_str()))
      << "a folder is no profile";
  EXPECT_FALSE(writeProfileStrings("CONFIG", one.span(), dir.file("missing/test.ini").c_str()))
      << "no folder is created";
  // The count is taken after every refusal in the test, so a leftover from any of them would raise
  // it above 1.
  EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file is left behind";
}

TEST_F(Profile, KeysThatOutgrowTheSizeLimitTogetherAreNotWritten) {
  // The first value fits on its own; the second takes the file over the
  // limit, so neither is written. The file is in the form the system's own
  // writer gives it, so that no other line changes its size.
  const std::string head = "[CONFIG]\r\nUserName=old\r\nPinCode=old\r\n;";
  // Makes the file exactly 64 bytes smaller than the limit: the head, the filler and the final
  // "\r\n" add up to kMaxProfileFileSize - 64. The head ends with ";", so the filler is one long
  // comment and not an entry.
  const std::string before =
      head + std::string(kMaxProfileFileSize - 64 - head.size() - 2, 'p') + "\r\n";
  writeText(ini, before);
  // Replacing "old" by 1,000 digits adds 997 bytes, far more than the 64 that are left, while
  // "new" is as long as "old" and adds none. The entry keeps only a pointer, so this string has to
  // outlive `both`.
  const std::string longPin(1000, '9');
  const Entries both{{"UserName", "new"}, {"PinCode", longPin.c_str()}};
  EXPECT_FALSE(writeProfileStrings("CONFIG", both.span(), ini.c_str()));
  // EXPECT_TRUE on a comparison, because EXPECT_EQ would print both texts, each nearly as large as
  // the limit, when it fails.
  EXPECT_TRUE(readText(ini) == before) << "the file as it was";
  EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file is left behind";

  // The same first entry succeeds alone, so the refusal above came from the size after the second
  // one and not from the first entry or the file.
  const Entries first{{"UserName", "new"}};
  EXPECT_TRUE(writeProfileStrings("CONFIG", first.span(), ini.c_str())) << "the first alone fits";
  EXPECT_EQ(readValue("CONFIG", "UserName", ini).value, "new");
  EXPECT_EQ(readValue("CONFIG", "PinCode", ini).value, "old");
}

TEST_F(Profile, WritesFromManyThreadsKeepEveryValue) {
  // Every write rewrites the whole file; one thread's write must never drop
  // a value another thread wrote meanwhile.
  constexpr int kThreads = 8;
  constexpr int kKeys = 8;
  // Builds names that differ for each pair: name("K", 3, 5) is "K3_5".
  const auto name = [](const char* what, int t, int k) {
    return std::string(what) + std::to_string(t) + "_" + std::to_string(k);
  };
  std::vector<std::thread> threads;
  // One slot for each thread, so they can count without a lock. Elements of a vector<int> are
  // separate objects; a vector<bool> could pack several into one byte and make the threads race.
  std::vector<int> failedWrites(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before those objects go
    // out of scope.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        // Even threads write to S0_0 and odd ones to S0_1, so four threads compete within each
        // section while all eight compete for the file. No two of them write the same key.
        const std::string section = name("S", 0, t % 2);  // two sections, shared by all
        // The temporary strings live until the end of the full expression, so the pointers from
        // c_str() stay valid for the whole call.
        if (!writeProfileString(section.c_str(), name("K", t, k).c_str(), name("v", t, k).c_str(),
                                ini.c_str())) {
          ++failedWrites[t];
        }
      }
    });
  }
  // Every write has to be finished before the failure counts and the file are read.
  for (std::thread& thread : threads) thread.join();
  // Counts the threads without a failed write, which must be all 8; otherwise a missing value
  // below could be a refused write and not a lost one.
  EXPECT_EQ(std::count(failedWrites.begin(), failedWrites.end(), 0), kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      // All 64 values have to be there, for example K3_5=v3_5 in section S0_1. A thread that wrote
      // back text it had read before another thread's write would have removed that thread's key.
      EXPECT_EQ(readValue(name("S", 0, t % 2).c_str(), name("K", t, k).c_str(), ini).value,
                name("v", t, k));
    }
  }
}

}  // namespace
}  // namespace seclabel::platform
