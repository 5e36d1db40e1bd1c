// The record reader: one JSON value's raw text read as a record of
// records.h, in its object form (members by key) or its positional form (an
// array in declaration order), driven by the record's description.
#pragma once

#include "../json/cursor.h"
#include "../json/reader.h"
#include "document.h"
#include "records.h"

namespace pkgdoc::package {

// How a read takes its text. `validated` says that the text is part of a
// Package's bytes, which were checked at construction (well-formed, valid
// UTF-8): then the UTF-8 is not checked again and values that are not read
// are skimmed for their extent rather than parsed; otherwise every byte is
// checked. `unnamed` says what the read does at a member whose name does
// not decode: fail the record (kFault), or pass it over as the member walks
// do (kPassOver), for the reads whose failure is dropped (maintainers,
// repository, getLatestVersion).
struct ReadMode {
  bool validated = false;
  json::Unnamed unnamed = json::Unnamed::kFault;
};

// Each reads the raw text [begin, end) of one JSON value into `out` (a
// default-constructed record): found, or failed with the fault that says
// what failed and where; json::render(begin, end, result.fault) is the
// message, its position part within [begin, end). `out` is then partly
// filled and must be dropped.
json::Result read_version(const json::Byte* begin, const json::Byte* end, VersionRecord* out,
                          ReadMode mode = {});
// The manifest whose first byte is `begin` within a Package's validated
// bytes ending at `end`, read in the pass that finds its end: `*next` is set
// one past its last byte, and nothing after it is looked at. Reads as
// read_version over the manifest's own text, but a failure's fault is
// rendered over the text to `end`: read_version over the manifest's text
// says what failed. With `ids`, its string members are numbered there; with
// `scratch`, its lists and maps are gathered there before they are kept.
json::Result read_version_at(const json::Byte* begin, const json::Byte* end, VersionRecord* out,
                             const json::Byte** next, TextIds* ids = nullptr,
                             ReadScratch* scratch = nullptr);
json::Result read_human(const json::Byte* begin, const json::Byte* end, Human* out,
                        ReadMode mode = {});
json::Result read_repository(const json::Byte* begin, const json::Byte* end, Repository* out,
                             ReadMode mode = {});
// The summary: its members are read by key or position as a record's, with
// readers of their own for the either-form repository, `time` and the
// version keys.
json::Result read_meta_info(const json::Byte* begin, const json::Byte* end, MetaInfoRaw* out,
                            ReadMode mode = {});

// Reads [begin, end) as the either-form repository: the text form, or a
// Repository. A value of neither form fails with kNoVariant ("data did not
// match any variant of untagged enum RepositoryRaw"). The module never shows this
// message (the summary drops a repository that fits neither form): this is
// the test seam for which texts fit which form.
json::Result read_repository_raw(const json::Byte* begin, const json::Byte* end,
                                 RepositoryRaw* out, ReadMode mode = {});

}  // namespace pkgdoc::package
