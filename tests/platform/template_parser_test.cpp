/*
 * Drives TemplateParser with templates given as text and with pages read from disk, and compares
 * the finished page or the message of the refusal. The table tests share one pattern: build a
 * parser for a case, set the values, then compare, with the case name added to a failure. Where
 * both are called, Output() comes before TakeOutput(), because the second may hand out the storage
 * of a value. The file tests write real files below the temporary directory, in folders named
 * after the process id so that concurrent test processes stay apart.
 */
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
    // Set in this order, so a later pair replaces an earlier one of the same name. Each name has
    // to stand in the text, since the parser is not silent here and an unknown name raises.
    std::vector<std::pair<std::string, std::string>> values;
    std::string out;
  };
  // In "50%> <% a %>%" the first %> closes nothing and stays text, the blanks around the name are
  // dropped, and the last percent sign opens nothing: with a set to x the page is "50%> x%".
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
    // Asked second on the same parser, this also shows that Output() left the template and its
    // values intact.
    EXPECT_EQ(parser.TakeOutput(), c.out) << c.name;
  }
}

// A page's big table is the buffer the page is built in when it has room and
// stands once; otherwise the page is put together in a buffer of its own.
TEST(TemplateParser, TakeOutputBuildsInTheLargestValueWhenItHasRoom) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t room;  // capacity reserved for the table beyond its own length
    bool inPlace;
  };
  // Long enough to live on the heap, so its address survives a move, and far longer than the other
  // two values. The first page needs 34 characters beyond it: 15 of markup, 16 of head and 3 of
  // tail. So 256 spare bytes are enough and 0 are not.
  const std::string table(4096, 't');
  const Case cases[] = {
      {"room for the page", "<html><%head%>[<%table%>]<%tail%></html>", 256, true},
      {"no room", "<html><%head%>[<%table%>]<%tail%></html>", 0, false},
      {"the table twice", "<%head%><%table%>|<%table%><%tail%>", 8192, false},
  };
  for (const Case& c : cases) {
    TemplateParser parser(c.text);
    parser.SetValue("head", "<title>x</title>");
    parser.SetValue("tail", "end");
    std::string value;
    // Reserved before the assignment, which then copies into the existing buffer and keeps its
    // spare capacity. In the third case the page takes 8212 characters and the buffer holds at
    // least 12288, so only the second use of the table rules out building in place.
    value.reserve(table.size() + c.room);
    value = table;
    // Noted before the move and later only compared, never read through.
    const char* buffer = value.data();
    parser.SetValue("table", std::move(value));
    const std::string expected = parser.Output();
    const std::string out = parser.TakeOutput();
    EXPECT_EQ(out, expected) << c.name;
    // Equal addresses mean that the table's characters were never copied to another buffer on
    // their way into the page.
    EXPECT_EQ(out.data() == buffer, c.inPlace) << c.name;
  }
}

// The message gives the name in upper case, however the caller wrote it. In silent mode the same
// call is ignored and the parser goes on taking known names.
TEST(TemplateParser, UnknownNameRaisesUnlessSilent) {
  TemplateParser parser("<%known%>");
  try {
    parser.SetValue("missing_Name", "x");
    // Reached only if SetValue did not raise; it ends the test here.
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
  // Keeps the two calls below from failing the test by an exception, so that only the page
  // decides.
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
    // The inner block closes the stream, so the text is on file before the parser reads it. Binary
    // mode keeps the CR LF that the expected page contains.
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
    // The new text has 9 bytes where the old one had 18, so the files differ in size even if both
    // writes get the same time stamp.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<%body%>!";
  }
  TemplateParser edited = TemplateParser::FromFile(path);
  edited.SetValue("body", "new");
  EXPECT_EQ(edited.Output(), "new!");

  // A folder given as the page is reported in the same words as a missing file.
  for (const std::string& bad : {(dir / "missing.htm").string(), dir.string()}) {
    try {
      TemplateParser::FromFile(bad);
      // Does not leave the test, so the second path is still tried and the folder is removed.
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "File not found: " + bad);
    }
  }
  std::filesystem::remove_all(dir);
}

// A folder of template files for the include cases.
class TemplateFolder {
 public:
  // root_ has its initial value before this body runs. The path depends on the process id alone,
  // so two living objects in one process would share a folder and the first to go would delete it
  // for both.
  TemplateFolder() {
    std::filesystem::create_directories(root_ / "templates");
  }
  ~TemplateFolder() { std::filesystem::remove_all(root_); }
  // The name is relative to the root, not to the templates folder: "secret.txt" lands beside the
  // templates, where an include must not reach it. The stream closes on return, so the file is
  // complete for the next read.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream out(root_ / name, std::ios::binary);
    out << text;
  }
  std::string Templates() const { return (root_ / "templates").string() + "/"; }
  std::string Root() const { return root_.string() + "/"; }

 private:
  std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("tpl_include_" + std::to_string(getpid()));
};

