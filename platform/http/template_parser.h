#pragma once
// Page templates: text with placeholders written as a name between "<%" and
// "%>". Names match without regard to case or to blanks around them; a
// placeholder with an empty name always produces nothing.
//
// A name that begins with "@" is a directive, never a placeholder. The one
// directive is "<%@include name%>" in a template file: it stands for the
// content of the file of that name in the same folder (without its last line
// break, so a directive on a line of its own gives the file's lines), parsed
// by itself for placeholders and directives. The name holds only letters,
// digits, ".", "_" and "-", and never "..": nothing outside the folder can be
// named. Includes nest at most kMaxIncludeDepth deep and never in a loop.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TemplateParser {
 public:
  static constexpr int kMaxIncludeDepth = 8;

  // A template on the given text; a directive in it throws
  // std::runtime_error (a text has no folder to include from).
  explicit TemplateParser(std::string_view text);

  // A template on the whole content of a file, its includes resolved; throws
  // std::runtime_error "File not found: " + path when the file cannot be
  // read, and for an include that is missing, badly named, nested too deep
  // or in a loop, with the name and the file that asked for it. A file read
  // before is parsed again only when it or one of its includes changed
  // (time, size or inode): an edited template shows on the next page.
  static TemplateParser FromFile(const std::string& path);

  // In silent mode SetValue ignores names the template does not hold;
  // otherwise such a name throws std::runtime_error "Unknown Variable: " +
  // the name in upper case.
  void SetSilent(bool silent) { silent_ = silent; }

  // Sets the text of a placeholder (of every occurrence of it).
  void SetValue(std::string_view name, std::string value);

  // The template with every placeholder replaced by its text, or by nothing
  // when it has none. Values are inserted as they are, never parsed again.
  std::string Output() const;
  // The same text, taking the values: a page is built in the buffer of its
  // largest value when that value stands once and has room for the page, so
  // a table of megabytes is not copied into a second buffer of that size.
  std::string TakeOutput();

  // The placeholders (trimmed, upper case, each once) that no SetValue
  // reached: a page that leaves one unset breaks its own contract.
  std::vector<std::string> UnsetPlaceholders() const;

 private:
  struct Segment {
    std::string text;  // literal text, or the key of a placeholder
    bool placeholder;
  };
  struct IncludeChain;
  TemplateParser(std::string_view text, IncludeChain* chain);
  static void Parse(std::string_view text, IncludeChain* chain, std::vector<Segment>& list);
  static void Include(std::string_view directive, IncludeChain* chain, std::vector<Segment>& list);
  // The text of segments [from, to) appended to out.
  void AppendSegments(std::size_t from, std::size_t to, std::string& out) const;
  // Shared with the parsed file's other pages; never changed after parsing.
  std::shared_ptr<const std::vector<Segment>> segments_;
  std::map<std::string, std::string> values_;  // key: trimmed upper-case name
  bool silent_ = false;
};
