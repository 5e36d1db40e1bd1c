// Picking a manifest as npm does, over the parts of the document it reads:
// the tag, version and range picks with their outcomes, and the index of
// version keys a Package keeps for them.
#include "pick.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "indexed.h"
#include "npm_spec.h"
#include "semver.h"
#include "walk.h"

namespace pkgdoc::package {

namespace {

using semver::Range;
using semver::SpecKind;
using semver::Version;
using Outcome = PickResult::Outcome;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The members of a manifest the sort weighs, read in one walk.
struct Weighed {
  Value engines, deprecated;
};
Weighed weigh(Value manifest) {
  static constexpr std::string_view kNames[] = {"engines", "deprecated"};
  Value found[2];
  last_members(manifest, kNames, 2, found);
  return {found[0], found[1]};
}

// One manifest the sort weighs.
struct Candidate {
  std::string_view key;
  Value manifest;
  // Points into PickIndex::parsed or at a Version that range_pick owns, so a candidate must not
  // outlive that call.
  const Version* version;
  int rank[6];  // lower first: avoided, restricted, staged, !(fresh and fits), !fits, deprecated
};

class Picker {
 public:
  Picker(const PickIndex& index, const PickOptions& options, TimeAnswers& times)
      : index_(index), doc_(index.doc), options_(options), times_(times) {
    if (options.include_staged) staged_.read(last_member(doc_.staged, "versions"));
    restricted_.read(last_member(doc_.policy, "versions"));
    has_times_ = truthy(doc_.time);
    if (options.avoid) avoid_ok_ = avoid_.parse(*options.avoid, {true, true});
  }

  PickResult pick(const std::optional<std::string>& wanted, bool strict);
  // Whether every list the pick reads was read whole.
  bool complete() const {
    return index_.complete() && staged_.complete() && restricted_.complete();
  }

 private:
  PickResult pick_loose(const std::optional<std::string>& wanted);
  PickResult range_pick(const std::optional<std::string>& range_text, const char* type,
                        const std::optional<std::string>& wanted, double limit);

  Value dist_tag(std::string_view tag) const { return last_member(doc_.dist_tags, tag); }

  bool before(std::string_view key, double limit) {
    return !has_times_ || published_by(index_.time_entry(key), key, limit, times_);
  }
  // The same for version `i`, whose time entry its index finds.
  bool before_at(std::size_t i, double limit) {
    return !has_times_ || published_by(index_.time_entry_of(i), index_.version_key(i), limit, times_);
  }

  bool avoided(Value version) {
    if (!options_.avoid || !avoid_ok_) return false;
    std::string text;
    return string_of(version, text) && avoid_.test(text);
  }
  bool avoided(std::string_view version) {
    return options_.avoid && avoid_ok_ && avoid_.test(version);
  }

  // A truthy manifest, marked when avoided.
  PickResult decorate(Value manifest) {
    PickResult r;
    r.outcome = Outcome::kManifest;
    r.manifest = manifest;
    r.should_avoid = truthy(manifest) && avoided(last_member(manifest, "version"));
    return r;
  }

  Value first_truthy(std::string_view key) const {
    Value v = index_.find_version(key);
    if (!truthy(v)) v = truthy(staged_.find(key)) ? staged_.find(key) : v;
    if (!truthy(v)) v = truthy(restricted_.find(key)) ? restricted_.find(key) : v;
    return v;
  }

  bool engine_fits(Value engines) {
    if (!engines.is_object()) return true;
    return fits(last_member(engines, "node"), options_.node_version) &&
           fits(last_member(engines, "npm"), options_.npm_version);
  }
  bool fits(Value wanted, const std::optional<std::string>& running) {
    if (!running || running->empty() || !truthy(wanted)) return true;
    std::string text;
    if (!string_of(wanted, text)) return false;
    // Most manifests of a document repeat a few ranges.
    for (const auto& [range, fits] : engine_cache_) {
      if (range == text) return fits;
    }
    const bool fits = index_.memo.engine_fits(text, *running);
    if (engine_cache_.size() < 64) engine_cache_.push_back({text, fits});
    return fits;
  }

