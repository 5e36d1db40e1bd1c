// The proxy's document, whole or abbreviated, written in one walk over a
// Package's document: the top level, the versions kept and the time and
// dist-tags that follow from them.
#include "transform.h"

#include <cstring>
#include <utility>

#include "../json/cursor.h"
#include "ordered_map.h"
#include "packument.h"
#include "walk.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

namespace {

// A member as written: the opening quote of its name when the name can be
// copied (else null), its closing quote, and its value.
struct WrittenMember {
  const Byte* open = nullptr;
  const Byte* last = nullptr;
  const Byte* value = nullptr;
  const Byte* end = nullptr;
};

WrittenMember member_at(ValidatedCursor& members, const Byte* container, const Byte* end) {
  return {plain_name(container, members.name_last(), members.name()), members.name_last(),
          members.value_begin(), end};
}

// The comma (unless first), name and colon of `member`, taken from the
// document where they are written that way, so that a compact member joins
// the pieces around it.
void add_head(Pieces& out, bool first, const WrittenMember& member, std::string_view name) {
  const Byte* open = member.open;
  if (!first) {
    if (open && open[-1] == ',') open--;
    else out.add(",");
  }
  if (!member.open) {
    out.add_name(name);
  } else if (member.last[1] == ':') {
    out.add(open, member.last + 2);
  } else {
    out.add(open, member.last + 1);
    out.add(":");
  }
}

void add_member(Pieces& out, bool first, const WrittenMember& member, std::string_view name) {
  add_head(out, first, member, name);
  out.add(member.value, member.end);
}

struct WrittenVersion {
  WrittenMember member;
  std::size_t first = 0, count = 0;  // its pieces in the walk's list
  bool kept = true;
  bool timed = false;  // its time is written
};

class TransformWalk : DistWriter {
 public:
  TransformWalk(const Value& doc, const TransformOptions& options, TimeAnswers& times, Pieces& out)
      : doc_(doc), options_(options), times_(times), out_(out) {
    abbreviated_ = options.abbreviate != TransformOptions::Abbreviate::kNo;
    if (options.tarballs) {
      append_json_string(quoted_to_, options.to);
      quoted_to_.pop_back();  // the rest of the URL follows
    }
  }

  bool run() {
    if (!abbreviated_ && *doc_.begin != '{') {
      out_.add(doc_.begin, doc_.end);
      return true;
    }
    ValidatedCursor top = ValidatedCursor::members(doc_.begin, doc_.end);
    while (top.next()) {
      const Byte* end = nullptr;
      if (top.name() == "versions") {
        // Read in the same pass: it is most of the bytes. A later
        // `versions` replaces what an earlier one gave.
        end = read_versions(top.value_begin());
        top.value_read(end);
      } else {
        end = top.value_end();
      }
      // Bytes changed since they were validated may end early: what was
      // read is written, as far as it is whole.
      if (!end) break;
      // The last of repeated names counts, as in top_. The abbreviated
      // document reads these three alone.
      const std::string_view name = top.name();
      WrittenMember* slot = name == "time" ? &time_ : name == "name" ? &name_ : name == "dist-tags" ? &tags_ : nullptr;
      if (!slot && abbreviated_) continue;
      const WrittenMember member = member_at(top, doc_.begin, end);
      if (slot) *slot = member;
      if (!abbreviated_) top_.put(name, member);
    }
    if (!choose_versions()) return false;
    if (options_.before || options_.exclude) add_kept_manifests();
    abbreviated_ ? write_abbreviated() : write_whole();
    return true;
  }

 private:
  bool omitted(std::string_view name) const {
    for (const std::string& omit : options_.omit) {
      if (omit == name) return true;
    }
    return false;
  }

