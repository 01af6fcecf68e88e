// SPDX-License-Identifier: Apache-2.0
// Public interface of the seclabel core library.
//
// A caller obtains a core object from zCreateObject("IMarkSecLabelCore"),
// calls its operations, and gives it back with zReleaseObject. Buffers that
// the library hands out (ReadFileLabel, DecodeBlocks) are released with
// freePtr or FreeBuffer and nothing else.
//
// The order of the virtual operations is part of the binary interface:
// callers compiled against this class reach each operation by its position.
// Never reorder, insert or remove an entry.
#ifndef SECLABEL_SECLABEL_CORE_H_
#define SECLABEL_SECLABEL_CORE_H_

// The header compiles as C++14 and later (the library itself is C++20), with
// GCC, clang and Microsoft's compiler.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The library's version (CMake's project(VERSION); a test checks that they
// agree) and the interface's ABI version, the number of the SONAME
// libseclabelcore.so.1: a caller built against this header runs with any
// library of the same ABI version.
#define SECLABEL_VERSION_MAJOR 1
#define SECLABEL_VERSION_MINOR 0
#define SECLABEL_VERSION_PATCH 0
#define SECLABEL_SOVERSION 1

// SECLABEL_CALL: the exports' calling convention, __cdecl on Windows whatever
// the caller's default (/Gz, /Gr, /Gv).
#if defined(_WIN32)
#define SECLABEL_EXPORT extern "C"
#define SECLABEL_CALL __cdecl
#else
#define SECLABEL_EXPORT extern "C" __attribute__((visibility("default")))
#define SECLABEL_CALL
#endif

// The container's little-endian fields are read as native integers. GCC and
// clang state the byte order; every Windows target is little-endian.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "seclabel supports little-endian platforms only"
#endif
#elif !defined(_WIN32)
#error "seclabel cannot tell this platform's byte order (little-endian only)"
#endif

// Statuses. Operations that return int32_t give one of these, or a status of
// the label engine passed on unchanged.
//
//   value       name                    meaning
//   0           STATUS_OK               success
//   1           STATUS_CONTENT_MISMATCH the content does not match the content
//                                       digest its label holds (UnprotectFile,
//                                       ReplaceFileLabel): altered or damaged
//   0x80000001  ERR_ENGINE_DECODE       an encoded block fails its check:
//                                       changed, or under another key
//   0x80000002  ERR_INVALID_ARG         an argument the library refuses (a null
//                                       pointer, a length out of range)
//   0x80000005  ERR_NO_MEMORY           out of memory
//   0x80000101  ERR_BAD_LABEL           the label is damaged or has not a
//                                       label's structure
//   0x80000102  ERR_FILE_IO             a file cannot be opened, read or
//                                       written, another operation's lock was
//                                       not released in time, or no journal
//                                       could be written for a change
//   0x80000103  ERR_ENGINE_UNAVAILABLE  the label engine is not loaded, or
//                                       lacks the function an operation needs
//   0x80010000  (DER: format)           the label's DER is not the element
//                                       expected at some place
//   0x80010003  (DER: short)            the label's DER ends inside an element
//   0x80010005  (DER: no memory)        out of memory while decoding a label
//
// The reference label engine's statuses (0x80000001 and 0x80020001 on), by
// value, name and meaning, are listed in seclabel/label_engine_statuses.h.
//
// STATUS_CONTENT_MISMATCH is positive: a caller that tests `status < 0` takes
// altered content for a success. Test `status != STATUS_OK`.
constexpr int32_t STATUS_OK = 0;
constexpr int32_t STATUS_CONTENT_MISMATCH = 1;
constexpr int32_t ERR_ENGINE_DECODE = static_cast<int32_t>(0x80000001u);
constexpr int32_t ERR_INVALID_ARG = static_cast<int32_t>(0x80000002u);
constexpr int32_t ERR_NO_MEMORY = static_cast<int32_t>(0x80000005u);
constexpr int32_t ERR_BAD_LABEL = static_cast<int32_t>(0x80000101u);
constexpr int32_t ERR_FILE_IO = static_cast<int32_t>(0x80000102u);
constexpr int32_t ERR_ENGINE_UNAVAILABLE = static_cast<int32_t>(0x80000103u);

