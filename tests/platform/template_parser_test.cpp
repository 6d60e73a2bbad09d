#include "platform/http/template_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

TEST(TemplateParser, OutputTable) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> values;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "no placeholders", {}, "no placeholders"},
      {"case and blanks ignored", "<p><% Title %>|<%TITLE%>|<%title%></p>", {{"tItLe", "T"}},
       "<p>T|T|T</p>"},
      {"unset placeholder gives nothing", "a<%x%>b<%y%>c", {{"x", "1"}}, "a1bc"},
      {"last set wins", "<%x%>", {{"x", "1"}, {"X", "2"}}, "2"},
      {"value not parsed again", "<%a%>", {{"a", "<%b%>"}}, "<%b%>"},
      {"unclosed marker stays literal", "a<%b", {}, "a<%b"},
      {"empty name", "[<%%>]", {}, "[]"},
      {"adjacent", "<%a%><%b%>", {{"a", "1"}, {"b", "2"}}, "12"},
      {"percent inside text", "50%> <% a %>%", {{"a", "x"}}, "50%> x%"},
      {"empty template", "", {}, ""},
  };
  for (const Case& c : cases) {
    TemplateParser parser(c.text);
    for (const auto& [name, value] : c.values) parser.SetValue(name, value);
    EXPECT_EQ(parser.Output(), c.out) << c.name;
  }
}

TEST(TemplateParser, UnknownNameRaisesUnlessSilent) {
  TemplateParser parser("<%known%>");
  try {
    parser.SetValue("missing_Name", "x");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown Variable: MISSING_NAME");
  }
  parser.SetSilent(true);
  EXPECT_NO_THROW(parser.SetValue("missing_Name", "x"));
  parser.SetValue("known", "k");
  EXPECT_EQ(parser.Output(), "k");
}

TEST(TemplateParser, EmptyNameTakesNoValue) {
  TemplateParser parser("[<%%>|<%  %>]");
  parser.SetSilent(true);
  parser.SetValue("", "x");
  parser.SetValue(" ", "y");
  EXPECT_EQ(parser.Output(), "[|]");
}

TEST(TemplateParser, FromFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tpl_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "page.htm").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "head\r\n<%body%>tail";
  }
  TemplateParser parser = TemplateParser::FromFile(path);
  parser.SetValue("body", "B");
  EXPECT_EQ(parser.Output(), "head\r\nBtail");
  // The file read before: none of the values of its last page, and an
  // edited file is read anew.
  EXPECT_EQ(TemplateParser::FromFile(path).Output(), "head\r\ntail");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<%body%>!";
  }
  TemplateParser edited = TemplateParser::FromFile(path);
  edited.SetValue("body", "new");
  EXPECT_EQ(edited.Output(), "new!");

  for (const std::string& bad : {(dir / "missing.htm").string(), dir.string()}) {
    try {
      TemplateParser::FromFile(bad);
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "File not found: " + bad);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
