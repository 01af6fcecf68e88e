// SPDX-License-Identifier: Apache-2.0
#include "files/label_fields.h"

#include <cstddef>

#include "der/der_reader.h"
#include "der/label_schema.h"

namespace seclabel::files {

namespace {

// Any definite length form of at most four long-form octets: the sizes a label can have.
constexpr der::LengthRules kLocatorRules{4, false};

}  // namespace

int32_t readTlv(const uint8_t* bytes, int32_t available, uint8_t& identifier,
                int32_t& contentLength, int32_t& contentPosition) {
  der::Header header;
  if (der::Reader(bytes, available).peekHeader(&header, kLocatorRules) != 0) return 0;
  // The element fits in `available`, so every size fits in 32 bits.
  identifier = header.tag;
  contentLength = static_cast<int32_t>(header.contentLength);
  contentPosition = static_cast<int32_t>(header.headerSize);
  return static_cast<int32_t>(header.headerSize + header.contentLength);
}

int32_t locateLabelFields(const uint8_t* label, int32_t available, LabelFieldMap& map) {
  map = LabelFieldMap{};
  der::Reader whole(label, available);
  der::Header outer;
  if (whole.peekHeader(&outer, kLocatorRules) != 0 || outer.tag != der::kTagSequence) return 0;
  // Every element is read within the outer content, a region of its own, so nothing read here
  // lies outside it.
  der::Reader area;
  if (whole.enterRegion(der::kTagSequence, &area, kLocatorRules) != 0) return 0;
  auto readElement = [&](LabelField& field) {
    // The rest of the outer content fits in `available`, a 32-bit count.
    const int32_t size =
        readTlv(area.peek(0, area.available()), static_cast<int32_t>(area.available()),
                field.identifier, field.length, field.position);
    field.position += static_cast<int32_t>(area.offset());
    return size != 0 && area.skip(size) == 0;
  };

  for (int i = 0; i < label_schema::kElementCount; ++i) {
    const label_schema::ElementRule& rule = label_schema::kElements[i];
    if (rule.optional && area.atEnd()) break;
    LabelField& field = map.fields[static_cast<size_t>(i)];
    if (!readElement(field) || field.identifier != rule.tag) return 0;
    if (rule.contentLength >= 0 && field.length != rule.contentLength) return 0;
    if (rule.optional) map.hasItems = true;
  }
  return area.atEnd() ? static_cast<int32_t>(outer.headerSize + outer.contentLength) : 0;
}

}  // namespace seclabel::files
