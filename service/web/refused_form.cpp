#include "service/web/refused_form.h"

#include <string_view>

#include "common/text.h"
#include "platform/http/http_values.h"
#include "platform/http/url_coding.h"
#include "service/web/web_safety.h"

namespace {

// The name as the form spells it, or null where the form has no such field.
const std::string* FormFieldName(const std::vector<std::string>& fieldNames, std::string_view name) {
  for (const std::string& fieldName : fieldNames) {
    if (SameTextNoCase(fieldName, name)) return &fieldName;
  }
  return nullptr;
}

// The text's first bytes up to room, not splitting a UTF-8 character.
std::string_view WholeCharactersWithin(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text;
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

RefusedForm KeepRefusedForm(const std::string& page, const std::vector<std::string>& fieldNames,
                            const HttpValues& params) {
  RefusedForm form;
  form.page = page;
  std::size_t room = kKeptFormBytes;
  for (std::size_t i = 0; i < params.GetItemCount(); ++i) {
    const std::string* field = FormFieldName(fieldNames, URL_Decode(params.GetItemName(i)));
    if (field == nullptr || IsSecretParam(*field) || params.IsFile(params.GetItemName(i))) continue;
    const std::string& name = *field;
    const std::string text = URL_Decode(params.GetItemValue(i));
    if (name.size() > room) {
      form.cut = true;
      break;
    }
    room -= name.size();
    const std::string_view kept = WholeCharactersWithin(text, room);
    room -= kept.size();
    form.fields.emplace_back(name, std::string(kept));
    if (kept.size() < text.size()) {
      form.cut = true;
      break;
    }
  }
  return form;
}
