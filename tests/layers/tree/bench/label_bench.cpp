// SPDX-License-Identifier: Apache-2.0
#include "label/record.h"  // allowed: benchmarks measure the internals they name
