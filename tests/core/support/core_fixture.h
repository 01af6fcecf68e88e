// SPDX-License-Identifier: Apache-2.0
// A core object in this process (linked statically, so that tests can replace
// the file layer and engine entries), with a fresh folder and engine home.
#ifndef SECLABEL_TESTS_CORE_SUPPORT_CORE_FIXTURE_H_
#define SECLABEL_TESTS_CORE_SUPPORT_CORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/core_object.h"
#include "support/label_builder.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace seclabel::testing {

// The SM3 digest of the bytes, from OpenSSL where the build has it
// (sm3_openssl.cpp), else from the engine's own SM3, which its tests check
// against the standard's vectors (sm3_engine.cpp).
Bytes opensslSm3(const uint8_t* data, size_t length);
inline Bytes opensslSm3(const Bytes& data) { return opensslSm3(data.data(), data.size()); }

class CoreTest : public ::testing::Test {
 protected:
  // Protects `content` under `label` into a new file; returns its path.
  std::string protect(const Bytes& content, Bytes& label, int32_t expected = 0,
                      const uint8_t* params = nullptr);
  std::string path(const std::string& name) const { return dir.file(name); }

  TempDir dir;
  ScopedEnv home{"LABEL_ENGINE_HOME", dir.path().c_str()};
  // The user's state folder, where journals go that cannot be made beside
  // their file, kept out of the real one and out of `dir`.
  TempDir stateHome;
  ScopedEnv stateFolder{"XDG_STATE_HOME", stateHome.path().c_str()};
  ScopedEnv appData{"LOCALAPPDATA", stateHome.path().c_str()};
  zMackSecLabelCore core;
  int counter = 0;
};

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_SUPPORT_CORE_FIXTURE_H_
