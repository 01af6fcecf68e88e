// SPDX-License-Identifier: Apache-2.0
// Several processes writing one INI file at once
// (tests/core/platform/profile_writer.cpp): every value each of them wrote is
// in the file afterwards, in a section they share and in sections of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile_test_support.h"
#include "test_process.h"

namespace seclabel::platform {
namespace {

using namespace profile_testing;
using test_platform::Process;
using test_platform::ProcessEnd;
using test_platform::ProcessRequest;

class ProfileProcesses : public ProfileFixture {};

TEST_F(ProfileProcesses, WritersInSeveralProcessesKeepEveryValue) {
  constexpr int kWriters = 3, kKeys = 24;
  const std::string gate = dir.file("start");
  // The file exists with a value of its own, which every writer keeps.
  writeText(ini, "; stored credentials\n[CONFIG]\nUserName=abc\n");
  const auto sectionOf = [](int w) { return w == 2 ? std::string("OWN") : std::string("CONFIG"); };
  const auto prefixOf = [](int w) { return "P" + std::to_string(w) + "_"; };
  std::vector<std::unique_ptr<Process>> writers;
  for (int w = 0; w < kWriters; ++w) {
    ProcessRequest request;
    request.program = PROFILE_WRITER_PATH;
    request.args = {gate, ini, sectionOf(w), prefixOf(w), std::to_string(kKeys)};
    writers.push_back(std::make_unique<Process>(request));
    ASSERT_TRUE(writers.back()->started());
  }
  std::ofstream(gate).put('\n');
  for (int w = 0; w < kWriters; ++w) {
    const ProcessEnd end = writers[w]->wait();
    EXPECT_TRUE(end.exited && end.status == 0) << "writer " << w << ": " << end.status << " failed";
  }
  int lost = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = prefixOf(w) + std::to_string(k);
      if (readValue(sectionOf(w).c_str(), key.c_str(), ini).value != "v" + key) ++lost;
    }
    EXPECT_EQ(readValue(sectionOf(w).c_str(), (prefixOf(w) + "pair").c_str(), ini).value,
              "v" + prefixOf(w) + std::to_string(kKeys - 1));
  }
  EXPECT_EQ(lost, 0) << "of " << kWriters * kKeys << " values";
  EXPECT_EQ(readValue("CONFIG", "UserName", ini).value, "abc");
}

}  // namespace
}  // namespace seclabel::platform
