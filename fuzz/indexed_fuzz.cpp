// libFuzzer target: reading an indexed form whose index was damaged and
// then given a valid checksum again, as a hostile writer would, so that
// every check after the checksum is reached.
//
// Input: four bytes of damage, then a document. Bytes 0-1 choose a byte of
// the index (past its header in the second half of their range), byte 2
// what to xor it with (0: no damage), byte 3 bit 0 whether the checksum is
// made right again. The document is indexed, damaged, copied to an
// exact-size buffer, and read:
// - undamaged, every check passes and the pick index has every version;
// - damaged, each check passes or refuses; what passes is picked from, and
//   every value a pick answers with lies inside the document.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "package/indexed.h"
#include "package/pick.h"

using namespace pkgdoc;
using pkgdoc::json::Byte;

namespace {

void put64(std::string& s, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t choice = data[0] | static_cast<std::size_t>(data[1]) << 8;
  const Byte flip = data[2];
  const bool rechecked = data[3] & 1;
  const Byte* doc = data + 4;
  const std::size_t doc_size = size - 4;
  const json::Lookup check = json::validate_document(doc, doc + doc_size);
  if (!check.found()) return 0;
  std::string form(reinterpret_cast<const char*>(doc), doc_size);
  if (package::write_index(doc, doc_size, {check.value_begin, check.value_end}, form)) return 0;
  const std::size_t index_size = form.size() - doc_size - package::kFooterSize;
  if (flip) {
    form[doc_size + choice % index_size] = static_cast<char>(form[doc_size + choice % index_size] ^ flip);
    if (rechecked)
      put64(form, form.size() - 8,
            package::xxh64(reinterpret_cast<const Byte*>(form.data()) + doc_size, index_size));
  }
  std::unique_ptr<Byte[]> copy(new Byte[form.size()]);
  std::memcpy(copy.get(), form.data(), form.size());
  const Byte* begin = copy.get();
  const Byte* end = begin + form.size();

  package::Footer footer;
  package::IndexView view;
  package::PickIndex pick;
  const bool read = !package::read_footer(end - package::kFooterSize, form.size(), &footer) &&
                    !package::read_index(begin + footer.section_size, footer, &view) &&
                    ((footer.flags & package::kUnlistedMembers) || package::members_hold(view, begin)) &&
                    !package::pick_index_of(view, begin, &pick);
  if (!flip) FUZZ_CHECK(read, "an undamaged index reads");
  if (!read) return 0;
  const Byte* doc_end = begin + footer.section_size;
  for (std::size_t i = 0; i < pick.versions.size(); ++i)
    FUZZ_CHECK(pick.versions.value(i).begin >= begin && pick.versions.value(i).end <= doc_end,
               "a version's span lies in the document");
  for (const char* wanted : {"latest", "*", "^1"}) {
    // Texts only the host reads are left unanswered: they read as NaN.
    package::TimeAnswers times;
    package::PickOptions options;
    options.wanted = wanted;
    const package::PickResult r = package::pick_manifest(pick, options, times);
    if (r.manifest.present())
      FUZZ_CHECK(r.manifest.begin >= begin && r.manifest.end <= doc_end, "the answer lies in the document");
  }
  return 0;
}
