// SPDX-License-Identifier: Apache-2.0
// A caller as Microsoft's compiler builds it: clang in Microsoft mode
// (i686-pc-windows-msvc or x86_64-pc-windows-msvc), freestanding, linked by lld-link against import
// libraries made by llvm-dlltool, run under wine. It includes no header and
// links no library of Microsoft's or of the project: it declares the
// interface itself, in the order of the table, as a caller's own copy of the
// public header would (freestanding.h: the few kernel32 functions it uses).
//
// Every operation is called through a trampoline that records the stack
// pointer around the call, so each check also proves that the callee popped
// exactly its arguments (32-bit __thiscall: `this` in ECX, callee cleans) or,
// on x64, left the stack as it found it (`this` in RCX, then RDX, R8, R9 and
// the stack above 32 bytes of home space, caller cleans). Results that are
// truth values are read from AL only; byte arguments carry noise in their
// upper bytes, as a Microsoft caller may leave there.
//
//   msvc_client.exe   (beside copies of the DLLs, in a folder of its own,
//                      which is also the current folder; LABEL_ENGINE_HOME set)
// Prints one line per failed check and a summary; exit status 0 when all pass.

#include "freestanding.h"

// The library's exports, imported through seclabelcore.lib.
extern "C" {
__declspec(dllimport) void freePtr(void* pointer);
__declspec(dllimport) void* zCreateObject(const char* name);
__declspec(dllimport) void zReleaseObject(const char* name, void* object);
}

// ------------------------------------------------- the caller's own copies
// Microsoft's std::string, release build: 24 bytes on x86, 32 on x64.
struct MsString {
  union {
    char buffer[16];
    char* pointer;
  } bx;
  usize size;
  usize capacity;
};
static_assert(sizeof(MsString) == 16 + 2 * sizeof(usize), "Microsoft's release-build string");

struct HeaderInfo {
  u8 bytes[206];
};
struct FileHeader {
  u8 bytes[256];
};

// The interface in table order, as the caller's copy of the header declares
// it; `delete` on it is Microsoft's: one call to the last entry with flag 1.
class ICore {
 public:
  virtual void SetConfigPath(const MsString& path) = 0;
  virtual void InitConfigPath(void* module) = 0;
  virtual i32 ProtectFile(const char*, const char*, u8*, i32, const u8*) = 0;
  virtual i32 UnprotectFile(const char*, const char*) = 0;
  virtual i32 ReadFileLabel(const char*, u8**, i32*) = 0;
  virtual i32 ReplaceFileLabel(const char*, u8*, i32) = 0;
  virtual i32 GetEngineVersion(u32*) = 0;
  virtual i32 GetFileClassificationLevel(const char*, i32*) = 0;
  virtual i32 GetLevelNumber(const char*, i32*) = 0;
  virtual i32 GetControlFlags(const char*, i32*, i32*, i32*) = 0;
  virtual i32 GetLabelText(const char*, char*, i32) = 0;
  virtual i32 OpenDevice(const char*, const char*) = 0;
  virtual i32 CloseDevice() = 0;
  virtual bool OpenDeviceWithStoredCredentials() = 0;
  virtual i32 IsProtectedFile(const char*, i32*) = 0;
  virtual bool ImportDeviceKey(i32, i32, i32, const char*, const char*) = 0;
  virtual bool GetStoredCredentials(char*, char*) = 0;
  virtual bool InspectHeaderEx(const FileHeader*, u32*, u32*, HeaderInfo*) = 0;
  virtual bool InspectHeader(const FileHeader*, u32*, u32*) = 0;
  virtual bool DecodeBlocks(const u8*, i32, u8**, u32*) = 0;
  virtual bool ReadConfigValue(const char*, const char*, const char*, char*) = 0;
  virtual bool GetPlainSize(const char*, i64, i64*) = 0;
  virtual i32 IsProtectedHeader(const FileHeader*, i32*) = 0;
  virtual bool OpenFileKey(const char*, u32*, u64*, u32*) = 0;
  virtual bool OpenOrCloseKey(u8, u64*, bool) = 0;
  virtual bool CodeBlock(u64*, const u8*, u8*, bool) = 0;
  virtual bool ResealFile(const char*) = 0;
  virtual bool SetPadCount(const char*, u8) = 0;
  virtual i32 ComputeLabelFingerprint(const u8*, i32, char*, i32) = 0;
  virtual bool ComputeHeader(const HeaderInfo*, u64, FileHeader*) = 0;
  virtual void FreeBuffer(void*) = 0;
  virtual bool OpenHeaderKey(const FileHeader*, u64*, HeaderInfo*) = 0;
  virtual ~ICore() {}
};

// The caller never frees the object itself: Microsoft's `delete` leaves that
// to the deleting destructor. Reaching this is a failure.
static bool gCallerDeleteCalled = false;
void operator delete(void*) noexcept { gCallerDeleteCalled = true; }
void operator delete(void*, usize) noexcept { gCallerDeleteCalled = true; }

