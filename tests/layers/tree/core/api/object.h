// SPDX-License-Identifier: Apache-2.0
// The object's header, included from below by the rows that break the layers.
