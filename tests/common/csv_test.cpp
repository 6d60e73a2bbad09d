#include <gtest/gtest.h>

#include "common/csv.h"

TEST(SplitCsvLine, FieldsOfOneLine) {
  using Fields = std::vector<std::string>;
  struct Case {
    std::string line;
    Fields fields;
  } cases[] = {
      {"a,b,,c", {"a", "b", "", "c"}},
      {"\"a,b\"", {"a,b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a,", {"a", ""}},
      {"", {""}},
      {",", {"", ""}},
      {"\"open,field", {"open,field"}},             // unterminated: taken as it stands
      {"\"x\"y,z", {"xy", "z"}},                    // text after the closing quote is kept
      {"a\"b\"c", {"abc"}},                         // quotes inside a bare field switch mode
      {" a , b ", {" a ", " b "}},                  // nothing is trimmed
      {"\"\"", {""}},
      {"\"a\",\"\",\"b\"\"\"", {"a", "", "b\""}},
      {"x,y\r", {"x", "y\r"}},                      // line ends are the caller's business
  };
  for (const Case& c : cases) {
    Fields fields;
    SplitCsvLine(fields, c.line, ',', '"');
    EXPECT_EQ(fields, c.fields) << c.line;
  }
}

TEST(SplitCsvLine, AppendsAndHonoursOtherDelimiters) {
  std::vector<std::string> fields{"kept"};
  SplitCsvLine(fields, "'a;b';c", ';', '\'');
  EXPECT_EQ(fields, (std::vector<std::string>{"kept", "a;b", "c"}));
}
