// The peer library's side of the benchmark, in its own translation unit:
// its On-Demand front end is compiled inline for the target named at build
// time, so this file gets the build machine's instruction set while the
// reader is compiled as the module is.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace peer {

// The sums a walk of `versions` leaves, for both sides to be compared.
struct Walked {
  std::size_t members = 0;
  std::size_t name_bytes = 0;
  std::size_t value_bytes = 0;
  bool operator==(const Walked& o) const {
    return members == o.members && name_bytes == o.name_bytes && value_bytes == o.value_bytes;
  }
};

// A padded copy of a document, made once.
struct Text;
std::shared_ptr<Text> prepare(const std::string& bytes);

// Parsers, reused from one iteration to the next as the peer recommends.
struct Parsers;
std::unique_ptr<Parsers, void (*)(Parsers*)> make_parsers();

bool dom_parse(Parsers& p, const Text& t);
Walked walk_versions(Parsers& p, const Text& t);
std::string_view name(Parsers& p, const Text& t);
bool validate_utf8(const char* bytes, std::size_t size);

// Chooses an implementation for the run-time dispatched calls; false when
// this machine has none of that name.
bool select(const char* name);
std::string describe();

}  // namespace peer