// ------------------------------------------------------------ trampoline
// callChecked(fn, self, args, count, result): calls fn with self as `this`
// and the count argument words of args, and stores the two result registers
// and (stack pointer after the call) - (stack pointer at the call).
// x86: pushes the words (args[0] last, so nearest the return address), puts
// self in ECX. A callee that pops its arguments leaves 0; one that leaves
// them (cdecl) leaves -4 * count.
// x64: self in RCX, args[0..2] in RDX, R8, R9, the rest on the stack above
// the 32 bytes of home space. Every callee leaves 0.
struct CallResult {
  usize ax;
  usize dx;
  i32 stackDelta;
};
extern "C" void callChecked(const void* fn, void* self, const usize* args, usize count,
                            CallResult* result);
#if defined(_M_IX86)
asm(R"(
  .intel_syntax noprefix
  .text
  .globl _callChecked
_callChecked:
  push ebp
  mov ebp, esp
  push ebx
  push esi
  push edi
  mov esi, esp
  mov ecx, dword ptr [ebp + 20]
  mov edx, dword ptr [ebp + 16]
1:
  test ecx, ecx
  jz 2f
  dec ecx
  push dword ptr [edx + 4*ecx]
  jmp 1b
2:
  mov ecx, dword ptr [ebp + 12]
  call dword ptr [ebp + 8]
  mov ebx, esp
  mov esp, esi
  sub ebx, esi
  mov ecx, dword ptr [ebp + 24]
  mov dword ptr [ecx], eax
  mov dword ptr [ecx + 4], edx
  mov dword ptr [ecx + 8], ebx
  pop edi
  pop esi
  pop ebx
  pop ebp
  ret
  .att_syntax
)");
#else
asm(R"(
  .intel_syntax noprefix
  .text
  .globl callChecked
callChecked:
  push rbp
  mov rbp, rsp
  push rbx
  push rsi
  push rdi
  push r12
  push r13
  push r14
  push r15
  sub rsp, 8
  mov r12, rcx
  mov r13, rdx
  mov r14, r8
  mov r15, r9
  mov rdi, qword ptr [rbp + 48]
  xor eax, eax
  cmp r15, 3
  jbe 1f
  lea rax, [r15 - 3]
1:
  lea rcx, [rax*8 + 47]
  and rcx, -16
  sub rsp, rcx
  xor ecx, ecx
2:
  cmp rcx, rax
  jae 3f
  mov rdx, qword ptr [r14 + rcx*8 + 24]
  mov qword ptr [rsp + rcx*8 + 32], rdx
  inc rcx
  jmp 2b
3:
  mov rsi, rsp
  xor edx, edx
  xor r8d, r8d
  xor r9d, r9d
  cmp r15, 1
  jb 4f
  mov rdx, qword ptr [r14]
  cmp r15, 2
  jb 4f
  mov r8, qword ptr [r14 + 8]
  cmp r15, 3
  jb 4f
  mov r9, qword ptr [r14 + 16]
4:
  mov rcx, r13
  call r12
  mov rbx, rsp
  sub rbx, rsi
  mov qword ptr [rdi], rax
  mov qword ptr [rdi + 8], rdx
  mov dword ptr [rdi + 16], ebx
  lea rsp, [rbp - 56]
  pop r15
  pop r14
  pop r13
  pop r12
  pop rdi
  pop rsi
  pop rbx
  pop rbp
  ret
  .att_syntax
)");
#endif

// Calls the exported function `fn` with the argument words `args` (at least
// one): on x64 the first goes in RCX, where the trampoline puts `this`.
template <usize N>
static void callExport(const void* fn, const usize (&args)[N], CallResult* result) {
#if defined(_M_IX86)
  callChecked(fn, nullptr, args, N, result);
#else
  callChecked(fn, reinterpret_cast<void*>(args[0]), args + 1, N - 1, result);
#endif
}

static const void* entry(void* object, u32 slot) { return (*static_cast<void***>(object))[slot]; }

static usize word(const void* p) { return reinterpret_cast<usize>(p); }

// Calls table entry `slot` of `object` with the argument words `args`, checks
// that the callee popped them all, and returns EAX (RAX).
static usize callSlot(void* object, u32 slot, const char* name, const usize* args, usize count) {
  CallResult r{};
  callChecked(entry(object, slot), object, args, count, &r);
  if (r.stackDelta != 0) {
    print("  (");
    print(name);
    print(")\r\n");
  }
  checkEqual(r.stackDelta, 0, "the callee pops exactly its arguments");
  return r.ax;
}
template <usize N>
static usize callSlot(void* object, u32 slot, const char* name, const usize (&args)[N]) {
  return callSlot(object, slot, name, args, N);
}
static usize callSlot(void* object, u32 slot, const char* name) {
  return callSlot(object, slot, name, nullptr, 0);
}
static u8 al(usize ax) { return static_cast<u8>(ax & 0xFF); }
// What a Microsoft caller may leave in the upper bytes of a byte argument.
static usize byteArg(u8 value) { return static_cast<usize>(0x5A5A5A5AA5C3E700ull) | value; }

