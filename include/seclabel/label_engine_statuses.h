/* SPDX-License-Identifier: Apache-2.0
 *
 * The reference label engine's statuses, listed once. The core library
 * returns them unchanged (seclabel_core.h lists its own).
 *
 * LABEL_ENGINE_STATUSES(X) expands X(value, name, meaning) for every status,
 * in the order of their values: value an unsigned 32-bit constant, name the
 * status's constant in label_engine.h, meaning one line of text. The engine
 * header makes the constants from this list, the seclabel tool names the
 * statuses it reports with it, and the table of engine statuses in
 * docs/library.md is this list (a test compares the two).
 *
 * 0 (LABEL_OK) is success and is not listed. Failures are 0x80020000 and up,
 * none equal to a status of the core library or of its DER reader, except
 * LABEL_E_DECODE: label_decode reports a block that fails authentication with
 * the value the core library knows as ERR_ENGINE_DECODE. A new status takes the
 * next free value; a value is never given a second meaning.
 */
#ifndef LABEL_ENGINE_STATUSES_H_
#define LABEL_ENGINE_STATUSES_H_

#define LABEL_ENGINE_STATUSES(X)                                                                  \
  X(0x80000001u, LABEL_E_DECODE, "an encoded block fails its tag: changed, or under another key") \
  X(0x80020001u, LABEL_E_INVALID_ARG, "a null pointer, or a size, slot or text out of range")     \
  X(0x80020002u, LABEL_E_NO_HOME, "no engine home can be named")                                  \
  X(0x80020003u, LABEL_E_NO_KEYSTORE, "no keystore in the engine home, none could be made")       \
  X(0x80020004u, LABEL_E_KEYSTORE_DAMAGED, "the keystore's size, magic or check value is wrong")  \
  X(0x80020005u, LABEL_E_BAD_HEADER, "not the header of a protected file")                        \
  X(0x80020006u, LABEL_E_HEADER_AUTH, "the header fails its MAC: changed, or another keystore's") \
  X(0x80020007u, LABEL_E_BAD_KEY, "a zero, unknown or closed key handle")                         \
  X(0x80020008u, LABEL_E_TOO_MANY_KEYS, "the table of open keys is full")                         \
  X(0x80020009u, LABEL_E_LEVEL_MISMATCH, "the HeaderInfo level is not the key's level")           \
  X(0x8002000Au, LABEL_E_RANDOM, "the system's random source failed")                             \
  X(0x8002000Bu, LABEL_E_IO, "an engine file cannot be read or written")                          \
  X(0x8002000Cu, LABEL_E_NO_MEMORY, "out of memory")                                              \
  X(0x8002000Du, LABEL_E_NO_TOKEN, "no label.token: no user is enrolled")                         \
  X(0x8002000Eu, LABEL_E_TOKEN_DAMAGED, "label.token is malformed")                               \
  X(0x8002000Fu, LABEL_E_BAD_USER, "the user name is not the enrolled user's")                    \
  X(0x80020010u, LABEL_E_BAD_PIN, "wrong PIN; a retry was used up")                               \
  X(0x80020011u, LABEL_E_LOCKED, "no PIN retries left: the user is locked")                       \
  X(0x80020012u, LABEL_E_NOT_OPEN, "the device is not open")

#endif /* LABEL_ENGINE_STATUSES_H_ */
