// SPDX-License-Identifier: Apache-2.0
// breaks: core/stray is a folder without a row in the table
#include "platform/seam.h"
