// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api/loaded_core.h"
#include "platform/engine_file_name.h"
#include "support/label_builder.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

constexpr char kName[] = "IMarkSecLabelCore";

class Boundary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(core.ok()); }
  // The order of these members matters: the folder must exist before the variable names it, and
  // the variable must be set before the library loads. Destruction runs the other way round.
  TempDir home;
  ScopedEnv engineHome{"LABEL_ENGINE_HOME", home.path().c_str()};
  LoadedCore core{kCoreLibrary};
};

TEST_F(Boundary, CreateAcceptsOnlyTheExactInterfaceName) {
  // The near misses differ in case, by a trailing space, by one missing character, or by one extra
  // at either end, so a comparison that ignores case or stops at a prefix would fail here.
  const char* const refused[] = {"imarkseclabelcore",  "IMarkSecLabelCore ", "IMarkSecLabelCor", "",
                                 "IMarkSecLabelCoreX", "XIMarkSecLabelCore"};
  for (const char* name : refused) {
    EXPECT_EQ(core.create(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(core.create(nullptr), nullptr);
}

TEST_F(Boundary, EachCreateGivesANewIndependentObject) {
  IMarkSecLabelCore* first = core.create(kName);
  IMarkSecLabelCore* second = core.create(kName);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both objects are alive at this point, so equal pointers could only mean a shared instance.
  EXPECT_NE(first, second);

  // Starting from 0 makes the check below prove that a version was written.
  uint32_t version = 0;
  EXPECT_EQ(first->GetEngineVersion(&version), 1);
  EXPECT_NE(version, 0u);
  core.release(kName, first);

  // The engine stays loaded: the other object's engine-backed work goes on.
  uint32_t again = 0;
  EXPECT_EQ(second->GetEngineVersion(&again), 1);
  EXPECT_EQ(again, version);
  core.release(kName, second);
}

TEST_F(Boundary, ReleaseWithAWrongNameOrNullDoesNothing) {
  IMarkSecLabelCore* object = core.create(kName);
  ASSERT_NE(object, nullptr);
  core.release("imarkseclabelcore", object);
  core.release(nullptr, object);
  core.release(kName, nullptr);
  // Still alive (ASan would report a use after free otherwise).
  uint32_t version = 0;
  EXPECT_EQ(object->GetEngineVersion(&version), 1);
  // This is the one release that should take effect. Had an earlier call freed the object, this
  // would free it twice.
  core.release(kName, object);
}

TEST_F(Boundary, FreePtrAndFreeBufferIgnoreNullAndReleaseLibraryBuffers) {
  core.free(nullptr);
  IMarkSecLabelCore* object = core.create(kName);
  ASSERT_NE(object, nullptr);
  object->FreeBuffer(nullptr);
  // Buffers handed out come from malloc of the library's heap (ASan checks the pairing).
  object->FreeBuffer(std::malloc(16));
  core.free(std::malloc(16));
  core.release(kName, object);
}

TEST_F(Boundary, GetEngineVersionReportsOneAndTheEngineValue) {
  IMarkSecLabelCore* object = core.create(kName);
  ASSERT_NE(object, nullptr);
  uint32_t version = 0;
  EXPECT_EQ(object->GetEngineVersion(&version), 1);
  EXPECT_NE(version, 0u);
  EXPECT_EQ(object->GetEngineVersion(nullptr), 1) << "no output address: still 1, no crash";
  core.release(kName, object);
}

// A copy of the library in a folder without the engine: the object is still
// created, the load failure is reported on the debugger output, and the
// engine-backed operations fail cleanly.
TEST_F(Boundary, EngineMissingFromTheLibraryFolder) {
  // The fixture's core stays loaded from its usual place, while this test works on the copy.
  TempDir lonely;
  const std::string copy = lonely.file(kCoreLibraryFile);
  std::filesystem::copy_file(kCoreLibrary, copy);

  // The variable and the capture both come before the load, so that a message printed during
  // loading or during create() is caught.
  ScopedEnv debug("SECLABEL_DEBUG", "1");
  StderrCapture capture;
  LoadedCore alone(copy);
  ASSERT_TRUE(alone.ok());
  IMarkSecLabelCore* object = alone.create(kName);
  const std::string output = capture.finish();
  ASSERT_NE(object, nullptr);

  const std::string expectedPrefix =
      "LoadLibraryA " + lonely.file(platform::kEngineFileName) + " error ";
  // rfind with position 0 can match only at the start, so this requires the output to begin with
  // the prefix. Text printed before it would give npos.
  EXPECT_EQ(output.rfind(expectedPrefix, 0), 0u) << output;
  const std::string missing = "error " + std::to_string(test_platform::kMissingLibraryError);
  EXPECT_NE(output.find(missing), std::string::npos)
      << "the system's code for a missing file: " << output;

  // A recognisable start value shows whether the call touched the output: the result is still 1,
  // yet the number must stay as it was.
  uint32_t version = 12345;
  EXPECT_EQ(object->GetEngineVersion(&version), 1);
  EXPECT_EQ(version, 12345u) << "no engine, no version written";

  // Engine-backed operations fail cleanly; the others still work.
  const std::string plain = lonely.file("plain");
  writeWholeFile(plain, {1, 2, 3});
  std::vector<uint8_t> label(106, 0);
  // The value 5 is neither yes nor no, so reading 0 afterwards proves that the failing call
  // cleared the answer.
  int32_t answer = 5;
  KeyHandle key = 0;
  uint8_t block[264] = {};
  std::vector<uint8_t> good = exampleLabel();
  EXPECT_STATUS(
      object->ProtectFile(plain.c_str(), lonely.file("out").c_str(), good.data(), 106, nullptr),
      ERR_ENGINE_UNAVAILABLE);
  // A refused call must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(lonely.file("out")));
  EXPECT_STATUS(object->UnprotectFile(plain.c_str(), nullptr), ERR_ENGINE_UNAVAILABLE);
  EXPECT_STATUS(object->ReadFileLabel(plain.c_str(), nullptr, nullptr), ERR_ENGINE_UNAVAILABLE);
  EXPECT_STATUS(object->IsProtectedFile(plain.c_str(), &answer), ERR_ENGINE_UNAVAILABLE);
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(object->OpenOrCloseKey(3, &key, true));
  EXPECT_FALSE(object->CodeBlock(&key, block, block, true));
  EXPECT_NE(object->OpenDevice("user", "pin"), 0);
  EXPECT_FALSE(object->ResealFile(plain.c_str()));
  // Several of the calls above were given this path, and none of them may have changed its three
  // bytes.
  EXPECT_EQ(readWholeFile(plain), (std::vector<uint8_t>{1, 2, 3}));
  char fingerprint[64] = {};
  EXPECT_EQ(object->ComputeLabelFingerprint(label.data(), 106, fingerprint, 64), -1)
      << "no engine needed: the label simply does not decode";
  // The object goes back through the copy that created it, and before alone goes out of scope.
  alone.release(kName, object);
}

}  // namespace
}  // namespace seclabel::testing
