// SPDX-License-Identifier: Apache-2.0
// The tool's temporary outputs: each sits in a private folder of its own, so
// that once an interruption removed the folder nothing can create the file
// again, not even the library opening it by name with creation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "file_system.h"
#include "interrupt_cleanup.h"
#include "test_platform.h"

namespace seclabel::tool {
namespace {

namespace fs = std::filesystem;

// Gives each test a new folder, so entries() sees only what that test created.
class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_platform::makeTempFolder("private_files_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string make(const std::string& base) {
    std::string why;
    const std::string path = system::createPrivateFile(dir_, base, why);
    EXPECT_FALSE(path.empty()) << why;
    return path;
  }

  // Every entry left in the test's folder.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      names.push_back(entry.path().string());
    return names;
  }

  // The mask drops the file type and keeps the permission and special bits. A failed stat gives
  // -1, which equals no mode.
  static int modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }

  std::string dir_;
};

TEST_F(PrivateFiles, AFileSitsAloneInAFolderOnlyItsOwnerReaches) {
  // With the umask at 0 nothing is masked out, so the modes checked below come from
  // createPrivateFile itself. The umask belongs to the whole process and is put back at once.
  const mode_t before = ::umask(0);
  const std::string path = make("out.dat");
  ::umask(before);
  const fs::path file(path);
  EXPECT_EQ(file.filename(), "out.dat");
  const std::string folder = file.parent_path().string();
  EXPECT_EQ(file.parent_path().parent_path(), fs::path(dir_));
  EXPECT_TRUE(folder.ends_with(".seclabel-tmp")) << folder;
  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(path), 0600);
  // The private folder and the file inside it.
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_NE(make("out.dat"), path) << "a second output of the same name gets its own folder";
}

TEST_F(PrivateFiles, OnceRemovedTheFileCannotBeMadeAgainByName) {
  const std::string path = make("out.dat");
  EXPECT_TRUE(system::removePrivateFile(path));
  EXPECT_TRUE(entries().empty());
  // What the library does with its output: open by name, with creation.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_LT(fd, 0);
  // O_CREAT creates only the last part of a path. The parent folder is gone, so open fails with
  // ENOENT and does not bring the file back.
  EXPECT_EQ(errno, ENOENT);
  if (fd >= 0) ::close(fd);
  EXPECT_TRUE(entries().empty());
}

TEST_F(PrivateFiles, AMovedFileLeavesNoFolderBehind) {
  const std::string path = make("out.dat");
  const std::string target = dir_ + "/out.dat";
  std::string why;
  ASSERT_TRUE(system::moveInto(path, target, false, why)) << why;
  // Takes the file's old path, after the move has emptied the private folder. Only the target may
  // remain.
  system::releasePrivateFolder(path);
  EXPECT_EQ(entries(), std::vector<std::string>{target});
}

TEST_F(PrivateFiles, AnInterruptionRemovesTheFileAndItsFolder) {
  const std::string dir = dir_;
  // The block runs in a child process. Exit code 3 means that setup failed and 4 that the process
  // outlived SIGINT; both fail the test, since the child has to die from the signal itself. A
  // cleanup handler that merely exited would fail too.
  EXPECT_EXIT(
      {
        installInterruptCleanup();
        std::string why;
        const std::string path = system::createPrivateFile(dir, "out.dat", why);
        if (path.empty() || registerTemporary(path) < 0) ::_exit(3);
        ::raise(SIGINT);
        ::_exit(4);
      },
      ::testing::KilledBySignal(SIGINT), "");
  // Checked in the parent, after the child has died: the file and its folder must both be gone.
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace seclabel::tool
