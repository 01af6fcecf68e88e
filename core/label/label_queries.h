// SPDX-License-Identifier: Apache-2.0
// The label-dependent part of the three label queries of the core object.
//
// The core object reads a protected file's label with its own ReadFileLabel, passes on every
// status of that call unchanged (null paths included) and releases the label buffer; it calls the
// functions here with the label bytes it got back (buffer and length as ReadFileLabel reports
// them). Each function decodes the label, reads its one field and returns what the operation
// returns from there on. A label that does not decode gives 0 with the outputs left as they were.
// Nothing obtained here outlives the call; no exception leaves these functions.
#pragma once

#include <cstdint>

namespace seclabel::label {

// Equals the core's ERR_INVALID_ARG: returned for a null output address, which has nowhere to
// take the answer.
inline constexpr int32_t kQueryInvalidArg = static_cast<int32_t>(0x80000002u);

// The value of each control flag when no control flags item was found.
inline constexpr int32_t kFlagUnset = -1;

// Level number of a `levelMask`: 1 -> 1, 3 -> 2, 7 -> 6, 15 -> 3, 31 -> 4, anything else -> 0.
int32_t levelNumberOfMask(uint32_t levelMask);

// GetLevelNumber after ReadFileLabel succeeded: writes the level number of the label's
// `levelMask` to `levelNumber` and returns 0. `levelNumber` is written only when the label
// decodes; otherwise it keeps the caller's value and the result is still 0.
int32_t queryLevelNumber(const uint8_t* label, int32_t length, int32_t* levelNumber);

// GetControlFlags. The operation writes -1 into all three flags before anything else, before
// ReadFileLabel too, so that a failed read leaves -1: the caller must do that first (for example
// with `presetControlFlags`). This function presets them again, decodes the label, and for every
// item of type 4, in list order, sets flag i to 0 when character i of its text is "0" and to 1
// for any other character: the last such item decides; with none, the flags stay -1. Returns 0,
// also for a label that does not decode (flags left at -1).
int32_t queryControlFlags(const uint8_t* label, int32_t length, int32_t* flag0, int32_t* flag1,
                          int32_t* flag2);

// Writes kFlagUnset into each non-null flag.
void presetControlFlags(int32_t* flag0, int32_t* flag1, int32_t* flag2);

// GetLabelText after ReadFileLabel succeeded: when the label decodes and `text1` (n bytes) is at
// least two bytes shorter than `capacity`, copies its n bytes to the start of `buffer`, writes no
// terminating zero and returns 0; when it is not (a capacity of 0 or below included), returns -1
// and writes nothing. A label that does not decode gives 0 and leaves the buffer alone.
int32_t queryLabelText(const uint8_t* label, int32_t length, char* buffer, int32_t capacity);

}  // namespace seclabel::label
