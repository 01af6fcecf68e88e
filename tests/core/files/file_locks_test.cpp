// Operations against a lock that another handle holds on the file: writers
// wait for any lock and readers for a writer's, and each gives up after the
// bounded wait with a failure that changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "files/replace_label_fixture.h"
#include "platform/file_access.h"

namespace seclabel::testing {
namespace {

TEST_F(ReplaceLabel, OperationsWaitForLocksAndThenGiveUp) {
  ScopedEnv wait{"SECLABEL_LOCK_WAIT_MS", "150"};
  const Bytes content = randomBytes(3000, 51);
  Bytes label = exampleLabel();
  const std::string file = protect(content, label);
  const Bytes intact = readWholeFile(file);
  const Bytes sameLevel = relabelFor(file, 200, 3), otherLevel = relabelFor(file, 200, 0x40);

  const struct {
    const char* name;
    bool writes;
    std::function<bool()> run;  // true on success
  } operations[] = {
      {"relabel in place", true,
       [&] {
         Bytes l = sameLevel;
         return core.ReplaceFileLabel(file.c_str(), l.data(), static_cast<int32_t>(l.size())) == 0;
       }},
      {"relabel to another level", true,
       [&] {
         Bytes l = otherLevel;
         return core.ReplaceFileLabel(file.c_str(), l.data(), static_cast<int32_t>(l.size())) == 0;
       }},
      {"reseal", true, [&] { return core.ResealFile(file.c_str()); }},
      {"set the pad count", true, [&] { return core.SetPadCount(file.c_str(), 0); }},
      {"verify", false, [&] { return core.UnprotectFile(file.c_str(), nullptr) == 0; }},
      {"read the label", false,
       [&] { return core.ReadFileLabel(file.c_str(), nullptr, nullptr) == 0; }},
      {"classification level", false,
       [&] {
         int32_t level = -1;
         return core.GetFileClassificationLevel(file.c_str(), &level) == 0 && level == 3;
       }},
  };
  for (const auto held : {platform::LockKind::Exclusive, platform::LockKind::Shared}) {
    const bool exclusive = held == platform::LockKind::Exclusive;
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(operation.name) +
                   (exclusive ? " against a writer's lock" : " against a reader's lock"));
      writeWholeFile(file, intact);
      platform::FileHandle other =
          platform::openFileByMode(file.c_str(), exclusive ? platform::OpenMode::ReadWriteExisting
                                                           : platform::OpenMode::ReadExisting);
      ASSERT_NE(other, nullptr);
      ASSERT_TRUE(platform::lockFile(other, held, 0));
      const bool blocked = exclusive || operation.writes;
      EXPECT_EQ(operation.run(), !blocked);
      if (blocked) {
        EXPECT_TRUE(readWholeFile(file) == intact) << "nothing changed";
      }
      platform::closeFile(other);
      writeWholeFile(file, intact);
      EXPECT_TRUE(operation.run()) << "once the lock is gone";
    }
  }
}

}  // namespace
}  // namespace seclabel::testing