TEST(TemplateParser, IncludesTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the root; the page is templates/page.htm
    std::string out;    // with every placeholder set to its name in brackets
    std::string error;  // the start of the error instead, "" when none
  };
  // Levels count from the page: 8.inc is the eighth and still allowed, while its own include of
  // 9.inc is the ninth and refused. In the placeholder case part.inc loses its final CR LF, and
  // one value for X fills both the include's <%X%> and the page's <%x%>.
  const Case cases[] = {
      {"line break after the directive stands for the file's last one",
       {{"templates/page.htm", "<%@include head.inc%>\n<title>T</title>\n"},
        {"templates/head.inc", "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n"}},
       "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<title>T</title>\n", ""},
      {"placeholders of an include are the page's",
       {{"templates/page.htm", "a<% @INCLUDE   part.inc %>b<%x%>"}, {"templates/part.inc", "[<%X%>|<%y%>]\r\n"}},
       "a[[X]|[Y]]b[X]", ""},
      {"nested, and one file twice side by side",
       {{"templates/page.htm", "<%@include a.inc%><%@include a.inc%>"},
        {"templates/a.inc", "(<%@include b.inc%>)"},
        {"templates/b.inc", "b"}},
       "(b)(b)", ""},
      {"an unclosed marker in an include stays its own",
       {{"templates/page.htm", "<%@include open.inc%>x%>"}, {"templates/open.inc", "<%y"}}, "<%yx%>", ""},
      {"eight levels deep", {{"templates/page.htm", "<%@include 1.inc%>"}, {"templates/1.inc", "<%@include 2.inc%>"},
       {"templates/2.inc", "<%@include 3.inc%>"}, {"templates/3.inc", "<%@include 4.inc%>"},
       {"templates/4.inc", "<%@include 5.inc%>"}, {"templates/5.inc", "<%@include 6.inc%>"},
       {"templates/6.inc", "<%@include 7.inc%>"}, {"templates/7.inc", "<%@include 8.inc%>"},
       {"templates/8.inc", "deep"}}, "deep", ""},
      {"nine levels deep", {{"templates/page.htm", "<%@include 1.inc%>"}, {"templates/1.inc", "<%@include 2.inc%>"},
       {"templates/2.inc", "<%@include 3.inc%>"}, {"templates/3.inc", "<%@include 4.inc%>"},
       {"templates/4.inc", "<%@include 5.inc%>"}, {"templates/5.inc", "<%@include 6.inc%>"},
       {"templates/6.inc", "<%@include 7.inc%>"}, {"templates/7.inc", "<%@include 8.inc%>"},
       {"templates/8.inc", "<%@include 9.inc%>"}, {"templates/9.inc", "deep"}},
       "", "Includes nested deeper than 8 levels: page.htm -> 1.inc -> "},
      {"missing", {{"templates/page.htm", "<%@include gone.inc%>"}}, "", "Include not found: "},
      {"the page itself", {{"templates/page.htm", "<%@include page.htm%>"}}, "",
       "Include loop: page.htm -> page.htm"},
      {"a loop further down",
       {{"templates/page.htm", "<%@include a.inc%>"}, {"templates/a.inc", "<%@include b.inc%>"},
        {"templates/b.inc", "<%@include a.inc%>"}},
       "", "Include loop: page.htm -> a.inc -> b.inc -> a.inc"},
      {"parent folder", {{"templates/page.htm", "<%@include ../secret.txt%>"}, {"secret.txt", "s"}}, "",
       "Include name not allowed: \"../secret.txt\""},
      {"dots alone", {{"templates/page.htm", "<%@include ..%>"}}, "", "Include name not allowed: \"..\""},
      {"absolute path", {{"templates/page.htm", "<%@include /etc/passwd%>"}}, "",
       "Include name not allowed: \"/etc/passwd\""},
      {"subfolder", {{"templates/page.htm", "<%@include sub/a.inc%>"}}, "", "Include name not allowed: \"sub/a.inc\""},
      {"backslash", {{"templates/page.htm", "<%@include ..\\secret.txt%>"}}, "", "Include name not allowed: "},
      {"no name", {{"templates/page.htm", "<%@include %>"}}, "", "Include name not allowed: \"\""},
      {"two names", {{"templates/page.htm", "<%@include a.inc b.inc%>"}}, "", "Include name not allowed: "},
      {"unknown directive", {{"templates/page.htm", "<%@import a.inc%>"}}, "", "Unknown template directive <%@import a.inc%>"},
      {"a bare @", {{"templates/page.htm", "<%@%>"}}, "", "Unknown template directive <%@%>"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so no include file of an earlier case can be found by a later one.
    TemplateFolder folder;
    for (const auto& [name, text] : c.files) folder.Write(name, text);
    try {
      TemplateParser parser = TemplateParser::FromFile(folder.Templates() + "page.htm");
      // The names come back in upper case, which is why <%x%> shows up as [X] in the expected
      // pages.
      for (const std::string& name : parser.UnsetPlaceholders()) parser.SetValue(name, "[" + name + "]");
      EXPECT_EQ(parser.Output(), c.out) << c.name;
      EXPECT_EQ(c.error, "") << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(c.error, "") << c.name << ": " << e.what();
      // Compares only the beginning, as some messages go on with paths of this run. An empty
      // expected error would match anything, so the check above is the one that catches an
      // unexpected refusal.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.name << ": " << e.what();
    }
  }
}

// A link in the folder could lead anywhere: only plain files are included.
TEST(TemplateParser, IncludeFollowsNoLink) {
  TemplateFolder folder;
  folder.Write("secret.txt", "secret");
  folder.Write("templates/page.htm", "<%@include link.inc%>");
  // The target exists and is readable, so the refusal comes from the link itself and not from a
  // dangling path.
  std::filesystem::create_symlink(folder.Root() + "secret.txt", folder.Templates() + "link.inc");
  try {
    TemplateParser::FromFile(folder.Templates() + "page.htm");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Include not found: " + folder.Templates() + "link.inc in " +
                                         folder.Templates() + "page.htm");
  }
}

// A text has no folder: a directive in it is refused, not taken for a name.
TEST(TemplateParser, TextWithoutFolderIncludesNothing) {
  // The constructor itself raises, before any value is set or output asked for.
  EXPECT_THROW(TemplateParser("a<%@include b.inc%>"), std::runtime_error);
}

}  // namespace
