// Sets TZ for the scope of a test and puts back what was there: calendar times are shown
// in the user's zone, so each case names the zone it expects them in.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class TZoneScope {
 public:
  explicit TZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TZoneScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TZoneScope(const TZoneScope&) = delete;
  TZoneScope& operator=(const TZoneScope&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};
