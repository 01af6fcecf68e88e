// SPDX-License-Identifier: Apache-2.0
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace seclabel::platform {
namespace {

TEST(FillRandom, ZeroCountWritesNothing) {
  std::array<uint8_t, 8> buffer;
  buffer.fill(0xA5);
  EXPECT_TRUE(fillRandom(buffer.data(), 0));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; }));
}

// Elements 256 and 257 match in both arrays, so a difference must come from the 256 filled bytes.
TEST(FillRandom, FillsExactlyTheCountAndDiffersBetweenCalls) {
  std::array<uint8_t, 258> first{}, second{};
  first.back() = second.back() = 0x5A;
  ASSERT_TRUE(fillRandom(first.data(), 256));
  ASSERT_TRUE(fillRandom(second.data(), 256));
  EXPECT_EQ(first.back(), 0x5A);
  EXPECT_NE(first, second) << "two calls in the same second must not repeat (no time seeding)";
  // 256 bytes from a working source cover many values.
  std::array<bool, 256> seen{};
  for (int i = 0; i < 256; ++i) seen[first[i]] = true;
  // About 162 distinct values are expected from 256 uniform draws, so 100 leaves a wide margin.
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), 100);
}

}  // namespace
}  // namespace seclabel::platform
