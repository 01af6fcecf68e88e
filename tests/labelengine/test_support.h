// SPDX-License-Identifier: Apache-2.0
// Shared helpers of the engine tests: a fresh engine home per test, scoped
// environment variables and hex.
#ifndef SECLABEL_TESTS_LABELENGINE_TEST_SUPPORT_H_
#define SECLABEL_TESTS_LABELENGINE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "keystore.h"
#include "sm3.h"
#include "test_platform.h"

namespace labelengine_test {

// Points LABEL_ENGINE_HOME at a new empty folder for the test's lifetime.
class EngineHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = seclabel::test_platform::makeTempFolder("labelengine_test_");
    ASSERT_FALSE(home_.empty());
    ASSERT_TRUE(seclabel::test_platform::setEnvironment("LABEL_ENGINE_HOME", home_.c_str()));
  }
  void TearDown() override {
    seclabel::test_platform::setEnvironment("LABEL_ENGINE_HOME", nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  std::string Path(const char* name) const {
    return home_ + seclabel::test_platform::kSeparator + name;
  }

  std::string home_;
};

// Sets (a null value: removes) an environment variable, and puts back what it
// was when it goes out of scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    EXPECT_TRUE(seclabel::test_platform::setEnvironment(name, value)) << name;
  }
  ~ScopedVariable() {
    seclabel::test_platform::setEnvironment(name_.c_str(), old_ ? old_->c_str() : nullptr);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// A whole keystore file (see keystore.h) whose master key is the bytes
// fill, fill + 1, ... fill + 31.
inline std::vector<uint8_t> KeystoreBytes(uint8_t fill) {
  std::vector<uint8_t> bytes = {'S', 'L', 'K', 'E', 'Y', 'S', 'T', '1'};
  for (size_t i = 0; i < labelengine::kMasterKeySize; ++i) {
    bytes.push_back(static_cast<uint8_t>(fill + i));
  }
  uint8_t digest[labelengine::kSm3DigestSize];
  labelengine::Sm3Digest(bytes.data(), bytes.size(), digest);
  bytes.insert(bytes.end(), digest, digest + 8);
  return bytes;
}

// The master key a keystore file holds, in hex.
inline std::string KeyOfKeystore(const std::vector<uint8_t>& file) {
  return ToHex(file.data() + 8, labelengine::kMasterKeySize);
}

// Keystores are kept however new while it lives (see SetKeystoreSettleTime),
// so that a test reaches the kept key at once.
class KeptAtOnce {
 public:
  KeptAtOnce() { labelengine::SetKeystoreSettleTime(0); }
  ~KeptAtOnce() { labelengine::SetKeystoreSettleTime(-1); }
  KeptAtOnce(const KeptAtOnce&) = delete;
  KeptAtOnce& operator=(const KeptAtOnce&) = delete;
};

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace labelengine_test

#endif  // SECLABEL_TESTS_LABELENGINE_TEST_SUPPORT_H_
