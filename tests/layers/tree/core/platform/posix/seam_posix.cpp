// SPDX-License-Identifier: Apache-2.0
#include "files/file.h"     // breaks: nothing of that name beside it, so the files layer's
#include "platform/seam.h"  // allowed: a subfolder belongs to its layer
