// The record-bearing members of a Package: each finds its member by a walk
// over the validated document bytes and reads records with the record
// reader. None of them looks at anything but the document bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "ordered_map.h"
#include "records.h"

namespace pkgdoc::package {

// The `maintainers` member: nullopt for a missing or null member, else the
// elements that read as a Human, in order (an array of any other type gives
// an empty list).
std::optional<std::vector<Human>> document_maintainers(const Document& doc);

// The `repository` member: nullopt when missing or unreadable.
std::optional<RepositoryRaw> document_repository(const Document& doc);

// Every manifest of `versions`, keyed by version in document order, the later
// duplicate winning. False with `failure` set at the first manifest that
// fails (rendered over that manifest's text).
// With `ids`, the manifests' string members are numbered there.
[[nodiscard]] bool document_versions(const Document& doc, OrderedMap<Version>* out,
                                     json::Fault* failure, TextIds* ids = nullptr);

// The manifest named by the first string-valued `latest` tag; manifests that
// fail to read are passed over. False when there is none.
bool document_latest_version(const Document& doc, Version* out);
// The first manifest under `name` in `versions` that reads as a Version; the
// walk stops there.
bool document_version(const Document& doc, std::string_view name, Version* out);

}  // namespace pkgdoc::package