// ------------------------------------------------------------- the cases
static const char kName[] = "IMarkSecLabelCore";
static const char kUser[] = "msvcuser";
static const char kPin[] = "246810";

static char gDefaultIni[700];  // Tavelin.ini beside the core library

static ICore* create() { return static_cast<ICore*>(zCreateObject(kName)); }

// Builds the caller's string for `text` as Microsoft's library does.
static void makeString(MsString* s, char* text, usize n) {
  fill(s, 0xCD, sizeof *s);
  s->size = n;
  if (n < 16) {
    copy(s->bx.buffer, text, n);
    s->bx.buffer[n] = '\0';
    s->capacity = 15;
  } else {
    s->bx.pointer = text;
    s->capacity = n | 15;  // Microsoft's growth rounds the capacity up so
  }
}

// A path text of exactly `n` characters naming `name` in the current folder:
// ".\" repeated, then the name (a bare name would be looked for in the
// Windows folder by the profile functions). `name` odd or even to fit.
// `used` receives the file name itself.
static void pathOfLength(char* out, usize n, const char* name, char* used) {
  usize nameLength = length(name);
  usize pos = 0;
  while (n - pos >= nameLength + 2) {
    out[pos++] = '.';
    out[pos++] = '\\';
  }
  char* start = out + pos;
  if (n - pos > nameLength) out[pos++] = 'x';  // one more character: "x" + name
  copy(out + pos, name, nameLength + 1);
  copy(used, start, length(start) + 1);
}

static void setConfigPathCases() {
  print("SetConfigPath in Microsoft's string layout\r\n");
  const struct {
    usize length;
    const char* name;  // the file the text names ("" for the default file)
    const char* reason;
  } rows[] = {
      {15, "c15.ini", "the longest text held inside the string object"},
      {16, "c16.ini", "the shortest text held through its pointer"},
      {300, "c300.ini", "a long text, beyond any buffer of the object"},
      {1, "", "one character: a bare name the system puts in the Windows folder"},
      {0, "", "empty: the default file beside the library is used again"},
  };
  for (const auto& row : rows) {
    print("  ");
    print(row.reason);
    print("\r\n");
    char text[400];
    char expectedFile[800];
    if (row.length == 0) {
      text[0] = '\0';
      copy(expectedFile, gDefaultIni, length(gDefaultIni) + 1);
    } else if (row.length == 1) {
      text[0] = 'q';
      text[1] = '\0';
      char windows[300];
      GetWindowsDirectoryA(windows, sizeof windows);
      join(expectedFile, windows, "q");
    } else {
      char used[32];
      pathOfLength(text, row.length, row.name, used);
      GetFullPathNameA(used, sizeof expectedFile, expectedFile, nullptr);
    }
    checkEqual(length(text), row.length, "the path text has the length of the case");
    DeleteFileA(expectedFile);
    const bool defaultExisted = exists(gDefaultIni);

    ICore* core = create();
    check(core != nullptr, "zCreateObject gives an object");
    if (core == nullptr) return;
    MsString s;
    makeString(&s, text, length(text));
    const usize setArgs[] = {word(&s)};
    callSlot(core, 0, "SetConfigPath", setArgs);
    const usize importArgs[] = {0, 1, 16, word(kUser), word(kPin)};
    check(al(callSlot(core, 15, "ImportDeviceKey", importArgs)) == 1,
          "ImportDeviceKey succeeds after SetConfigPath");
    char user[64];
    check(storedUser(expectedFile, user, sizeof user),
          "the user name went to the file the text names");
    if (row.length != 0) {
      check(exists(gDefaultIni) == defaultExisted, "the default file is left alone");
    }
    char userOut[256], pinOut[256];
    fill(userOut, 0, sizeof userOut);
    fill(pinOut, 0, sizeof pinOut);
    const usize getArgs[] = {word(userOut), word(pinOut)};
    check(al(callSlot(core, 16, "GetStoredCredentials", getArgs)) == 1 &&
              sameText(userOut, kUser) && sameText(pinOut, kPin),
          "GetStoredCredentials reads them back from that file");
    zReleaseObject(kName, core);
    if (row.length == 1) DeleteFileA(expectedFile);
  }
}

