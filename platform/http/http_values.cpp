/*
 * Keeps request values in a vector, in first-seen order, beside a hash index from lower-cased name
 * to vector position. Lookups go through Find, and both setters through Upsert, which returns the
 * item already there or appends one. Nothing here removes or reorders items, so a stored position
 * stays right. AddText and ValueInText split text with the same ForEachPair, so they agree on what
 * a pair is.
 */
#include "platform/http/http_values.h"

#include "common/text.h"
#include "platform/http/url_coding.h"

namespace {

// The index key: names compare without regard to ASCII case.
std::string IndexKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Calls visit(name, value) for each pair of a query-string text, by the
// rules of AddText.
template <typename Visit>
void ForEachPair(std::string_view text, Visit visit) {
  size_t start = 0;
  // For "a=1&&b" the pieces are "a=1", an empty one that is skipped, and "b"; start then becomes
  // 7, past the size of 6, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        visit(pair, std::string_view());
      } else {
        visit(pair.substr(0, eq), pair.substr(eq + 1));
      }
    }
    start = end + 1;
  }
}

}  // namespace

HttpValues::Item* HttpValues::Find(std::string_view name) {
  const auto found = index_.find(IndexKey(name));
  return found == index_.end() ? nullptr : &items_[found->second];
}

const HttpValues::Item* HttpValues::Find(std::string_view name) const {
  return const_cast<HttpValues*>(this)->Find(name);
}

HttpValues::Item& HttpValues::Upsert(std::string_view name) {
  // The size before the append is the position the new item takes. The returned reference holds
  // only until a later append, which may move the vector's storage.
  const auto [position, added] = index_.try_emplace(IndexKey(name), items_.size());
  if (!added) return items_[position->second];
  items_.push_back(Item{std::string(name), std::string(), std::nullopt});
  return items_.back();
}

void HttpValues::AddText(std::string_view text) {
  ForEachPair(text, [this](std::string_view name, std::string_view value) { SetValue(name, std::string(value)); });
}

std::optional<std::string_view> HttpValues::ValueInText(std::string_view text, std::string_view name) {
  std::optional<std::string_view> found;
  ForEachPair(text, [&](std::string_view pairName, std::string_view value) {
    // There is no early exit because the last match wins, as when SetValue overwrites: "a=1&A=2"
    // asked for "a" gives "2". The view points into text and must not outlive it.
    if (SameTextNoCase(pairName, name)) found = value;
  });
  return found;
}

void HttpValues::SetValue(std::string_view name, std::string value) {
  Item& item = Upsert(name);
  item.value = std::move(value);
  // A plain value replaces an earlier upload of the same name, so IsFile turns false.
  item.file.reset();
}

void HttpValues::SetFile(std::string_view name, HttpFile file) {
  Item& item = Upsert(name);
  // Must come before the move below, which takes file_name away.
  item.value = URL_Encode(file.file_name);
  item.file = std::move(file);
}

std::string HttpValues::GetValue(std::string_view name) const {
  const Item* item = Find(name);
  return item ? item->value : std::string();
}

bool HttpValues::Contains(std::string_view name) const { return Find(name) != nullptr; }

std::string HttpValues::GetAsText() const {
  std::string text;
  for (const Item& item : items_) {
    // Each item adds at least "=", so the text is empty only before the first one.
    if (!text.empty()) text += '&';
    text += item.name;
    text += '=';
    text += item.value;
  }
  return text;
}

bool HttpValues::IsFile(std::string_view name) const {
  const Item* item = Find(name);
  return item != nullptr && item->file.has_value();
}

const HttpFile* HttpValues::GetFile(std::string_view name) const {
  const Item* item = Find(name);
  return item != nullptr && item->file ? &*item->file : nullptr;
}

bool HttpValues::ContainsExactly(std::string_view name) const {
  // Names differing only in case share one item, which keeps the first spelling.
  const Item* item = Find(name);
  return item != nullptr && item->name == name;
}

bool HasParam(const HttpValues& values, std::string_view name) { return values.ContainsExactly(name); }
