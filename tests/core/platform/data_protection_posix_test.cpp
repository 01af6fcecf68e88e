// SPDX-License-Identifier: Apache-2.0
// Per-user data protection on POSIX: the blob's exact layout, the key file's
// creation and rules, and clean failure for changed fields of the blob, other
// users' blobs and damaged keys. data_protection_test.cpp holds what every
// platform gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/data_protection.h"
#include "support/stderr_capture.h"  // ScopedEnv
#include "support/temp_dir.h"

namespace seclabel::platform {
namespace {

using seclabel::testing::randomBytes;
using seclabel::testing::readWholeFile;
using seclabel::testing::ScopedEnv;
using seclabel::testing::TempDir;
using seclabel::testing::writeWholeFile;
using Bytes = std::vector<uint8_t>;

// Uses lstat, so a symbolic link is judged itself and not its target. The mask drops the file type
// but keeps the setuid, setgid and sticky bits, so a comparison with 0600 also fails if one of
// those is set.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Points both variables that decide the key folder into a temporary directory, so the tests do not
// touch the real user's key. The order of members matters: dir must come first because the other
// initializers call it, and it is destroyed last.
class PosixDataProtection : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.file("home").c_str()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", dir.file("xdg").c_str()};
  std::string folder = dir.file("xdg/seclabel");
  std::string keyFile = dir.file("xdg/seclabel/user.key");
};

TEST_F(PosixDataProtection, BlobsHoldPrefixNonceSecretAndTag) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{64}, size_t{4096}}) {
    Bytes blob;
    ASSERT_TRUE(protectData(randomBytes(size, 9), blob)) << size;
    // The 33 bytes are 4 of magic, 1 of version, 12 of nonce and 16 of tag. The secret is
    // encrypted without growing, so an empty one gives exactly 33.
    EXPECT_EQ(blob.size(), size + 33) << "magic, version, nonce and tag";
  }
}

TEST_F(PosixDataProtection, KeyFileIsCreatedOncePrivateAndKept) {
  Bytes blob;
  // Setting up the fixture creates no key; the first protectData call does.
  EXPECT_FALSE(std::filesystem::exists(keyFile));
  ASSERT_TRUE(protectData({'a'}, blob));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(keyFile), 0600u);
  const Bytes key = readWholeFile(keyFile);
  EXPECT_EQ(key.size(), 32u);
  ASSERT_TRUE(protectData({'b'}, blob));
  EXPECT_EQ(readWholeFile(keyFile), key) << "an existing key is never replaced";
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  // The folder must hold the key file alone, so anything else written while creating the key has
  // to be gone by now.
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST_F(PosixDataProtection, KeyFolderFollowsXdgThenHome) {
  struct Row {
    const char* xdgValue;  // null: unset
    const char* expectedBase;
    const char* reason;
  };
  const Row rows[] = {
      {"other-xdg", "home/.config", "a relative XDG_CONFIG_HOME is ignored"},
      {"", "home/.config", "an empty XDG_CONFIG_HOME is ignored"},
      {nullptr, "home/.config", "no XDG_CONFIG_HOME"},
  };
  for (const Row& row : rows) {
    // Removes the key made by the row before; otherwise the existence check below would pass
    // without this row having created anything.
    std::filesystem::remove_all(dir.file("home"));
    // Replaces the fixture's absolute path for this round, which is what makes the key location
    // fall back to the one under HOME.
    ScopedEnv setting("XDG_CONFIG_HOME", row.xdgValue);
    Bytes blob, back;
    ASSERT_TRUE(protectData({'x'}, blob)) << row.reason;
    EXPECT_TRUE(std::filesystem::exists(dir.file(row.expectedBase) + "/seclabel/user.key"))
        << row.reason;
    EXPECT_TRUE(unprotectData(blob, back)) << row.reason;
  }
}

