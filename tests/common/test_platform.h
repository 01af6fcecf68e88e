// SPDX-License-Identifier: Apache-2.0
// The few system services the tests need beyond the standard library, one
// source file per system behind them: loading libraries, the environment,
// fresh folders, the program's own folder and the diagnostic output.
#ifndef SECLABEL_TESTS_COMMON_TEST_PLATFORM_H_
#define SECLABEL_TESTS_COMMON_TEST_PLATFORM_H_

#include <string>

namespace seclabel::test_platform {

// The path separator the system reports paths with.
extern const char kSeparator;

// The system's error code for loading a library file that does not exist
// (ENOENT; ERROR_MOD_NOT_FOUND on Windows).
extern const int kMissingLibraryError;

// Whether a library can be loaded from a path of more than 1000 characters
// (not on Windows, whose module paths end at 259).
extern const bool kLongModulePaths;

// Whether the per-user protection key is a file chosen by XDG_CONFIG_HOME, so
// that a test can stand in for another user or damage the key (POSIX); on
// Windows the user is the system's account.
extern const bool kUserKeyFile;

// Loads the library at `path` with all its symbols bound now; null on failure,
// with the system's reason in lastLoadError().
void* loadLibrary(const std::string& path);
std::string lastLoadError();
void unloadLibrary(void* library);
void* findSymbol(void* library, const char* name);

// Sets (a null value: removes) an environment variable of this process, as
// the C library's getenv sees it.
bool setEnvironment(const char* name, const char* value);

// Creates a new empty folder whose name starts with `prefix` in the system's
// temporary folder and returns its path (empty on failure).
std::string makeTempFolder(const std::string& prefix);

// The folder of this program's file, ending in the separator.
std::string executableDirectory();

// True when the file `path` is closed to everyone but its owner: mode 0600 on
// POSIX. On Windows a file's access follows its folder's access list, which
// this project does not change, so any existing file passes.
bool isOwnerOnly(const std::string& path);

// True when `path` is a folder closed to everyone but its owner: mode 0700 on
// POSIX; on Windows, as for files, any existing folder.
bool isOwnerOnlyFolder(const std::string& path);

// True when the file `path` has the access a newly created file gets by
// default: 0666 less the umask on POSIX, the normal attributes on Windows.
bool hasDefaultAccess(const std::string& path);

// Makes another user the owner of the file `path`. False where the test
// cannot do that (not running as root on POSIX; on Windows, always).
bool giveToAnotherUser(const std::string& path);

// `path` as the system itself names it: absolute, with the system's separators.
std::string systemPath(const std::string& path);

// The absolute `path` in a form the test's own file calls (std::filesystem,
// streams) reach at any length: on Windows with the \\?\ prefix, elsewhere
// unchanged.
std::string anyLengthPath(const std::string& path);

// The file the system's profile calls use for a bare file name `name`: the
// one in the current folder on POSIX, in the Windows folder on Windows.
std::string bareProfileFile(const std::string& name);

// Collects the library's diagnostic output while it lives: what file
// descriptor 2 receives on POSIX, the debugger output on Windows (each message
// followed by a line break, as the POSIX side writes it).
class DiagnosticCapture {
 public:
  DiagnosticCapture();
  ~DiagnosticCapture();
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;
  // Stops collecting and returns everything collected.
  std::string finish();

 private:
  int saved_ = -1;
  int capture_ = -1;
  [[maybe_unused]] void* handler_ = nullptr;  // Windows only
};

}  // namespace seclabel::test_platform

#endif  // SECLABEL_TESTS_COMMON_TEST_PLATFORM_H_
