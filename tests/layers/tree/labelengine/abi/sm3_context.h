// SPDX-License-Identifier: Apache-2.0
#include <cstdint>  // allowed: the standard library

#include "label_engine.h"  // breaks: the shared declaration includes nothing else
