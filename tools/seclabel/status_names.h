// SPDX-License-Identifier: Apache-2.0
// Names of the statuses the tool reports and the tests print: the core
// library's own, its DER reader's (common/der), and the reference label
// engine's, which the library passes on unchanged.
#ifndef SECLABEL_TOOLS_SECLABEL_STATUS_NAMES_H_
#define SECLABEL_TOOLS_SECLABEL_STATUS_NAMES_H_

#include <cstdint>
#include <string>

namespace seclabel::tool {

// The status's name: the core library's name when it has one (so 0x80000001
// is ERR_ENGINE_DECODE), else the DER reader's, else the reference engine's;
// null for any other value.
const char* statusName(int32_t status);

// What the status means, in one line; null for a value without a name.
const char* statusMeaning(int32_t status);

// "0x80000102 (ERR_FILE_IO)", "0x80020003 (LABEL_E_NO_KEYSTORE)" for a named
// status, "0x80030000" otherwise.
std::string describeStatus(int32_t status);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_STATUS_NAMES_H_
