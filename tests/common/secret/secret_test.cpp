// SPDX-License-Identifier: Apache-2.0
// The one holder of secrets: every byte it held is zero when its memory is
// released or handed on, whether it goes out of scope, is moved from, is
// assigned over or is wiped.
#include "secret/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace seclabel::common {
namespace {

// What the checking allocator saw of the blocks given back to it.
struct Released {
  size_t blocks = 0;
  size_t dirtyBlocks = 0;  // blocks with a byte other than zero
};

// An allocator that checks, as each block comes back, that it holds zeros only.
template <typename T>
struct CheckingAllocator {
  using value_type = T;
  Released* released;
  explicit CheckingAllocator(Released* r) : released(r) {}
  template <typename U>
  CheckingAllocator(const CheckingAllocator<U>& other) : released(other.released) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    ++released->blocks;
    if (std::any_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b != 0; })) {
      ++released->dirtyBlocks;
    }
    ::operator delete(p);
  }
  template <typename U>
  bool operator==(const CheckingAllocator<U>& other) const {
    return released == other.released;
  }
};

using CheckedBytes = std::vector<uint8_t, CheckingAllocator<uint8_t>>;
using CheckedText = std::basic_string<char, std::char_traits<char>, CheckingAllocator<char>>;

TEST(WipeMemory, ZerosEveryByteOfTheRange) {
  struct Row {
    size_t size;
    const char* reason;
  };
  const Row rows[] = {
      {1, "one byte"}, {7, "less than a word"}, {64, "a key's size"}, {4097, "more than a page"}};
  for (const Row& row : rows) {
    std::vector<unsigned char> bytes(row.size + 2, 0xA5);
    wipeMemory(bytes.data() + 1, row.size);
    EXPECT_EQ(bytes.front(), 0xA5) << row.reason << ": nothing before the range";
    EXPECT_EQ(bytes.back(), 0xA5) << row.reason << ": nothing after it";
    EXPECT_TRUE(std::all_of(bytes.begin() + 1, bytes.end() - 1, [](unsigned char b) {
      return b == 0;
    })) << row.reason;
  }
  // Whole-word stores must not spill past a range that starts or ends inside
  // a word, nor miss its unaligned head or tail.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t size : {size_t{3}, size_t{8}, size_t{15}, size_t{33}}) {
      std::vector<unsigned char> bytes(offset + size + 9, 0xA5);
      wipeMemory(bytes.data() + offset, size);
      for (size_t i = 0; i < bytes.size(); ++i) {
        const bool inside = i >= offset && i < offset + size;
        ASSERT_EQ(bytes[i], inside ? 0 : 0xA5)
            << "byte " << i << " of a range of " << size << " at offset " << offset;
      }
    }
  }
  unsigned char untouched = 0x5A;
  wipeMemory(&untouched, 0);
  EXPECT_EQ(untouched, 0x5A) << "a size of 0 writes nothing";
  wipeMemory(nullptr, 16);  // does nothing, and must not crash
}

