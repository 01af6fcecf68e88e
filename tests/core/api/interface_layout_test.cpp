// SPDX-License-Identifier: Apache-2.0
// The operations table is a binary interface: callers compiled against an
// earlier copy of the class call each operation by its position.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "api/loaded_core.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace seclabel::testing {

// A caller's own copy of the table: only the positions matter, so the entries
// it does not call carry placeholder types. Outside the anonymous namespace, so
// that the compiler cannot conclude that no object of this type exists. The
// destructor entry comes in two kinds: a virtual destructor where the
// interface has one (GCC's ABI), a deleting destructor where it follows the
// Microsoft ABI (the Windows build).
class CallerOperations {
 public:
  virtual void e00() = 0;
  virtual void e01() = 0;
  virtual void e02() = 0;
  virtual void e03() = 0;
  virtual void e04() = 0;
  virtual void e05() = 0;
  virtual int32_t getEngineVersion(uint32_t* version) = 0;  // 6
  virtual void e07() = 0;
  virtual void e08() = 0;
  virtual void e09() = 0;
  virtual void e10() = 0;
  virtual void e11() = 0;
  virtual void e12() = 0;
  virtual void e13() = 0;
  virtual void e14() = 0;
  virtual void e15() = 0;
  virtual void e16() = 0;
  virtual void e17() = 0;
  virtual void e18() = 0;
  virtual void e19() = 0;
  virtual void e20() = 0;
  virtual void e21() = 0;
  virtual void e22() = 0;
  virtual void e23() = 0;
  virtual void e24() = 0;
  virtual void e25() = 0;
  virtual void e26() = 0;
  virtual void e27() = 0;
  virtual int32_t computeLabelFingerprint(const uint8_t*, int32_t, char*, int32_t) = 0;  // 28
  virtual void e29() = 0;
  virtual void freeBuffer(void* pointer) = 0;  // 30
  virtual void e31() = 0;
};

class CallerView : public CallerOperations {
 public:
  virtual ~CallerView() = default;  // the entry after the last operation
};

class MsvcCallerView : public CallerOperations {
 public:
  virtual void* deletingDestructor(unsigned int flags) = 0;  // the entry after the last operation

 protected:
  ~MsvcCallerView() = default;
};

