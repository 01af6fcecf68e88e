// SPDX-License-Identifier: Apache-2.0
#include <cstdint>  // allowed: the standard library

#include "common/der/der.h"  // breaks: the public header stands alone for outside callers
#include "der/der_types.h"   // breaks: the public header stands alone, however common/ is named
