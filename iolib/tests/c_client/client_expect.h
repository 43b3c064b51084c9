/* The clients' check: when a documented behaviour does not hold, main ends with status 1 and
 * says why. Define CLIENT_NAME before including. */
#pragma once
#include <stdio.h>

#define EXPECT(condition, ...)           \
  do {                                   \
    if (!(condition)) {                  \
      fprintf(stderr, CLIENT_NAME ": "); \
      fprintf(stderr, __VA_ARGS__);      \
      fputc('\n', stderr);               \
      return 1;                          \
    }                                    \
  } while (0)
