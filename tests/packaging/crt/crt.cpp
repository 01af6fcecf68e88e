// SPDX-License-Identifier: Apache-2.0
// The few run-time functions the Windows example calls, for a Microsoft-mode
// build with no Microsoft library: the entry point, which calls main and
// exits with its status, printf for %s, %d, %u and %%, and the memory and
// string functions the compiler and the public header use.
#include <stdarg.h>

typedef decltype(sizeof 0) usize;

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned int which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned int size,
                                              unsigned int* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void* __cdecl memcpy(void* to, const void* from, usize n) {
  for (usize i = 0; i < n; ++i) static_cast<char*>(to)[i] = static_cast<const char*>(from)[i];
  return to;
}
void* __cdecl memset(void* to, int value, usize n) {
  for (usize i = 0; i < n; ++i) static_cast<char*>(to)[i] = static_cast<char>(value);
  return to;
}
usize __cdecl strlen(const char* text) {
  usize n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

static void put(const char* text, usize n) {
  unsigned int written = 0;
  WriteFile(GetStdHandle(static_cast<unsigned int>(-11)), text, static_cast<unsigned int>(n),
            &written, nullptr);
}
// 32-bit arithmetic: a 64-bit division would need the run-time library.
static void putNumber(unsigned int v, bool negative) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) digits[n++] = '-';
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  put(text, static_cast<usize>(n));
}

int __cdecl printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      put(p, 1);
      continue;
    }
    ++p;
    if (*p == 's') {
      const char* s = va_arg(args, const char*);
      put(s, strlen(s));
    } else if (*p == 'd') {
      const int v = va_arg(args, int);
      putNumber(v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v), v < 0);
    } else if (*p == 'u') {
      putNumber(va_arg(args, unsigned), false);
    } else {
      put(p, 1);
    }
  }
  va_end(args);
  return 0;
}

int __cdecl main();
void __cdecl mainCRTStartup() { ExitProcess(static_cast<unsigned>(main())); }
}

// Microsoft's `delete` of an object with a virtual destructor frees nothing
// itself; the library's deleting destructor does.
void __cdecl operator delete(void*) noexcept {}
void __cdecl operator delete(void*, usize) noexcept {}
