// npm's normalisation of a picked manifest's `bin`: command names and
// paths as path.posix reads them.
#include "bin.h"

#include "../json/cursor.h"
#include "walk.h"

namespace pkgdoc::package {

namespace {

// path.posix.basename.
std::string_view basename(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// path.posix.join('/', p).slice(1).
std::string rooted(std::string_view p) {
  // A stack of segments: ".." drops the one before it, or nothing at the root, so "/../a/./b/"
  // gives "a/b/" and the result never climbs out.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one past the end so that the last segment is closed without a slash after it.
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    const std::string_view part = p.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // An empty result stays empty even for "/" or "../", which lets plan_bin drop the pair.
  if (!out.empty() && !p.empty() && p.back() == '/') out += '/';
  return out;
}

std::string replaced(std::string_view s, bool colons) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\' || (colons && c == ':')) c = '/';
  }
  return out;
}

}  // namespace

BinPlan plan_bin(Value manifest) {
  BinPlan plan;
  if (!manifest.is_object()) return plan;
  const Value bin = last_member(manifest, "bin");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  Pairs orig;
  std::string text;
  // Must come before the reads of *bin.begin below, which need a value that is present.
  if (!truthy(bin)) {
    plan.kind = BinPlan::Kind::kDelete;
    return plan;
  }
  if (bin.is_string()) {
    const Value name = last_member(manifest, "name");
    if (!truthy(name)) {
      plan.kind = BinPlan::Kind::kDelete;
      return plan;
    }
    string_of(bin, text);
    // A scoped name such as "@s/tool" is cut to "tool" by the loop at the end.
    orig.push_back({js_string(name), text});
  } else if (*bin.begin == '[') {
    // Assignments in order, then the order an object gives them.
    OrderedMap<std::string> assigned;
    json::ValidatedCursor elements = json::ValidatedCursor::elements(bin.begin, bin.end);
    while (elements.next()) {
      Value element{elements.value_begin(), elements.value_end()};
      if (!element.end) break;
      if (!string_of(element, text)) continue;
      // Paths with the same basename share one key, and the later path replaces the earlier.
      assigned.put(basename(text), text);
    }
    js_order(assigned);
    for (const auto& e : assigned.entries()) orig.push_back({std::string(assigned.key(e)), e.value});
  } else if (*bin.begin == '{') {
    Entries entries;
    entries.read(bin);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // A path that is not a string is passed over.
      if (string_of(entries.value(i), text)) orig.push_back({std::string(entries.key(i)), text});
    }
  } else {
    plan.kind = BinPlan::Kind::kDelete;
    return plan;
  }
  for (auto& [key, target] : orig) {
    // Separators are replaced first, so "x:y\cli" gives "cli". Keep this one expression: basename
    // returns a view into the temporary string from replaced, which dies at the semicolon.
    std::string base = rooted(basename(replaced(key, true)));
    std::string path = rooted(replaced(target, false));
    if (base.empty() || path.empty()) continue;
    // Keys "a" and "x/a" both add an entry named "a", so the order of entries matters.
    plan.entries.push_back({std::move(base), std::move(path)});
  }
  // When every pair was dropped, the plan is to delete, not to set an empty object.
  plan.kind = plan.entries.empty() ? BinPlan::Kind::kDelete : BinPlan::Kind::kSet;
  return plan;
}

}  // namespace pkgdoc::package