// A string object its library could not have made names no file: the
// configuration operations fail and write nothing, the default file beside
// the library included, until a readable path is set.
static void unreadableStringCases() {
  print("SetConfigPath with a string object that cannot be read\r\n");
  char named[700];
  GetFullPathNameA("named.ini", sizeof named, named, nullptr);
  DeleteFileA(named);
  DeleteFileA(gDefaultIni);
  static char longText[40] = "a text that the broken objects point at";
  MsString broken[3];
  makeString(&broken[0], longText, 20);
  broken[0].size = 21;  // more than the capacity
  broken[0].capacity = 20;
  makeString(&broken[1], longText, 3);
  broken[1].size = 16;  // a short object cannot hold 16 characters
  makeString(&broken[2], longText, 20);
  broken[2].bx.pointer = nullptr;  // a long object without its text
  for (const MsString& bad : broken) {
    for (int namedFirst = 0; namedFirst < 2; ++namedFirst) {
      ICore* core = create();
      check(core != nullptr, "zCreateObject gives an object");
      if (core == nullptr) return;
      MsString good;
      makeString(&good, named, length(named));
      const usize goodArgs[] = {word(&good)};
      if (namedFirst == 1) callSlot(core, 0, "SetConfigPath", goodArgs);
      const usize badArgs[] = {word(&bad)};
      callSlot(core, 0, "SetConfigPath", badArgs);
      const usize importArgs[] = {0, 1, 16, word(kUser), word(kPin)};
      check(al(callSlot(core, 15, "ImportDeviceKey", importArgs)) == 0,
            "ImportDeviceKey fails after an unreadable string");
      char userOut[256], pinOut[256];
      const usize getArgs[] = {word(userOut), word(pinOut)};
      check(al(callSlot(core, 16, "GetStoredCredentials", getArgs)) == 0,
            "GetStoredCredentials fails after an unreadable string");
      check(al(callSlot(core, 13, "OpenDeviceWithStoredCredentials")) == 0,
            "OpenDeviceWithStoredCredentials fails after an unreadable string");
      check(!exists(gDefaultIni), "nothing is written to the default file");
      check(!exists(named), "nothing is written to the file named before");
      // A readable path makes the object whole again.
      callSlot(core, 0, "SetConfigPath", goodArgs);
      check(al(callSlot(core, 15, "ImportDeviceKey", importArgs)) == 1,
            "ImportDeviceKey works once a readable path is set");
      char user[64];
      check(storedUser(named, user, sizeof user), "and stores in the file it names");
      DeleteFileA(named);
      zReleaseObject(kName, core);
    }
  }
}

