// The action frame (Post-Redirect-Get, messages carried in the session,
// result texts, failures, async) and the page frame (default pages,
// first-time page, page not found, error pages, downloads, timing comment),
// driven through the real dispatcher with pages and actions of the test.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <regex>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "platform/http/http_values.h"
#include "service/db/connection.h"
#include "service/db/exceptions.h"
#include "service/runtime/request_data.h"
#include "service/web/page_template.h"
#include "service/web/refused_form.h"
#include "web_test_support.h"

namespace {

// Drives the dispatcher as a logged-in super administrator and checks the answers, the log lines
// and what the session carries from one request to the next. SetUp adds small probe pages and
// actions, each with one behaviour to test, beside the real ones. The usual path is to post an
// action, check the 303 and its address, follow it and cut the messages out of the probe page.
// Showing a page takes the messages and a kept form out of the session, so the order of requests
// within a test matters.
class FrameTest : public ::testing::Test {
 protected:
  // Declared before browser, which is built from it: members are built in this order and destroyed
  // in reverse.
  WebEnvironment env;
  Browser browser{env};

  void SetUp() override {
    // Without this setting the super administrator gets the first-time page in place of every
    // page, and no probe would be reached.
    env.Sql("INSERT OR REPLACE INTO configs(name, value) VALUES('InitDone', '1')");
    const Needs anyUser = Needs::AnyUser("a probe of the frame");
    WebTables tables;
    tables.AddPage("probe", [](WebRequest& r) {
      WebPage page = r.OpenPage("probe.htm");
      page.Set("value", Html::Text("result " + std::to_string(r.ActionResult())));
      r.WritePage(page);
    }, anyUser);
    // Writes before it throws, so a test can see that the error page is added after output that
    // was already there.
    tables.AddPage("deny", [](WebRequest& r) {
      r.data.reply->Write("partial|");
      throw EQuillbook(8);
    }, anyUser);
    tables.AddPage("noroot", [](WebRequest&) { throw EQuillbook(311); }, anyUser);
    tables.AddPage("dbfail", [](WebRequest& r) { r.db.ExecOrThrow("SELECT * FROM no_such_table"); }, anyUser);
    tables.AddPage("boom", [](WebRequest&) { throw std::runtime_error("boom"); }, anyUser);
    tables.AddPage("notemplate", [](WebRequest& r) { r.OpenPage("nothere.htm"); }, anyUser);
    tables.AddPage("download", [](WebRequest& r) {
      r.Send(Content::Bytes("text/csv", "a,b\r\n"), Disposition::Attachment("data.csv"));
    }, anyUser);
    tables.AddPage("script", [](WebRequest& r) { r.Send(Content::Script(JsWriter().Code("{\"a\" : 1}").Done())); },
                   anyUser);
    tables.AddPage("nofile", [this](WebRequest& r) {
      r.Send(Content::File("application/octet-stream", env.dir.path() + "nothere.db"), Disposition::Attachment("x.db"));
    }, anyUser);
    // The text shows up only if the permission check let the request through to the handler.
    tables.AddPage("needs_users", [](WebRequest& r) { r.data.reply->Write("handler ran"); },
                   Needs::Permission(&SessionPermissions::usrgrpMgmt));
    // Returns the code it is sent, so one action can produce every result the message table has to
    // cover.
    tables.AddAction("t_report", [](WebRequest& r) { return static_cast<int>(r.Int("code")); }, anyUser);
    // Reading "ids" is what marks it as used; all other parameters are left for the frame to put
    // in the redirect or drop.
    tables.AddAction("t_consume", [](WebRequest& r) {
      r.IdList("ids");
      r.Message(WEBMSG_OK, Html::Literal("Done."));
      return 0;
    }, anyUser);
    // "note" is read before "id", so when the id does not convert, one parameter is already used
    // and the other is not. The result is 0 for every id, so an error message can come only from
    // the failed conversion.
    tables.AddAction("t_convert", [](WebRequest& r) {
      r.Text("note");
      return r.Id("id") == 0 ? 0 : 0;
    }, anyUser);
    tables.AddAction("t_throw", [](WebRequest&) -> int { throw std::logic_error("broken"); }, anyUser);
    // KeptId reads the id without using it up, while Flag does use up its parameter. The result, 0
    // for true and 2 for false, makes the value that was read visible as a message.
    tables.AddAction("t_kept", [](WebRequest& r) {
      r.KeptId("id");
      return r.Flag("flag") ? 0 : 2;
    }, anyUser);
    tables.AddAction("t_needs_fields", [](WebRequest&) { return 0; },
                     Needs::Permission(&SessionPermissions::fieldsWrite));
    // The probes join the real tables, so built-in pages such as the calendar can still be asked
    // for in the same test.
    env.front->pages.merge(tables.pages);
    env.front->actions.merge(tables.actions);
    // A fatal failure here makes gtest skip the test body, so no test runs with a browser that is
    // not logged in.
    ASSERT_EQ(browser.Login("admin", "qurbexo").status, 303);
  }

