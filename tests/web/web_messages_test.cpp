// The result texts of the database layer's codes and the message boxes.
#include <gtest/gtest.h>

#include "service/runtime/request_data.h"
#include "service/web/web_messages.h"

namespace {

// Codes without a text of their own fall back to a general one with the number in it, and so do 0
// and -1.
TEST(WebMessages, ResultTexts) {
  EXPECT_EQ(ResultCodeText(8), "Access denied.");
  EXPECT_EQ(ResultCodeText(309), "The action is not supported");
  EXPECT_EQ(ResultCodeText(306), "An error occured, code: 306");
  EXPECT_EQ(ResultCodeText(-1), "An error occured, code: -1");
  EXPECT_EQ(ResultCodeText(0), "An error occured, code: 0");
}

TEST(WebMessages, HtmlOfTheMessages) {
  TRequestData data;
  // Without messages there is no markup at all, not even an empty box.
  EXPECT_EQ(WebMessagesHtml(data).str(), "");
  data.AddMessage(WEBMSG_ERR, Html::Literal("x"));
  data.AddMessage(WEBMSG_OK, Html::Literal("y"));
  data.AddMessage(WEBMSG_INFO, Html::Literal("<b>z</b>"));
  // A type outside the three named ones still gets its box, with nothing after the underscore in
  // its class.
  data.AddMessage(7, Html::Literal("q"));
  EXPECT_EQ(WebMessagesHtml(data).str(),
            "<div class='msgbox_ERR'>x</div><div class='msgbox_OK'>y</div>"
            "<div class='msgbox_INFO'><b>z</b></div><div class='msgbox_'>q</div>");
}

TEST(WebMessages, ReportResult) {
  TRequestData data;
  // Code 0 adds no message, so a caller can pass on a result without testing it first.
  ReportResult(data, 0);
  EXPECT_TRUE(data.messages.empty());
  ReportResult(data, 8);
  ASSERT_EQ(data.messages.size(), 1u);
  EXPECT_EQ(data.messages[0].type, WEBMSG_ERR);
  EXPECT_EQ(data.messages[0].text.str(), "Access denied.");
}

}  // namespace
