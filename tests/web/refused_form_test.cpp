// What a session keeps of a refused form (the fields as typed, within a
// bound) and how its page is given them.
#include <gtest/gtest.h>

#include "platform/http/http_values.h"
#include "service/web/data/refused_form_data.h"
#include "service/web/refused_form.h"

namespace {

std::string Fields(const RefusedForm& form) {
  std::string text;
  for (const auto& [name, value] : form.fields) text += name + "=" + value + "|";
  return text;
}

// The form's fields, and a password it names (never kept all the same).
RefusedForm Keep(const std::string& posted) {
  HttpValues params;
  params.AddText(posted);
  return KeepRefusedForm("newproject", {"name", "prio", "enabled", "descr", "password"}, params);
}

TEST(RefusedForm, KeepsTheFormsOwnFieldsDecodedOnceWithoutSecrets) {
  const struct {
    std::string posted, kept;
  } cases[] = {
      {"page=projects&act=add_project&name=Caf%C3%A9+%26+co%2520&descr=a%0D%0Ab", "name=Café & co%20|descr=a\r\nb|"},
      {"session=0a1b&async=0&name=x", "name=x|"},
      {"password=a&PASSWRD=b&EmailPwd=c&importdata=d&name=x", "name=x|"},
      // Not the form's: a hand-made post's other names stay out of its page.
      {"pwd=a&newpassword=b&sid=c&sel=16&name=x", "name=x|"},
      {"enabled=0&enabled=1&descr=", "enabled=1|descr=|"},
      // Named as the page names it, for its script to find.
      {"NAME=x&Prio=3", "name=x|prio=3|"},
  };
  for (const auto& c : cases) {
    const RefusedForm form = Keep(c.posted);
    EXPECT_EQ(Fields(form), c.kept) << c.posted;
    EXPECT_FALSE(form.cut) << c.posted;
    EXPECT_EQ(form.page, "newproject");
  }
}

// "é" is two bytes: with an odd room left the last one would be split.
TEST(RefusedForm, ATextBeyondTheBoundIsCutAtAWholeCharacterAndWhatFollowsLeftOut) {
  const std::string name = "descr";
  const size_t room = kKeptFormBytes - name.size();
  ASSERT_EQ(room % 2, 1u);
  std::string accented;
  for (size_t i = 0; i < room / 2 + 1; ++i) accented += "%C3%A9";

  const RefusedForm cut = Keep("descr=" + accented + "&prio=3");
  ASSERT_EQ(cut.fields.size(), 1u);
  EXPECT_EQ(cut.fields[0].second.size(), room - 1);
  EXPECT_EQ(cut.fields[0].second.substr(room - 5), "éé");
  EXPECT_TRUE(cut.cut);

  const RefusedForm whole = Keep("descr=" + accented.substr(6));
  EXPECT_EQ(whole.fields.at(0).second.size(), room - 1);
  EXPECT_FALSE(whole.cut) << "what fits is not cut";
}

TEST(RefusedForm, ItsPageGetsThePairsAsEscapedScriptTexts) {
  EXPECT_EQ(WriteRefusedFormJs(nullptr).str(), "var refusedform = null;\r\n");
  const RefusedForm form = Keep("name=%3C%2Fscript%3E%22&descr=%E2%80%A8%E6%B8%AF");
  EXPECT_EQ(WriteRefusedFormJs(&form).str(),
            "var refusedform = [[\"name\",\"\\x3C\\/script\\>\\\"\"],[\"descr\",\"\\u2028港\"]];\r\n");
}

}  // namespace
