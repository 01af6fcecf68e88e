// SPDX-License-Identifier: Apache-2.0
// A caller's translation unit: the public header, compiled at each language
// level and with each standard library, with every warning an error, and a
// use of what a caller touches (the operations table, the string parameter,
// the records and the status values).
#include <string>

#include "seclabel/seclabel_core.h"

int callEveryKind(IMarkSecLabelCore& core, const std::string& path) {
  core.SetConfigPath(path);
  core.SetConfigPath("Tavelin.ini");
  FileHeader header{};
  HeaderInfo info{};
  uint32_t offset = 0;
  uint32_t level = 0;
  KeyHandle key = 0;
  if (!core.InspectHeaderEx(&header, &offset, &level, &info)) return ERR_BAD_LABEL;
  if (!core.OpenHeaderKey(&header, &key, &info)) return ERR_ENGINE_UNAVAILABLE;
  const int32_t status = core.UnprotectFile(path.c_str(), nullptr);
  return status == STATUS_OK || status == STATUS_CONTENT_MISMATCH ? 0 : status;
}

int main() {
  IMarkSecLabelCore* core = zCreateObject("IMarkSecLabelCore");
  if (core == nullptr) return 1;
  const int result = callEveryKind(*core, std::string("a.sl"));
  zReleaseObject("IMarkSecLabelCore", core);
  return result == 0 ? 0 : 2;
}
