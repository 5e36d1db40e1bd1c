// The times of registry documents, read one way for every member that
// compares dates: a time entry is Date.parse of its String(); the form
// registries write is read here, any other text is handed to the host's
// Date.parse, asked for ahead so that no JavaScript runs in a walk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "js_value.h"
#include "ordered_map.h"

namespace pkgdoc::package {

// "YYYY-MM-DDTHH:MM:SS(.sss)?" then "Z" or a "+HH:MM"/"-HH:MM" offset, the
// forms registries write, in ms since the epoch; NaN for any other text,
// which Date.parse reads instead.
double iso_time(std::string_view text);

// The time of a present entry where it is in that form, else NaN; `text`
// is left holding String(entry).
double core_time(Value entry, std::string& scratch, std::string_view& text);

// Date.parse of the time texts the core does not read itself. A walk that
// meets a text not answered yet lists it in asked() (once) and reads it as
// NaN; the caller answers them all and walks again.
class TimeAnswers {
 public:
  // Date.parse(String(entry)) for a present entry.
  double time_of(Value entry);
  // Lists the text of `entry` in asked() when the host must read it.
  void ask(Value entry) { (void)time_of(entry); }
  const std::vector<std::string>& asked() const { return asked_; }
  bool complete() const { return asked_.empty(); }
  // Date.parse of asked()[i]; once all are given, clear_asked().
  void answer(std::size_t i, double time) { known_.put(asked_[i], time); }
  void clear_asked() { asked_.clear(); }

 private:
  OrderedMap<double> known_;  // pending texts hold NaN until answered
  std::vector<std::string> asked_;
};

// Whether the version `key` passes a `before` of `limit`, as npm's pick
// reads the entries `times` of a truthy time member: a version without an
// entry passes, unless the lookup finds what every object inherits, and so
// does one whose entry is falsy.
bool published_by(const Entries& times, std::string_view key, double limit, TimeAnswers& answers);
// The same with the entry of `key` found already (absent when it has none).
bool published_by(Value entry, std::string_view key, double limit, TimeAnswers& answers);

}  // namespace pkgdoc::package
