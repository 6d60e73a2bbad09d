#include "service/web/data/refused_form_data.h"

#include <vector>

#include "service/web/refused_form.h"

Js WriteRefusedFormJs(const RefusedForm* form) {
  if (form == nullptr) return JsWriter().Var("refusedform", JsExpr::Null()).Done();
  // Pairs, not an object: a field's name is the user's text too.
  std::vector<JsExpr> fields;
  fields.reserve(form->fields.size());
  for (const auto& [name, text] : form->fields) {
    fields.push_back(JsExpr::Array({JsExpr::Str(name), JsExpr::Str(text)}));
  }
  return JsWriter().Var("refusedform", JsExpr::Array(fields)).Done();
}
