// SPDX-License-Identifier: Apache-2.0
// The fixture of the label replacement tests: a core object with helpers that
// read back what a protected file holds.
#ifndef SECLABEL_TESTS_CORE_FILES_REPLACE_LABEL_FIXTURE_H_
#define SECLABEL_TESTS_CORE_FILES_REPLACE_LABEL_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/container_format.h"
#include "files/label_fields.h"
#include "support/core_fixture.h"

namespace seclabel::testing {

class ReplaceLabel : public CoreTest {
 protected:
  // The label as stored in `file` (DER bytes only).
  Bytes storedLabel(const std::string& file) {
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    EXPECT_EQ(core.ReadFileLabel(file.c_str(), &buffer, &length), 0);
    if (buffer == nullptr) return {};
    Bytes label(buffer, buffer + length);
    core.FreeBuffer(buffer);
    return label;
  }
  HeaderInfo info(const std::string& file) {
    const Bytes bytes = readWholeFile(file);
    FileHeader header{};
    std::memcpy(header.bytes, bytes.data(), 256);
    HeaderInfo result{};
    uint32_t offset, code;
    EXPECT_TRUE(core.InspectHeaderEx(&header, &offset, &code, &result));
    return result;
  }
  int32_t restoresTo(const std::string& file, Bytes& content) {
    const std::string out = path("restored" + std::to_string(++counter));
    const int32_t status = core.UnprotectFile(file.c_str(), out.c_str());
    content = readWholeFile(out);
    return status;
  }
  // A new label for `file` at `level` with `length` bytes, carrying the file's
  // content digest (as a caller that read the label would pass it).
  Bytes relabelFor(const std::string& file, uint32_t length, uint8_t level) {
    Bytes label = labelOfLength(length, level);
    const Bytes old = storedLabel(file);
    // The digest element ends 25 bytes before the end in labels with items
    // and 5 bytes before the end without; copy it from the old label.
    files::LabelFieldMap oldMap, newMap;
    files::locateLabelFields(old.data(), static_cast<int32_t>(old.size()), oldMap);
    files::locateLabelFields(label.data(), static_cast<int32_t>(label.size()), newMap);
    std::memcpy(label.data() + newMap.fields[9].position, old.data() + oldMap.fields[9].position,
                32);
    return label;
  }
};

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_FILES_REPLACE_LABEL_FIXTURE_H_