namespace {

// The position of a virtual operation in the table. With the Itanium C++ ABI
// (GCC and clang, MinGW included) a pointer to a virtual member function holds
// 1 + the entry's byte offset in the table.
template <typename Member>
ptrdiff_t slotOf(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t));
  ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  return (raw[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

TEST(InterfaceLayout, OperationsKeepTheirPositions) {
  using I = IMarkSecLabelCore;
  const struct {
    ptrdiff_t slot;
    ptrdiff_t expected;
    const char* name;
  } rows[] = {
      {slotOf(&I::SetConfigPath), 0, "SetConfigPath"},
      {slotOf(&I::InitConfigPath), 1, "InitConfigPath"},
      {slotOf(&I::ProtectFile), 2, "ProtectFile"},
      {slotOf(&I::UnprotectFile), 3, "UnprotectFile"},
      {slotOf(&I::ReadFileLabel), 4, "ReadFileLabel"},
      {slotOf(&I::ReplaceFileLabel), 5, "ReplaceFileLabel"},
      {slotOf(&I::GetEngineVersion), 6, "GetEngineVersion"},
      {slotOf(&I::GetFileClassificationLevel), 7, "GetFileClassificationLevel"},
      {slotOf(&I::GetLevelNumber), 8, "GetLevelNumber"},
      {slotOf(&I::GetControlFlags), 9, "GetControlFlags"},
      {slotOf(&I::GetLabelText), 10, "GetLabelText"},
      {slotOf(&I::OpenDevice), 11, "OpenDevice"},
      {slotOf(&I::CloseDevice), 12, "CloseDevice"},
      {slotOf(&I::OpenDeviceWithStoredCredentials), 13, "OpenDeviceWithStoredCredentials"},
      {slotOf(&I::IsProtectedFile), 14, "IsProtectedFile"},
      {slotOf(&I::ImportDeviceKey), 15, "ImportDeviceKey"},
      {slotOf(&I::GetStoredCredentials), 16, "GetStoredCredentials"},
      {slotOf(&I::InspectHeaderEx), 17, "InspectHeaderEx"},
      {slotOf(&I::InspectHeader), 18, "InspectHeader"},
      {slotOf(&I::DecodeBlocks), 19, "DecodeBlocks"},
      {slotOf(&I::ReadConfigValue), 20, "ReadConfigValue"},
      {slotOf(&I::GetPlainSize), 21, "GetPlainSize"},
      {slotOf(&I::IsProtectedHeader), 22, "IsProtectedHeader"},
      {slotOf(&I::OpenFileKey), 23, "OpenFileKey"},
      {slotOf(&I::OpenOrCloseKey), 24, "OpenOrCloseKey"},
      {slotOf(&I::CodeBlock), 25, "CodeBlock"},
      {slotOf(&I::ResealFile), 26, "ResealFile"},
      {slotOf(&I::SetPadCount), 27, "SetPadCount"},
      {slotOf(&I::ComputeLabelFingerprint), 28, "ComputeLabelFingerprint"},
      {slotOf(&I::ComputeHeader), 29, "ComputeHeader"},
      {slotOf(&I::FreeBuffer), 30, "FreeBuffer"},
      {slotOf(&I::OpenHeaderKey), 31, "OpenHeaderKey"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.slot, row.expected) << row.name;
}

// The interface of a build whose destructor entry is a deleting destructor.
template <typename I>
concept HasDeletingDestructor = requires(I* object) {
  object->DeletingDestructor(1u);
};

template <typename I>
void expectDestructorEntryLast() {
  if constexpr (HasDeletingDestructor<I>) {
    EXPECT_EQ(slotOf(&I::DeletingDestructor), 32);
  } else {
    // The complete and the deleting destructor follow the operations; both
    // come after the last operation's entry.
    EXPECT_TRUE(std::has_virtual_destructor_v<I>);
  }
}

TEST(InterfaceLayout, TheDestructorEntryFollowsTheLastOperation) {
  expectDestructorEntryLast<IMarkSecLabelCore>();
}

// The caller's view is a different class from the object's: the type check of
// the undefined-behaviour sanitizer would object to exactly what such a caller does.
__attribute__((no_sanitize("vptr"))) void callByPosition(IMarkSecLabelCore* object) {
  CallerView* view = reinterpret_cast<CallerView*>(object);
  uint32_t version = 0;
  const int32_t versionResult = view->getEngineVersion(&version);
  const int32_t fingerprintResult = view->computeLabelFingerprint(nullptr, 0, nullptr, 0);
  EXPECT_EQ(versionResult, 1);
  EXPECT_NE(version, 0u);
  EXPECT_EQ(fingerprintResult, -1);
  view->freeBuffer(std::malloc(8));
  if constexpr (HasDeletingDestructor<IMarkSecLabelCore>) {
    // Destroys and frees the object through the last entry, bit 0 set.
    auto* msvcView = reinterpret_cast<MsvcCallerView*>(object);
    EXPECT_EQ(msvcView->deletingDestructor(1u), static_cast<void*>(object));
  } else {
    delete view;  // destroys and frees the object through the last entry
  }
}

TEST(InterfaceLayout, ACallerReachesOperationsByPositionAndDestroysThroughTheLastEntry) {
  TempDir home;
  ScopedEnv engineHome("LABEL_ENGINE_HOME", home.path().c_str());
  LoadedCore core(kCoreLibrary);
  ASSERT_TRUE(core.ok());
  IMarkSecLabelCore* object = core.create("IMarkSecLabelCore");
  ASSERT_NE(object, nullptr);
  callByPosition(object);
}

}  // namespace
}  // namespace seclabel::testing
