// SPDX-License-Identifier: Apache-2.0
// Bad callers: null pointers, zero, garbage and closed key handles, a full
// key table. Every case must give an engine status (and nothing else: the
// sanitizer build reports stray reads or writes).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "key_objects.h"
#include "label_engine.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

class ApiRobustnessTest : public labelengine_test::EngineHomeTest {};

// Each call gets one null pointer and otherwise usable arguments, so that the status can only be
// blamed on the null.
TEST_F(ApiRobustnessTest, NullPointersGiveInvalidArg) {
  LabelKeyHandle key = 0;
  ASSERT_STATUS(label_open_key(&key, 1), LABEL_OK);
  uint8_t header[LABEL_FILE_HEADER_SIZE];
  uint8_t info[LABEL_HEADER_INFO_SIZE] = {};
  info[1] = 1;
  // Fills the header, which was uninitialised until here, so that the later calls pass a real one.
  // info[1] holds the same number that label_open_key was given.
  ASSERT_STATUS(label_compute_header(key, header, info), LABEL_OK);
  uint8_t block[LABEL_ENCODED_BLOCK_SIZE] = {};
  LabelKeyHandle out = 0;
  uint32_t scope = 0;

  EXPECT_STATUS(label_open_key(nullptr, 1), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_open_filekey(nullptr, header, info), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_open_filekey(&out, nullptr, info), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_open_filekey(&out, header, nullptr), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_compute_header(key, nullptr, info), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_compute_header(key, header, nullptr), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_encode(key, nullptr, block), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_encode(key, block, nullptr), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_decode(key, nullptr, block), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_decode(key, block, nullptr), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_read_classificationLevel(nullptr, header), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_read_classificationLevel(info, nullptr), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_read_accessScope(nullptr, &scope), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(label_read_accessScope(header, nullptr), LABEL_E_INVALID_ARG);
  // Closing returns no status, so the tests judge it by its effects: the handle becomes zero and
  // the count of open keys drops.
  label_close_key(nullptr);
  label_close_key(&key);
  EXPECT_EQ(key, 0u);
  label_close_key(&key);  // zero handle
  // Also shows that none of the refused opens above left a key behind.
  EXPECT_EQ(labelengine::OpenKeyCount(), 0u);
}

TEST_F(ApiRobustnessTest, InvalidHandlesGiveBadKey) {
  LabelKeyHandle live = 0;
  ASSERT_STATUS(label_open_key(&live, 3), LABEL_OK);
  LabelKeyHandle closed = 0;
  ASSERT_STATUS(label_open_key(&closed, 3), LABEL_OK);
  // Saved before closing, because label_close_key zeroes the variable it is given.
  const LabelKeyHandle stale = closed;
  label_close_key(&closed);
  // A handle reopened into the same slot must not revive the stale copy.
  LabelKeyHandle reuse = 0;
  ASSERT_STATUS(label_open_key(&reuse, 3), LABEL_OK);
  // The low 32 bits of a handle select the slot and the high 32 bits carry its generation. If the
  // slot were not reused, the stale handle would not test the generation check, so the test stops
  // here.
  ASSERT_EQ(reuse & 0xffffffffu, stale & 0xffffffffu) << "same slot, new generation";

  // The altered handles start from a live one, so that one half stays valid while the other is
  // wrong. Adding 1 << 32, for example, keeps the slot and raises the generation by one.
  const LabelKeyHandle bad[] = {
      0,
      stale,
      live + (uint64_t{1} << 32),                  // wrong generation
      live & 0xffffffff00000000u,                  // index 0
      (live & 0xffffffff00000000u) | 0xffffffffu,  // index far beyond the table
      ~uint64_t{0},
      0xdeadbeefcafef00du,
  };
  uint8_t header[LABEL_FILE_HEADER_SIZE];
  uint8_t info[LABEL_HEADER_INFO_SIZE] = {};
  info[1] = 3;
  uint8_t block[LABEL_ENCODED_BLOCK_SIZE] = {};
  for (LabelKeyHandle h : bad) {
    SCOPED_TRACE(h);
    // The same block serves as input and output; with a bad key the call must fail before that
    // matters.
    EXPECT_STATUS(label_encode(h, block, block), LABEL_E_BAD_KEY);
    EXPECT_STATUS(label_decode(h, block, block), LABEL_E_BAD_KEY);
    EXPECT_STATUS(label_compute_header(h, header, info), LABEL_E_BAD_KEY);
    // Closing zeroes its argument, so it works on a copy and h keeps its value.
    LabelKeyHandle copy = h;
    label_close_key(&copy);  // ignored, but zeroed
    EXPECT_EQ(copy, 0u);
  }
  // Closing garbage did not close the live keys.
  EXPECT_STATUS(label_encode(live, block, block), LABEL_OK);
  // This key sits in the slot the stale handle names, so its working shows that closing the stale
  // copy left the new occupant open.
  EXPECT_STATUS(label_encode(reuse, block, block), LABEL_OK);
  label_close_key(&live);
  label_close_key(&reuse);
}

// Needs an empty table at the start: a key left open earlier in the process would make the filling
// loop fail before its last element.
TEST_F(ApiRobustnessTest, FullKeyTable) {
  std::vector<LabelKeyHandle> keys(labelengine::kMaxOpenKeys, 0);
  for (LabelKeyHandle& k : keys) ASSERT_STATUS(label_open_key(&k, 0), LABEL_OK);
  // Starts nonzero, so that the check below proves the failed open wrote a zero handle.
  LabelKeyHandle extra = 0x77;
  EXPECT_STATUS(label_open_key(&extra, 0), LABEL_E_TOO_MANY_KEYS);
  EXPECT_EQ(extra, 0u);
  label_close_key(&keys[10]);
  EXPECT_STATUS(label_open_key(&extra, 0), LABEL_OK) << "a closed slot is free again";
  label_close_key(&extra);
  // keys[10] is already zero from the close above, and closing a zero handle does nothing, so the
  // loop needs no exception for it.
  for (LabelKeyHandle& k : keys) label_close_key(&k);
  EXPECT_EQ(labelengine::OpenKeyCount(), 0u);
}

// The seed is fixed, so a failing header comes back on the next run. The first round swaps its
// random bytes for zeros, which leaves 19 random headers.
TEST_F(ApiRobustnessTest, NonHeadersAreRefusedBeforeTheKeystore) {
  // Random bytes and a zero header are not label files; no keystore is made.
  std::mt19937 rng(10);
  uint8_t info[LABEL_HEADER_INFO_SIZE];
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> junk = labelengine_test::RandomBytes(rng, LABEL_FILE_HEADER_SIZE);
    if (i == 0) std::fill(junk.begin(), junk.end(), 0);
    LabelKeyHandle key = 0;
    // The status alone would not show the order of the checks; together with the missing keystore
    // file after the loop, it shows that all 20 headers were refused before a keystore was
    // created.
    EXPECT_STATUS(label_open_filekey(&key, junk.data(), info), LABEL_E_BAD_HEADER);
    EXPECT_EQ(key, 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("label.keystore")));
}

}  // namespace
