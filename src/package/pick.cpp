#include "pick.h"

#include <cmath>
#include <memory>
#include <limits>

#include "semver.h"

namespace pkgdoc::package {

double iso_time(std::string_view s) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (s.size() != 20 && s.size() != 24) return kNaN;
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
      !num(17, 2, sec) || s.back() != 'Z')
    return kNaN;
  if (s.size() == 24 && (s[19] != '.' || !num(20, 3, ms))) return kNaN;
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
  return ((days * 24 + h) * 60 + mi) * 60000.0 + sec * 1000.0 + ms;
}

namespace {

using semver::Range;
using semver::SpecKind;
using semver::Version;
using Outcome = PickResult::Outcome;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One manifest the sort weighs.
struct Candidate {
  const std::string* key;
  Value manifest;
  const Version* version;
  int rank[6];  // lower first: avoided, restricted, staged, !(fresh and fits), !fits, deprecated
};

class Picker {
 public:
  Picker(const PickIndex& index, const PickOptions& options, TimeParser& times)
      : index_(index), doc_(index.doc), options_(options), times_(times),
        versions_(index.versions), time_entries_(index.time) {
    if (options.include_staged) staged_.read(member(doc_.staged, "versions"));
    restricted_.read(member(doc_.policy, "versions"));
    has_times_ = truthy(doc_.time);
    if (options.avoid) avoid_ok_ = avoid_.parse(*options.avoid, {true, true});
  }

  PickResult pick(const std::optional<std::string>& wanted, bool strict);

 private:
  PickResult pick_loose(const std::optional<std::string>& wanted);
  PickResult range_pick(const std::optional<std::string>& range_text, const char* type,
                        const std::optional<std::string>& wanted, double limit);

  Value dist_tag(std::string_view tag) const { return member(doc_.dist_tags, tag); }

  bool before(const std::string& key, double limit) {
    if (!has_times_) return true;
    const Value entry = time_entries_.find(key);
    // A missing entry passes, unless the lookup finds what every object inherits.
    if (!entry.present()) return !inherited_name(key);
    if (!truthy(entry)) return true;
    std::string text;
    double t = string_of(entry, text) ? iso_time(text) : kNaN;
    if (std::isnan(t)) t = times_.parse(entry);
    return t <= limit;
  }

  bool avoided(Value version) {
    if (!options_.avoid || !avoid_ok_) return false;
    std::string text;
    return string_of(version, text) && avoid_.test(text);
  }
  bool avoided(const std::string& version) {
    return options_.avoid && avoid_ok_ && avoid_.test(version);
  }

  // A truthy manifest, marked when avoided.
  PickResult decorate(Value manifest) {
    PickResult r;
    r.outcome = Outcome::kManifest;
    r.manifest = manifest;
    r.should_avoid = truthy(manifest) && avoided(member(manifest, "version"));
    return r;
  }

  Value first_truthy(const std::string& key) const {
    Value v = versions_.find(key);
    if (!truthy(v)) v = truthy(staged_.find(key)) ? staged_.find(key) : v;
    if (!truthy(v)) v = truthy(restricted_.find(key)) ? restricted_.find(key) : v;
    return v;
  }

  bool engine_fits(Value manifest) {
    const Value engines = member(manifest, "engines");
    if (!engines.is_object()) return true;
    return fits(member(engines, "node"), options_.node_version) &&
           fits(member(engines, "npm"), options_.npm_version);
  }
  bool fits(Value wanted, const std::optional<std::string>& running) {
    if (!running || running->empty() || !truthy(wanted)) return true;
    std::string text;
    if (!string_of(wanted, text)) return false;
    // Most manifests of a document repeat a few ranges.
    for (const auto& [range, fits] : engine_cache_) {
      if (range == text) return fits;
    }
    Range range;
    const bool fits = range.parse(text, {false, true}) && range.test(*running);
    if (engine_cache_.size() < 64) engine_cache_.push_back({text, fits});
    return fits;
  }