// The label engine's key handle: 8 bytes, zero while no key is open.
using KeyHandle = uint64_t;

constexpr uint32_t kFileHeaderSize = 256;
constexpr uint32_t kHeaderInfoSize = 206;
constexpr uint32_t kProtectionParamsSize = 168;
constexpr uint32_t kDigestSize = 32;

// The 256 bytes at offset 0 of a protected file, opaque to the library.
struct FileHeader {
  uint8_t bytes[kFileHeaderSize];
};
static_assert(sizeof(FileHeader) == kFileHeaderSize, "FileHeader is 256 bytes");

#pragma pack(push, 1)
// The record a header is computed from, and which opening a file's key gives back.
struct HeaderInfo {
  uint8_t flags;                                    // 0 when written by this library
  uint8_t level;                                    // classification level byte
  uint16_t labelBlockCount;                         // little-endian
  uint8_t padCount;                                 // 256 - bytes in the last content block, or 0
  uint8_t protectionParams[kProtectionParamsSize];  // the caller's, unchanged
  uint8_t labelDigest[kDigestSize];                 // SM3 of the encoded label blocks
  uint8_t reserved;                                 // 0
};
#pragma pack(pop)
static_assert(sizeof(HeaderInfo) == kHeaderInfoSize, "HeaderInfo is 206 bytes, packed");

// The standard string object of Microsoft's C++ library as a caller compiled
// by Microsoft's compiler passes it: Visual Studio 2015 and later, release
// builds (no iterator debugging). 24 bytes on 32-bit Windows: a 16-byte area
// that holds the text itself, zero-terminated, while the capacity is below 16
// and a pointer to the text otherwise; then the size; then the capacity.
// clang in Microsoft mode (clang-cl) uses the same library and so the same
// layout. A debug-build string (_ITERATOR_DEBUG_LEVEL above 0) starts with an
// extra pointer and cannot be told apart from a release one: such callers are
// not supported. Neither are strings of GCC's or LLVM's own libraries.
//
// The Windows build's SetConfigPath takes this type. Built from a text of
// this process (as the project's own programs do), it copies a short text and
// refers to a long one, which must then outlive the object.
struct MsvcString {
  static constexpr std::size_t kBufferSize = 16;

  union {
    char buffer[kBufferSize];
    const char* pointer;
  } text;
  std::size_t size;
  std::size_t capacity;

  MsvcString(const char* zeroTerminated)  // NOLINT: converts as std::string does
      : MsvcString(zeroTerminated != nullptr ? zeroTerminated : "",
                   zeroTerminated != nullptr ? std::strlen(zeroTerminated) : 0) {}
  MsvcString(const std::string& value)  // NOLINT: converts as std::string does
      : MsvcString(value.c_str(), value.size()) {}

 private:
  // `characters` is zero-terminated at `count`.
  MsvcString(const char* characters, std::size_t count) : text{}, size(count), capacity(0) {
    if (count < kBufferSize) {
      std::memcpy(text.buffer, characters, count);
      text.buffer[count] = '\0';
      capacity = kBufferSize - 1;
    } else {
      text.pointer = characters;
      capacity = count;
    }
  }
};
static_assert(sizeof(MsvcString) == MsvcString::kBufferSize + 2 * sizeof(std::size_t),
              "Microsoft's string: a 16-byte area, the size, the capacity");
static_assert(offsetof(MsvcString, size) == MsvcString::kBufferSize,
              "Microsoft's string: the size follows the 16-byte area");