// Every operation by its position, with results that only that operation gives.
static void everyOperation(u8* label, i32 labelLength) {
  print("every operation at its position\r\n");
  ICore* core = create();
  check(core != nullptr, "zCreateObject gives an object");
  if (core == nullptr) return;
  static u8 content[1000];
  for (u32 i = 0; i < sizeof content; ++i) content[i] = static_cast<u8>(i * 7 + 3);
  check(writeFile("plain.bin", content, sizeof content), "writes the plain file");
  DeleteFileA("prot.bin");
  DeleteFileA("back.bin");

  // 1 InitConfigPath: the folder of the given module. kernel32's folder is
  // not ours, so the file of a following import tells the entry apart.
  char systemIni[700];
  configFileBeside("kernel32.dll", systemIni, sizeof systemIni);
  DeleteFileA(systemIni);
  const usize initArgs[] = {word(GetModuleHandleA("kernel32.dll"))};
  callSlot(core, 1, "InitConfigPath", initArgs);
  const usize importArgs[] = {2, 1, 32, word(kUser), word(kPin)};
  check(al(callSlot(core, 15, "ImportDeviceKey", importArgs)) == 1, "ImportDeviceKey");
  char user[64];
  check(storedUser(systemIni, user, sizeof user),
        "InitConfigPath pointed the object at kernel32's folder");
  DeleteFileA(systemIni);

  // 2 ProtectFile
  const usize protectArgs[] = {word("plain.bin"), word("prot.bin"), word(label),
                               static_cast<u32>(labelLength), 0};
  checkEqual(static_cast<i32>(callSlot(core, 2, "ProtectFile", protectArgs)), 0, "ProtectFile");
  // 3 UnprotectFile
  const usize unprotectArgs[] = {word("prot.bin"), word("back.bin")};
  checkEqual(static_cast<i32>(callSlot(core, 3, "UnprotectFile", unprotectArgs)), 0,
             "UnprotectFile");
  static u8 back[2000];
  check(readFile("back.bin", back, sizeof back) == static_cast<i32>(sizeof content) &&
            same(back, content, sizeof content),
        "UnprotectFile restores the content");
  // 4 ReadFileLabel, and freePtr for its buffer
  u8* read = nullptr;
  i32 readLength = 0;
  const usize readArgs[] = {word("prot.bin"), word(&read), word(&readLength)};
  checkEqual(static_cast<i32>(callSlot(core, 4, "ReadFileLabel", readArgs)), 0, "ReadFileLabel");
  check(read != nullptr && readLength == labelLength && same(read, label, labelLength),
        "ReadFileLabel gives the label back, digest included");
  freePtr(read);
  // 5 ReplaceFileLabel
  const usize replaceArgs[] = {word("prot.bin"), word(label), static_cast<u32>(labelLength)};
  checkEqual(static_cast<i32>(callSlot(core, 5, "ReplaceFileLabel", replaceArgs)), 0,
             "ReplaceFileLabel");
  // 6 GetEngineVersion
  u32 version = 0;
  const usize versionArgs[] = {word(&version)};
  checkEqual(static_cast<i32>(callSlot(core, 6, "GetEngineVersion", versionArgs)), 1,
             "GetEngineVersion");
  checkEqual(version, label_version(), "GetEngineVersion stores the engine's version");
  // 7 GetFileClassificationLevel: the level byte of the label (its second
  // INTEGER, at offset 7)
  i32 level = -1;
  const usize levelArgs[] = {word("prot.bin"), word(&level)};
  checkEqual(static_cast<i32>(callSlot(core, 7, "GetFileClassificationLevel", levelArgs)), 0,
             "GetFileClassificationLevel");
  checkEqual(level, label[7], "the file's classification level");
  // 8 GetLevelNumber
  i32 levelNumber = -12345;
  const usize numberArgs[] = {word("prot.bin"), word(&levelNumber)};
  checkEqual(static_cast<i32>(callSlot(core, 8, "GetLevelNumber", numberArgs)), 0,
             "GetLevelNumber");
  check(levelNumber != -12345, "GetLevelNumber writes its answer");
  // 9 GetControlFlags
  i32 f0 = -7, f1 = -7, f2 = -7;
  const usize flagArgs[] = {word("prot.bin"), word(&f0), word(&f1), word(&f2)};
  checkEqual(static_cast<i32>(callSlot(core, 9, "GetControlFlags", flagArgs)), 0,
             "GetControlFlags");
  check(f0 != -7 && f1 != -7 && f2 != -7, "GetControlFlags writes all three flags");
  // 10 GetLabelText: capacity 1 cannot hold the text
  char labelText[8] = {};
  const usize textArgs[] = {word("prot.bin"), word(labelText), 1};
  checkEqual(static_cast<i32>(callSlot(core, 10, "GetLabelText", textArgs)), -1,
             "GetLabelText with a one-byte buffer");
  // 11 OpenDevice, 12 CloseDevice: a close after an open succeeds, a second
  // one does not
  const usize openArgs[] = {word(kUser), word(kPin)};
  checkEqual(static_cast<i32>(callSlot(core, 11, "OpenDevice", openArgs)), 0, "OpenDevice");
  checkEqual(static_cast<i32>(callSlot(core, 12, "CloseDevice")), 0, "CloseDevice");
  check(static_cast<i32>(callSlot(core, 12, "CloseDevice")) != 0,
        "CloseDevice of a closed device fails");
  // 13 OpenDeviceWithStoredCredentials: the object's file holds them
  MsString s;
  char ini[700];
  GetFullPathNameA("creds.ini", sizeof ini, ini, nullptr);
  makeString(&s, ini, length(ini));
  const usize setArgs[] = {word(&s)};
  callSlot(core, 0, "SetConfigPath", setArgs);
  check(al(callSlot(core, 15, "ImportDeviceKey", importArgs)) == 1, "ImportDeviceKey");
  check(al(callSlot(core, 13, "OpenDeviceWithStoredCredentials")) == 1,
        "OpenDeviceWithStoredCredentials");
  callSlot(core, 12, "CloseDevice");
  // 14 IsProtectedFile
  i32 answer = -1;
  const usize isArgs[] = {word("prot.bin"), word(&answer)};
  checkEqual(static_cast<i32>(callSlot(core, 14, "IsProtectedFile", isArgs)), 0, "IsProtectedFile");
  checkEqual(answer, 1, "a protected file is recognised");
  const usize isPlainArgs[] = {word("plain.bin"), word(&answer)};
  callSlot(core, 14, "IsProtectedFile", isPlainArgs);
  checkEqual(answer, 0, "a plain file is not");
  // 16 GetStoredCredentials
  char userOut[256] = {}, pinOut[256] = {};
  const usize credArgs[] = {word(userOut), word(pinOut)};
  check(al(callSlot(core, 16, "GetStoredCredentials", credArgs)) == 1 && sameText(userOut, kUser) &&
            sameText(pinOut, kPin),
        "GetStoredCredentials");

  FileHeader header;
  static u8 whole[4096];
  const i32 wholeLength = readFile("prot.bin", whole, sizeof whole);
  check(wholeLength > 256, "reads the protected file");
  copy(&header, whole, 256);
  // 17 InspectHeaderEx, 18 InspectHeader
  u32 offset = 0, levelCode = 77, offset2 = 1, levelCode2 = 77;
  HeaderInfo info;
  fill(&info, 0xEE, sizeof info);
  const usize exArgs[] = {word(&header), word(&offset), word(&levelCode), word(&info)};
  check(al(callSlot(core, 17, "InspectHeaderEx", exArgs)) == 1, "InspectHeaderEx");
  const usize inspectArgs[] = {word(&header), word(&offset2), word(&levelCode2)};
  check(al(callSlot(core, 18, "InspectHeader", inspectArgs)) == 1, "InspectHeader");
  check(offset == offset2 && levelCode == levelCode2, "both inspections agree");
  checkEqual(static_cast<i32>(offset - 256) % 264, 0, "the content offset follows whole blocks");
  checkEqual(info.bytes[1], label[7], "HeaderInfo carries the level");
  // 19 DecodeBlocks: the header and the label's blocks
  u8* decoded = nullptr;
  u32 decodedLength = 0;
  const usize decodeArgs[] = {word(whole), static_cast<u32>(offset), word(&decoded),
                              word(&decodedLength)};
  check(al(callSlot(core, 19, "DecodeBlocks", decodeArgs)) == 1, "DecodeBlocks");
  check(decoded != nullptr && decodedLength == (offset - 256) / 264 * 256 &&
            same(decoded, label, labelLength),
        "DecodeBlocks gives the label's plain blocks");
  // 30 FreeBuffer
  const usize freeArgs[] = {word(decoded)};
  callSlot(core, 30, "FreeBuffer", freeArgs);
  // 20 ReadConfigValue
  char value[2048] = {}, systemValue[2048];
  storedUser(ini, systemValue, sizeof systemValue);
  const usize configArgs[] = {word(ini), word("CONFIG"), word("UserName"), word(value)};
  check(al(callSlot(core, 20, "ReadConfigValue", configArgs)) == 1 &&
            sameText(value, systemValue) && value[0] != '\0',
        "ReadConfigValue reads what the system reads");
  // 21 GetPlainSize: the 64-bit size arrives whole. 2^24 more blocks of 264
  // bytes are 2^32 more plain bytes: both halves of both values change.
  const i64 fileSize = wholeLength;
  i64 plainSize = -1, bigPlain = -1;
  const usize plainArgs[] = {word("prot.bin"), ARG64(fileSize), word(&plainSize)};
  check(al(callSlot(core, 21, "GetPlainSize", plainArgs)) == 1, "GetPlainSize");
  checkEqual(plainSize, sizeof content, "GetPlainSize of the file's own size");
  const i64 bigSize = fileSize + (static_cast<i64>(264) << 24);
  const usize bigArgs[] = {word("prot.bin"), ARG64(bigSize), word(&bigPlain)};
  check(al(callSlot(core, 21, "GetPlainSize", bigArgs)) == 1, "GetPlainSize beyond 4 GiB");
  checkEqual(bigPlain, static_cast<i64>(sizeof content) + (static_cast<i64>(1) << 32),
             "GetPlainSize beyond 4 GiB");
  // 22 IsProtectedHeader
  answer = -1;
  const usize headerArgs[] = {word(&header), word(&answer)};
  checkEqual(static_cast<i32>(callSlot(core, 22, "IsProtectedHeader", headerArgs)), 0,
             "IsProtectedHeader");
  checkEqual(answer, 1, "IsProtectedHeader recognises the header");
  // 23 OpenFileKey
  u32 keyOffset = 0, padCount = 999;
  u64 fileKey = 0;
  const usize fileKeyArgs[] = {word("prot.bin"), word(&keyOffset), word(&fileKey), word(&padCount)};
  check(al(callSlot(core, 23, "OpenFileKey", fileKeyArgs)) == 1, "OpenFileKey");
  check(fileKey != 0 && keyOffset == offset, "OpenFileKey opens the key at the content offset");
  checkEqual(padCount, 256 * 4 - sizeof content, "the pad count of 1000 bytes");
  // 25 CodeBlock: decoding the first content block gives the first 256
  // bytes; encoding them again gives the stored block
  u8 block[264], plainBlock[256];
  const usize decodeBlockArgs[] = {word(&fileKey), word(whole + offset), word(plainBlock),
                                   byteArg(0)};
  check(al(callSlot(core, 25, "CodeBlock", decodeBlockArgs)) == 1 && same(plainBlock, content, 256),
        "CodeBlock decodes (false in the low byte, noise above)");
  const usize encodeBlockArgs[] = {word(&fileKey), word(plainBlock), word(block), byteArg(1)};
  check(
      al(callSlot(core, 25, "CodeBlock", encodeBlockArgs)) == 1 && same(block, whole + offset, 264),
      "CodeBlock encodes (true in the low byte, noise above)");
  // 31 OpenHeaderKey, 29 ComputeHeader: a header computed from the info with
  // the 64-bit key by value opens to the same 206 bytes
  u64 headerKey = 0;
  HeaderInfo info2;
  fill(&info2, 0x11, sizeof info2);
  const usize openHeaderArgs[] = {word(&header), word(&headerKey), word(&info2)};
  check(al(callSlot(core, 31, "OpenHeaderKey", openHeaderArgs)) == 1 && headerKey != 0,
        "OpenHeaderKey");
  check(same(&info, &info2, sizeof info),
        "InspectHeaderEx and OpenHeaderKey give the same 206 bytes");
  FileHeader computed;
  fill(&computed, 0, sizeof computed);
  const usize computeArgs[] = {word(&info2), ARG64(headerKey), word(&computed)};
  check(al(callSlot(core, 29, "ComputeHeader", computeArgs)) == 1, "ComputeHeader");
  u64 thirdKey = 0;
  HeaderInfo info3;
  fill(&info3, 0x22, sizeof info3);
  const usize reopenArgs[] = {word(&computed), word(&thirdKey), word(&info3)};
  check(al(callSlot(core, 31, "OpenHeaderKey", reopenArgs)) == 1 &&
            same(&info3, &info2, sizeof info3),
        "the computed header opens to the same HeaderInfo");
  // 24 OpenOrCloseKey: a key for the level byte (noise above it), then
  // closing each open key
  u64 levelKey = 0;
  const usize openKeyArgs[] = {byteArg(label[7]), word(&levelKey), byteArg(1)};
  check(al(callSlot(core, 24, "OpenOrCloseKey", openKeyArgs)) == 1 && levelKey != 0,
        "OpenOrCloseKey opens a key");
  u64* keys[] = {&levelKey, &fileKey, &headerKey, &thirdKey};
  for (u64* key : keys) {
    const usize closeArgs[] = {byteArg(label[7]), word(key), byteArg(0)};
    check(al(callSlot(core, 24, "OpenOrCloseKey", closeArgs)) == 1, "OpenOrCloseKey closes a key");
  }
  // 27 SetPadCount, 26 ResealFile
  const usize padArgs[] = {word("prot.bin"), byteArg(100)};
  check(al(callSlot(core, 27, "SetPadCount", padArgs)) == 1, "SetPadCount");
  const usize plainAgain[] = {word("prot.bin"), ARG64(fileSize), word(&plainSize)};
  callSlot(core, 21, "GetPlainSize", plainAgain);
  checkEqual(plainSize, 256 * 4 - 100, "the pad count set from the low byte");
  const usize resealArgs[] = {word("prot.bin")};
  check(al(callSlot(core, 26, "ResealFile", resealArgs)) == 1, "ResealFile");
  // 28 ComputeLabelFingerprint
  char fingerprint[128] = {};
  const usize fpArgs[] = {word(label), static_cast<u32>(labelLength), word(fingerprint),
                          sizeof fingerprint};
  checkEqual(static_cast<i32>(callSlot(core, 28, "ComputeLabelFingerprint", fpArgs)), 0,
             "ComputeLabelFingerprint");
  check(fingerprint[0] != '\0', "the fingerprint is written");
  const usize fpNoArgs[] = {0, 0, word(fingerprint), sizeof fingerprint};
  checkEqual(static_cast<i32>(callSlot(core, 28, "ComputeLabelFingerprint", fpNoArgs)), -1,
             "ComputeLabelFingerprint without a label");

  // 32 the destructor entry, through the trampoline: flag 1 destroys and
  // frees, returns the object's address and pops the flag.
  const usize deleteArgs[] = {1};
  checkEqual(callSlot(core, 32, "deleting destructor", deleteArgs), word(core),
             "the deleting destructor returns the object's address");
}

