/*
 * Checks URL_Encode and URL_Decode against tables of pairs, then against each other. Encoding
 * works byte by byte with upper-case hex digits, so a two-byte UTF-8 letter gives two escapes.
 */
#include "platform/http/url_coding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UrlCoding, EncodeTable) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"a b", "a+b"},
      {"AZaz09$()*,-./:_@", "AZaz09$()*,-./:_@"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"100%", "100%25"},
      {"\r\n'\"<", "%0D%0A%27%22%3C"},
      {std::string("\0\xff", 2), "%00%FF"},
      {"\xc3\xa4", "%C3%A4"},
  };
  for (const Case& c : cases) EXPECT_EQ(URL_Encode(c.in), c.out) << c.in;
}

TEST(UrlCoding, DecodeTable) {
  struct Case {
    std::string in, out;
  };
  // Hex digits count in either case. An incomplete or invalid escape such as "%4" or "%zz1" passes
  // through unchanged instead of failing.
  const Case cases[] = {
      {"a+b", "a b"},
      {"%41%4a%4A", "AJJ"},
      {"%2e%2e", ".."},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz1", "%zz1"},
      {"50%+", "50% "},
      {"%00x", std::string("\0x", 2)},
      {"%C3%A4", "\xc3\xa4"},
  };
  for (const Case& c : cases) EXPECT_EQ(URL_Decode(c.in), c.out) << c.in;
}

TEST(UrlCoding, DecodeUndoesEncodeForEveryByte) {
  std::string all;
  // The counter is an int because a char could never reach 256 to end the loop.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(URL_Decode(URL_Encode(all)), all);
}

}  // namespace
