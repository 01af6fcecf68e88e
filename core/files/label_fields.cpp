#include "files/label_fields.h"

#include <cstddef>

namespace seclabel::files {

int32_t readTlv(const uint8_t* bytes, int32_t available, uint8_t& identifier,
                int32_t& contentLength, int32_t& contentPosition) {
  if (bytes == nullptr || available < 2) return 0;
  identifier = bytes[0];
  const uint8_t first = bytes[1];
  int32_t lengthOctets = 0;
  uint64_t length = first;
  if (first >= 0x80) {
    lengthOctets = first - 0x80;
    if (lengthOctets > 4 || available < 2 + lengthOctets) return 0;
    length = 0;
    for (int32_t i = 0; i < lengthOctets; ++i) length = (length << 8) | bytes[2 + i];
  }
  const uint64_t total = 2u + static_cast<uint64_t>(lengthOctets) + length;
  if (length > static_cast<uint64_t>(INT32_MAX) || total > static_cast<uint64_t>(available)) {
    return 0;
  }
  contentLength = static_cast<int32_t>(length);
  contentPosition = 2 + lengthOctets;
  return static_cast<int32_t>(total);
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
  uint8_t outerId = 0;
  int32_t outerLength = 0, outerPosition = 0;
  const int32_t outerTotal = readTlv(label, available, outerId, outerLength, outerPosition);
  if (outerTotal == 0 || outerId != 0x30) return 0;

  // Every element is read within the rest of the outer content, so nothing
  // read here lies outside it.
  const uint8_t* area = label + outerPosition;
  int32_t position = 0;
  auto readElement = [&](LabelField& field) {
    int32_t length = 0, contentAt = 0;
    const int32_t total =
        readTlv(area + position, outerLength - position, field.identifier, length, contentAt);
    if (total == 0) return false;
    field.length = length;
    field.position = outerPosition + position + contentAt;
    position += total;
    return true;
  };

  for (int i = 0; i < 12; ++i) {
    LabelField& field = map.fields[static_cast<size_t>(i)];
    if (!readElement(field) || field.identifier != kShape[i].identifier) return 0;
    if (kShape[i].requiredLength >= 0 && field.length != kShape[i].requiredLength) return 0;
  }
  if (position < outerLength) {
    LabelField& items = map.fields[LabelFieldMap::kItems];
    if (!readElement(items) || items.identifier != 0x30) return 0;
    map.hasItems = true;
  }
  return position == outerLength ? outerTotal : 0;
}

}  // namespace seclabel::files