  static std::string Box(const std::string& kind, const std::string& text) {
    return "<div class='msgbox_" + kind + "'>" + text + "</div>";
  }
  // For pages made from probe.htm. 10 is the length of "[messages:", and the end is the start of
  // the next field rather than the first "]", so a message may itself hold brackets.
  static std::string Messages(const Answer& probe) {
    const size_t start = probe.body.find("[messages:") + 10;
    return probe.body.substr(start, probe.body.find("][login:") - start);
  }
  // "formprobe" shows the fields it is given again; "t_refuse" is refused
  // and sends its "name" back there.
  void AddFormProbe() {
    WebTables tables;
    const Needs anyUser = Needs::AnyUser("a probe of the frame");
    tables.AddPage("formprobe", [](WebRequest& r) {
      // No form at all shows as "none", which sets it apart from a form that came back without
      // fields, shown as an empty text.
      const RefusedForm* form = r.FormToShowAgain();
      std::string fields = form == nullptr ? "none" : "";
      if (form != nullptr) {
        for (const auto& [name, text] : form->fields) fields += name + "=" + text + "|";
      }
      WebPage page = r.OpenPage("probe.htm");
      page.Set("value", Html::Text(fields));
      r.WritePage(page);
    }, anyUser);
    tables.AddAction("t_refuse", [](WebRequest& r) {
      r.Text("name");
      // "password" is named as a field of the form on purpose: the tests expect it to be left out
      // all the same. The redirect goes to formprobe whatever page the post named.
      r.ShowFormAgain("formprobe", {"name", "password"});
      return 2;
    }, anyUser);
    env.front->pages.merge(tables.pages);
    env.front->actions.merge(tables.actions);
  }
  // Ends at the first "]", so it suits only values without that character. 7 is the length of
  // "[value:".
  static std::string Shown(const Answer& page) {
    const size_t start = page.body.find("[value:") + 7;
    return page.body.substr(start, page.body.find(']', start) - start);
  }
  // The time taken and the clock differ from run to run, so only their shape is matched, and
  // nothing may follow the comment.
  static bool EndsWithTimingComment(const std::string& body) {
    return std::regex_search(body, std::regex("<!-- [0-9]+ ms [0-9]{2}:[0-9]{2}:[0-9]{2}-->$"));
  }
};

TEST_F(FrameTest, ResultCodesBecomeMessagesCarriedOnceAcrossTheRedirect) {
  // Codes with a text of their own come first; 306 and -1 have none and are shown as a number in
  // the general text.
  struct Case {
    int code;
    std::string text;  // "" for none
  } cases[] = {
      {0, ""},
      {2, "The item cannot be moved to the specified location."},
      {4, "The item has not been deleted, because the project contains subprojects."},
      {5, "The item has not been deleted, because time or spendings have been booked on the item."},
      {8, "Access denied."},
      {10, "The action is only possible for items that are not enabled. First set Enabled to false."},
      {13, "Spendings of disabled projects cannot be edited."},
      {14, "Essential elements cannot be changed or deleted."},
      {15, "No spendings can be booked on the super administrator."},
      {16, "Weeks with spendings that are accepted by the manager are locked."},
      {301, "The specified item does not exist."},
      {303, "A database error occured."},
      {309, "The action is not supported"},
      {306, "An error occured, code: 306"},
      {-1, "An error occured, code: -1"},
  };
  // The log names a session by this tag instead of its id. It stays the same for all cases, as
  // they share one session.
  const std::string tag = SessionLogTag(browser.Cookie("session"));
  for (const Case& c : cases) {
    const Answer redirect = browser.Post("act=t_report&code=" + std::to_string(c.code) + "&page=probe");
    ASSERT_EQ(redirect.status, 303) << c.code;
    EXPECT_EQ(redirect.reply.StatusReason(), "See other");
    EXPECT_EQ(redirect.location, "/?page=probe");
    EXPECT_EQ(redirect.body, "Redirect to: " + redirect.location);
    // This is the first page after the action, so it takes the message out of the session. Only
    // the message crosses the redirect, not the code: the page sees result 0 even when the action
    // returned 8.
    const Answer page = browser.Follow(redirect);
    EXPECT_EQ(Messages(page), c.text.empty() ? "" : Box("ERR", c.text)) << c.code;
    EXPECT_TRUE(Has(page.body, "[value:result 0]")) << "a page without an action has result 0";
    EXPECT_EQ(Messages(browser.Get("/?page=probe")), "") << "a reload shows the messages no more";
    if (!c.text.empty()) {
      EXPECT_TRUE(env.Logged("session: " + tag + " error: " + c.text, LOG_USER)) << c.code;
    }
  }
}

TEST_F(FrameTest, RedirectCarriesEveryParameterTheActionDidNotUse) {
  struct Case {
    std::string target, body, location;
  } cases[] = {
      {"/", "act=t_consume&ids=1.2&page=users&view=a+b%26c", "/?page=users&view=a%2Bb%2526c"},
      // The address's values follow the body's: a name given in both is the address's, once.
      {"/?page=probe&sel=3", "act=t_consume&ids=5&page=users", "/?page=probe&sel=3"},
      {"/", "act=t_consume&ids=5", "/"},
      // A password never goes into an address, consumed or not.
      {"/", "act=t_consume&page=users&password=pw&EmailPwd=pw2&importdata=x", "/?page=users"},
      // Nor does a name that calls itself one, or a session id under another name.
      {"/", "act=t_consume&page=users&pwd=a&NewPassword=b&oldPWD=c&passwrd2=d&sid=e&SessionId=f&sel=16",
       "/?page=users&sel=16"},
      // Nor this session's id under any name, in any case or encoding; another id is no secret.
      {"/", "act=t_consume&page=users&sessid={id}&PHPSESSID={id}&sess_id={id}&token={ID}&sel=16&ref={other}",
       "/?page=users&sel=16&ref={other}"},
      {"/?page=probe&key={id%}", "act=t_consume", "/?page=probe"},
      // The frame's own "session" pair stays: it carries the session where cookies are off.
      {"/", "act=t_consume&page=users&session={id}", "/?page=users&session={id}"},
      // An action nobody knows runs nothing and says nothing.
      {"/", "act=nosuch&page=probe&ids=4", "/?page=probe&ids=4"},
  };
  // The session id is known only at run time, so the cases hold marks such as {id} that are filled
  // in below.
  const std::string id = browser.Cookie("session");
  std::string upper = id, encoded;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can have.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Every character is percent-encoded, even those that need not be: an "a" becomes %61. The id is
  // then not readable in the request but is the same once decoded.
  for (const char ch : id) {
    encoded += '%';
    AppendHexByte(encoded, static_cast<unsigned char>(ch));
  }
  const std::pair<std::string, std::string> marks[] = {
      {"{id}", id}, {"{ID}", upper}, {"{id%}", encoded}, {"{other}", "0123456789abcdef0123456789abcdef"}};
  // Replaces each mark until none is left. A value that held its own mark would keep the inner
  // loop running for ever.
  const auto fill = [&marks](std::string text) {
    for (const auto& [mark, value] : marks) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
  };
  for (const Case& c : cases) {
    const std::string body = fill(c.body);
    const Answer redirect = browser.Post(body, fill(c.target));
    ASSERT_EQ(redirect.status, 303) << body;
    // The expected address is filled in as well, since the session pair and the foreign id are to
    // come through unchanged.
    EXPECT_EQ(redirect.location, fill(c.location)) << body;
  }
  const Answer redirect = browser.Post("act=t_consume&ids=1&page=probe");
  // None of the redirects in the loop was followed, so their messages were never shown. The page
  // still says "Done." just once: unseen messages of earlier actions do not pile up.
  EXPECT_EQ(Messages(browser.Follow(redirect)), Box("OK", "Done."));
}

TEST_F(FrameTest, ActionFailuresBecomeMessagesAndTheRedirectStillFollows) {
  // note is read first and disappears from the address; x1 is no id, so the action stops there and
  // id stays, next to keep, which it never asked for.
  const Answer conversion = browser.Post("act=t_convert&note=n&page=probe&keep=1&id=x1");
  ASSERT_EQ(conversion.status, 303);
  EXPECT_EQ(conversion.location, "/?page=probe&keep=1&id=x1")
      << "the parameter that failed is not consumed";
  EXPECT_EQ(Messages(browser.Follow(conversion)), Box("ERR", "One or more action parameters are incorrect or missing."));
  EXPECT_TRUE(env.Logged("Exception of type", LOG_ERROR));

  // An exception other than a failed conversion gets the general text. A page that throws is
  // answered differently, with code 306 on the error page.
  const Answer other = browser.Post("act=t_throw&page=probe");
  EXPECT_EQ(Messages(browser.Follow(other)),
            Box("ERR", "An internal error occured while performing the requested action."));
}

TEST_F(FrameTest, KeptParametersStayInTheRedirectAndFlagsConvertStrictly) {
  // A flag is true for "1" or "TRUE" and false for "false", and is used up in each case. "yes" is
  // neither, so the conversion fails, the flag stays in the address and the message is about
  // parameters, not about result 2. The id stays in all four, as it was only read with KeptId.
  struct Case {
    std::string body, location, message;
  } cases[] = {
      {"act=t_kept&id=7&flag=1&page=probe", "/?id=7&page=probe", ""},
      {"act=t_kept&id=7&flag=TRUE&page=probe", "/?id=7&page=probe", ""},
      {"act=t_kept&id=7&flag=false&page=probe", "/?id=7&page=probe", "The item cannot be moved to the specified location."},
      {"act=t_kept&id=7&flag=yes&page=probe", "/?id=7&flag=yes&page=probe",
       "One or more action parameters are incorrect or missing."},
  };
  for (const Case& c : cases) {
    const Answer redirect = browser.Post(c.body);
    ASSERT_EQ(redirect.status, 303) << c.body;
    EXPECT_EQ(redirect.location, c.location) << c.body;
    EXPECT_EQ(Messages(browser.Follow(redirect)), c.message.empty() ? "" : Box("ERR", c.message)) << c.body;
  }
}

// A refused form goes back to its page through the session, never the
// address: the next page of that session gets it once, if it is the form's
// page; a reload or another page first gets none. Only the form's own
// fields are kept: view state such as "keep" goes in the address. (The
// project form's own test in e2e tries links and other sessions on the
// real service.)
TEST_F(FrameTest, ARefusedFormReachesItsPageOnceThroughTheSession) {
  AddFormProbe();
  // The name is "Café & 港" encoded as a form sends it. It holds a space, an ampersand and
  // characters of two and three bytes, so a wrong or repeated decoding would show.
  const std::string post = "act=t_refuse&page=probe&name=Caf%C3%A9+%26+%E6%B8%AF&keep=1&password=pw";

  const Answer refused = browser.Post(post);
  EXPECT_EQ(refused.location, "/?page=formprobe&keep=1") << "no typed text and no password in the address";
  const Answer page = browser.Follow(refused);
  EXPECT_EQ(Messages(page), Box("ERR", "The item cannot be moved to the specified location."));
  EXPECT_EQ(Shown(page), "name=Café &amp; 港|") << "decoded once; a password, and what is not the form's, left out";
  // The same address is asked for a second time; the form was taken out of the session by the
  // first visit, so the address alone cannot bring it back.
  EXPECT_EQ(Shown(browser.Follow(refused)), "none") << "a reload";

  browser.Post(post);
  // Showing this page drops the waiting form although it belongs to formprobe, so it cannot turn
  // up much later in a fresh form.
  browser.Get("/?page=probe");
  EXPECT_EQ(Shown(browser.Get("/?page=formprobe&keep=1")), "none") << "another page came first";

  // More than a session keeps: the form comes back cut, and says so.
  const Answer cut = browser.Follow(browser.Post("act=t_refuse&page=probe&name=" +
                                                 std::string(kKeptFormBytes + 1, 'x')));
  EXPECT_EQ(Messages(cut), Box("ERR", "The item cannot be moved to the specified location.") +
                               Box("INFO", "Not all that was typed could be kept: the form shows it cut short."));
  // The field's name counts towards the limit: "name" takes 4 bytes, which leaves kKeptFormBytes -
  // 4 for the text.
  EXPECT_EQ(Shown(cut), "name=" + std::string(kKeptFormBytes - 4, 'x') + "|");
}

// Every login opens a session, so the forms sessions keep share one budget:
// past it the oldest gives way, whosever it is, and its page says so and
// shows the form empty (not as one cut short); the newest comes back whole.
TEST_F(FrameTest, TheOldestKeptFormGivesWayToTheNewest) {
  AddFormProbe();
  // With the 4 bytes of "name" this fills a kept form exactly to the limit, so nothing is cut and
  // each form takes the largest share of the budget.
  const std::string typed(kKeptFormBytes - 4, 'x');
  std::vector<std::unique_ptr<Browser>> sessions;
  std::vector<Answer> refusals;
  // The "<=" gives one form more than the budget has room for. If the budget held 10 full forms,
  // 11 would be posted, and only the first would have to go.
  for (size_t i = 0; i <= kKeptFormsBudgetBytes / kKeptFormBytes; ++i) {
    sessions.push_back(std::make_unique<Browser>(env));
    ASSERT_EQ(sessions.back()->Login("admin", "qurbexo").status, 303);
    // The redirects are only stored here and followed after the loop: showing a form takes it out
    // of its session, and the budget would never fill up.
    refusals.push_back(sessions.back()->Post("act=t_refuse&page=probe&name=" + typed));
  }
  const std::string refusal = Box("ERR", "The item cannot be moved to the specified location.");

  const Answer oldest = sessions.front()->Follow(refusals.front());
  // The refusal message outlives the form, so the user learns both why the action failed and that
  // the typing is lost.
  EXPECT_EQ(Messages(oldest), refusal + Box("INFO", "The form could not be kept: please type it again."));
  EXPECT_EQ(Shown(oldest), "none");
  const Answer newest = sessions.back()->Follow(refusals.back());
  EXPECT_EQ(Messages(newest), refusal);
  EXPECT_EQ(Shown(newest), "name=" + typed + "|");
}

TEST_F(FrameTest, DeclaredPermissionsAreCheckedBeforeTheHandlerRuns) {
  // A second session beside the fixture's, for a user who holds neither of the two permissions.
  Browser user(env);
  ASSERT_EQ(user.Login("user1", "lodvyk").status, 303);
  const Answer page = user.Get("/?page=needs_users");
  EXPECT_FALSE(Has(page.body, "handler ran"));
  // A refused page is replaced by the error page, which is not made from probe.htm, so the box is
  // searched in the whole body. A refused action comes back as a message on probe, which any user
  // may open.
  EXPECT_TRUE(Has(page.body, Box("ERR", "Access denied."))) << page.body;
  EXPECT_EQ(Messages(user.Follow(user.Post("act=t_needs_fields&page=probe"))), Box("ERR", "Access denied."));
  // The super administrator holds both.
  EXPECT_TRUE(Has(browser.Get("/?page=needs_users").body, "handler ran"));
  EXPECT_EQ(Messages(browser.Follow(browser.Post("act=t_needs_fields&page=probe"))), "");
}

TEST_F(FrameTest, AsyncRequestIsAnsweredWithThePageItself) {
  // With async=1 the page is written in the same request as the action. It therefore sees the
  // action's result 8, where a page reached through a redirect sees 0, and shows the message
  // itself.
  const Answer answer = browser.Post("act=t_report&code=8&async=1&page=probe");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Messages(answer), Box("ERR", "Access denied."));
  EXPECT_TRUE(Has(answer.body, "[value:result 8]"));
  EXPECT_TRUE(EndsWithTimingComment(answer.body));
  EXPECT_EQ(Messages(browser.Get("/?page=probe")), "") << "nothing was kept for a later page";
}

