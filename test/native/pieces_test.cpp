// Native tests of the list of pieces a spliced result is copied from: going
// back to a mark leaves the list as it was then, a piece extended after the
// mark and text copied after it included.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "package/abbreviate.h"

namespace {

using pkgdoc::json::Byte;
using pkgdoc::package::Pieces;

std::string text_of(const Pieces& pieces) {
  std::vector<Byte> bytes(pieces.size());
  pieces.copy_to(bytes.data());
  return std::string(bytes.begin(), bytes.end());
}

TEST(Pieces, RewindUndoesWhatFollowedTheMark) {
  const std::string_view doc = R"({"a":1,"b":"two"})";
  const auto* b = reinterpret_cast<const Byte*>(doc.data());
  // Marks taken after a piece of the document, which the next range of it
  // extends, and after copied text.
  for (int with_text = 0; with_text < 2; ++with_text) {
    Pieces pieces;
    pieces.add(b, b + 4);
    if (with_text) pieces.add_name("x\"y");
    const std::string before = text_of(pieces);
    const std::size_t count = pieces.count();
    const Pieces::Mark mark = pieces.mark();
    pieces.add(b + 4, b + 6);  // joins the last piece unless text came between
    pieces.add_string("w\n");
    pieces.add_copy("copied");
    pieces.add(b + 7, b + 10);
    ASSERT_NE(text_of(pieces), before);
    pieces.rewind(mark);
    EXPECT_EQ(text_of(pieces), before);
    EXPECT_EQ(pieces.size(), before.size());
    EXPECT_EQ(pieces.count(), count);
    // And the list goes on from there.
    pieces.add(b + 4, b + 6);
    pieces.add_string("z");
    EXPECT_EQ(text_of(pieces), before + std::string(doc.substr(4, 2)) + "\"z\"");
  }
  Pieces empty;
  const Pieces::Mark mark = empty.mark();
  empty.add(b, b + 2);
  empty.rewind(mark);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.count(), 0u);
}

}  // namespace
