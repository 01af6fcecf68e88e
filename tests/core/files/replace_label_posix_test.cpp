// SPDX-License-Identifier: Apache-2.0
// Label replacement where it needs POSIX: permission bits kept across the
// rewrite, and a relabelling process killed at random moments (fork, kill).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "files/replace_label_fixture.h"

namespace seclabel::testing {
namespace {

TEST_F(ReplaceLabel, RewrittenFileKeepsItsPermissions) {
  Bytes label = exampleLabel();
  const std::string file = protect(randomBytes(3000, 4), label);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  Bytes longer = relabelFor(file, 700, 3);
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), longer.data(), static_cast<int32_t>(longer.size())),
            0);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u) << "plain, protected, engine keystore and nothing left behind";
}

// A child relabels a large file over and over, switching between an in-place
// change, growth and another level; it is killed at a random moment. The
// file must then restore to its content under one of the labels it was given.
TEST_F(ReplaceLabel, KilledAtRandomPoints) {
  const Bytes content = randomBytes(8u << 20, 6);
  Bytes first = labelOfLength(4u << 20);
  const std::string file = protect(content, first);
  // Labels that all carry the content's digest. Labels of megabytes make the
  // in-place rewrite of the label blocks long enough to be interrupted too.
  std::vector<Bytes> labels;
  const struct {
    uint32_t length;
    uint8_t level;
  } kinds[] = {{(4u << 20) - 100, 3}, {4u << 20, 3},          {(4u << 20) + 300, 3},
               {600, 0x40},           {(4u << 20) - 7, 0x40}, {106, 3}};
  for (const auto& kind : kinds) labels.push_back(relabelFor(file, kind.length, kind.level));
  labels.push_back(first);

  std::mt19937 random(1234);
  for (int round = 0; round < 24; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (size_t i = static_cast<size_t>(round);; ++i) {
        Bytes label = labels[i % (labels.size() - 1)];
        if (core.ReplaceFileLabel(file.c_str(), label.data(), static_cast<int32_t>(label.size())) !=
            0) {
          _exit(1);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child relabelled without failing until killed";

    SCOPED_TRACE("round " + std::to_string(round));
    Bytes restored;
    ASSERT_EQ(restoresTo(file, restored), 0);
    ASSERT_TRUE(restored == content);
    const Bytes stored = storedLabel(file);
    EXPECT_NE(std::find(labels.begin(), labels.end(), stored), labels.end())
        << "the stored label is one of those given";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".seclabel"), std::string::npos)
          << "left behind by the killed relabel: " << entry.path();
    }
  }
}

}  // namespace
}  // namespace seclabel::testing
