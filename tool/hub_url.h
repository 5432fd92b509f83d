// What both programs know of the Zulmar hub: the built-in default scores
// base URL, where GOURLO-CONFIG's setup and the door's chat settings dialogue
// both enroll, and how an answer's status code, which each asks curl to write
// out, is judged.
#pragma once

#include <cstddef>

inline constexpr char kDefaultScoresUrl[] = "https://hub.zulmar.net";

// curl's "--write-out" formats that give the answer's status code alone, on
// standard output or (where that carries the reply) on standard error.
inline constexpr char kCurlStatusFormat[] = "%{response_code}";
inline constexpr char kCurlStatusToStderr[] = "%{stderr}%{response_code}";

// True when curl's status output names a 2xx answer: "--fail" lets a
// redirect or any other answer below 400 through, and none of them is a reply.
inline bool answered_2xx(const char *status, size_t length) {
  return length == 3 && status[0] == '2' && status[1] >= '0' && status[1] <= '9' && status[2] >= '0' &&
         status[2] <= '9';
}
