// SPDX-License-Identifier: Apache-2.0
// A caller as Microsoft's compiler builds it that includes the shipped
// public header itself: clang-cl (i686-pc-windows-msvc or
// x86_64-pc-windows-msvc) in C++14, C++17 or C++20, /W4 /WX, with and without
// /Gz (__stdcall by default), freestanding (std/ holds the few stand-in
// standard headers the public header includes), linked by lld-link against
// seclabelcore.lib and label.lib, run under wine.
//
// It calls operations through the header's own declarations, releases
// objects with `delete`, with a holder in the manner of std::unique_ptr and
// with zReleaseObject, and checks the stack pointer around each release and
// the heap bytes in use afterwards: every release goes through the DLL's
// deleting destructor, which frees the object, and the program's own
// operator delete is never reached.
//
//   header_client.exe   (beside copies of the DLLs, in a folder of its own,
//                        which is also the current folder; LABEL_ENGINE_HOME set)
// Prints one line per failed check and a summary; exit status 0 when all pass.
#include <seclabel/seclabel_core.h>

#include <string>

#include "freestanding.h"

extern "C" usize __cdecl strlen(const char* text) { return length(text); }

// Microsoft's `delete` on an object with a virtual destructor leaves the
// freeing to the deleting destructor: reaching these is a failure.
static bool gCallerDeleteCalled = false;
void __cdecl operator delete(void*) noexcept { gCallerDeleteCalled = true; }
void __cdecl operator delete(void*, usize) noexcept { gCallerDeleteCalled = true; }

// A single-object holder as std::unique_ptr with its default deleter is.
template <typename T>
struct DefaultDelete {
  void operator()(T* pointer) const noexcept { delete pointer; }
};
template <typename T, typename Deleter = DefaultDelete<T>>
class UniqueHolder {
 public:
  explicit UniqueHolder(T* pointer) noexcept : pointer_(pointer) {}
  UniqueHolder(UniqueHolder&& other) noexcept : pointer_(other.release()) {}
  UniqueHolder(const UniqueHolder&) = delete;
  UniqueHolder& operator=(const UniqueHolder&) = delete;
  ~UniqueHolder() { reset(); }
  T* operator->() const noexcept { return pointer_; }
  T* get() const noexcept { return pointer_; }
  T* release() noexcept {
    T* pointer = pointer_;
    pointer_ = nullptr;
    return pointer;
  }
  void reset() noexcept {
    if (pointer_ != nullptr) Deleter()(release());
  }

 private:
  T* pointer_;
};

static const char kName[] = "IMarkSecLabelCore";
static const char kUser[] = "headeruser";
static const char kPin[] = "135790";

static IMarkSecLabelCore* create() { return zCreateObject(kName); }

// SetConfigPath from the program's std::string (short: inside the object;
// long: through its pointer) and from a C text, then the operations that use
// the path; a few operations more through the header's declarations.
static void operationCases() {
  print("operations through the shipped header\r\n");
  check(zCreateObject("imarkseclabelcore") == nullptr, "a wrong interface name gives no object");
  UniqueHolder<IMarkSecLabelCore> core(create());
  check(core.get() != nullptr, "zCreateObject gives an object");
  if (core.get() == nullptr) return;

  uint32_t version = 0;
  checkEqual(core->GetEngineVersion(&version), 1, "GetEngineVersion");
  checkEqual(version, label_version(), "GetEngineVersion stores the engine's version");
  char fingerprint[128];
  checkEqual(core->ComputeLabelFingerprint(nullptr, 0, fingerprint, sizeof fingerprint), -1,
             "ComputeLabelFingerprint without a label");

  char longPath[700];
  GetFullPathNameA("header-client-long.ini", sizeof longPath, longPath, nullptr);
  const struct {
    const char* path;  // as the program passes it
    const char* file;  // the file it names
    bool asString;     // through std::string, else the C text itself
    const char* reason;
  } rows[] = {
      {".\\short.ini", ".\\short.ini", true, "a short std::string, held inside the object"},
      {longPath, longPath, true, "a long std::string, held through its pointer"},
      {".\\text.ini", ".\\text.ini", false, "a C text"},
  };
  for (const auto& row : rows) {
    print("  ");
    print(row.reason);
    print("\r\n");
    char file[700];
    GetFullPathNameA(row.file, sizeof file, file, nullptr);
    DeleteFileA(file);
    if (row.asString) {
      const std::string path(row.path);
      core->SetConfigPath(path);
    } else {
      core->SetConfigPath(row.path);
    }
    check(core->ImportDeviceKey(0, 1, 16, kUser, kPin), "ImportDeviceKey");
    char user[64];
    check(storedUser(file, user, sizeof user), "the user name went to the file the path names");
    char userOut[256], pinOut[256];
    fill(userOut, 0, sizeof userOut);
    fill(pinOut, 0, sizeof pinOut);
    check(core->GetStoredCredentials(userOut, pinOut) && sameText(userOut, kUser) &&
              sameText(pinOut, kPin),
          "GetStoredCredentials reads them back");
    DeleteFileA(file);
  }
}

