// SPDX-License-Identifier: Apache-2.0
// A header of the seam whose name is also one of the files layer.