TEST_F(PosixDataProtection, EveryChangedFieldFailsCleanly) {
  const Bytes secret{'s', 'e', 'c', 'r', 'e', 't'};
  Bytes blob;
  ASSERT_TRUE(protectData(secret, blob));
  struct Row {
    size_t flipAt;  // byte to change; SIZE_MAX for none
    long resize;    // change of length
    const char* reason;
  };
  // The secret has 6 bytes, so the blob has 39: the nonce starts at 5, the encrypted secret at 17
  // and the tag at 23. The last row's change is 33 - 39 - 1 = -7, leaving 32 bytes, one less than
  // the smallest possible blob.
  const Row rows[] = {
      {0, 0, "magic"},
      {4, 0, "version"},
      {5, 0, "nonce"},
      {17, 0, "encrypted secret"},
      {17 + 6, 0, "tag"},
      {SIZE_MAX, -1, "last tag byte missing"},
      {SIZE_MAX, 1, "a byte appended"},
      {SIZE_MAX, -static_cast<long>(blob.size()), "empty"},
      {SIZE_MAX, 33 - static_cast<long>(blob.size()) - 1, "shorter than the overhead"},
  };
  for (const Row& row : rows) {
    Bytes changed = blob;
    if (row.flipAt != SIZE_MAX) changed[row.flipAt] ^= 0x01;
    // The sum is done in signed long because the change may be negative; the rows never take it
    // below zero.
    changed.resize(static_cast<size_t>(static_cast<long>(changed.size()) + row.resize));
    // Filled in advance, so a failing call that clears the output or writes part of a secret into
    // it is noticed.
    Bytes out{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'};
    EXPECT_FALSE(unprotectData(changed, out)) << row.reason;
    EXPECT_EQ(out, (Bytes{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'})) << row.reason;
  }
}

TEST_F(PosixDataProtection, AnotherUsersBlobFailsCleanly) {
  Bytes blob;
  ASSERT_TRUE(protectData({'p', 'i', 'n'}, blob));
  // Another key folder stands for another user. The order below matters: first that user has no
  // key, then protectData creates one, and the blob must fail in both states.
  ScopedEnv otherUser("XDG_CONFIG_HOME", dir.file("other").c_str());
  Bytes out;
  EXPECT_FALSE(unprotectData(blob, out)) << "no key at all for the other user";
  EXPECT_FALSE(std::filesystem::exists(dir.file("other/seclabel/user.key")))
      << "unprotecting creates no key";
  Bytes own;
  ASSERT_TRUE(protectData({'q'}, own));
  EXPECT_FALSE(unprotectData(blob, out)) << "the other user's own key";
  // Holds because neither failed call wrote to the output, which started empty.
  EXPECT_TRUE(out.empty());
}

TEST_F(PosixDataProtection, DamagedKeysFailAndAreKept) {
  Bytes blob;
  ASSERT_TRUE(protectData({'p', 'i', 'n'}, blob));
  const Bytes goodKey = readWholeFile(keyFile);
  struct Row {
    const char* reason;
    // A plain function pointer is enough because the lambdas capture nothing; the path and the
    // good key come in as arguments.
    void (*damage)(const std::string& keyFile, const Bytes& goodKey);
  };
  const Row rows[] = {
      {"31 bytes", [](const std::string& k,
                      const Bytes& g) { writeWholeFile(k, Bytes(g.begin(), g.end() - 1)); }},
      {"33 bytes",
       [](const std::string& k, const Bytes& g) {
         Bytes longer = g;
         longer.push_back(0);
         writeWholeFile(k, longer);
       }},
      {"readable by others", [](const std::string& k, const Bytes&) { chmod(k.c_str(), 0644); }},
      {"a symbolic link to the key",
       [](const std::string& k, const Bytes& g) {
         // The target holds the right key with mode 0600, so the link itself is the only thing
         // left to refuse.
         const std::string elsewhere = k + ".real";
         writeWholeFile(elsewhere, g);
         chmod(elsewhere.c_str(), 0600);
         std::filesystem::remove(k);
         EXPECT_EQ(symlink(elsewhere.c_str(), k.c_str()), 0);
       }},
      {"a folder",
       [](const std::string& k, const Bytes&) {
         std::filesystem::remove(k);
         std::filesystem::create_directory(k);
       }},
  };
  for (const Row& row : rows) {
    // The row before may have left a folder or a link in place of the key. remove_all handles
    // both, and removes a link without following it.
    std::filesystem::remove_all(keyFile);
    writeWholeFile(keyFile, goodKey);
    // A newly written file gets its mode from the umask, so the mode is set explicitly; otherwise
    // a row could fail for its permissions instead of its own damage.
    ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
    row.damage(keyFile, goodKey);
    // symlink_status does not follow links, so a link replaced by a regular file would show as a
    // changed type. The bytes are compared only for regular files, as a folder has none to read.
    const auto before = std::filesystem::symlink_status(keyFile).type();
    const Bytes damagedBytes =
        (before == std::filesystem::file_type::regular) ? readWholeFile(keyFile) : Bytes{};
    Bytes out, again;
    EXPECT_FALSE(unprotectData(blob, out)) << row.reason;
    // Protecting must fail as well: creating a new key over a damaged one would make blobs sealed
    // with the old key unreadable for good.
    EXPECT_FALSE(protectData({'x'}, again)) << row.reason;
    EXPECT_EQ(std::filesystem::symlink_status(keyFile).type(), before) << row.reason;
    if ((before == std::filesystem::file_type::regular)) {
      EXPECT_EQ(readWholeFile(keyFile), damagedBytes) << row.reason << ": never replaced";
    }
  }
  std::filesystem::remove_all(keyFile);
  writeWholeFile(keyFile, goodKey);
  ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
  // The key is good again here, so the folder's mode alone causes the refusal. Once the mode is
  // back to 0700 the same blob opens, which shows that the blob was never the problem.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  Bytes out;
  EXPECT_FALSE(unprotectData(blob, out)) << "a folder others can write to";
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  EXPECT_TRUE(unprotectData(blob, out)) << "the restored key works again";
}

}  // namespace
}  // namespace seclabel::platform
