// libFuzzer target: the record readers (read_version, read_human,
// read_repository, the either-form repository, the summary MetaInfoRaw).
//
// - every failure is a message with a position part;
// - a read that succeeds over unchecked text means that the text is a valid
//   document (the reader checks every byte);
// - over a valid document the validated reading (no UTF-8 check, values
//   skimmed) gives the same answer, record or message, as the checked one;
// - over any bytes the validated reading stays inside the text (a Package's
//   bytes changed after construction reach it so).
#include <string>
#include <vector>

#include "fuzz_util.h"

using namespace pkgdoc::json;
using namespace pkgdoc::package;

namespace {

struct Outcome {
  bool ok;
  std::string text;  // the record as text, or the message
};

template <class R, class Read>
Outcome read(Read reader, const Byte* begin, const Byte* end,
             bool validated) {
  R record;
  std::string error;
  const bool ok = fuzz::read_with_message(reader, begin, end, &record, &error, validated);
  if (!ok) FUZZ_CHECK(fuzz::has_position(error), "a reading error without a position part");
  return {ok, ok ? fuzz::dump(record) : error};
}

Outcome read_raw(const Byte* begin, const Byte* end, bool validated) {
  RepositoryRaw repository;
  std::string error;
  const bool ok = fuzz::read_with_message(read_repository_raw, begin, end, &repository, &error, validated);
  if (!ok) FUZZ_CHECK(fuzz::has_position(error), "a repository error without a position part");
  std::string text;
  if (ok) fuzz::dump_repository(text, repository);
  return {ok, ok ? text : error};
}

std::vector<Outcome> read_all(const Byte* begin, const Byte* end, bool validated) {
  return {
      read<VersionRecord>(read_version, begin, end, validated),
      read<Human>(read_human, begin, end, validated),
      read<Repository>(read_repository, begin, end, validated),
      read<MetaInfoRaw>(read_meta_info, begin, end, validated),
      read_raw(begin, end, validated),
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Byte> copy;
  if (!fuzz::take_input(data, size, copy)) return 0;
  const Byte* begin = copy.data();
  const Byte* end = begin + copy.size();

  const std::vector<Outcome> checked = read_all(begin, end, false);
  const Lookup doc = validate_document(begin, end);
  for (const Outcome& o : checked) {
    if (o.ok) FUZZ_CHECK(doc.found(), "a record read from a text that is not a document");
  }
  if (doc.found() && *doc.value_begin != '{' && *doc.value_begin != '[') {
    for (std::size_t i = 0; i < 4; ++i)
      FUZZ_CHECK(!checked[i].ok, "a record read from a scalar");
    FUZZ_CHECK(checked[0].text.rfind("invalid type: ", 0) == 0 ||
                   checked[0].text.rfind("Float number must be finite", 0) == 0,
               "a scalar read as a Version");
  }

  // As a Package member reads: over the document bytes, validated. The bytes
  // need not be valid, and then only staying inside them is asked.
  if (copy.empty()) return 0;
  const Byte* first = skip_ws(begin, end);
  if (first == end) return 0;
  const std::vector<Outcome> validated = read_all(first, trim_ws_end(first, end), true);
  if (doc.found()) {
    const std::vector<Outcome> same = read_all(doc.value_begin, doc.value_end, false);
    for (std::size_t i = 0; i < same.size(); ++i) {
      FUZZ_CHECK(same[i].ok == validated[i].ok, "validated reading succeeds otherwise");
      FUZZ_CHECK(same[i].text == validated[i].text, "validated reading gives another answer");
    }
  }
  return 0;
}
