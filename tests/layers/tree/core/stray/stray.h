// breaks: core/stray is a folder without a row in the table
// SPDX-License-Identifier: Apache-2.0
#include "platform/seam.h"