// The standard string object of GCC's C++ library (libstdc++, the C++11
// layout that GCC 5 and later use by default), which the Linux build's
// SetConfigPath reads: a pointer to the text, zero-terminated; its size; then
// a 16-byte area that holds a text below 16 characters (the pointer then
// points into it) or else the capacity. 32 bytes on 64-bit Linux.
//
// A caller whose own std::string has another layout (LLVM's libc++, or
// libstdc++ with -D_GLIBCXX_USE_CXX11_ABI=0) passes this type instead: the
// header makes it from the caller's string or C text, copying a short text
// and referring to a long one for the length of the call. Such an object is
// only ever read, and never released, by the library.
struct GnuString {
  static constexpr std::size_t kBufferSize = 16;

  const char* pointer;
  std::size_t size;
  union {
    char buffer[kBufferSize];
    std::size_t capacity;
  } local;

  GnuString(const char* zeroTerminated)  // NOLINT: converts as std::string does
      : GnuString(zeroTerminated != nullptr ? zeroTerminated : "",
                  zeroTerminated != nullptr ? std::strlen(zeroTerminated) : 0) {}
  GnuString(const std::string& value)  // NOLINT: converts as std::string does
      : GnuString(value.c_str(), value.size()) {}
  // A copy of a short text points into its own area.
  GnuString(const GnuString& other) : GnuString(other.pointer, other.size) {}
  GnuString& operator=(const GnuString&) = delete;

 private:
  // `characters` is zero-terminated at `count`.
  GnuString(const char* characters, std::size_t count) : pointer(nullptr), size(count), local{} {
    if (count < kBufferSize) {
      std::memcpy(local.buffer, characters, count);
      local.buffer[count] = '\0';
      pointer = local.buffer;
    } else {
      pointer = characters;
      local.capacity = count;
    }
  }
};
static_assert(sizeof(GnuString) == 2 * sizeof(void*) + GnuString::kBufferSize,
              "GCC's string: a pointer, the size, a 16-byte area");

// The parameter type of SetConfigPath: Microsoft's string layout on Windows,
// GCC's elsewhere. A caller whose std::string has that layout passes its own
// string; any other caller passes a GnuString made from it, which converts
// from a std::string and a C text just as implicitly. Either way the library
// reads the same 32 bytes.
#if defined(_WIN32)
using ConfigPathString = MsvcString;
#elif defined(_LIBCPP_VERSION) || (defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI == 0)
using ConfigPathString = GnuString;
#elif defined(__GLIBCXX__)
using ConfigPathString = std::string;
static_assert(sizeof(std::string) == sizeof(GnuString), "libstdc++'s string has GCC's layout");
#else
#error "seclabel: unknown C++ standard library; SetConfigPath's string layout cannot be chosen"
#endif

