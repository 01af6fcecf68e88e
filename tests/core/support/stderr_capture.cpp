// SPDX-License-Identifier: Apache-2.0
#include "support/stderr_capture.h"

#include <cstdlib>

namespace seclabel::testing {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    hadOld_ = true;
    // Copied now, since setting the variable may invalidate getenv's pointer.
    old_ = old;
  }
  test_platform::setEnvironment(name, value);
}

ScopedEnv::~ScopedEnv() {
  test_platform::setEnvironment(name_.c_str(), hadOld_ ? old_.c_str() : nullptr);
}

}  // namespace seclabel::testing
