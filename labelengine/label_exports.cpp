// SPDX-License-Identifier: Apache-2.0
// The product library's only source. Referencing the 23 C functions (the 21
// of every engine and the optional block-run pair) pulls
// their objects out of labelengine_impl into the shared library (which then
// exports them, being marked LABEL_ENGINE_API), and the typed table checks
// that each definition has its header's type.
#include "label_engine.h"

namespace {

struct ExportTable {
  decltype(&label_version) labelVersion;
  decltype(&is_label_file) isLabelFile;
  decltype(&is_label_fragment) isLabelFragment;
  decltype(&label_open_key) labelOpenKey;
  decltype(&label_open_filekey) labelOpenFilekey;
  decltype(&label_close_key) labelCloseKey;
  decltype(&label_compute_header) labelComputeHeader;
  decltype(&label_encode) labelEncode;
  decltype(&label_decode) labelDecode;
  decltype(&label_encode_blocks) labelEncodeBlocks;
  decltype(&label_decode_blocks) labelDecodeBlocks;
  decltype(&label_read_classificationLevel) labelReadClassificationLevel;
  decltype(&label_read_accessScope) labelReadAccessScope;
  decltype(&UmOpenDevice) umOpenDevice;
  decltype(&UmGetUserInfo) umGetUserInfo;
  decltype(&UmChangePIN) umChangePin;
  decltype(&UmCloseDevice) umCloseDevice;
  decltype(&UmImportKey) umImportKey;
  decltype(&Sm3Hash) sm3Hash;
  decltype(&Sm3HashInit) sm3HashInit;
  decltype(&Sm3HashPending) sm3HashPending;
  decltype(&Sm3HashFinal) sm3HashFinal;
  decltype(&Sm3Hmac) sm3Hmac;
};

[[gnu::used]] const ExportTable kExports = {
    label_version,
    is_label_file,
    is_label_fragment,
    label_open_key,
    label_open_filekey,
    label_close_key,
    label_compute_header,
    label_encode,
    label_decode,
    label_encode_blocks,
    label_decode_blocks,
    label_read_classificationLevel,
    label_read_accessScope,
    UmOpenDevice,
    UmGetUserInfo,
    UmChangePIN,
    UmCloseDevice,
    UmImportKey,
    Sm3Hash,
    Sm3HashInit,
    Sm3HashPending,
    Sm3HashFinal,
    Sm3Hmac,
};

}  // namespace
