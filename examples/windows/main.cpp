// SPDX-License-Identifier: Apache-2.0
// A Windows program that uses seclabel: the engine's version, a label's
// fingerprint, and the core object released by std::unique_ptr.
#include <seclabel/seclabel_core.h>

#include <cstdio>
#include <memory>

int main() {
  std::unique_ptr<IMarkSecLabelCore> core(zCreateObject("IMarkSecLabelCore"));
  if (!core) {
    std::printf("zCreateObject gave no object\n");
    return 1;
  }
  uint32_t version = 0;
  if (core->GetEngineVersion(&version) != 1) {
    std::printf("the label engine is not loaded\n");
    return 1;
  }
  std::printf("label engine version %u\n", static_cast<unsigned>(version));
  // A label without one gives no fingerprint.
  char fingerprint[64];
  const int32_t written = core->ComputeLabelFingerprint(nullptr, 0, fingerprint, 64);
  std::printf("fingerprint of no label: %d\n", static_cast<int>(written));
  return 0;  // the unique_ptr releases the object through its destructor
}
