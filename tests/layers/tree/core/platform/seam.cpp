// SPDX-License-Identifier: Apache-2.0
#include "platform/seam.h"  // allowed: its own layer

#include "files/file.h"  // allowed: found beside this file first, in core/platform/files