// `delete` as Microsoft's compiler emits it, many times over: the heap keeps
// no object, the stack pointer is where it was, and the caller's own
// operator delete is never reached. An explicit destructor call (flag 0)
// destroys without freeing: the same number of objects stays behind, which
// shows the heap count sees objects at all.
static void deleteCases() {
  print("delete through the destructor entry\r\n");
  constexpr int kObjects = 2000;
  for (int i = 0; i < 20; ++i) delete create();  // first-use allocations settle
  const u64 before = bytesInUse();
  for (int i = 0; i < kObjects; ++i) {
    ICore* core = create();
    MsString s;
    char path[] = "a path long enough to live on the heap.ini";
    makeString(&s, path, length(path));
    core->SetConfigPath(s);
    usize espBefore, espAfter;
    asm volatile(STACK_POINTER_TO_0 : "=r"(espBefore)::"memory");
    delete core;
    asm volatile(STACK_POINTER_TO_0 : "=r"(espAfter)::"memory");
    if (espBefore != espAfter) {
      checkEqual(static_cast<i32>(espAfter - espBefore), 0, "the stack after delete");
      return;
    }
  }
  const u64 afterDelete = bytesInUse();
  for (int i = 0; i < kObjects; ++i) {
    ICore* core = create();
    core->~ICore();
  }
  const u64 afterDestroy = bytesInUse();
  const i64 kept = static_cast<i64>(afterDelete - before);
  const i64 destroyedOnly = static_cast<i64>(afterDestroy - afterDelete);
  check(destroyedOnly >= kObjects * 4, "destroyed objects that are not freed stay in the heap");
  check(kept < kObjects, "deleted objects leave the heap (less than a byte an object stays)");
  if (kept >= kObjects) {
    print("  bytes kept after delete: ");
    printNumber(kept);
    print("\r\n");
  }
  check(!gCallerDeleteCalled, "the caller's operator delete is never called");
  // zReleaseObject frees the same way.
  const u64 beforeRelease = bytesInUse();
  for (int i = 0; i < kObjects; ++i) zReleaseObject(kName, create());
  check(static_cast<i64>(bytesInUse() - beforeRelease) < kObjects,
        "zReleaseObject frees the object");
}

