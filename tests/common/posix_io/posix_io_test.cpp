// SPDX-License-Identifier: Apache-2.0
// The POSIX file helpers: whole reads bounded by their buffer, whole-file
// writes that replace or never replace, their modes, and no temporary file
// left on any path.
#include "posix_io/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace seclabel::posix_io {
namespace {

// A fresh folder, removed with everything in it.
struct Folder {
  std::string path;
  // mkdtemp() overwrites the six X characters in place, so it needs a writable string, and path is
  // copied after the call. EXPECT is used because the ASSERT macros return from the function,
  // which a constructor does not allow.
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "posix-io-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string file(const char* name) const { return path + "/" + name; }
  // Counts direct entries without descending, so a temporary file left beside the target raises
  // the number by one.
  size_t entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path),
                                             std::filesystem::directory_iterator()));
  }
};

// The stream is a temporary that is flushed and closed at the end of the statement, so the file is
// complete on return. Earlier content is truncated.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, just like an empty file; callers that
// care check the folder's entry count as well.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mask keeps the permission, set-id and sticky bits and drops the file type.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The prefix puts the temporary file in the target's own folder, where entries() would count a
// leftover.
AtomicWrite plainWrite(const std::string& path, Existing existing) {
  AtomicWrite how;
  how.temporaryPrefix = path + ".tmp.";
  how.existing = existing;
  return how;
}

