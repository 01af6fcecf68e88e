// SPDX-License-Identifier: Apache-2.0
// The standard string a Microsoft-compiled caller passes, and the deleting
// destructor such a caller's `delete` reaches: both read or run the same way
// on every build, so they are checked here natively too.
#include "api/caller_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "api/core_object.h"

namespace seclabel::testing {
namespace {

// An object laid out field by field, as the caller's library leaves it.
MsvcString rawString(const char* shortText, const char* pointer, std::size_t size,
                     std::size_t capacity) {
  MsvcString s("");
  std::memset(s.text.buffer, 0xAB, sizeof s.text.buffer);  // what unused bytes may hold
  if (shortText != nullptr) {
    std::memcpy(s.text.buffer, shortText, std::strlen(shortText) + 1);
  } else {
    s.text.pointer = pointer;
  }
  s.size = size;
  s.capacity = capacity;
  return s;
}

const std::string kLong(300, 'p');

TEST(CallerString, ReadsTheTextWhereMicrosoftsLibraryKeepsIt) {
  const struct {
    MsvcString object;
    std::optional<std::string> expected;
    const char* reason;
  } rows[] = {
      {rawString("", nullptr, 0, 15), std::string(), "empty: the area holds the text"},
      {rawString("abc", nullptr, 3, 15), std::string("abc"), "short text inside the object"},
      {rawString("0123456789abcde", nullptr, 15, 15), std::string("0123456789abcde"),
       "15 characters still fit the area"},
      {rawString(nullptr, kLong.c_str(), 16, 16), kLong.substr(0, 16),
       "capacity 16 means a pointer, even for 16 characters"},
      {rawString(nullptr, kLong.c_str(), 300, 300), kLong, "long text through the pointer"},
      {rawString(nullptr, kLong.c_str(), 3, 31), std::string("ppp"),
       "a string shrunk after growing keeps its pointer"},
      {rawString(nullptr, kLong.c_str(), 0, 47), std::string(), "emptied long string"},
      {rawString("abc", nullptr, 16, 15), std::nullopt, "short capacity cannot hold 16"},
      {rawString(nullptr, kLong.c_str(), 301, 300), std::nullopt, "size beyond capacity"},
      {rawString(nullptr, nullptr, 20, 31), std::nullopt, "long string without a pointer"},
      {rawString(nullptr, kLong.c_str(), kMaxCallerPathSize + 1, kMaxCallerPathSize + 1),
       std::nullopt, "longer than any Windows path"},
  };
  for (const auto& row : rows) {
    const auto text = callerText(row.object);
    ASSERT_EQ(text.has_value(), row.expected.has_value()) << row.reason;
    if (text) {
      EXPECT_EQ(std::string(*text), *row.expected) << row.reason;
    }
  }
}

TEST(CallerString, BuiltFromATextItUsesTheLayoutOfItsLength) {
  const struct {
    std::size_t length;
    bool inside;
    const char* reason;
  } rows[] = {
      {0, true, "empty"},
      {1, true, "one character"},
      {15, true, "the longest text the area holds with its zero"},
      {16, false, "the shortest text that needs a pointer"},
      {300, false, "a long path"},
  };
  for (const auto& row : rows) {
    const std::string value(row.length, 'x');
    const MsvcString s(value);
    EXPECT_EQ(s.size, row.length) << row.reason;
    EXPECT_EQ(s.capacity < MsvcString::kBufferSize, row.inside) << row.reason;
    if (row.inside) {
      EXPECT_EQ(s.text.buffer[row.length], '\0') << row.reason;  // as Microsoft's keeps it
    } else {
      EXPECT_EQ(s.text.pointer, value.c_str()) << row.reason;
    }
    const auto text = callerText(s);
    ASSERT_TRUE(text.has_value()) << row.reason;
    EXPECT_EQ(std::string(*text), value) << row.reason;
  }
  const MsvcString fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.size, 0u) << "a null text is the empty text";
}

// The string the header makes for a caller whose std::string has another
// layout (libc++, libstdc++'s old one) is read as the library's own string.
TEST(CallerString, GnuStringHasTheLayoutOfTheLibrarysOwnString) {
  const struct {
    std::size_t length;
    bool inside;
    const char* reason;
  } rows[] = {
      {0, true, "empty"},
      {15, true, "the longest text the area holds with its zero"},
      {16, false, "the shortest text that is referred to"},
      {300, false, "a long path"},
  };
  for (const auto& row : rows) {
    const std::string value(row.length, 'g');
    const GnuString s(value);
    const GnuString copy(s);
    EXPECT_EQ(s.size, row.length) << row.reason;
    if (row.inside) {
      EXPECT_EQ(s.pointer, s.local.buffer) << row.reason;
      EXPECT_EQ(copy.pointer, copy.local.buffer) << row.reason << ": a copy points into itself";
      EXPECT_EQ(s.pointer[row.length], '\0') << row.reason;
    } else {
      EXPECT_EQ(s.pointer, value.c_str()) << row.reason;
      EXPECT_EQ(s.local.capacity, row.length) << row.reason;
    }
    for (const GnuString* object : {&s, &copy}) {
      const auto text = callerText(*object);
      ASSERT_TRUE(text.has_value()) << row.reason;
      EXPECT_EQ(std::string(*text), value) << row.reason;
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
      // What the Linux build's SetConfigPath does with it.
      const auto& asOwn = *reinterpret_cast<const std::string*>(object);
      EXPECT_EQ(asOwn.size(), row.length) << row.reason;
      EXPECT_EQ(std::string(asOwn.c_str()), value) << row.reason;
#endif
    }
  }
  EXPECT_EQ(GnuString(static_cast<const char*>(nullptr)).size, 0u) << "a null text is empty";
  GnuString damaged("x");
  damaged.pointer = nullptr;
  EXPECT_FALSE(callerText(damaged).has_value()) << "no pointer";
  damaged.pointer = kLong.c_str();
  damaged.size = kMaxCallerPathSize + 1;
  EXPECT_FALSE(callerText(damaged).has_value()) << "longer than any path";
}

// With bit 0 set the object is destroyed and freed (the leak checker of the
// sanitizer build objects otherwise); clear, it is destroyed and its memory
// left alone, so an object in storage that is not the heap survives it (a
// free of that storage aborts).
TEST(DeletingDestructor, FreesOnlyWhenBitZeroIsSet) {
  const std::string longPath(64, 'c');  // its copy in the object lives on the heap

  auto* onHeap = new zMackSecLabelCore();
  onHeap->SetConfigPath(longPath);
  EXPECT_EQ(onHeap->DeletingDestructor(1u), static_cast<void*>(onHeap));

  alignas(zMackSecLabelCore) unsigned char storage[sizeof(zMackSecLabelCore)];
  auto* inPlace = new (storage) zMackSecLabelCore();
  inPlace->SetConfigPath(longPath);
  EXPECT_EQ(inPlace->DeletingDestructor(0u), static_cast<void*>(storage));
}

}  // namespace
}  // namespace seclabel::testing