  const PickIndex& index_;
  const Packument& doc_;
  const PickOptions& options_;
  TimeAnswers& times_;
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
    return r.should_avoid || truthy(last_member(r.manifest, "_shouldAvoid"));
  };
  if (result.outcome != Outcome::kManifest || !found(result) || !marked(result)) return result;
  PickResult caret = pick_loose("^" + js_string(last_member(result.manifest, "version")));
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
  return package_name_errors(text);
}

PickResult Picker::pick_loose(const std::optional<std::string>& wanted) {
  const bool given = wanted && !wanted->empty();
  const std::string& spec = given ? *wanted : options_.default_tag;
  PickResult r;
  // npm checks the name before it reads what is wanted.
  const std::string refused = name_errors(doc_.name);
  if (!refused.empty()) {
    const std::string name = js_string(doc_.name);
    r.outcome = Outcome::kInvalidName;
    r.spec = "Invalid package name \"" + name + "\" of package \"" + name + "@" + spec + "\": " + refused + ".";
    return r;
  }
  const SpecKind kind = index_.memo.kind(spec);
  if (kind == SpecKind::kInvalidTag) {
    r.outcome = Outcome::kInvalidTag;
    r.spec = std::string(semver::js_trim(spec));
    r.wanted = spec;
    return r;
  }
  if (kind == SpecKind::kOther) {
    r.outcome = Outcome::kUnsupported;
    r.spec = spec;
    return r;
  }
  const double limit = options_.before && has_times_ ? *options_.before : kInfinity;
  if (given && kind == SpecKind::kTag) {
    const std::string ver = js_string(dist_tag(*wanted));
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
  const Range* range =
      range_text ? index_.memo.range(*range_text) : nullptr;  // used only where there is one
  const bool valid = range != nullptr;
  const bool star = range_text && *range_text == "*";

  // The default tag's version first, when it fits every preference. A
  // version that is not a string is looked up by its String(); only * lets
  // it through, as every other range throws on it in npm.
  const Value tagged = dist_tag(options_.default_tag);
  const std::string tag_version = js_string(tagged);
  const bool fits_range = star || (valid && tagged.is_string() && range->test(tag_version));
  if (truthy(tagged) && fits_range && !truthy_property(restricted_, tag_version) &&
      (!tagged.is_string() || !avoided(tag_version))) {
    const Value manifest = index_.find_version(tag_version);
    const Weighed w = weigh(manifest);
    if (truthy(manifest) && before(tag_version, limit) && engine_fits(w.engines) &&
        !truthy(w.deprecated) && !truthy_property(staged_, tag_version)) {
      PickResult r;
      r.outcome = Outcome::kManifest;
      r.manifest = manifest;
      return r;
    }
  }

  // The best of the rest: the lowest rank, then the highest version, then
  // the first in the order of versions, staged, restricted.
  const Entries* others[2] = {&staged_, &restricted_};
  Candidate best{};
  bool have = false;
  std::vector<std::unique_ptr<Version>> parsed;  // each stays in place
  auto consider = [&](std::string_view key, Value value, const Version* version) {
    const Weighed w = weigh(value);
    const bool fits = engine_fits(w.engines);
    const bool deprecated = truthy(w.deprecated);
    Candidate c{};
    c.key = key;
    c.manifest = value;
    c.version = version;
    c.rank[0] = avoided(key);
    c.rank[1] = truthy_property(restricted_, key);
    c.rank[2] = truthy_property(staged_, key);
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
  };
  if (valid) {
    for (std::size_t i = 0; i < index_.version_count(); ++i) {
      const Version* version = index_.version(i);
      if (!version || !range->test(*version) || !before_at(i, limit)) continue;
      consider(index_.version_key(i), index_.version_value(i), version);
    }
    for (const Entries* list : others) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        // Staged and restricted versions are few; parsed where they are read.
        parsed.emplace_back(new Version);
        if (!semver::parse_version(list->key(i), true, *parsed.back()) || !range->test(*parsed.back()) ||
            !before(list->key(i), limit))
          continue;
        consider(list->key(i), list->value(i), parsed.back().get());
      }
    }
  }
  if (have) return decorate(best.manifest);
  // Nothing fits: is anything at all before the date?
  for (std::size_t i = 0; i < index_.version_count(); ++i) {
    if (before_at(i, limit)) return decorate(Value{});
  }
  for (const Entries* list : others) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (before(list->key(i), limit)) return decorate(Value{});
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
  switch (spec_kind(wanted ? *wanted : std::string())) {
    case SpecKind::kVersion: return "version";
    case SpecKind::kRange: return "range";
    case SpecKind::kTag: return "tag";
    default: return "";
  }
}

SpecKind PickMemo::kind(std::string_view spec) {
  if (const SpecKind* kind = kinds_.find(spec)) return *kind;
  const SpecKind kind = spec_kind(spec);
  kinds_.put(spec, kind);
  return kind;
}

const Range* PickMemo::range(std::string_view text) {
  const Wanted* wanted = ranges_.find(text);
  if (!wanted) {
    // Moved, never copied: a copy of a range's vectors would need a newer
    // runtime than the module may load with.
    Wanted parsed;
    parsed.valid = parsed.range.parse(text, {true, false});
    if (Texts<Wanted>::keeps(text)) {
      wanted = ranges_.put(text, std::move(parsed));
    } else {
      unkept_ = std::move(parsed);
      wanted = &unkept_;
    }
  }
  return wanted->valid ? &wanted->range : nullptr;
}