TEST(PosixIo, DescriptorsAreClosedOnceByTheirOwner) {
  // Declared outside the block so the number can still be probed after both owners are gone.
  int raw;
  {
    Descriptor outer;
    EXPECT_FALSE(outer.valid());
    EXPECT_TRUE(outer.close()) << "closing none succeeds";
    Descriptor inner = openRetrying("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(inner.valid());
    raw = inner.get();
    outer = std::move(inner);
    EXPECT_FALSE(inner.valid()) << "the descriptor moves";
    EXPECT_EQ(outer.get(), raw);
    // F_GETFD succeeds only on an open descriptor, so it tests the number without reading from it.
    EXPECT_NE(::fcntl(raw, F_GETFD), -1) << "still open";
  }
  // Nothing here opens a file after the block ends, so the number has not been reused and must be
  // invalid.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed when its owner went";
  EXPECT_EQ(errno, EBADF);
  // Cleared so that the ENOENT below must come from the failed open and not from an earlier call.
  // The empty Descriptor is destroyed before errno is read and must leave it alone.
  errno = 0;
  EXPECT_FALSE(openRetrying("/nonexistent/file", O_RDONLY).valid());
  EXPECT_EQ(errno, ENOENT) << "errno tells why";
}

TEST(PosixIo, ReadAllIsBoundedByItsBuffer) {
  const Folder folder;
  struct Row {
    size_t fileSize;
    size_t capacity;
    ReadResult expected;
    const char* reason;
  };
  // A full buffer alone does not mean too large: 8 bytes into 8 is Ok and 9 into 8 is not, so the
  // end of the file has to be told apart from a further byte.
  const Row rows[] = {
      {0, 0, ReadResult::Ok, "an empty file and no room"},
      {0, 8, ReadResult::Ok, "an empty file"},
      {5, 8, ReadResult::Ok, "smaller than the buffer"},
      {8, 8, ReadResult::Ok, "exactly the buffer"},
      {9, 8, ReadResult::TooLarge, "one byte more than the buffer"},
      {100000, 65536, ReadResult::TooLarge, "much more"},
      {100000, 100000, ReadResult::Ok, "more than one system read"},
  };
  for (const Row& row : rows) {
    std::string content(row.fileSize, '\0');
    // The repeating alphabet makes misplaced pieces visible and does not contain the guard
    // character '#'.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    writeText(folder.file("in"), content);
    const Descriptor in = openRetrying(folder.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(in.valid());
    // The extra byte is a guard behind the capacity handed to readAll(), and it also gives the
    // zero-capacity row a real buffer.
    std::vector<char> buffer(row.capacity + 1, '#');
    // Starts at a wrong value so that the 0 expected on a refused read must have been written by
    // readAll().
    size_t length = 99;
    EXPECT_EQ(readAll(in.get(), buffer.data(), row.capacity, &length), row.expected) << row.reason;
    if (row.expected == ReadResult::Ok) {
      EXPECT_EQ(std::string(buffer.data(), length), content) << row.reason;
    } else {
      EXPECT_EQ(length, 0u) << row.reason;
    }
    EXPECT_EQ(buffer[row.capacity], '#') << row.reason << ": nothing beyond the buffer";
  }
  size_t length = 99;
  char byte;
  EXPECT_EQ(readAll(-1, &byte, 1, &length), ReadResult::Failed);
  EXPECT_EQ(length, 0u);
  // Opening a folder for reading succeeds, but read() on it fails, which separates a read error
  // from an empty file.
  const Descriptor folderHandle = openRetrying(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(readAll(folderHandle.get(), &byte, 1, &length), ReadResult::Failed)
      << "a read the system refuses is no end of file";
}

TEST(PosixIo, WriteAllWritesEveryByte) {
  const Folder folder;
  // One mebibyte, 1048576 bytes, so that a write ending early would show in the comparison.
  const std::string big(1 << 20, 'x');
  {
    const Descriptor out =
        openRetrying(folder.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_TRUE(out.valid());
    EXPECT_TRUE(writeAll(out.get(), big.data(), big.size()));
    EXPECT_TRUE(writeAll(out.get(), nullptr, 0)) << "nothing to write";
  }
  EXPECT_EQ(readText(folder.file("out")), big);
  EXPECT_FALSE(writeAll(-1, "x", 1));
}

TEST(PosixIo, FolderOfAPath) {
  struct Row {
    const char* path;
    const char* folder;
  };
  // A bare name gives "." and a name under the root gives "/", so the result is a usable folder
  // path and not an empty string.
  const Row rows[] = {{"name", "."}, {"/name", "/"}, {"/a/b/name", "/a/b"}, {"a/name", "a"}};
  for (const Row& row : rows) EXPECT_EQ(folderOf(row.path), row.folder) << row.path;
}

TEST(PosixIo, AtomicWritesReplaceOrKeepAndLeaveNoTemporaryFile) {
  struct Row {
    // Null and "" differ: an empty file still exists, so Existing::Keep must refuse to replace it.
    const char* before;  // null: no file
    Existing existing;
    WriteResult expected;
    const char* after;
    const char* reason;
  };
  const Row rows[] = {
      {nullptr, Existing::Replace, WriteResult::Ok, "new", "a new file"},
      {"old", Existing::Replace, WriteResult::Ok, "new", "an existing file replaced"},
      {nullptr, Existing::Keep, WriteResult::Ok, "new", "a new file, never replacing"},
      {"old", Existing::Keep, WriteResult::Exists, "old", "an existing file kept"},
      {"", Existing::Keep, WriteResult::Exists, "", "an empty existing file kept"},
  };
  for (const Row& row : rows) {
    // A new folder for each row keeps an earlier target from counting as the existing file.
    const Folder folder;
    const std::string target = folder.file("target");
    if (row.before != nullptr) writeText(target, row.before);
    EXPECT_EQ(writeFileAtomically(target, "new", 3, plainWrite(target, row.existing)), row.expected)
        << row.reason;
    EXPECT_EQ(readText(target), row.after) << row.reason;
    // One entry is the target itself, which also proves that it exists where the expected text is
    // empty.
    EXPECT_EQ(folder.entries(), 1u) << row.reason << ": the temporary file is gone";
  }
}

TEST(PosixIo, AtomicWritesSetTheModeAsAsked) {
  const Folder folder;
  // The umask belongs to the whole process, so it is fixed here to make the expected modes
  // independent of the environment, and the old value is kept to be put back.
  const mode_t saved = ::umask(022);
  struct Row {
    mode_t createMode;
    bool setMode;
    mode_t mode;
    mode_t expected;
    const char* reason;
  };
  // Without setMode the result is createMode less the umask: 0666 & ~022 = 0644. With setMode the
  // final mode is taken as given, so 0666 keeps the write bits that 022 would remove.
  const Row rows[] = {
      {0666, false, 0, 0644, "the umask applies to the created mode"},
      {0600, true, 0640, 0640, "a mode set exactly"},
      {0600, true, 0666, 0666, "set past the umask"},
  };
  for (const Row& row : rows) {
    // The rows share one target, so a later row also shows that the replaced file's mode is not
    // carried over: the second finds 0644 and must end at 0640.
    const std::string target = folder.file("target");
    AtomicWrite how = plainWrite(target, Existing::Replace);
    how.createMode = row.createMode;
    how.setMode = row.setMode;
    how.mode = row.mode;
    ASSERT_EQ(writeFileAtomically(target, "x", 1, how), WriteResult::Ok) << row.reason;
    EXPECT_EQ(modeOf(target), row.expected) << row.reason;
  }
  ::umask(saved);
}

TEST(PosixIo, AtomicWritesFailCleanly) {
  const Folder folder;
  // The folder "missing" does not exist, so neither the target nor a temporary file beside it can
  // be created.
  const std::string missing = folder.file("missing/target");
  EXPECT_EQ(writeFileAtomically(missing, "x", 1, plainWrite(missing, Existing::Replace)),
            WriteResult::NotFound);
  std::filesystem::create_directory(folder.file("sub"));
  // The temporary name lies beside "sub" and not in it, so it can be created; the write has to
  // fail at the replacement, and the one remaining entry is "sub".
  const std::string overFolder = folder.file("sub");
  EXPECT_EQ(writeFileAtomically(overFolder, "x", 1, plainWrite(overFolder, Existing::Replace)),
            WriteResult::Failed)
      << "a folder is not replaced by a file";
  EXPECT_TRUE(std::filesystem::is_directory(overFolder));
  EXPECT_EQ(folder.entries(), 1u) << "no temporary file is left";
}

}  // namespace
}  // namespace seclabel::posix_io
