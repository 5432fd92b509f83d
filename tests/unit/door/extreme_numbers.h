// Numbers at and beyond the ends of every width a field has (64, 32, 16 and
// 8 bits, signed and unsigned), with what the system library's strtol and
// strtoll read from each in base 10 on this platform: a number past the
// range reads as the nearest end, a word without digits as 0. The readers of
// drop files and the command line are tried with each of them.
#pragma once

#include <climits>

struct ExtremeNumber {
  const char *text;
  long long read;
  bool digits;  // the conversion found a number
};

static_assert(sizeof(long) == sizeof(long long), "the read values below are those of a 64-bit long");

inline constexpr ExtremeNumber kExtremeNumbers[] = {
    {"-9223372036854775809", LLONG_MIN, true}, {"-9223372036854775808", LLONG_MIN, true},
    {"-9999999999999999999", LLONG_MIN, true}, {"9223372036854775807", LLONG_MAX, true},
    {"9223372036854775808", LLONG_MAX, true},  {"99999999999999999999", LLONG_MAX, true},
    {"-2147483649", -2147483649LL, true},      {"-2147483648", -2147483648LL, true},
    {"2147483647", 2147483647LL, true},        {"2147483648", 2147483648LL, true},
    {"4294967295", 4294967295LL, true},        {"4294967296", 4294967296LL, true},
    {"-32769", -32769, true},                  {"-32768", -32768, true},
    {"32767", 32767, true},                    {"32768", 32768, true},
    {"65535", 65535, true},                    {"65536", 65536, true},
    {"255", 255, true},                        {"256", 256, true},
    {"-1", -1, true},                          {"0", 0, true},
    {"", 0, false},                            {" +7x", 7, true},
    {"\t-0012 apples", -12, true},
};
