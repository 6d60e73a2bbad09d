#include "platform/http/http_values.h"

#include "common/text.h"
#include "platform/http/url_coding.h"

HttpValues::Item* HttpValues::Find(std::string_view name) {
  for (Item& item : items_) {
    if (SameTextNoCase(item.name, name)) return &item;
  }
  return nullptr;
}

const HttpValues::Item* HttpValues::Find(std::string_view name) const {
  return const_cast<HttpValues*>(this)->Find(name);
}

HttpValues::Item& HttpValues::Upsert(std::string_view name) {
  if (Item* item = Find(name)) return *item;
  items_.push_back(Item{std::string(name), std::string(), std::nullopt});
  return items_.back();
}

void HttpValues::AddText(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        SetValue(pair, std::string());
      } else {
        SetValue(pair.substr(0, eq), std::string(pair.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
}

void HttpValues::SetValue(std::string_view name, std::string value) {
  Item& item = Upsert(name);
  item.value = std::move(value);
  item.file.reset();
}

void HttpValues::SetFile(std::string_view name, HttpFile file) {
  Item& item = Upsert(name);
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

bool HasParam(const HttpValues& values, std::string_view name) {
  for (size_t i = 0; i < values.GetItemCount(); ++i) {
    if (values.GetItemName(i) == name) return true;
  }
  return false;
}