TEST(Secret, EveryWayOutZerosTheReleasedBuffers) {
  struct Row {
    const char* reason;
    void (*use)(Released& released);
    size_t blocks;  // buffers released in all
  };
  const Row rows[] = {
      {"out of scope",
       [](Released& r) {
         const Secret<CheckedBytes> s{CheckedBytes(100, 0xAA, CheckingAllocator<uint8_t>(&r))};
       },
       1},
      {"capacity beyond the size",
       [](Released& r) {
         CheckedBytes bytes(100, 0xAA, CheckingAllocator<uint8_t>(&r));
         bytes.resize(10);  // 90 old bytes stay beyond the size
         const Secret<CheckedBytes> s{std::move(bytes)};
       },
       1},
      {"moved from, then both out of scope",
       [](Released& r) {
         Secret<CheckedBytes> from{CheckedBytes(100, 0xAA, CheckingAllocator<uint8_t>(&r))};
         const Secret<CheckedBytes> to{std::move(from)};
         EXPECT_EQ(to.size(), 100u);
         EXPECT_EQ(from.size(), 0u);
       },
       1},
      {"assigned over",
       [](Released& r) {
         Secret<CheckedBytes> target{CheckedBytes(100, 0xAA, CheckingAllocator<uint8_t>(&r))};
         Secret<CheckedBytes> source{CheckedBytes(50, 0xBB, CheckingAllocator<uint8_t>(&r))};
         target = std::move(source);
         EXPECT_EQ(target.size(), 50u);
         EXPECT_EQ(target.bytes[0], 0xBB);
       },
       2},
      {"a long text out of scope",
       [](Released& r) {
         const Secret<CheckedText> s{CheckedText(200, 'p', CheckingAllocator<char>(&r))};
       },
       1},
      {"a long text moved from and assigned over",
       [](Released& r) {
         Secret<CheckedText> a{CheckedText(200, 'p', CheckingAllocator<char>(&r))};
         Secret<CheckedText> b{CheckedText(300, 'q', CheckingAllocator<char>(&r))};
         b = std::move(a);
         EXPECT_EQ(std::string(b.data(), b.size()), std::string(200, 'p'));
       },
       2},
  };
  for (const Row& row : rows) {
    Released released;
    row.use(released);
    EXPECT_EQ(released.blocks, row.blocks) << row.reason;
    EXPECT_EQ(released.dirtyBlocks, 0u) << row.reason;
  }
}

TEST(Secret, WipeEmptiesAndKeepsTheBuffer) {
  Released released;
  {
    Secret<CheckedBytes> s{CheckedBytes(64, 0xCC, CheckingAllocator<uint8_t>(&released))};
    const uint8_t* before = s.data();
    const size_t capacity = s.bytes.capacity();
    s.wipe();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.bytes.capacity(), capacity) << "no new buffer, so no unwiped old one";
    s.bytes.resize(64);
    EXPECT_EQ(s.data(), before);
    EXPECT_EQ(released.blocks, 0u) << "nothing released yet";
  }
  EXPECT_EQ(released.blocks, 1u);
  EXPECT_EQ(released.dirtyBlocks, 0u);
}

TEST(Secret, AFixedBlockIsZeroOnceItsHolderEnds) {
  // The holder lives in storage that outlives it, so the bytes can be looked
  // at after the destructor ran: the wipe is not dropped as a dead store.
  using Key = Secret<std::array<uint8_t, 32>>;
  alignas(Key) unsigned char storage[sizeof(Key)];
  auto* key = new (storage) Key;
  std::fill(key->bytes.begin(), key->bytes.end(), uint8_t{0x77});
  EXPECT_EQ(key->size(), 32u);
  key->~Key();
  // Read through volatile: after the destructor the compiler may take the
  // bytes for indeterminate, and only a volatile read is sure to load them.
  const volatile unsigned char* bytes = storage;
  bool zero = true;
  for (size_t i = 0; i < sizeof storage; ++i) zero = zero && bytes[i] == 0;
  EXPECT_TRUE(zero);

  Key from;
  from.bytes.fill(0x11);
  const Key to{std::move(from)};
  EXPECT_EQ(to.bytes[31], 0x11) << "the content moves";
  EXPECT_TRUE(std::all_of(from.bytes.begin(), from.bytes.end(), [](uint8_t b) { return b == 0; }))
      << "and the holder moved from is zero";
}

TEST(Secret, AShortTextLeavesNoCopyInTheTextItCameFrom) {
  std::string source = "1234";  // short: held inside the object, not on the heap
  const Secret<std::string> pin{std::move(source)};
  EXPECT_EQ(pin.bytes, "1234");
  EXPECT_TRUE(source.empty());
  // The standard libraries keep a short text inside the object; a move copies
  // it out and leaves the old characters there unless they are wiped.
  const std::string_view inside(source.data(), 4);
  EXPECT_EQ(inside.find_first_not_of('\0'), std::string_view::npos) << "the inline copy is wiped";
}

}  // namespace
}  // namespace seclabel::common
