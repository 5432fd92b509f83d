// The UTC calendar: today's month, day and date stamp, and the current
// month's stage lists. Every caller sees the same month at the same moment,
// whatever the BBS's time zone.
#include <ctime>

#include "game/game.h"

void season_bind(void) {
  time_t now = time(nullptr);
  struct tm utc;
  if (gmtime_r(&now, &utc)) {
    season_index = utc.tm_mon;
    season_year = utc.tm_year + 1900;
    season_day = utc.tm_mday;
    season_stamp = season_year * 1000 + utc.tm_yday;
  }
  const season_record &month = seasons[season_index];
  for (int stage = 0; stage < stage_count; stage++) {
    places[stage] = month.places[stage];
    bosses[stage] = month.bosses[stage];
    stage_clues[stage] = month.stage_clues[stage];
    stage_discoveries[stage] = month.stage_discoveries[stage];
  }
}