  const Byte* read_versions(const Byte* value) {
    versions_ = OrderedMap<WrittenVersion>();
    manifests_ = Pieces();
    versions_object_ = *value == '{';
    if (!versions_object_) return json::skip_validated_value(value, doc_.end);
    ValidatedCursor members = ValidatedCursor::members(value, doc_.end);
    // With a policy, which manifests stay is known only once `time` (most
    // often after `versions`) is read: they are passed over now and made
    // then, so that those dropped are never walked.
    const bool later = options_.before || options_.exclude;
    while (members.next()) {
      WrittenVersion version;
      const Byte* end = later ? members.value_end() : add_manifest(members.value_begin(), version);
      if (!end) return nullptr;
      members.value_read(end);
      version.member = member_at(members, value, end);
      versions_.put(members.name(), version);
    }
    return members.failed() || !members.close() ? nullptr : members.close() + 1;
  }

  // The pieces of the manifest at `value`, abbreviated or whole, listed in
  // `version`; one past its end.
  const Byte* add_manifest(const Byte* value, WrittenVersion& version) {
    version.first = manifests_.count();
    const Byte* end = abbreviated_ ? abbreviate_manifest(value, doc_.end, manifests_,
                                                         options_.tarballs ? this : nullptr)
                                   : add_whole_manifest(value);
    version.count = manifests_.count() - version.first;
    return end;
  }

  void add_kept_manifests() {
    for (std::size_t i = 0; i < versions_.size(); ++i) {
      WrittenVersion& version = versions_.value(i);
      if (version.kept && !add_manifest(version.member.value, version)) version.kept = false;
    }
  }

  // A whole manifest, with its tarball URLs rewritten; one past its end.
  const Byte* add_whole_manifest(const Byte* value) {
    if (!options_.tarballs || *value != '{') {
      const Byte* end = json::skip_validated_value(value, doc_.end);
      if (end) manifests_.add(value, end);
      return end;
    }
    const Byte* from = value;
    ValidatedCursor members = ValidatedCursor::members(value, doc_.end);
    while (members.next()) {
      if (members.name() == "dist") from = add_dist(manifests_, from, members.value_begin());
    }
    if (members.failed() || !members.close()) return nullptr;
    manifests_.add(from, members.close() + 1);
    return members.close() + 1;
  }

  // The dist of an abbreviated manifest.
  void write(Pieces& out, const Byte* begin, const Byte* value, const Byte* end) override {
    out.add(add_dist(out, begin, value), end);
  }

  // Adds [from, each tarball URL of the dist at `value`) and the URL
  // rewritten; where the bytes added end.
  const Byte* add_dist(Pieces& out, const Byte* from, const Byte* value) {
    ValidatedCursor members = ValidatedCursor::members(value, doc_.end);
    while (members.next()) {
      if (members.name() != "tarball" || *members.value_begin() != '"') continue;
      const Byte* url = members.value_begin();
      const Byte* end = members.value_end();
      if (!end || !rewrites(url, end)) continue;
      out.add(from, url);
      add_url(out, url, end);
      from = end;
    }
    return from;
  }

  // Whether the URL string [url, end) starts with `from`; decodes it into
  // scratch_ when its escapes make that needed.
  bool rewrites(const Byte* url, const Byte* end) {
    const std::string& prefix = options_.from;
    const Byte* text = url + 1;
    std::size_t size = static_cast<std::size_t>(end - 1 - text);
    plain_ = prefix.size() <= size && std::memcmp(text, prefix.data(), prefix.size()) == 0 &&
             !std::memchr(text, '\\', prefix.size());
    if (plain_) return true;
    if (!std::memchr(text, '\\', size)) return false;
    scratch_.clear();
    std::string_view decoded;
    if (!json::string_text(url, end, scratch_, decoded)) return false;
    if (decoded.substr(0, prefix.size()) != prefix) return false;
    if (decoded.data() != scratch_.data()) scratch_.assign(decoded);
    return true;
  }

  void add_url(Pieces& out, const Byte* url, const Byte* end) {
    if (plain_) {
      out.add_copy(quoted_to_);
      out.add(url + 1 + options_.from.size(), end);
    } else {
      out.add_string(options_.to + scratch_.substr(options_.from.size()));
    }
  }