// The exports by name and by ordinal are the ones the import library binds.
static void exportCases() {
  print("exports by name and by ordinal\r\n");
  void* module = LoadLibraryA("seclabelcore.dll");
  check(module != nullptr && module == GetModuleHandleA("seclabelcore.dll"),
        "LoadLibrary by name gives the module the import table loaded");
  const struct {
    usize ordinal;
    const char* name;
    const void* imported;
  } rows[] = {
      {1, "freePtr", reinterpret_cast<const void*>(&freePtr)},
      {2, "zCreateObject", reinterpret_cast<const void*>(&zCreateObject)},
      {3, "zReleaseObject", reinterpret_cast<const void*>(&zReleaseObject)},
  };
  for (const auto& row : rows) {
    void* byName = GetProcAddress(module, row.name);
    void* byOrdinal = GetProcAddress(module, reinterpret_cast<const char*>(row.ordinal));
    check(byName != nullptr && byName == byOrdinal && byName == row.imported, row.name);
  }
  // zCreateObject through the ordinal, cdecl: the caller pops the name.
  CallResult r{};
  const usize nameArg[] = {word(kName)};
  callExport(GetProcAddress(module, reinterpret_cast<const char*>(2)), nameArg, &r);
  checkEqual(r.stackDelta, -kCallerPopsPerWord, "zCreateObject leaves its argument to the caller");
  check(r.ax != 0, "zCreateObject by ordinal gives an object");
  const usize releaseArgs[] = {word(kName), r.ax};
  callExport(GetProcAddress(module, reinterpret_cast<const char*>(3)), releaseArgs, &r);
  checkEqual(r.stackDelta, -2 * kCallerPopsPerWord,
             "zReleaseObject leaves its arguments to the caller");
  const usize wrongName[] = {word("imarkseclabelcore")};
  callExport(GetProcAddress(module, "zCreateObject"), wrongName, &r);
  checkEqual(r.ax, 0, "a wrong interface name gives no object");
}

