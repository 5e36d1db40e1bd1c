// Time entries read as Date.parse reads them: the registries' own form in
// place, the rest through the host's answers.
#include "time_source.h"

#include <cmath>
#include <limits>

#include "../json/reader.h"

namespace pkgdoc::package {

double iso_time(std::string_view s) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // A UTC offset (+00:00, as many registries write it) in place of Z.
  int offset = 0;
  if (s.size() == 25 || s.size() == 29) {
    const std::string_view zone = s.substr(s.size() - 6);
    const bool digits = zone[1] >= '0' && zone[1] <= '9' && zone[2] >= '0' && zone[2] <= '9' &&
                        zone[4] >= '0' && zone[4] <= '9' && zone[5] >= '0' && zone[5] <= '9';
    if ((zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !digits) return kNaN;
    const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    const int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
    if (hours > 23 || minutes > 59) return kNaN;
    offset = (zone[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
    s = s.substr(0, s.size() - 6);
  } else if (!s.empty() && s.back() == 'Z') {
    s = s.substr(0, s.size() - 1);
  } else {
    return kNaN;
  }
  if (s.size() != 19 && s.size() != 23) return kNaN;
  auto num = [&](std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec, ms = 0;
  if (!num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      s[10] != 'T' || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
      !num(17, 2, sec))
    return kNaN;
  if (s.size() == 23 && (s[19] != '.' || !num(20, 3, ms))) return kNaN;
  // A day the month does not have is left to Date.parse, as hosts differ
  // on it.
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || sec > 59) return kNaN;
  if (d < 1 || d > kDays[mo - 1] + (mo == 2 && leap)) return kNaN;
  // Days from the civil date (proleptic Gregorian).
  const int yy = mo <= 2 ? y - 1 : y;
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const double days = static_cast<double>(era) * 146097 + doe - 719468;
  return ((days * 24 + h) * 60 + mi - offset) * 60000.0 + sec * 1000.0 + ms;
}

double core_time(Value entry, std::string& scratch, std::string_view& text) {
  // A string's text is read in place where it has no escapes.
  if (!entry.is_string() || !json::string_text(entry.begin, entry.end, scratch, text)) {
    scratch = js_string(entry);
    text = scratch;
  }
  return iso_time(text);
}

double TimeAnswers::time_of(Value entry) {
  std::string scratch;
  std::string_view text;
  const double time = core_time(entry, scratch, text);
  if (!std::isnan(time)) return time;
  const auto [index, made] = known_.insert(text, std::numeric_limits<double>::quiet_NaN());
  if (made) asked_.emplace_back(text);
  return known_.value(index);
}

bool published_by(const Entries& times, std::string_view key, double limit, TimeAnswers& answers) {
  return published_by(times.find(key), key, limit, answers);
}

bool published_by(Value entry, std::string_view key, double limit, TimeAnswers& answers) {
  if (!entry.present()) return !inherited_name(key);
  return !truthy(entry) || answers.time_of(entry) <= limit;
}

}  // namespace pkgdoc::package
