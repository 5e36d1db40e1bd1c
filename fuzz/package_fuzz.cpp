// libFuzzer target: what the members of a Package compute (src/package:
// getters, positions, diff, maintainers, repository, versions, the latest
// version, the summary, the abbreviated document), over document bytes.
//
// Over any bytes (a Package whose bytes were changed after construction)
// each stays inside the text. Over a valid document each agrees with a
// reference built from the reader's own primitives (member iteration that
// passes over names that do not decode, as the walks do) and the record
// readers over checked text.
#include <map>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "package/diff.h"
#include "package/document.h"
#include "package/getters.h"
#include "package/transform.h"
#include "package/walk.h"

using namespace pkgdoc::json;
using namespace pkgdoc::package;
using fuzz::at;

namespace {
// The reads whose failure is dropped, over checked text.
constexpr ReadMode kDropped{false, Unnamed::kPassOver};
}  // namespace

namespace {

// A position as a span of offsets from the document's first byte.
std::optional<Span> offsets(const Value& doc, const Lookup& position) {
  if (!position.found()) return std::nullopt;
  return span_of(doc.begin, position.value_begin, position.value_end);
}

std::optional<std::string> text_of(const Byte* begin, const Byte* end) {
  std::string scratch;
  std::string_view text;
  if (!string_text(begin, end, scratch, text)) return std::nullopt;
  return std::string(text);
}

std::vector<Byte> abbreviated(const Value& doc) {
  Pieces pieces;
  abbreviate(doc, pieces);
  std::vector<Byte> text(pieces.size());
  pieces.copy_to(text.data());
  return text;
}

// Everything the members compute, as text, so that nothing is optimised
// away and the bounds are exercised.
void run_members(const Value& doc, const std::vector<std::string>& versions_given) {
  for (const char* key : {"name", "description", "readme"}) {
    std::string scratch;
    std::string_view text;
    if (member_text(doc, key, scratch, text).found()) FUZZ_CHECK(text.size() < (1u << 31), "text");
  }
  for (const char* key : {"dist-tags", "time"}) {
    TextMap map;
    (void)member_text_map(doc, key, map);
  }
  (void)is_unpublished(doc);
  const std::string_view path[] = {"versions", "1.0.0", "dist"};
  for (std::size_t n = 1; n <= 3; ++n) {
    const std::optional<Span> p = offsets(doc, position_at(doc, path, n));
    FUZZ_CHECK(!p || (p->start < p->end && p->end <= at(doc.begin, doc.end)), "position_at");
  }
  const std::optional<Span> readme = offsets(doc, member_position(doc, "readme"));
  FUZZ_CHECK(!readme || (readme->start < readme->end && readme->end <= at(doc.begin, doc.end)),
             "member_position");
  std::vector<std::string_view> given(versions_given.begin(), versions_given.end());
  VersionDiff diff;
  diff_versions(doc, given.data(), given.size(), diff);
  for (const auto& [name, span] : diff.added)
    FUZZ_CHECK(span.start < span.end && span.end <= at(doc.begin, doc.end), "diff span");
  std::vector<Human> humans;
  (void)document_maintainers(doc, &humans);
  RepositoryRaw repository;
  (void)document_repository(doc, &repository);
  OrderedMap<VersionRecord> versions;
  std::string error;
  if (!fuzz::versions_with_message(doc, &versions, &error))
    FUZZ_CHECK(fuzz::has_position(error), "versions error without a position part");
  VersionRecord latest;
  (void)document_latest_version(doc, &latest);
  MetaInfoRaw info;
  if (!fuzz::read_with_message(read_meta_info, doc.begin, doc.end, &info, &error, true))
    FUZZ_CHECK(fuzz::has_position(error), "summary error without a position part");
  (void)abbreviated(doc);
}

// The reference member lookup: the first member of that name that decodes.
fuzz::Member reference_member(const Value& doc, std::string_view key) {
  const std::vector<fuzz::NamedMember> members = fuzz::named_members(doc.begin, doc.end);
  const fuzz::NamedMember* m = fuzz::first_named(members, key);
  if (!m) return {};
  return {true, m->begin, m->end};
}

void check_valid(const Value& doc, const std::vector<std::string>& given_names) {
  const std::size_t length = at(doc.begin, doc.end);

  // The abbreviated document of a valid one is one valid JSON value.
  const std::vector<Byte> shown = abbreviated(doc);
  const Lookup shown_check = validate_document(shown.data(), shown.data() + shown.size());
  FUZZ_CHECK(shown_check.found() && shown_check.value_begin == shown.data() &&
                 shown_check.value_end == shown.data() + shown.size(),
             "abbreviate wrote text that does not read");

  // Text getters and positions: the member lookup and the path lookup.
  for (const char* key : {"name", "description", "readme", "versions", "x"}) {
    const fuzz::Member m = reference_member(doc, key);
    std::string scratch;
    std::string_view text;
    const bool has_text = member_text(doc, key, scratch, text).found();
    const std::optional<std::string> expected =
        m.found ? text_of(m.value_begin, m.value_end) : std::nullopt;
    FUZZ_CHECK(has_text == expected.has_value() && (!has_text || text == *expected), "member_text");
    const std::optional<Span> p = offsets(doc, member_position(doc, key));
    FUZZ_CHECK(p.has_value() == m.found, "member_position found");
    if (m.found)
      FUZZ_CHECK(p->start == at(doc.begin, m.value_begin) &&
                     p->end == at(doc.begin, trim_ws_end(m.value_begin, m.value_end)),
                 "member_position span");
  }
  const std::string_view paths[][2] = {{"versions", "1.0.0"}, {"dist-tags", "latest"}, {"a", "b"}};
  for (const auto& path : paths) {
    for (std::size_t n = 1; n <= 2; ++n) {
      const std::optional<Span> p = offsets(doc, position_at(doc, path, n));
      const Byte* value = skip_ws(doc.begin, doc.end);
      const Byte* value_end = doc.end;
      for (std::size_t i = 0; value && i < n; ++i) {
        const std::vector<fuzz::NamedMember> members = fuzz::named_members(value, doc.end);
        const fuzz::NamedMember* m = fuzz::first_named(members, path[i]);
        value = m ? m->begin : nullptr;
        value_end = m ? m->end : nullptr;
      }
      FUZZ_CHECK(p.has_value() == (value != nullptr), "position_at found");
      if (p)
        FUZZ_CHECK(p->start == at(doc.begin, value) &&
                       p->end == at(doc.begin, trim_ws_end(value, value_end)),
                   "position_at span");
      // The reader's lookup ends at a name that does not decode; where it
      // finds the value, the spans agree.
      const Lookup r = lookup(doc.begin, doc.end, path, n, true);
      if (r.outcome == Lookup::Outcome::kFound)
        FUZZ_CHECK(p && r.value_begin == value && r.value_end == value_end,
                   "position_at and the path lookup disagree");
    }
  }

  // Text maps: the later member wins, members without a text are left out.
  for (const char* key : {"dist-tags", "time"}) {
    TextMap map;
    const bool present = member_text_map(doc, key, map).found();
    const fuzz::Member m = reference_member(doc, key);
    FUZZ_CHECK(present == (m.found && *m.value_begin != 'n'), "member_text_map presence");
    std::map<std::string, std::string> expected;
    std::vector<std::string> order;
    if (present) {
      for (const fuzz::NamedMember& member : fuzz::named_members(m.value_begin, doc.end)) {
        if (auto text = text_of(member.begin, member.end)) {
          const std::string& name = member.name;
          if (!expected.count(name)) order.push_back(name);
          expected[name] = *text;
        }
      }
    }
    FUZZ_CHECK(map.size() == expected.size(), "member_text_map size");
    for (const auto& entry : map.entries()) {
      const auto it = expected.find(std::string(map.key(entry)));
      FUZZ_CHECK(it != expected.end() && it->second == map.value(entry), "member_text_map entry");
    }
  }

  // diff: the document side is the last span of each name of `versions`.
  const fuzz::Member versions = reference_member(doc, "versions");
  std::map<std::string, std::pair<std::size_t, std::size_t>> manifests;
  std::vector<std::pair<std::string, const Byte*>> manifest_list;
  if (versions.found) {
    for (const fuzz::NamedMember& member : fuzz::named_members(versions.value_begin, doc.end)) {
      manifests[member.name] = {at(doc.begin, member.begin), at(doc.begin, member.end)};
      manifest_list.emplace_back(member.name, member.begin);
    }
  }
  std::vector<std::string_view> given(given_names.begin(), given_names.end());
  VersionDiff diff;
  diff_versions(doc, given.data(), given.size(), diff);
  if (!versions.found) {
    FUZZ_CHECK(diff.added.empty() && diff.removed.empty(), "diff without versions");
  } else {
    std::map<std::string, bool> given_set;
    for (const auto& g : given_names) given_set[g] = true;
    std::size_t added = 0;
    for (const auto& [name, span] : manifests) {
      if (given_set.count(name)) continue;
      ++added;
      bool listed = false;
      for (const auto& [n, s] : diff.added)
        if (n == name) {
          FUZZ_CHECK(!listed, "a version added twice");
          listed = true;
          FUZZ_CHECK(s.start == span.first && s.end == span.second, "diff span");
        }
      FUZZ_CHECK(listed, "an added version is missing");
    }
    FUZZ_CHECK(diff.added.size() == added, "diff added count");
    std::size_t removed = 0;
    for (const auto& [name, unused] : given_set) {
      if (manifests.count(name)) continue;
      ++removed;
      bool listed = false;
      for (const auto& r : diff.removed) listed = listed || r == name;
      FUZZ_CHECK(listed, "a removed version is missing");
    }
    FUZZ_CHECK(diff.removed.size() == removed, "diff removed count");
  }

  // versions: every manifest read over checked text, the first failure's
  // message, or the later duplicate.
  OrderedMap<VersionRecord> read;
  std::string error;
  const bool ok = fuzz::versions_with_message(doc, &read, &error);
  std::map<std::string, std::string> expected;
  std::string expected_error;
  if (versions.found && *versions.value_begin == '{') {
    for (const fuzz::NamedMember& member : fuzz::named_members(versions.value_begin, doc.end)) {
      VersionRecord v;
      std::string e;
      if (!fuzz::read_with_message(read_version, member.begin, member.end, &v, &e, false)) {
        expected_error = e;
        break;
      }
      expected[member.name] = fuzz::dump(v);
    }
  }
  FUZZ_CHECK(ok == expected_error.empty(), "versions: success");
  if (!ok) {
    FUZZ_CHECK(error == expected_error, "versions: message");
  } else {
    FUZZ_CHECK(read.size() == expected.size(), "versions: count");
    for (const auto& entry : read.entries())
      FUZZ_CHECK(expected[std::string(read.key(entry))] == fuzz::dump(entry.value),
                 "versions: a manifest");
  }

  // getLatestVersion: the first string `latest` of the first dist-tags,
  // then the first manifest of that name that reads.
  std::optional<std::string> tag;
  const fuzz::Member tags = reference_member(doc, "dist-tags");
  if (tags.found) {
    for (const fuzz::NamedMember& member : fuzz::named_members(tags.value_begin, doc.end)) {
      if (member.name == "latest" && *member.begin == '"') tag = text_of(member.begin, member.end);
      if (tag) break;
    }
  }
  std::optional<std::string> latest_expected;
  if (tag) {
    for (const auto& [name, first] : manifest_list) {
      if (name != *tag) continue;
      Fault fault;
      const Byte* e = skip_value(first, doc.end, fault);
      VersionRecord v;
      if (e && read_version(first, e, &v, kDropped).found()) {
        latest_expected = fuzz::dump(v);
        break;
      }
    }
  }
  VersionRecord latest;
  const bool has_latest = document_latest_version(doc, &latest).found();
  FUZZ_CHECK(has_latest == latest_expected.has_value(), "getLatestVersion: found");
  if (has_latest) FUZZ_CHECK(fuzz::dump(latest) == *latest_expected, "getLatestVersion");

  // maintainers: the elements that read as a Human.
  const fuzz::Member maintainers = reference_member(doc, "maintainers");
  std::optional<std::vector<Human>> humans(std::in_place);
  if (!document_maintainers(doc, &*humans).found()) humans.reset();
  FUZZ_CHECK(humans.has_value() == (maintainers.found && *maintainers.value_begin != 'n'),
             "maintainers presence");
  if (humans) {
    std::vector<std::string> expected_humans;
    for (const auto& [b, e] : fuzz::elements(maintainers.value_begin, doc.end)) {
      Human h;
      if (read_human(b, e, &h, kDropped).found()) expected_humans.push_back(fuzz::dump(h));
    }
    FUZZ_CHECK(humans->size() == expected_humans.size(), "maintainers count");
    for (std::size_t i = 0; i < humans->size(); ++i)
      FUZZ_CHECK(fuzz::dump((*humans)[i]) == expected_humans[i], "a maintainer");
  }

  // repository: the string form, or a Repository read over checked text.
  const fuzz::Member repository = reference_member(doc, "repository");
  std::optional<RepositoryRaw> repo(std::in_place);
  if (!document_repository(doc, &*repo).found()) repo.reset();
  std::optional<std::string> repo_expected;
  if (repository.found) {
    if (*repository.value_begin == '"') {
      if (auto text = text_of(repository.value_begin, repository.value_end))
        repo_expected = "text " + std::to_string(text->size()) + ":" + *text;
    } else {
      Repository r;
      if (read_repository(repository.value_begin, repository.value_end, &r, kDropped).found())
        repo_expected = fuzz::dump(r);
    }
  }
  std::string repo_text;
  if (repo) fuzz::dump_repository(repo_text, *repo);
  FUZZ_CHECK(repo.has_value() == repo_expected.has_value() && (!repo || repo_text == *repo_expected),
             "repository");

  // The summary, validated or checked.
  MetaInfoRaw a, b;
  std::string ea, eb;
  const bool oa = fuzz::read_with_message(read_meta_info, doc.begin, doc.end, &a, &ea, true);
  const bool ob = fuzz::read_with_message(read_meta_info, doc.begin, doc.end, &b, &eb, false);
  FUZZ_CHECK(oa == ob && (oa ? fuzz::dump(a) == fuzz::dump(b) : ea == eb),
             "summary: validated and checked readings differ");
  (void)length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Byte> copy;
  if (!fuzz::take_input(data, size, copy)) return 0;
  const Byte* begin = copy.data();
  const Byte* end = begin + copy.size();
  const Byte* first = skip_ws(begin, end);
  if (first == end) return 0;
  // The document bytes of a Package: from the first to the last solid byte.
  const Value doc{first, trim_ws_end(first, end)};

  // The caller's versions: a few fixed ones and the first names of the
  // document's versions, so that both lists of diff fill.
  std::vector<std::string> given = {"1.0.0", "0.0.1", ""};
  if (const Byte* v = first_member(doc, "versions")) {
    ValidatedCursor walk = ValidatedCursor::members(v, doc.end);
    for (int i = 0; i < 3 && walk.next(); ++i) given.emplace_back(walk.name());
  }
  if (data[0] & 1) given.clear();

  run_members(doc, given);
  const Lookup check = validate_document(begin, end);
  if (check.found()) check_valid(doc, given);
  return 0;
}
