// The built-in default scores base URL of the Zulmar hub. GOURLO-CONFIG's
// setup and the door's chat settings dialogue both enroll there, so it is
// defined once for both programs.
#pragma once

inline constexpr char kDefaultScoresUrl[] = "https://hub.zulmar.net";
