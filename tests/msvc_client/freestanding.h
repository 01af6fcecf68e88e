// SPDX-License-Identifier: Apache-2.0
// What the freestanding Microsoft-mode clients share: fixed-size types, the
// few kernel32 functions they call (declared __stdcall, as the system's own
// headers do, so that /Gz changes nothing), printing, checks, file helpers
// and the count of bytes in use in the process's heaps. No run-time library
// is linked: memset and memcpy, which clang may emit calls to, are here.
#ifndef SECLABEL_TESTS_MSVC_CLIENT_FREESTANDING_H_
#define SECLABEL_TESTS_MSVC_CLIENT_FREESTANDING_H_

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef int i32;
typedef unsigned long long u64;
typedef long long i64;
typedef decltype(sizeof 0) usize;

#if defined(_M_IX86)
static_assert(sizeof(void*) == 4, "a 32-bit Windows caller");
#define WINAPI __stdcall
// A 64-bit argument takes two words on the stack, low word first.
#define ARG64(v) static_cast<usize>(v), static_cast<usize>(static_cast<u64>(v) >> 32)
// What cdecl leaves on the stack per argument word: the caller pops it.
static constexpr i32 kCallerPopsPerWord = 4;
#define STACK_POINTER_TO_0 "mov %%esp, %0"
#elif defined(_M_X64)
static_assert(sizeof(void*) == 8, "a 64-bit Windows caller");
#define WINAPI
#define ARG64(v) static_cast<usize>(v)
static constexpr i32 kCallerPopsPerWord = 0;
#define STACK_POINTER_TO_0 "mov %%rsp, %0"
#else
#error "a Windows caller for x86 or x64"
#endif

// ---------------------------------------------------------------- kernel32
extern "C" {
typedef void* HANDLE;
struct ProcessHeapEntry {
  void* data;
  u32 size;
  u8 overhead;
  u8 regionIndex;
  u16 flags;
  union {
    struct {
      HANDLE memory;
      u32 reserved[3];
    } block;
    struct {
      u32 committedSize;
      u32 uncommittedSize;
      void* firstBlock;
      void* lastBlock;
    } region;
  } detail;
};
static_assert(sizeof(ProcessHeapEntry) == (sizeof(void*) == 4 ? 28 : 40), "PROCESS_HEAP_ENTRY");
__declspec(dllimport) void* WINAPI LoadLibraryA(const char* name);
__declspec(dllimport) void* WINAPI GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* WINAPI GetModuleHandleA(const char* name);
__declspec(dllimport) HANDLE WINAPI GetStdHandle(u32 which);
__declspec(dllimport) i32 WINAPI
    WriteFile(HANDLE file, const void* data, u32 size, u32* written, void* overlapped);
__declspec(dllimport) i32 WINAPI
    ReadFile(HANDLE file, void* data, u32 size, u32* read, void* overlapped);
__declspec(dllimport) HANDLE WINAPI
    CreateFileA(const char* name, u32 access, u32 share, void* security, u32 disposition, u32 flags,
                HANDLE templateFile);
__declspec(dllimport) i32 WINAPI CloseHandle(HANDLE handle);
__declspec(dllimport) i32 WINAPI DeleteFileA(const char* name);
__declspec(dllimport) u32 WINAPI GetFileAttributesA(const char* name);
__declspec(dllimport) u32 WINAPI
    GetFullPathNameA(const char* name, u32 size, char* out, char** filePart);
__declspec(dllimport) u32 WINAPI GetWindowsDirectoryA(char* out, u32 size);
__declspec(dllimport) u32 WINAPI GetModuleFileNameA(void* module, char* out, u32 size);
__declspec(dllimport) u32 WINAPI
    GetPrivateProfileStringA(const char* section, const char* key, const char* fallback, char* out,
                             u32 size, const char* file);
__declspec(dllimport) u32 WINAPI GetProcessHeaps(u32 count, HANDLE* heaps);
__declspec(dllimport) i32 WINAPI HeapLock(HANDLE heap);
__declspec(dllimport) i32 WINAPI HeapUnlock(HANDLE heap);
__declspec(dllimport) i32 WINAPI HeapWalk(HANDLE heap, ProcessHeapEntry* entry);
__declspec(dllimport) void WINAPI ExitProcess(u32 code);
}

// The libraries' own exports, imported through seclabelcore.lib and label.lib.

// ------------------------------------------------------------- the checks
static HANDLE gOut;
static int gChecks = 0;
static int gFailures = 0;

