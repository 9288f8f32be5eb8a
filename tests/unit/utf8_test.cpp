#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(Utf8, TrimsUnicodeSpaceButNeverMalformedBytes) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {" \t42\n", "42"},
      {"\xC2\xA0" "x\xE3\x80\x80", "x"},          // no-break space, ideographic space
      {"\xE2\x80\x83 a b \xE2\x80\xA8", "a b"},   // em space, line separator
      {"\xFF x \xFF", "\xFF x \xFF"},             // malformed bytes are content
      {"x \xC2", "x \xC2"},                       // a truncated sequence at the end
      {"\xC0\xA0" "x", "\xC0\xA0" "x"},           // an overlong space is not a space
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::trim_space(c.text), c.trimmed) << c.text;
}

TEST(Utf8, ValidityAndCounting) {
  EXPECT_TRUE(utf8::valid("plain, \xC3\xA9t\xC3\xA9, \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(utf8::valid(bad)) << bad;
  }
  EXPECT_EQ(utf8::count_scalars("\xE4\xB8\xAD\xE6\x96\x87"), 2u);
  EXPECT_EQ(utf8::count_scalars("a\xFF\xFE" "b"), 4u);
  EXPECT_EQ(utf8::count_scalars(std::string(17, 'x')), 17u);
}

}  // namespace
}  // namespace kivo