  const PickIndex& index_;
  const Packument& doc_;
  const PickOptions& options_;
  TimeParser& times_;
  const Entries& versions_;
  const Entries& time_entries_;
  Entries staged_, restricted_;
  bool has_times_ = false;
  Range avoid_;
  bool avoid_ok_ = false;
  std::vector<std::pair<std::string, bool>> engine_cache_;  // for one running version
};

bool found(const PickResult& r) { return r.outcome == Outcome::kManifest && truthy(r.manifest); }

PickResult Picker::pick(const std::optional<std::string>& wanted, bool strict) {
  if (!strict) return pick_loose(wanted);
  PickResult result = pick_loose(wanted);
  auto marked = [](const PickResult& r) {
    return r.should_avoid || truthy(member(r.manifest, "_shouldAvoid"));
  };
  if (result.outcome != Outcome::kManifest || !found(result) || !marked(result)) return result;
  PickResult caret = pick_loose("^" + template_text(member(result.manifest, "version")));
  if (caret.outcome != Outcome::kManifest) return caret;
  if (!found(caret) || !marked(caret)) {
    if (!found(caret)) caret = PickResult{};
    caret.outcome = Outcome::kManifest;
    caret.outside_range = true;
    caret.semver_major = false;
    return caret;
  }
  PickResult star = pick_loose(std::string("*"));
  if (star.outcome != Outcome::kManifest) return star;
  if (!found(star) || !marked(star)) {
    if (!found(star)) star = PickResult{};
    star.outcome = Outcome::kManifest;
    star.outside_range = true;
    star.semver_major = true;
    return star;
  }
  PickResult none;
  none.outcome = Outcome::kNoAvoidable;
  return none;
}

// Why npm refuses the document's name, in its words; empty when it does not
// (a name that is absent or falsy is not checked).
std::string name_errors(Value name) {
  if (!truthy(name)) return "";
  std::string text;
  if (!string_of(name, text)) return "name must be a string";
  std::string out;
  auto add = [&](std::string_view e) {
    if (!out.empty()) out += "; ";
    out += e;
  };
  if (text[0] == '.') add("name cannot start with a period");
  if (text[0] == '-') add("name cannot start with a hyphen");
  if (text[0] == '_') add("name cannot start with an underscore");
  if (semver::js_trim(text).size() != text.size()) add("name cannot contain leading or trailing spaces");
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view listed : {"node_modules", "favicon.ico"}) {
    if (lower == listed) add(std::string(listed) + " is not a valid package name");
  }
  // What encodeURIComponent leaves as it is.
  auto plain = [](std::string_view s) {
    for (char c : s) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
                        c == '\'' || c == '(' || c == ')';
      if (!kept) return false;
    }
    return true;
  };
  if (!plain(text)) {
    // `^(?:@([^/]+?)[/])?([^/]+?)$`: a scoped name passes when both its
    // parts are plain; any other name that matches has no scope, which
    // fails the same test.
    const std::size_t slash = text.find('/');
    const bool one_slash = slash == std::string::npos || text.find('/', slash + 1) == std::string::npos;
    const bool scoped = slash != std::string::npos && text[0] == '@' && slash > 1 && slash + 1 < text.size();
    const bool matches = one_slash && (slash == std::string::npos || scoped);
    if (matches) {
      const std::string_view pkg = scoped ? std::string_view(text).substr(slash + 1) : std::string_view(text);
      if (pkg[0] == '.') add("name cannot start with a period");
      if (scoped && plain(std::string_view(text).substr(1, slash - 1)) && plain(pkg)) return out;
    }
    add("name can only contain URL-friendly characters");
  }
  return out;
}

PickResult Picker::pick_loose(const std::optional<std::string>& wanted) {
  const bool given = wanted && !wanted->empty();
  const std::string& spec = given ? *wanted : options_.default_tag;
  PickResult r;
  // npm checks the name before it reads what is wanted.
  const std::string refused = name_errors(doc_.name);
  if (!refused.empty()) {
    const std::string name = template_text(doc_.name);
    r.outcome = Outcome::kInvalidName;
    r.spec = "Invalid package name \"" + name + "\" of package \"" + name + "@" + spec + "\": " + refused + ".";
    return r;
  }
  const SpecKind kind = semver::classify_spec(spec);
  if (kind == SpecKind::kInvalidTag) {
    r.outcome = Outcome::kInvalidTag;
    r.spec = std::string(semver::js_trim(spec));
    r.wanted = spec;
    return r;
  }
  if (kind == SpecKind::kOther) {
    r.outcome = Outcome::kUnsupported;
    return r;
  }
  const double limit = options_.before && has_times_ ? *options_.before : kInfinity;
  if (given && kind == SpecKind::kTag) {
    const std::string ver = template_text(dist_tag(*wanted));
    if (before(ver, limit)) return decorate(first_truthy(ver));
    return pick_loose("<=" + ver);
  }
  if (given && kind == SpecKind::kVersion) {
    std::string ver;
    if (!semver::clean(*wanted, true, ver)) ver = "null";
    const Value manifest = first_truthy(ver);
    if (before(ver, limit)) return decorate(manifest);
    r.outcome = Outcome::kManifest;
    return r;
  }
  const char* type = kind == SpecKind::kRange ? "range" : kind == SpecKind::kTag ? "tag" : "version";
  std::optional<std::string> range = kind == SpecKind::kRange ? wanted : std::string("*");
  return range_pick(range, type, wanted, limit);
}