inline usize length(const char* s) {
  usize n = 0;
  while (s[n] != '\0') ++n;
  return n;
}
inline void print(const char* s) {
  u32 written = 0;
  WriteFile(gOut, s, length(s), &written, nullptr);
}
// v / 10 by shifts and subtractions: no run-time library divides here.
inline u64 divideBy10(u64 v, u32* remainder) {
  u64 quotient = 0, rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = (rest << 1) | ((v >> bit) & 1);
    if (rest >= 10) {
      rest -= 10;
      quotient |= static_cast<u64>(1) << bit;
    }
  }
  *remainder = static_cast<u32>(rest);
  return quotient;
}
inline void printNumber(i64 value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  u64 v = negative ? static_cast<u64>(-value) : static_cast<u64>(value);
  do {
    u32 digit = 0;
    v = divideBy10(v, &digit);
    digits[n++] = static_cast<char>('0' + digit);
  } while (v != 0);
  char text[26];
  int t = 0;
  if (negative) text[t++] = '-';
  while (n > 0) text[t++] = digits[--n];
  text[t] = '\0';
  print(text);
}
inline void check(bool ok, const char* what) {
  ++gChecks;
  if (ok) return;
  ++gFailures;
  print("FAILED: ");
  print(what);
  print("\r\n");
}
inline void checkEqual(i64 actual, i64 expected, const char* what) {
  ++gChecks;
  if (actual == expected) return;
  ++gFailures;
  print("FAILED: ");
  print(what);
  print(": got ");
  printNumber(actual);
  print(", expected ");
  printNumber(expected);
  print("\r\n");
}
inline void copy(void* to, const void* from, usize n) {
  for (usize i = 0; i < n; ++i) static_cast<u8*>(to)[i] = static_cast<const u8*>(from)[i];
}
inline void fill(void* to, u8 value, usize n) {
  for (usize i = 0; i < n; ++i) static_cast<u8*>(to)[i] = value;
}
inline bool same(const void* a, const void* b, usize n) {
  for (usize i = 0; i < n; ++i) {
    if (static_cast<const u8*>(a)[i] != static_cast<const u8*>(b)[i]) return false;
  }
  return true;
}
inline bool sameText(const char* a, const char* b) {
  return length(a) == length(b) && same(a, b, length(a));
}
// Clang in freestanding mode may still emit calls to these for loops and copies.
extern "C" void* __cdecl memset(void* to, int value, usize n) {
  fill(to, static_cast<u8>(value), n);
  return to;
}
extern "C" void* __cdecl memcpy(void* to, const void* from, usize n) {
  copy(to, from, n);
  return to;
}

// --------------------------------------------------------------- files
static constexpr u32 kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u;
static constexpr u32 kCreateAlways = 2, kOpenExisting = 3;
static constexpr u32 kNoFile = 0xFFFFFFFFu;

inline bool writeFile(const char* name, const void* data, u32 size) {
  HANDLE f = CreateFileA(name, kGenericWrite, 0, nullptr, kCreateAlways, 0x80, nullptr);
  if (f == reinterpret_cast<HANDLE>(-1)) return false;
  u32 written = 0;
  const bool ok = WriteFile(f, data, size, &written, nullptr) != 0 && written == size;
  CloseHandle(f);
  return ok;
}
inline i32 readFile(const char* name, void* data, u32 capacity) {
  HANDLE f = CreateFileA(name, kGenericRead, 1, nullptr, kOpenExisting, 0x80, nullptr);
  if (f == reinterpret_cast<HANDLE>(-1)) return -1;
  u32 got = 0;
  const bool ok = ReadFile(f, data, capacity, &got, nullptr) != 0;
  CloseHandle(f);
  return ok ? static_cast<i32>(got) : -1;
}
inline bool exists(const char* name) { return GetFileAttributesA(name) != kNoFile; }

// The value of CONFIG/UserName in `file`, as the system reads it (the
// library stores it encoded): true when there is one.
inline bool storedUser(const char* file, char* out, u32 size) {
  fill(out, 0, size);
  return GetPrivateProfileStringA("CONFIG", "UserName", "", out, size, file) > 0;
}

// Joins a folder and a name with one backslash.
inline void join(char* out, const char* folder, const char* name) {
  usize n = length(folder);
  copy(out, folder, n);
  if (n > 0 && out[n - 1] != '\\') out[n++] = '\\';
  copy(out + n, name, length(name) + 1);
}

// Tavelin.ini in the folder of the loaded module `module`.
inline void configFileBeside(const char* module, char* out, u32 size) {
  char folder[600];
  GetModuleFileNameA(GetModuleHandleA(module), folder, sizeof folder);
  for (usize i = length(folder); i > 0; --i) {
    if (folder[i - 1] == '\\') {
      folder[i - 1] = '\0';
      break;
    }
  }
  if (length(folder) + 13 < size) join(out, folder, "Tavelin.ini");
}

// ------------------------------------------------------------ the heap
// The bytes in use in every heap of the process: a freed object leaves it,
// a leaked one stays.
inline u64 bytesInUse() {
  HANDLE heaps[64];
  u32 count = GetProcessHeaps(64, heaps);
  if (count > 64) count = 64;
  u64 total = 0;
  for (u32 h = 0; h < count; ++h) {
    if (HeapLock(heaps[h]) == 0) continue;
    ProcessHeapEntry e;
    fill(&e, 0, sizeof e);
    while (HeapWalk(heaps[h], &e) != 0) {
      if ((e.flags & 0x0004) != 0) total += e.size;  // PROCESS_HEAP_ENTRY_BUSY
    }
    HeapUnlock(heaps[h]);
  }
  return total;
}

// The engine's version, to compare GetEngineVersion with (label.lib).
extern "C" __declspec(dllimport) u32 __cdecl label_version();

#endif  // SECLABEL_TESTS_MSVC_CLIENT_FREESTANDING_H_