// A label in the shape the library needs: version, classification level 3
// (the INTEGER at offset 7), times, texts, and the 32-byte content digest
// (zero here; ProtectFile fills it in the caller's copy).
static u8 gLabel[] = {
    0x30, 0x68, 0x02, 0x01, 0x01, 0x02, 0x01, 0x03, 0x30, 0x11, 0x18, 0x0f, 0x32, 0x30, 0x32, 0x34,
    0x30, 0x31, 0x30, 0x31, 0x30, 0x38, 0x30, 0x30, 0x30, 0x30, 0x5a, 0x0c, 0x01, 0x41, 0x0c, 0x00,
    0x0c, 0x00, 0x30, 0x00, 0x30, 0x02, 0x31, 0x00, 0x30, 0x05, 0x0a, 0x01, 0x00, 0x31, 0x00, 0x04,
    0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x0a, 0x01, 0x07, 0x30, 0x00, 0x30, 0x12, 0x30, 0x10, 0x02, 0x01, 0x04, 0x04, 0x0b, 0x30,
    0x09, 0x80, 0x01, 0x01, 0x81, 0x01, 0x00, 0x82, 0x01, 0x01,
};

extern "C" void clientMain() {
  gOut = GetStdHandle(static_cast<u32>(-11));
  configFileBeside("seclabelcore.dll", gDefaultIni, sizeof gDefaultIni);
  DeleteFileA(gDefaultIni);

  exportCases();
  setConfigPathCases();
  unreadableStringCases();
  everyOperation(gLabel, sizeof gLabel);
  deleteCases();

  printNumber(gChecks - gFailures);
  print(" of ");
  printNumber(gChecks);
  print(" checks passed\r\n");
  ExitProcess(gFailures == 0 ? 0 : 1);
}