bool PickMemo::engine_fits(std::string_view text, const std::string& running) {
  const std::string key = std::to_string(running.size()) + ':' + running + std::string(text);
  if (const bool* fits = fits_.find(key)) return *fits;
  Range range;
  const bool fits = range.parse(text, {false, true}) && range.test(running);
  fits_.put(key, fits);
  return fits;
}

void PickIndex::build(const Value& document) {
  doc.read(document, &versions);
  reset_keys();
  time_mapped_ = truthy(doc.time) && !doc.time.is_object();
  if (time_mapped_) time_.read(doc.time);
}

Value PickIndex::own_time(std::string_view key, bool many) const {
  if (!time_mapped_ && doc.time.is_object()) {
    // The last of repeated names, as the map keeps.
    if (!many && time_walks_ < kTimeWalks) {
      ++time_walks_;
      return last_member(doc.time, key);
    }
    time_.read(doc.time);
    time_mapped_ = true;
  }
  return time_.find(key);
}

void PickIndex::reset_keys() {
  parsed_.clear();
  state_.clear();
  time_.read(Value{});
  time_mapped_ = false;
  time_walks_ = 0;
}

const semver::Version* PickIndex::parse_key(std::size_t i) const {
  if (state_.empty()) {
    // Sized once, at the first key asked for: the elements never move after.
    parsed_.resize(version_count());
    state_.assign(version_count(), kUnparsed);
  }
  state_[i] = semver::parse_version(version_key(i), true, parsed_[i]) ? kValid : kInvalid;
  return state_[i] == kValid ? &parsed_[i] : nullptr;
}

namespace {

// The heap bytes of a string: none where it is held in the object itself.
std::size_t heap_size(const std::string& text) {
  // Addresses as numbers: pointers into different objects do not compare.
  const auto object = reinterpret_cast<std::uintptr_t>(&text);
  const auto data = reinterpret_cast<std::uintptr_t>(text.data());
  const bool short_form = data >= object && data < object + sizeof text;
  return short_form ? 0 : text.capacity() + 1;
}

}  // namespace

std::size_t PickIndex::footprint() const {
  // The parsed keys as they will be once a range reads them all, so that
  // the count does not depend on which pick came first.
  const std::size_t slots = std::max(parsed_.capacity(), version_count());
  // A time object not mapped yet at the size of its text, about what its
  // map takes, for the same reason.
  const std::size_t time_bytes = time_mapped_ || !doc.time.is_object()
                                     ? time_.footprint()
                                     : static_cast<std::size_t>(doc.time.end - doc.time.begin);
  std::size_t bytes = sizeof *this + versions.footprint() + time_bytes +
                      (records ? records->footprint() : 0) +
                      slots * (sizeof(semver::Version) + 1);
  for (const semver::Version& version : parsed_) {
    bytes += version.prerelease.capacity() * sizeof version.prerelease[0];
    for (const semver::Identifier& part : version.prerelease) bytes += heap_size(part.text);
  }
  return bytes;
}

PickResult pick_manifest(const PickIndex& index, const PickOptions& options, TimeAnswers& times) {
  const Packument& doc = index.doc;
  Picker picker(index, options, times);
  if (!picker.complete()) {
    PickResult r;
    r.outcome = Outcome::kTooMany;
    return r;
  }
  PickResult result = picker.pick(options.wanted, options.avoid_strict);
  if (result.outcome != Outcome::kManifest) return result;
  const bool marks_only = !result.manifest.present() && result.outside_range;
  if (!truthy(result.manifest) && !marks_only) {
    result.outcome = Outcome::kNotFound;
    return result;
  }
  Entries restricted;
  restricted.read(last_member(doc.policy, "versions"));
  if (truthy_property(restricted, js_string(last_member(result.manifest, "version"))))
    result.outcome = Outcome::kForbidden;
  if (result.outside_range && result.manifest.present() && !result.manifest.is_object()) {
    Entries own;
    own.read(result.manifest);
    result.spread = "{";
    for (std::size_t i = 0; i < own.size(); ++i) {
      if (i) result.spread += ',';
      result.spread.append("\"").append(own.key(i)).append("\":");
      result.spread.append(reinterpret_cast<const char*>(own.value(i).begin),
                           static_cast<std::size_t>(own.value(i).end - own.value(i).begin));
    }
    result.spread += '}';
  }
  return result;
}

}  // namespace pkgdoc::package