TEST_F(FrameTest, ActionNamedOnlyInTheAddressDoesNotRun) {
  // Code 8 would have given "Access denied." had the action run, so the empty messages show that
  // it did not. The page is still shown as usual.
  const Answer answer = browser.Get("/?act=t_report&code=8&page=probe");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Messages(answer), "");
}

TEST_F(FrameTest, UnknownPageGivesThePageNotFoundPage) {
  // Names are matched exactly: "probe%20" is decoded to probe with a space at its end, which is
  // not trimmed to find the probe page.
  for (const std::string name : {"Project_List", "nosuch", "probe%20"}) {
    const Answer answer = browser.Get("/?page=" + name);
    EXPECT_EQ(answer.status, 200) << name;
    EXPECT_TRUE(Has(answer.body, "<title>Page not found - Merrow Plandoru</title>")) << answer.body;
    EXPECT_TRUE(Has(answer.body, Box("ERR", "The requested page was not found")));
    EXPECT_FALSE(Has(answer.body, "name='page'")) << "the error page carries no page input";
    EXPECT_TRUE(EndsWithTimingComment(answer.body));
  }
}

TEST_F(FrameTest, PageFailuresGiveTheErrorPage) {
  const std::string tag = SessionLogTag(browser.Cookie("session"));
  // The box shows a fixed text or a code, while the SQL, the exception's text or the missing file
  // goes to the error log. A denied page is a normal outcome and leaves no line there.
  struct Case {
    std::string page, message;
    std::string errorLine;  // "" when nothing reaches the error log
  } cases[] = {
      {"deny", "Access denied.", ""},
      {"noroot", "An error occured, code: 311", "Internal error, code: 311"},
      {"dbfail", "A database error occured.", "DBError. SQL: SELECT * FROM no_such_table"},
      {"boom", "An error occured, code: 306", "with message: boom"},
      {"notemplate", "An error occured, code: 306", "File not found: "},
  };
  for (const Case& c : cases) {
    {
      // Cleared for each page, so a line from the case before can neither satisfy a check below
      // nor break the one that expects no error line.
      std::lock_guard<std::mutex> guard(env.logLock);
      env.logs.clear();
    }
    const Answer answer = browser.Get("/?page=" + c.page);
    EXPECT_EQ(answer.status, 200) << c.page;
    EXPECT_TRUE(Has(answer.body, "<title>Error - Merrow Plandoru</title>")) << c.page;
    EXPECT_TRUE(Has(answer.body, Box("ERR", c.message))) << c.page << answer.body;
    EXPECT_TRUE(EndsWithTimingComment(answer.body)) << c.page;
    EXPECT_TRUE(env.Logged("session: " + tag + " error: " + c.message, LOG_USER)) << c.page;
    if (c.errorLine.empty()) {
      EXPECT_FALSE(env.Logged("", LOG_ERROR)) << c.page;
    } else {
      EXPECT_TRUE(env.Logged(c.errorLine, LOG_ERROR)) << c.page;
    }
    // The page's read transaction was closed: the connection it gave back
    // begins a write at once.
    env.Sql("BEGIN IMMEDIATE; ROLLBACK");
  }
  // rfind with position 0 tries only the very start of the body, so this asks whether the body
  // begins with the text.
  EXPECT_EQ(browser.Get("/?page=deny").body.rfind("partial|", 0), 0u) << "the error page follows what was written";
}

