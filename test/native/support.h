// Helpers shared by the native tests.
#pragma once

#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "package/document_records.h"
#include "package/record_reader.h"

namespace pkgdoc::testing {

using json::Byte;

// An exact-size heap copy of a text, so that the sanitizers catch a read
// past its end.
class Text {
 public:
  explicit Text(std::string_view s) : size_(s.size()), bytes_(new Byte[s.size() ? s.size() : 1]) {
    if (size_) std::memcpy(bytes_.get(), s.data(), size_);
  }
  const Byte* begin() const { return bytes_.get(); }
  const Byte* end() const { return bytes_.get() + size_; }
  std::size_t offset(const Byte* p) const { return p ? static_cast<std::size_t>(p - begin()) : 0; }

 private:
  std::size_t size_;
  std::unique_ptr<Byte[]> bytes_;
};

// A fixture document, unpacked into the build tree by CMake.
inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(PKGDOC_FIXTURE_DIR) + "/" + name + ".json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline const char* const kFixtures[] = {"chalk", "express", "lodash", "react", "semver"};

// A record read with its failure rendered as the module renders it.
template <class Read, class R>
bool read_with_message(Read read, const json::Byte* begin, const json::Byte* end, R* out,
                       std::string* message, bool validated = false) {
  const json::Result outcome = read(begin, end, out, package::ReadMode{validated});
  if (outcome.failed() && message) *message = json::render(begin, end, outcome.fault);
  return outcome.found();
}

// The versions of a document likewise.
template <class Map>
bool versions_with_message(const package::Value& doc, Map* out, std::string* message) {
  const json::Result outcome = package::document_versions(doc, out);
  if (outcome.failed() && message) *message = json::render(doc.begin, doc.end, outcome.fault);
  return outcome.found();
}

}  // namespace pkgdoc::testing