  // Marks the versions held back; false when a time must be asked for.
  bool choose_versions() {
    if (!options_.before && !options_.exclude) return true;
    const Value time{time_.value, time_.end};
    const bool by_time = options_.before && truthy(time);
    Entries times;
    if (by_time) times.read(time);
    for (std::size_t i = 0; i < versions_.entries().size(); ++i) {
      std::string_view key = versions_.key(versions_.entries()[i]);
      bool kept = !by_time || published_by(times, key, options_.limit, times_);
      if (kept && options_.exclude && options_.exclude->test(key)) kept = false;
      versions_.value(i).kept = kept;
      if (!kept) removed_++;
    }
    return times_.complete();
  }

  bool removed(std::string_view version) const {
    const WrittenVersion* found = versions_.find(version);
    return found && !found->kept;
  }

  // The versions kept, after `open` (which ends with their `{`).
  void write_versions(std::string_view open) {
    out_.add(open);
    bool first = true;
    if (versions_object_) {
      for (const auto& entry : versions_.entries()) {
        if (!entry.value.kept) continue;
        add_head(out_, first, entry.value.member, versions_.key(entry));
        out_.append(manifests_, entry.value.first, entry.value.count);
        first = false;
      }
    }
    out_.add("}");
  }

  // Calls `each(name, member, version)` for the members of the time object
  // that stay, `version` being the entry of the version it names or null,
  // while it returns true; false when it returned false. The abbreviated
  // document keeps `created`, `modified` and the versions kept, the whole
  // one all but the versions dropped.
  template <typename Each>
  bool each_time(Each each) {
    ValidatedCursor members = ValidatedCursor::members(time_.value, doc_.end);
    while (members.next()) {
      std::string_view name = members.name();
      const std::size_t index = versions_.index_of(name);
      WrittenVersion* version = index == versions_.npos ? nullptr : &versions_.value(index);
      bool keep = abbreviated_ ? name == "created" || name == "modified" || (version && version->kept)
                               : !version || version->kept;
      if (!keep) continue;
      const Byte* end = members.value_end();
      if (!end) break;
      if (!each(name, member_at(members, time_.value, end), version)) return false;
    }
    return true;
  }

  // The time object that stays, after `open` (as write_versions). A
  // repeated name keeps its first place and takes its last value.
  void write_time(std::string_view open) {
    const Pieces::Mark mark = out_.mark();
    out_.add(open);
    // Most time objects name each version once: written as they are read,
    // until a name comes again.
    bool first = true, created = false, modified = false;
    OrderedMap<bool> others;
    const bool once = each_time([&](std::string_view name, const WrittenMember& member, WrittenVersion* version) {
      bool* seen = version              ? &version->timed
                   : name == "created"  ? &created
                   : name == "modified" ? &modified
                                        : &others.value(others.insert(name, false).first);
      if (*seen) return false;
      *seen = true;
      add_member(out_, first, member, name);
      first = false;
      return true;
    });
    if (!once) {
      out_.rewind(mark);
      out_.add(open);
      OrderedMap<WrittenMember> kept;
      each_time([&](std::string_view name, const WrittenMember& member, WrittenVersion*) {
        kept.put(name, member);
        return true;
      });
      first = true;
      for (const auto& entry : kept.entries()) {
        add_member(out_, first, entry.value, kept.key(entry));
        first = false;
      }
    }
    out_.add("}");
  }

  // The dist-tags without those that named a dropped version; `latest`, if
  // it went, points at the highest version kept that is not a prerelease,
  // or else the highest kept, as a registry does when a version is
  // unpublished.
  void write_tags(const WrittenMember& tags) {
    if (!removed_) {
      out_.add(tags.value, tags.end);
      return;
    }
    OrderedMap<WrittenMember> entries;
    ValidatedCursor members = ValidatedCursor::members(tags.value, doc_.end);
    while (members.next()) {
      const Byte* end = members.value_end();
      if (!end) break;
      entries.put(members.name(), member_at(members, tags.value, end));
    }
    out_.add("{");
    bool first = true;
    std::string text;
    for (const auto& entry : entries.entries()) {
      const WrittenMember& tag = entry.value;
      std::string_view name = entries.key(entry);
      if (!string_of({tag.value, tag.end}, text) || !removed(text)) {
        add_member(out_, first, tag, name);
      } else if (name == "latest") {
        const std::string* latest = highest_kept();
        if (!latest) continue;
        add_head(out_, first, tag, name);
        out_.add_string(*latest);
      } else {
        continue;
      }
      first = false;
    }
    out_.add("}");
  }

