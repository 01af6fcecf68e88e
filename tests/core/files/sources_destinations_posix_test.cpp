// SPDX-License-Identifier: Apache-2.0
// Sources that are not regular files, sources whose size is not what they
// hold, and the permission bits of new destinations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/replace_label_fixture.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

mode_t modeOf(const std::string& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// A pipe, a FIFO or a device has no end a read can rely on: refused before
// the destination is created.
TEST_F(ReplaceLabel, SourcesThatAreNotRegularFilesAreRefused) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "some content", 12), 12);
  ::close(ends[1]);
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sources[] = {"/proc/self/fd/" + std::to_string(ends[0]), fifo, "/dev/zero",
                                 dir.path()};
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    const std::string dest = path("dest");
    Bytes label = exampleLabel();
    EXPECT_STATUS(core.ProtectFile(source.c_str(), dest.c_str(), label.data(),
                                   static_cast<int32_t>(label.size()), nullptr),
                  ERR_FILE_IO);
    EXPECT_FALSE(std::filesystem::exists(dest)) << "no destination is created";
  }
  ::close(ends[0]);
}

// A file whose size says nothing of its content (the system's own files
// report 0 or 4096) is protected up to where it ended.
TEST_F(ReplaceLabel, ASourceIsReadToItsEndNotToItsSize) {
  const struct {
    const char* source;
    const char* startsWith;
  } rows[] = {
      {"/proc/self/status", "Name:"},          // reports 0 bytes
      {"/sys/kernel/uevent_seqnum", nullptr},  // reports 4096 bytes, holds a few
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    if (!std::filesystem::exists(row.source)) continue;
    Bytes label = exampleLabel();
    const std::string dest = path("system.sl");
    ASSERT_EQ(core.ProtectFile(row.source, dest.c_str(), label.data(),
                               static_cast<int32_t>(label.size()), nullptr),
              0);
    Bytes restored;
    EXPECT_EQ(restoresTo(dest, restored), 0);
    ASSERT_FALSE(restored.empty());
    EXPECT_NE(restored.size(), std::filesystem::file_size(row.source));
    if (row.startsWith != nullptr) {
      EXPECT_EQ(std::string(restored.begin(), restored.begin() + 5), row.startsWith);
    } else {
      EXPECT_EQ(restored.back(), '\n') << "the whole of a counter that may change meanwhile";
    }
  }
}

// New destinations are no more open than the file they come from, and the
// umask still applies; an existing destination keeps its own bits.
TEST_F(ReplaceLabel, NewDestinationsAreNoMoreOpenThanTheirSource) {
  const mode_t oldMask = ::umask(022);
  const struct {
    mode_t source;
    mode_t expected;
  } rows[] = {{0600, 0600}, {0640, 0640}, {0666, 0644}, {0400, 0400}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.source));
    const std::string plain = path("plain"), sealed = path("sealed"), restored = path("restored");
    std::filesystem::remove(plain);
    std::filesystem::remove(sealed);
    std::filesystem::remove(restored);
    writeWholeFile(plain, randomBytes(300, 71));
    ASSERT_EQ(::chmod(plain.c_str(), row.source), 0);
    Bytes label = exampleLabel();
    ASSERT_EQ(core.ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                               static_cast<int32_t>(label.size()), nullptr),
              0);
    EXPECT_EQ(modeOf(sealed), row.expected) << "the protected file";
    ASSERT_EQ(::chmod(sealed.c_str(), row.source | 0400), 0);
    ASSERT_EQ(core.UnprotectFile(sealed.c_str(), restored.c_str()), 0);
    EXPECT_EQ(modeOf(restored), (row.source | 0400) & ~mode_t{022}) << "the restored file";
  }
  const std::string sealed = path("sealed"), existing = path("existing");
  writeWholeFile(existing, {1, 2, 3});
  ASSERT_EQ(::chmod(existing.c_str(), 0664), 0);
  ASSERT_EQ(core.UnprotectFile(sealed.c_str(), existing.c_str()), 0);
  EXPECT_EQ(modeOf(existing), 0664u);
  ::umask(oldMask);
}

}  // namespace
}  // namespace seclabel::testing
