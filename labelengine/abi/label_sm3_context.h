/* SPDX-License-Identifier: Apache-2.0 */
/* The label engine's streaming SM3 state, declared once for the engine that
 * defines Sm3HashInit, Sm3HashPending and Sm3HashFinal and for every program
 * that calls them through resolved addresses (the core library). Both sides
 * name this one type, so a call through a pointer has exactly the type of the
 * function it reaches. The caller owns the 104 bytes; the engine alone
 * interprets them. C and C++ alike; nothing here needs a library. */
#ifndef LABEL_SM3_CONTEXT_H_
#define LABEL_SM3_CONTEXT_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Sm3Context {
  uint32_t state[8];  /* chaining value */
  uint8_t buffer[64]; /* bytes absorbed since the last whole block */
  uint64_t bitCount;  /* every bit absorbed so far */
} Sm3Context;

#ifdef __cplusplus
}
static_assert(sizeof(Sm3Context) == 104, "Sm3Context is 104 bytes");
#else
_Static_assert(sizeof(Sm3Context) == 104, "Sm3Context is 104 bytes");
#endif

#endif /* LABEL_SM3_CONTEXT_H_ */