// Releases kObjects objects with `release`, each after a call that gives it a
// path on the heap, and checks the stack pointer around every release; the
// heap bytes that stay behind.
template <typename Release>
static i64 bytesKeptAfter(int count, Release release) {
  const u64 before = bytesInUse();
  const std::string path("a path long enough to live on the heap.ini");
  for (int i = 0; i < count; ++i) {
    IMarkSecLabelCore* core = create();
    if (core == nullptr) {
      check(false, "zCreateObject gives an object");
      return 0;
    }
    core->SetConfigPath(path);
    usize espBefore = 0, espAfter = 0;
    asm volatile(STACK_POINTER_TO_0 : "=r"(espBefore)::"memory");
    release(core);
    asm volatile(STACK_POINTER_TO_0 : "=r"(espAfter)::"memory");
    if (espBefore != espAfter) {
      checkEqual(static_cast<i64>(espAfter - espBefore), 0, "the stack pointer after the release");
      return 0;
    }
  }
  return static_cast<i64>(bytesInUse() - before);
}

static void releaseCases() {
  print("releases through the deleting destructor\r\n");
  constexpr int kObjects = 2000;
  for (int i = 0; i < 20; ++i) delete create();  // first-use allocations settle
  const struct {
    const char* reason;
    i64 kept;
  } rows[] = {
      {"delete frees the object",
       bytesKeptAfter(kObjects, [](IMarkSecLabelCore* core) { delete core; })},
      {"a unique_ptr-style holder frees the object",
       bytesKeptAfter(kObjects,
                      [](IMarkSecLabelCore* core) { UniqueHolder<IMarkSecLabelCore> h(core); })},
      {"zReleaseObject frees the object",
       bytesKeptAfter(kObjects, [](IMarkSecLabelCore* core) { zReleaseObject(kName, core); })},
  };
  for (const auto& row : rows) {
    // Less than a byte an object stays.
    check(row.kept < kObjects, row.reason);
    if (row.kept >= kObjects) {
      print("  bytes kept: ");
      printNumber(row.kept);
      print("\r\n");
    }
  }
  // An explicit destructor call destroys without freeing: the objects stay,
  // which shows that the heap count sees them at all.
  const i64 destroyedOnly =
      bytesKeptAfter(kObjects, [](IMarkSecLabelCore* core) { core->~IMarkSecLabelCore(); });
  check(destroyedOnly >= kObjects * 4, "destroyed objects that are not freed stay in the heap");
  check(!gCallerDeleteCalled, "the program's operator delete is never called");
}

extern "C" void __cdecl clientMain() {
  gOut = GetStdHandle(static_cast<u32>(-11));
  operationCases();
  releaseCases();
  printNumber(gChecks - gFailures);
  print(" of ");
  printNumber(gChecks);
  print(" checks passed\r\n");
  ExitProcess(gFailures == 0 ? 0 : 1);
}
