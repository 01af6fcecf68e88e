// SPDX-License-Identifier: Apache-2.0
#include "files/label_fields.h"

#include <cstddef>

#include "der/der_reader.h"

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

namespace {

struct Expected {
  uint8_t identifier;
  int32_t requiredLength;  // -1: any
};

constexpr Expected kShape[12] = {
    {0x02, 1},   // version
    {0x02, 1},   // classificationLevel
    {0x30, -1},  // timeBlock
    {0x0C, -1},  // text1
    {0x0C, -1},  // text2
    {0x0C, -1},  // text3
    {0x30, -1},  // textList
    {0x30, -1},  // pairGroup
    {0x30, -1},  // codedGroup
    {0x04, 32},  // contentDigest
    {0x0A, -1},  // levelMask
    {0x30, -1},  // timedEntries
};

}  // namespace

int32_t locateLabelFields(const uint8_t* label, int32_t available, LabelFieldMap& map) {
  map = LabelFieldMap{};
  der::Reader whole(label, available);
  der::Header outer;
  if (whole.peekHeader(&outer, kLocatorRules) != 0 || outer.tag != 0x30) return 0;
  // Every element is read within the outer content, a region of its own, so nothing read here
  // lies outside it.
  der::Reader area;
  if (whole.enterRegion(0x30, &area, kLocatorRules) != 0) return 0;
  auto readElement = [&](LabelField& field) {
    der::Header header;
    if (area.peekHeader(&header, kLocatorRules) != 0) return false;
    field.identifier = header.tag;
    field.length = static_cast<int32_t>(header.contentLength);
    field.position = static_cast<int32_t>(area.offset() + header.headerSize);
    return area.skip(header.headerSize + header.contentLength) == 0;
  };

  for (int i = 0; i < 12; ++i) {
    LabelField& field = map.fields[static_cast<size_t>(i)];
    if (!readElement(field) || field.identifier != kShape[i].identifier) return 0;
    if (kShape[i].requiredLength >= 0 && field.length != kShape[i].requiredLength) return 0;
  }
  if (!area.atEnd()) {
    LabelField& items = map.fields[LabelFieldMap::kItems];
    if (!readElement(items) || items.identifier != 0x30) return 0;
    map.hasItems = true;
  }
  return area.atEnd() ? static_cast<int32_t>(outer.headerSize + outer.contentLength) : 0;
}

}  // namespace seclabel::files
