/*
 * Escapes the text before the private constructor takes it as markup.
 */
#include "platform/http/html.h"

#include "common/text.h"

Html Html::Text(std::string_view text) { return Html(HtmlEscape(text)); }
