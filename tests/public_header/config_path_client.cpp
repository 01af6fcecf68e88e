// SPDX-License-Identifier: Apache-2.0
// A C++14 caller of SetConfigPath whose std::string may have another layout
// than the library's (built with libc++, or with libstdc++'s old layout):
// the path it sets, short and long, must be the one the library then stores
// the credentials in and reads them back from.
//   config_path_client FOLDER   (LABEL_ENGINE_HOME and XDG_CONFIG_HOME set)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "seclabel/seclabel_core.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Stores the credentials through the configuration file `path` names, then
// reads them back.
void storeAndRead(IMarkSecLabelCore& core, const std::string& path, const std::string& file) {
  check(core.ImportDeviceKey(0, 1, 32, "alice", "1234"), "ImportDeviceKey");
  char user[256] = {};
  char pin[256] = {};
  check(core.GetStoredCredentials(user, pin), "GetStoredCredentials");
  check(std::strcmp(user, "alice") == 0 && std::strcmp(pin, "1234") == 0,
        "the stored credentials are the ones written");
  check(exists(file), ("the configuration file is " + file + ", as set by " + path).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || chdir(argv[1]) != 0) return 2;
  IMarkSecLabelCore* core = zCreateObject("IMarkSecLabelCore");
  if (core == nullptr) return 2;
  // Below 16 characters: the text inside the string object.
  core->SetConfigPath("short.ini");
  storeAndRead(*core, "short.ini", std::string(argv[1]) + "/short.ini");
  // A long one from the caller's own std::string.
  const std::string longPath =
      std::string(argv[1]) + "/a-configuration-file-whose-name-is-long-enough.ini";
  core->SetConfigPath(longPath);
  storeAndRead(*core, longPath, longPath);
  zReleaseObject("IMarkSecLabelCore", core);
  std::printf("%s\n", failures == 0 ? "ok" : "failed");
  return failures == 0 ? 0 : 1;
}