  const std::string* highest_kept() {
    semver::Version best, version;
    bool found = false, best_release = false;
    for (const auto& entry : versions_.entries()) {
      if (!entry.value.kept) continue;
      std::string_view key = versions_.key(entry);
      if (!semver::parse_version(key, false, version)) continue;
      const bool release = version.prerelease.empty();
      if (found && (best_release && !release)) continue;
      if (found && best_release == release && semver::compare(version, best) <= 0) continue;
      std::swap(best, version);  // no copy: the next parse overwrites it
      best_release = release;
      latest_.assign(key);
      found = true;
    }
    return found ? &latest_ : nullptr;
  }

  void write_whole() {
    out_.add("{");
    bool first = true;
    for (const auto& entry : top_.entries()) {
      std::string_view name = top_.key(entry);
      if (omitted(name)) continue;
      const WrittenMember& member = entry.value;
      if (name == "versions" && versions_object_) {
        add_head(out_, first, member, name);
        write_versions("{");
      } else if (name == "time" && removed_ && *member.value == '{') {
        add_head(out_, first, member, name);
        write_time("{");
      } else if (name == "dist-tags" && *member.value == '{') {
        add_head(out_, first, member, name);
        write_tags(member);
      } else {
        add_member(out_, first, member, name);
      }
      first = false;
    }
    out_.add("}");
  }

  void write_abbreviated() {
    bool first = true;
    // The comma and name before a member; an object's `{` joins it.
    auto head = [&](std::string_view text) {
      text = first ? text.substr(1) : text;
      first = false;
      return text;
    };
    out_.add("{");
    if (name_.value && *name_.value == '"' && !omitted("name")) {
      out_.add(head(",\"name\":"));
      out_.add(name_.value, name_.end);
    }
    const bool time = time_.value && *time_.value == '{';
    Value modified = time ? last_member({time_.value, time_.end}, "modified") : Value{};
    if (modified.is_string() && !omitted("modified")) {
      out_.add(head(",\"modified\":"));
      out_.add(modified.begin, modified.end);
    }
    if (tags_.value && *tags_.value == '{' && !omitted("dist-tags")) {
      out_.add(head(",\"dist-tags\":"));
      write_tags(tags_);
    }
    if (!omitted("versions")) {
      write_versions(head(",\"versions\":{"));
    }
    if (options_.abbreviate == TransformOptions::Abbreviate::kWithTime && time && !omitted("time")) {
      write_time(head(",\"time\":{"));
    }
    out_.add("}");
  }

  const Value& doc_;
  const TransformOptions& options_;
  TimeAnswers& times_;
  Pieces& out_;
  bool abbreviated_ = false;
  std::string quoted_to_;  // `"` and the new prefix, escaped
  OrderedMap<WrittenMember> top_;  // the whole document's top level
  WrittenMember name_, time_, tags_;
  bool versions_object_ = false;
  OrderedMap<WrittenVersion> versions_;
  Pieces manifests_;
  std::size_t removed_ = 0;
  bool plain_ = false;  // the URL last matched needs no decoding
  std::string scratch_;
  std::string latest_;
};

}  // namespace

json::Result transform(const Value& doc, const TransformOptions& options, TimeAnswers& times,
                       Pieces& out) {
  return json::found_if(TransformWalk(doc, options, times, out).run());
}

void abbreviate(const Value& doc, Pieces& out, bool with_time) {
  TransformOptions options;
  options.abbreviate = with_time ? TransformOptions::Abbreviate::kWithTime
                                 : TransformOptions::Abbreviate::kYes;
  TimeAnswers none;
  (void)transform(doc, options, none, out);  // asks for no time
}

}  // namespace pkgdoc::package