PickResult Picker::range_pick(const std::optional<std::string>& range_text, const char* type,
                              const std::optional<std::string>& wanted, double limit) {
  Range range;
  const bool valid = range_text && range.parse(*range_text, {true, false});
  const bool star = range_text && *range_text == "*";

  // The default tag's version first, when it fits every preference.
  const Value tagged = dist_tag(options_.default_tag);
  std::string tag_version;
  if (truthy(tagged) && string_of(tagged, tag_version) &&
      (star || (valid && range.test(tag_version))) && !truthy(restricted_.find(tag_version)) &&
      !avoided(tag_version)) {
    const Value manifest = versions_.find(tag_version);
    if (truthy(manifest) && before(tag_version, limit) && engine_fits(manifest) &&
        !truthy(member(manifest, "deprecated")) && !truthy(staged_.find(tag_version))) {
      PickResult r;
      r.outcome = Outcome::kManifest;
      r.manifest = manifest;
      return r;
    }
  }

  // The best of the rest: the lowest rank, then the highest version, then
  // the first in the order of versions, staged, restricted.
  const Entries* lists[3] = {&versions_, &staged_, &restricted_};
  Candidate best{};
  bool have = false;
  std::vector<std::unique_ptr<Version>> others;  // each stays in place
  Candidate c{};
  if (!valid) lists[0] = lists[1] = lists[2] = nullptr;
  for (const Entries* list : lists) {
    if (!list) continue;
    const bool indexed = list == &versions_;
    for (std::size_t i = 0; i < list->list().size(); ++i) {
      const auto& e = list->list()[i];
      if (indexed) {
        if (!index_.valid[i] || !range.test(index_.parsed[i])) continue;
        c.version = &index_.parsed[i];
      } else {
        // Staged and restricted versions are few; parsed where they are read.
        others.emplace_back(new Version);
        if (!semver::parse_version(e.key, true, *others.back()) || !range.test(*others.back())) continue;
        c.version = others.back().get();
      }
      if (!before(e.key, limit)) continue;
      const bool fits = engine_fits(e.value);
      const bool deprecated = truthy(member(e.value, "deprecated"));
      c.key = &e.key;
      c.manifest = e.value;
      c.rank[0] = avoided(e.key);
      c.rank[1] = truthy(restricted_.find(e.key));
      c.rank[2] = truthy(staged_.find(e.key));
      c.rank[3] = !(fits && !deprecated);
      c.rank[4] = !fits;
      c.rank[5] = deprecated;
      bool better = !have;
      if (have) {
        int order = 0;
        for (int k = 0; k < 6 && !order; ++k) order = c.rank[k] - best.rank[k];
        if (!order) order = semver::compare(*best.version, *c.version);
        better = order < 0;
      }
      if (better) {
        best = c;
        have = true;
      }
    }
  }
  if (have) return decorate(best.manifest);
  // Nothing fits: is anything at all before the date?
  const Entries* all[3] = {&versions_, &staged_, &restricted_};
  for (const Entries* list : all) {
    for (const auto& e : list->list()) {
      if (before(e.key, limit)) return decorate(Value{});
    }
  }
  PickResult r;
  r.outcome = Outcome::kNoVersions;
  r.type = type;
  r.wanted = wanted;
  return r;
}

}  // namespace

const char* spec_type(const std::optional<std::string>& wanted) {
  switch (semver::classify_spec(wanted ? *wanted : std::string())) {
    case SpecKind::kVersion: return "version";
    case SpecKind::kRange: return "range";
    case SpecKind::kTag: return "tag";
    default: return "";
  }
}

void PickIndex::build(const Document& document) {
  doc.read(document, &versions);
  if (truthy(doc.time)) time.read(doc.time);
  parse_keys();
}

void PickIndex::parse_keys() {
  parsed.clear();
  valid.clear();
  for (const auto& entry : versions.list()) {
    parsed.emplace_back();
    valid.push_back(semver::parse_version(entry.key, true, parsed.back()));
  }
}

void free_pick_index(PickIndex* index) { delete index; }

PickResult pick_manifest(const PickIndex& index, const PickOptions& options, TimeParser& times) {
  const Packument& doc = index.doc;
  Picker picker(index, options, times);
  PickResult result = picker.pick(options.wanted, options.avoid_strict);
  if (result.outcome != Outcome::kManifest) return result;
  const bool marks_only = !result.manifest.present() && result.outside_range;
  if (!truthy(result.manifest) && !marks_only) {
    result.outcome = Outcome::kNotFound;
    return result;
  }
  Entries restricted;
  restricted.read(member(doc.policy, "versions"));
  if (truthy(restricted.find(template_text(member(result.manifest, "version")))))
    result.outcome = Outcome::kForbidden;
  return result;
}

}  // namespace pkgdoc::package
