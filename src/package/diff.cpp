// diff_versions (diff.h): one walk over `versions`, which first follows the
// caller's list in its order and builds a hash index of the whole list only
// when the two part ways.
//
// What comes out depends on sets alone: added are the document's names that
// are not among the arguments, in document order of first occurrence with
// the last occurrence's span; removed are the distinct arguments that are
// not among the document's names, in argument order of first occurrence.
#include "diff.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "text_hash.h"
#include "walk.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

namespace {

// The general way: every argument in the index, then one lookup per member.
class Indexed {
 public:
  Indexed(const std::string_view* versions, std::size_t count, VersionDiff& out)
      : versions_(versions), count_(count), out_(out) {}

  // A repeated argument keeps its entry, which remembers its last place.
  // `room` guesses the document's versions too.
  void add_arguments(std::size_t room) {
    out_.index = {};
    out_.index.reserve(count_ + room);
    entry_of_.resize(count_);
    for (std::size_t i = 0; i < count_; ++i) {
      VersionDiff::Slot given;
      given.after = static_cast<std::uint32_t>(i + 1);
      entry_of_[i] = static_cast<std::uint32_t>(out_.index.put(versions_[i], given));
    }
    given_ = out_.index.size();
  }

  // The entries of arguments: the index's first.
  std::size_t given() const { return given_; }

  // Argument i was found in the document.
  void found(std::size_t i) { out_.index.value(entry_of_[i]).in_document = true; }
  void expect(std::size_t i) { expect_ = i; }

  // Before the member's value is skipped: the argument after the one last
  // matched is tried, and if it is not the name, the index's place for the
  // name is fetched while the value is skipped.
  void prepare(std::string_view name) {
    expected_ = expect_ < count_ && name == versions_[expect_];
    if (!expected_) {
      hash_ = out_.index.hash_of(name);
      out_.index.prefetch(hash_);
    }
  }
  void member(std::string_view name, Span span) {
    std::size_t entry;
    if (expected_) {
      entry = entry_of_[expect_++];
    } else {
      VersionDiff::Slot lacked;
      lacked.span = span;
      lacked.in_document = true;
      const auto [at, made] = out_.index.insert(name, hash_, lacked);
      if (made) return;
      entry = at;
      if (const std::uint32_t after = out_.index.value(entry).after) expect_ = after;
    }
    VersionDiff::Slot& slot = out_.index.value(entry);
    slot.span = span;
    slot.in_document = true;
  }

 private:
  const std::string_view* const versions_;
  const std::size_t count_;
  VersionDiff& out_;
  std::vector<std::uint32_t> entry_of_;  // each argument's entry in the index
  std::size_t expect_ = 0;
  std::size_t given_ = 0;
  bool expected_ = false;
  std::uint32_t hash_ = 0;
};

// The text hash of a name, only to rule names out: a name it cannot rule
// out is looked up in the keyed index. Never 0, which marks an empty place.
inline std::uint64_t sketch(std::string_view name) { return text_hash(name) | 1; }

// The walk while the document follows the caller's order: members that are
// the next argument (or one a few places on) match without a hash; the
// others ("strays") and the arguments passed over are kept, up to a few.
class InOrder {
 public:
  static constexpr std::size_t kLookahead = 8;
  static constexpr std::size_t kMaxStrays = 64;

  InOrder(const std::string_view* versions, std::size_t count) : versions_(versions), count_(count) {}