// Threads. Every operation may be called from any thread at any time, on an
// object of its own or on one object that several threads share, and objects
// may be created and released concurrently. The one exception is the
// configuration path of a shared object: SetConfigPath and InitConfigPath
// change it, and must not run alongside another call on that object that uses
// it (SetConfigPath, InitConfigPath, ImportDeviceKey, GetStoredCredentials,
// OpenDeviceWithStoredCredentials). The first of the last three on an object
// whose path was never set derives the path through InitConfigPath, so set
// the path before sharing such an object. Keys opened for the caller
// (OpenOrCloseKey, OpenFileKey, OpenHeaderKey) may be used and closed from any
// thread until they are closed; a closed key's handle, and any copy of it, is
// refused from then on. Buffers handed out (ReadFileLabel, DecodeBlocks)
// belong to the caller, who may release them from any thread.
//
// Processes. ReplaceFileLabel, ResealFile and SetPadCount hold an exclusive
// lock on the file for their whole run, and the operations that read a
// protected file a shared one, so that writers never interleave and readers
// never see a change half-made. The locks are advisory and lie beyond the
// file's data: programs that do not lock are not blocked. An operation waits
// for another's lock at most SECLABEL_LOCK_WAIT_MS milliseconds (60 seconds
// unless set), then fails (ERR_FILE_IO, or false) without changing anything.
// Every change is made in place under a journal, so a file keeps its
// identity, and one whose change was interrupted is put back by the next
// operation on it.
// Each write of the configuration file (ImportDeviceKey's stored name and
// PIN) reads and replaces it under an exclusive lock across processes, so
// programs writing one file at once never lose each other's values; a write
// waits at most 10 seconds for another, then fails.
class IMarkSecLabelCore {
 public:
  // The configuration file becomes `path`, of any length the file system
  // takes. A string object that cannot be read (not one its library makes: a
  // size above its capacity, a long text without its pointer, a size beyond
  // 32767) leaves the object without a configuration file: ImportDeviceKey,
  // GetStoredCredentials and OpenDeviceWithStoredCredentials then return
  // false and write nothing, the default file included, until SetConfigPath
  // gets a readable string or InitConfigPath runs.
  virtual void SetConfigPath(const ConfigPathString& path) = 0;
  // The configuration file becomes Tavelin.ini in the folder of the module
  // `moduleHandle` names; a null handle names the calling program.
  virtual void InitConfigPath(void* moduleHandle) = 0;
  // Protects the file sourcePath into destinationPath under the DER label.
  // `label` is written to: the content digest is stored into the caller's
  // buffer, so it must be writable memory (a label in read-only memory, such
  // as a string literal or a const array, crashes the caller).
  virtual int32_t ProtectFile(const char* sourcePath, const char* destinationPath, uint8_t* label,
                              int32_t labelLength, const uint8_t* protectionParams) = 0;
  // Restores the content of the protected sourcePath into destinationPath
  // (null: only verify it). On any failure, STATUS_CONTENT_MISMATCH included,
  // the destination keeps what was written to it: a caller removes the
  // destination on any non-zero result.
  virtual int32_t UnprotectFile(const char* sourcePath, const char* destinationPath) = 0;
  // The label a protected file carries, in a buffer of the library's that the
  // caller releases with freePtr (or FreeBuffer).
  virtual int32_t ReadFileLabel(const char* path, uint8_t** label, int32_t* labelLength) = 0;
  // Replaces the file's label in place. `label` is written to, as by
  // ProtectFile: the content digest is stored into the caller's buffer.
  virtual int32_t ReplaceFileLabel(const char* path, uint8_t* label, int32_t labelLength) = 0;
  // Stores the engine's version (0 when no engine is loaded) and returns 1,
  // the value of STATUS_CONTENT_MISMATCH, not STATUS_OK: check `version`.
  virtual int32_t GetEngineVersion(uint32_t* version) = 0;
  virtual int32_t GetFileClassificationLevel(const char* path, int32_t* level) = 0;
  virtual int32_t GetLevelNumber(const char* path, int32_t* levelNumber) = 0;
  virtual int32_t GetControlFlags(const char* path, int32_t* flag0, int32_t* flag1,
                                  int32_t* flag2) = 0;
  // Copies the label's text into `buffer` with no terminating zero: zero-fill
  // the buffer first. `capacity` must be at least the text's length + 2, else
  // the call returns -1 and writes nothing.
  virtual int32_t GetLabelText(const char* path, char* buffer, int32_t capacity) = 0;
  virtual int32_t OpenDevice(const char* userName, const char* pin) = 0;
  virtual int32_t CloseDevice() = 0;
  virtual bool OpenDeviceWithStoredCredentials() = 0;
  virtual int32_t IsProtectedFile(const char* path, int32_t* answer) = 0;
  // Imports a key into the credential device and then stores the user name and
  // PIN in the configuration file, both in one update. False when the import
  // fails (nothing is stored) and also when storing fails; in that case the
  // key import itself has already happened, and the file still holds the
  // earlier name and PIN together. a1, a2 and a3 go to the engine's
  // UmImportKey unchanged, as its slot, key kind and key size (the reference
  // engine: slot 0 to 15, any kind, 1 to 64 bytes); the library reads none.
  virtual bool ImportDeviceKey(int32_t a1, int32_t a2, int32_t a3, const char* userName,
                               const char* pin) = 0;
  // Copies the stored user name and PIN, without terminating zeros, into two
  // zero-filled buffers of 256 bytes. False when either cannot be read; a
  // value of 256 bytes or more is refused rather than copied.
  virtual bool GetStoredCredentials(char* userNameOut, char* pinOut) = 0;
  virtual bool InspectHeaderEx(const FileHeader* header, uint32_t* contentOffset,
                               uint32_t* levelCode, HeaderInfo* info) = 0;
  virtual bool InspectHeader(const FileHeader* header, uint32_t* contentOffset,
                             uint32_t* levelCode) = 0;
  virtual bool DecodeBlocks(const uint8_t* bytes, int32_t length, uint8_t** decoded,
                            uint32_t* decodedLength) = 0;
  // On Windows a bare file name is the system's: the file in the Windows
  // folder, as GetPrivateProfileStringA finds it.
  virtual bool ReadConfigValue(const char* path, const char* section, const char* key,
                               char* valueOut) = 0;
  virtual bool GetPlainSize(const char* path, int64_t fileSize, int64_t* plainSize) = 0;
  virtual int32_t IsProtectedHeader(const FileHeader* header, int32_t* answer) = 0;
  virtual bool OpenFileKey(const char* path, uint32_t* contentOffset, KeyHandle* key,
                           uint32_t* padCount) = 0;
  virtual bool OpenOrCloseKey(uint8_t level, KeyHandle* key, bool open) = 0;
  virtual bool CodeBlock(KeyHandle* key, const uint8_t* input, uint8_t* output, bool encode) = 0;
  // Recomputes the content digest over the whole blocks present and rewrites
  // the label and header to match: by design a file cut short or changed
  // through CodeBlock verifies afterwards.
  virtual bool ResealFile(const char* path) = 0;
  virtual bool SetPadCount(const char* path, uint8_t padCount) = 0;
  // Writes the label's fingerprint, 32 hexadecimal characters, cut to
  // `capacity` and with no terminating zero: with a capacity of 16 it returns
  // 0 with 16 characters. Give 33 bytes, zero-filled, for a C text. -1 on
  // failure.
  virtual int32_t ComputeLabelFingerprint(const uint8_t* label, int32_t labelLength, char* buffer,
                                          int32_t capacity) = 0;
  virtual bool ComputeHeader(const HeaderInfo* info, KeyHandle key, FileHeader* header) = 0;
  virtual void FreeBuffer(void* pointer) = 0;
  virtual bool OpenHeaderKey(const FileHeader* header, KeyHandle* key, HeaderInfo* info) = 0;
#if defined(_MSC_VER)
  // Microsoft's compiler (and clang in Microsoft mode) gives a virtual
  // destructor one table entry, the deleting destructor the DLL implements:
  // `delete object` and std::unique_ptr release the object through it.
  virtual ~IMarkSecLabelCore() = default;
#elif defined(_WIN32)
  // The Microsoft ABI's one destructor entry, a deleting destructor: destroys
  // the object, frees its memory when bit 0 of `flags` is set, and returns the
  // object's address. A Microsoft-compiled caller's `delete` (or an explicit
  // destructor call, with bit 0 clear) lands here; zReleaseObject calls it
  // with bit 0 set. The other bits are ignored: objects come one at a time.
  virtual void* DeletingDestructor(unsigned int flags) = 0;

 protected:
  // Programs compiled by GCC (mingw) release the object with zReleaseObject.
  ~IMarkSecLabelCore() = default;
#else
  virtual ~IMarkSecLabelCore() = default;
#endif
};

// Exported by their undecorated names (ordinals 1, 2, 3 on Windows).
SECLABEL_EXPORT void SECLABEL_CALL freePtr(void* pointer);
SECLABEL_EXPORT IMarkSecLabelCore* SECLABEL_CALL zCreateObject(const char* interfaceName);
SECLABEL_EXPORT void SECLABEL_CALL zReleaseObject(const char* interfaceName,
                                                  IMarkSecLabelCore* object);

#endif  // SECLABEL_SECLABEL_CORE_H_