TEST_F(FrameTest, AnswersThatAreNotAPageHaveNoTimingComment) {
  struct Case {
    std::string page, body, type, cache, disposition;
  } cases[] = {
      {"download", "a,b\r\n", "text/csv", "maxage=1", "attachment; filename=data.csv"},
      // An asynchronous reply keeps the page's type and cache rules.
      {"script", "{\"a\" : 1}", "text/html; charset=utf-8", "no-cache, no-store, must-revalidate", ""},
  };
  for (const Case& c : cases) {
    const Answer answer = browser.Get("/?page=" + c.page);
    // The whole body is compared, so a timing comment or anything else added after the content
    // would fail here.
    EXPECT_EQ(answer.body, c.body) << c.page;
    EXPECT_EQ(answer.reply.GetHeader("Content-Type"), c.type) << c.page;
    EXPECT_EQ(answer.reply.GetHeader("Cache-Control"), c.cache) << c.page;
    EXPECT_EQ(answer.reply.GetHeader("Content-Disposition"), c.disposition) << c.page;
  }
}

TEST_F(FrameTest, AFileThatCannotBeSentLeavesTheErrorPageItsHeaders) {
  // The handler asks for a binary type and an attachment named x.db before the file turns out to
  // be missing. Were those headers to stay, a browser would save the error page as a file instead
  // of showing it.
  const Answer answer = browser.Get("/?page=nofile");
  EXPECT_TRUE(Has(answer.body, "<title>Error - Merrow Plandoru</title>")) << answer.body;
  EXPECT_EQ(answer.reply.GetHeader("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(answer.reply.GetHeader("Content-Disposition"), "");
  EXPECT_TRUE(EndsWithTimingComment(answer.body));
}

TEST_F(FrameTest, PagesCarryTheCommonValuesHeadersAndHiddenInputs) {
  const Answer answer = browser.Get("/main?page=probe");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.reply.GetHeader("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(answer.reply.GetHeader("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(Has(answer.body, "[login:admin][menu:<div class=\"menu\">"));
  // The hidden input sends the page's name along with its forms, and the redirect after an action
  // carries that name on, so the user comes back to the same page.
  EXPECT_TRUE(Has(answer.body, "[firstb:<input type='hidden' name='page' value='probe'>\r\n]")) << answer.body;
  EXPECT_TRUE(Has(answer.body, "[vvv:" + std::string(kVersionPrefix) + "][product:Merrow Plandoru 1.5.5]"));
  EXPECT_TRUE(EndsWithTimingComment(answer.body));
}

TEST_F(FrameTest, FirstTimePageReplacesEveryPageForTheSuperAdministratorOnly) {
  // Takes effect at the next request: the browser is already logged in and does not log in again.
  env.Sql("DELETE FROM configs WHERE name='InitDone'");
  // Default page, existing page and unknown page all give the set-up page, so the check comes
  // before the page is looked up or reported as not found.
  for (const std::string target : {"/", "/?page=probe", "/?page=nosuch"}) {
    const Answer answer = browser.Get(target);
    EXPECT_TRUE(Has(answer.body, "<title>First-time set-up - Merrow Plandoru</title>")) << target;
    EXPECT_TRUE(Has(answer.body, "name=\"act\" value=\"init\""));
    EXPECT_FALSE(Has(answer.body, "name='page'"));
  }
  // A normal user is not held up by the unfinished set-up and gets the default page, the calendar.
  Browser user(env);
  user.Login("user1", "lodvyk");
  EXPECT_TRUE(Has(user.Get("/").body, "<title>Spendings calendar - Merrow Plandoru</title>"));
  // A plain INSERT will do, as the row was deleted above. The administrator's same session then
  // gets the default page again.
  env.Sql("INSERT INTO configs(name, value) VALUES('InitDone', '1')");
  EXPECT_TRUE(Has(browser.Get("/").body, "<title>Spendings calendar - Merrow Plandoru</title>"));
}

}  // namespace
