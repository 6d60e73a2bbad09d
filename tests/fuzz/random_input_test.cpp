// The fuzz targets on seeded random inputs, a couple of seconds each: inputs
// are built from the pieces these formats are made of mixed with random
// bytes, so even this quick run reaches their separators, escapes, encodings
// and limits (make fuzz explores further, guided by coverage).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

using Target = int (*)(const uint8_t*, size_t);

const std::vector<std::string> kPieces = {
    "&", "=", "%", "%2", "%41", "%zz", "+", ";", "\"", "\"\"", "'", "\r\n", "\n", "\r", "\0", "\t", " ",
    "?", "/", "..", "[Main]", "[", "]", "WebPort=", "HTTPS=1", "PfxFile=x", "#", "Cookie: ", "a=1; b=2",
    "Content-Type: multipart/form-data; boundary=XyZ", "--XyZ", "--XyZ--", "\r\n\r\n",
    "Content-Disposition: form-data; name=\"f\"", "; filename=\"a.csv\"", "\xFF\xFE", "\xEF\xBB\xBF",
    "\xE2\x80\xAE", "\xE2\x81\xA6", "\xC3\xA4", "\xD8\x00", "\xF0\x9F\x98\x80", "\xC0\xAF", "\x7F", "\xFF",
    "name", "value", "x"};

std::string RandomInput(std::mt19937& random) {
  std::string input;
  const int pieces = std::uniform_int_distribution<int>(0, 40)(random);
  for (int i = 0; i < pieces; ++i) {
    if (random() % 4 == 0) {
      const int bytes = std::uniform_int_distribution<int>(1, 8)(random);
      for (int b = 0; b < bytes; ++b) input += static_cast<char>(random() & 0xFF);
    } else {
      input += kPieces[random() % kPieces.size()];
    }
  }
  // Now and then a long run, for the caps and the limits.
  if (random() % 50 == 0) input += std::string(std::uniform_int_distribution<int>(1, 5000)(random), "a&;=\r\n\""[random() % 7]);
  return input;
}

void RunFor(Target target, unsigned seed, std::chrono::milliseconds budget) {
  std::mt19937 random(seed);
  const auto end = std::chrono::steady_clock::now() + budget;
  size_t runs = 0;
  while (std::chrono::steady_clock::now() < end || runs < 200) {
    const std::string input = RandomInput(random);
    target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ++runs;
  }
  ::testing::Test::RecordProperty("runs", static_cast<int>(runs));
}

constexpr std::chrono::milliseconds kBudget{2000};

TEST(RandomInput, RequestParser) { RunFor(FuzzRequestParser, 1401, kBudget); }
TEST(RandomInput, ParameterParser) { RunFor(FuzzParameterParser, 1402, kBudget); }
TEST(RandomInput, IniReader) { RunFor(FuzzIniReader, 1403, kBudget); }
TEST(RandomInput, CsvSplitter) { RunFor(FuzzCsvSplitter, 1404, kBudget); }
TEST(RandomInput, LogText) { RunFor(FuzzLogText, 1405, kBudget); }

}  // namespace
