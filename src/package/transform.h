// The document a registry proxy serves, made from a Package's document in
// one pass and one copy: abbreviated or whole, its tarball URLs moved to
// another host, versions held back by date or range dropped together with
// their time entries and the dist-tags that named them, top-level members
// left out. Only the bytes that change are written; the rest is copied.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../json/reader.h"
#include "abbreviate.h"
#include "document.h"
#include "ordered_map.h"
#include "semver.h"
#include "time_source.h"

namespace pkgdoc::package {

struct TransformOptions {
  enum class Abbreviate { kNo, kYes, kWithTime } abbreviate = Abbreviate::kNo;
  bool tarballs = false;  // rewrite the prefix `from` to `to`
  std::string from, to;
  bool before = false;  // drop versions published after `limit`
  double limit = 0;     // ms since the epoch
  const semver::Range* exclude = nullptr;  // drop the versions it matches
  std::vector<std::string> omit;  // top-level names
};

// Writes the transformed document to `out`: found, or absent when times must
// be asked for first (see TimeAnswers), and then nothing is written; it
// cannot fail. Top-level members and members of the
// objects it rewrites that repeat a name count once, at their first place
// with their last value, as JSON.parse reads them; a member whose name does
// not decode is passed over. Manifests are copied as they are, but for the
// tarball URLs, unless abbreviated.
json::Result transform(const Value& doc, const TransformOptions& options, TimeAnswers& times,
                       Pieces& out);

// The abbreviated document (name, modified, dist-tags, and the manifests
// abbreviated), with `time` when `with_time`: transform with abbreviation
// alone, which asks for no time.
void abbreviate(const Value& doc, Pieces& out, bool with_time = false);

}  // namespace pkgdoc::package
