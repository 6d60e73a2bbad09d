#include "service/web/web_page.h"

#include "service/runtime/web_branches.h"

Html HiddenInput(std::string_view name, std::string_view value) {
  return Html::Literal("<input type='hidden' name='") + Html::Text(name) + Html::Literal("' value='") +
         Html::Text(value) + Html::Literal("'>\r\n");
}

Html SessionHiddenInputHtml(const DispatchState& state) {
  return state.cookiesAllowed ? Html() : HiddenInput("session", state.sessionId);
}
