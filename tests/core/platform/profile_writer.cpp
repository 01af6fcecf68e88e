// SPDX-License-Identifier: Apache-2.0
// A program that writes keys into an INI file, for the tests that run several
// writers of one file at once:
//
//   profile_writer GATE PATH SECTION PREFIX COUNT
//
// waits until the file GATE exists, so that all writers start together, then
// sets PREFIX0 .. PREFIX<COUNT-1> of SECTION, each to "v" and its key name:
// the even ones alone, the odd ones each together with a key PREFIXpair,
// so that both ways of writing the file run. The exit status is the number
// of writes that failed (2 for wrong arguments, with COUNT of 0).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/profile.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const int count = std::atoi(argv[5]);
  if (count <= 0) return 2;
  std::error_code ignored;
  while (!std::filesystem::exists(argv[1], ignored)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const char* path = argv[2];
  const char* section = argv[3];
  const std::string prefix = argv[4];
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string key = prefix + std::to_string(i);
    const std::string value = "v" + key;
    bool ok;
    if (i % 2 == 0) {
      ok = seclabel::platform::writeProfileString(section, key.c_str(), value.c_str(), path);
    } else {
      const std::string pairKey = prefix + "pair";
      const seclabel::platform::ProfileEntry entries[] = {{key.c_str(), value.c_str()},
                                                          {pairKey.c_str(), value.c_str()}};
      ok = seclabel::platform::writeProfileStrings(section, entries, path);
    }
    if (!ok) ++failed;
  }
  return failed > 100 ? 100 : failed;
}
