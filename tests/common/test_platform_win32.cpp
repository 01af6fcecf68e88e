// SPDX-License-Identifier: Apache-2.0
#include <stdlib.h>
#include <windows.h>

#include <filesystem>
#include <mutex>
#include <random>

#include "test_platform.h"

namespace seclabel::test_platform {

const char kSeparator = '\\';
const int kMissingLibraryError = ERROR_MOD_NOT_FOUND;
const bool kLongModulePaths = false;
const bool kUserKeyFile = false;

namespace {

// Set by each loadLibrary() call, 0 after a success; later system calls may overwrite what
// GetLastError returns.
DWORD loadError = 0;

// The debugger output arrives as the DBG_PRINTEXCEPTION_C exception that
// OutputDebugStringA raises; a first handler sees it before any debugger.
std::mutex collectedLock;
// Guarded by collectedLock; null tells the handler that nobody is collecting.
std::string* collected = nullptr;

LONG CALLBACK collectDebugOutput(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  // Parameter 0 is the message's length and parameter 1 its address, so with fewer than two there
  // is no text to read. Other exceptions pass on to the next handler.
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  std::lock_guard<std::mutex> hold(collectedLock);
  if (collected == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  collected->append(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
  collected->push_back('\n');
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void* loadLibrary(const std::string& path) {
  HMODULE module = LoadLibraryA(path.c_str());
  loadError = module == nullptr ? GetLastError() : 0;
  return module;
}

std::string lastLoadError() { return "LoadLibraryA error " + std::to_string(loadError); }

void unloadLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

void* findSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool setEnvironment(const char* name, const char* value) {
  // _putenv_s removes a variable when the value is empty, so null and an empty string have the
  // same effect here.
  return _putenv_s(name, value != nullptr ? value : "") == 0;
}

std::string makeTempFolder(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device entropy;
  std::mt19937 generator(entropy() ^ GetCurrentProcessId());
  // A name may be taken already, so up to 100 are tried; an error other than an existing name ends
  // the loop at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / (prefix + std::to_string(GetCurrentProcessId()) +
                                                    "-" + std::to_string(generator() % 1000000u));
    if (CreateDirectoryA(candidate.string().c_str(), nullptr)) return candidate.string();
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

std::string executableDirectory() {
  char buffer[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // A length of MAX_PATH means the name was cut off; it counts as no path, and the folder comes
  // back empty.
  const std::string path(buffer, length < MAX_PATH ? length : 0);
  return path.substr(0, path.rfind('\\') + 1);
}

std::string systemPath(const std::string& path) {
  char buffer[MAX_PATH] = {};
  const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  // When the buffer is too small, GetFullPathNameA returns the size it needs, so only a length
  // below MAX_PATH is a result. Otherwise the path comes back unchanged.
  return length > 0 && length < MAX_PATH ? std::string(buffer, length) : path;
}

std::string anyLengthPath(const std::string& path) {
  if (path.rfind("\\\\?\\", 0) == 0) return path;
  return "\\\\?\\" + path;
}

std::string bareProfileFile(const std::string& name) {
  char folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
  std::string path(folder, length < MAX_PATH ? length : 0);
  if (path.empty() || path.back() != '\\') path += '\\';
  return path + name;
}

bool isOwnerOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isOwnerOnlyFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool giveToAnotherUser(const std::string&) { return false; }

bool hasDefaultAccess(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const DWORD unusual = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                        FILE_ATTRIBUTE_SYSTEM;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & unusual) == 0;
}

DiagnosticCapture::DiagnosticCapture() {
  std::lock_guard<std::mutex> hold(collectedLock);
  collected = new std::string;
  handler_ = AddVectoredExceptionHandler(1, collectDebugOutput);
}

DiagnosticCapture::~DiagnosticCapture() { finish(); }

std::string DiagnosticCapture::finish() {
  // Makes a second call, such as the destructor's after an explicit finish(), return an empty
  // text.
  if (handler_ == nullptr) return std::string();
  RemoveVectoredExceptionHandler(handler_);
  handler_ = nullptr;
  std::lock_guard<std::mutex> hold(collectedLock);
  std::string text = std::move(*collected);
  delete collected;
  collected = nullptr;
  return text;
}

}  // namespace seclabel::test_platform
