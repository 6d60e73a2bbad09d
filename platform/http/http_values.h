#pragma once
// An ordered set of request values (form fields, query pairs, cookies).
// Names are compared without regard to case; each name is one item, items
// keep the order in which their names first occurred, and an item holds the
// last value given for its name. Values are kept exactly as they arrived
// (still URL-encoded); the caller decodes with URL_Decode. A name is found
// through an index, so a set of n values is built in time linear in n.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One uploaded file of a multipart form post.
struct HttpFile {
  std::string file_name;
  std::string content_type;
  std::string content;
};

class HttpValues {
 public:
  // Appends the pairs of a query-string text ("a=1&b=2"), split at "&" and
  // at the first "=" of each pair, without decoding. Empty pairs are skipped;
  // a pair without "=" is a name with an empty value.
  void AddText(std::string_view text);

  // The value the items of AddText(text) would hold for this name (any
  // case), if any, found without building them: a query of thousands of
  // pairs costs no allocation where one value is all that is asked.
  static std::optional<std::string_view> ValueInText(std::string_view text, std::string_view name);

  // Sets one item by the same rules as a pair of AddText.
  void SetValue(std::string_view name, std::string value);

  // Sets an item that is an uploaded file; its value is the URL-encoded file
  // name.
  void SetFile(std::string_view name, HttpFile file);

  // The value of the item with this name (any case); "" when there is none.
  std::string GetValue(std::string_view name) const;

  // True when an item has this name, compared without regard to case.
  bool Contains(std::string_view name) const;
  // True when an item has exactly this name (compared with case).
  bool ContainsExactly(std::string_view name) const;

  size_t GetItemCount() const { return items_.size(); }
  // The name as first written, and the current value, of item i (0-based).
  const std::string& GetItemName(size_t i) const { return items_.at(i).name; }
  const std::string& GetItemValue(size_t i) const { return items_.at(i).value; }

  // The items as one text, "name=value" joined with "&".
  std::string GetAsText() const;

  // Whether the item with this name is an uploaded file, and its content.
  bool IsFile(std::string_view name) const;
  const HttpFile* GetFile(std::string_view name) const;

 private:
  struct Item {
    std::string name;
    std::string value;
    std::optional<HttpFile> file;
  };
  Item* Find(std::string_view name);
  const Item* Find(std::string_view name) const;
  Item& Upsert(std::string_view name);

  std::vector<Item> items_;
  // Lower-case name -> position in items_.
  std::unordered_map<std::string, size_t> index_;
};

// True when an item of the set has exactly this name (compared with case).
bool HasParam(const HttpValues& values, std::string_view name);
