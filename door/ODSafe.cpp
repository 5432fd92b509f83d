// Overflow-checked size arithmetic for sizes computed from outside input.
#include "ODCore.h"

bool ODSizeAdd(size_t a, size_t b, size_t *result) {
  if (result == nullptr) return false;
  size_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return false;
  *result = sum;
  return true;
}

bool ODSizeMultiply(size_t a, size_t b, size_t *result) {
  if (result == nullptr) return false;
  size_t product;
  if (__builtin_mul_overflow(a, b, &product)) return false;
  *result = product;
  return true;
}