  // False once too many members or arguments are off the order.
  bool member(std::string_view name, Span span) {
    if (expect_ < count_ && name == versions_[expect_]) {
      ++expect_;
      return true;
    }
    const std::size_t last = std::min(count_, expect_ + 1 + kLookahead);
    for (std::size_t i = expect_ + 1; i < last; ++i) {
      if (name == versions_[i]) {
        for (; expect_ < i; ++expect_) skipped_.push_back(static_cast<std::uint32_t>(expect_));
        ++expect_;
        return skipped_.size() <= kMaxStrays;
      }
    }
    strays_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()), span});
    names_.append(name.data(), name.size());
    return strays_.size() <= kMaxStrays;
  }

  // After the walk: the arguments never reached count as passed over. False
  // when there are too many.
  bool end() {
    if (count_ - expect_ > kMaxStrays) return false;
    for (; expect_ < count_; ++expect_) skipped_.push_back(static_cast<std::uint32_t>(expect_));
    return skipped_.size() <= kMaxStrays;
  }

  // The same state in the general way, the walk so far replayed: the
  // arguments matched were found, then each stray is a member.
  void replay(Indexed& general) const {
    std::size_t next_skipped = 0;
    for (std::size_t i = 0; i < expect_; ++i) {
      if (next_skipped < skipped_.size() && skipped_[next_skipped] == i) {
        ++next_skipped;
      } else {
        general.found(i);
      }
    }
    for (const Stray& s : strays_) {
      general.prepare(name(s));
      general.member(name(s), s.span);
    }
    general.expect(expect_);
  }

  // Once end() held: the diff from the strays and the arguments passed over
  // alone. Only their names go into the index; every matched argument is
  // in the document, and only needs looking up when it might share a name
  // with one of them (a repeat on either side).
  void resolve(VersionDiff& out) const {
    out.index.reserve(skipped_.size() + strays_.size());
    for (const std::uint32_t i : skipped_) {
      VersionDiff::Slot given;
      given.after = i + 1;
      out.index.insert(versions_[i], given);
    }
    for (const Stray& s : strays_) {
      VersionDiff::Slot lacked;
      lacked.span = s.span;
      lacked.in_document = true;
      const auto [entry, made] = out.index.insert(name(s), lacked);
      if (!made) {
        out.index.value(entry).span = s.span;
        out.index.value(entry).in_document = true;
      }
    }
    if (out.index.empty()) return;

    // An open table of the sketches of the names in the index.
    constexpr std::size_t kMask = 511;
    static_assert(kMask + 1 >= 4 * 2 * kMaxStrays, "a quarter full at most");
    std::uint64_t places[kMask + 1] = {};
    for (const auto& entry : out.index.entries()) {
      std::size_t at = sketch(out.index.key(entry)) & kMask;
      while (places[at]) at = (at + 1) & kMask;
      places[at] = sketch(out.index.key(entry));
    }
    std::size_t next_skipped = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (next_skipped < skipped_.size() && skipped_[next_skipped] == i) {
        ++next_skipped;
        continue;
      }
      const std::uint64_t h = sketch(versions_[i]);
      bool maybe = false;
      for (std::size_t at = h & kMask; places[at]; at = (at + 1) & kMask) {
        if (places[at] == h) {
          maybe = true;
          break;
        }
      }
      if (!maybe) continue;
      const std::size_t entry = out.index.index_of(versions_[i]);
      if (entry != out.index.npos) {
        // A matched argument: given, and in the document.
        VersionDiff::Slot& slot = out.index.value(entry);
        if (!slot.after) slot.after = static_cast<std::uint32_t>(i + 1);
        slot.in_document = true;
      }
    }
  }

 private:
  struct Stray {
    std::uint32_t offset, length;
    Span span;
  };
  std::string_view name(const Stray& s) const { return std::string_view(names_).substr(s.offset, s.length); }

  const std::string_view* const versions_;
  const std::size_t count_;
  std::size_t expect_ = 0;
  std::vector<std::uint32_t> skipped_;  // increasing
  std::vector<Stray> strays_;
  std::string names_;
};

}  // namespace

void diff_versions(const Value& doc, const std::string_view* versions, std::size_t count,
                   VersionDiff& out) {
  const Byte* value = first_member(doc, "versions");
  if (!value) return;
  // Room for the document's versions, guessed from the bytes left (manifests
  // are rarely under a kilobyte), saves most regrowth.
  const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(doc.end - value) / 1024, 1 << 16);

  // A value that is not an object yields no member; a member that cannot be
  // read ends the walk, and the ones before it count.
  InOrder in_order(versions, count);
  Indexed general(versions, count, out);
  bool ordered = true;
  ValidatedCursor members = ValidatedCursor::members(value, doc.end);
  while (members.next()) {
    if (!ordered) general.prepare(members.name());
    const Byte* end = members.value_end();
    if (!end) break;
    const Span span = json::span_of(doc.begin, members.value_begin(), end);
    if (!ordered) {
      general.member(members.name(), span);
    } else if (!in_order.member(members.name(), span)) {
      ordered = false;
      general.add_arguments(room);
      in_order.replay(general);
    }
  }
  if (ordered && !in_order.end()) {
    ordered = false;
    general.add_arguments(0);
    in_order.replay(general);
  }
  if (ordered) in_order.resolve(out);

  // Room for every added version: the entries not given (counted again only
  // when the index is small).
  std::size_t given = general.given();
  if (ordered) {
    given = 0;
    for (const auto& entry : out.index.entries()) given += entry.value.after != 0;
  }
  out.added.reserve(out.index.size() - given);
  for (const auto& entry : out.index.entries()) {
    const VersionDiff::Slot& slot = entry.value;
    if (slot.after && !slot.in_document) out.removed.push_back(out.index.key(entry));
    if (!slot.after) out.added.emplace_back(out.index.key(entry), slot.span);
  }
}

}  // namespace pkgdoc::package
