// The refused forms that sessions keep, within one budget for all of them:
// however many sessions keep one, the oldest gives way, its session is told
// so once, and an ended session frees its share at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "service/runtime/request_data.h"
#include "service/web/session_store.h"

namespace {

// Sessions are opened and looked up with this one client, so a failing lookup below comes from the
// session's end and not from a change of address.
const SessionClient kLocal{"127.0.0.1", ""};
// Room for a dozen of the forms below, far less than the service's budget.
constexpr std::size_t kBudget = 12 * (kKeptFormBookkeepingBytes + 4096);

// With 4000 the texts add up to 4,023 bytes: 10 for the page, 13 for the two names and "Pier",
// 4,000 for the description. That stays under the 4,096 reckoned per form in the budget, while
// thirteen such forms exceed it.
RefusedForm Form(std::size_t textBytes, char letter = 'x') {
  RefusedForm form;
  form.page = "newproject";
  form.fields = {{"name", "Pier"}, {"descr", std::string(textBytes, letter)}};
  return form;
}

// Takes the kept form as the session's next page would. Restoring hands it over, so a second call
// no longer gets it; the messages go into a request that is dropped here.
RefusedForm NextPage(WebSession& session) {
  TRequestData data;
  return session.RestoreMessages(data);
}

TEST(KeptFormsTest, ThousandsOfSessionsKeepNoMoreThanTheBudgetAndTheOldestGiveWay) {
  SessionStore store(kBudget);
  std::vector<std::shared_ptr<WebSession>> sessions;
  std::size_t most = 0;
  // The vector keeps all the sessions alive, so forms leave only because the budget is short. The
  // total is read after each store, since a look at the end alone would miss an earlier excess.
  for (int i = 0; i < 3000; ++i) {
    sessions.push_back(store.Open(kLocal, 300));
    sessions.back()->StoreMessages({TWebMessage(3, Html::Literal("Access denied."))}, Form(4000));
    most = std::max(most, store.Forms().Bytes());
  }
  EXPECT_LE(most, kBudget);
  EXPECT_LE(store.Forms().Count(), 12u);
  EXPECT_GE(store.Forms().Count(), 11u) << "the budget is used, not given up";

  const RefusedForm newest = NextPage(*sessions.back());
  EXPECT_EQ(newest.page, "newproject");
  EXPECT_EQ(newest.fields, Form(4000).fields) << "whole";
  EXPECT_FALSE(newest.gaveWay);

  TRequestData oldestPage;
  const RefusedForm oldest = sessions.front()->RestoreMessages(oldestPage);
  EXPECT_EQ(oldest.page, "") << "no page gets it";
  EXPECT_TRUE(oldest.fields.empty());
  EXPECT_TRUE(oldest.gaveWay) << "its page says it could not be kept";
  EXPECT_FALSE(oldest.cut) << "nothing of it is shown cut short";
  ASSERT_EQ(oldestPage.messages.size(), 1u) << "the refusal's own message still comes";
  EXPECT_FALSE(NextPage(*sessions.front()).gaveWay) << "said once";
}

TEST(KeptFormsTest, ARedirectReplacesWhatItsSessionKept) {
  SessionStore store(kBudget);
  const std::shared_ptr<WebSession> session = store.Open(kLocal, 300);
  session->StoreMessages({}, Form(4000, 'a'));
  const std::size_t one = store.Forms().Bytes();
  session->StoreMessages({}, Form(4000, 'b'));
  EXPECT_EQ(store.Forms().Bytes(), one) << "posted again: counted once";
  EXPECT_EQ(NextPage(*session).fields, Form(4000, 'b').fields);
  EXPECT_EQ(store.Forms().Bytes(), 0u) << "handed over, no longer held";

  // Given way, then a redirect without a form: nothing is said of the old one.
  session->StoreMessages({}, Form(4000));
  // Twelve newer forms fill the budget by themselves, so the first session's form has to go.
  for (int i = 0; i < 12; ++i) store.Open(kLocal, 300)->StoreMessages({}, Form(4000));
  session->StoreMessages({});
  EXPECT_FALSE(NextPage(*session).gaveWay);

  // A form that the whole budget could not hold gives way itself.
  session->StoreMessages({}, Form(kBudget));
  EXPECT_TRUE(NextPage(*session).gaveWay);
  EXPECT_LE(store.Forms().Bytes(), kBudget);
}

TEST(KeptFormsTest, AnEndedSessionFreesItsShareAtOnce) {
  struct Case {
    const char* how;
    // A plain function pointer: the lambdas capture nothing and get the store, clock and id passed
    // in.
    void (*end)(SessionStore&, ScopedTestClock&, const std::string& id);
  } cases[] = {
      {"logout", [](SessionStore& store, ScopedTestClock&, const std::string& id) { store.Close(id); }},
      {"password changed elsewhere",
       [](SessionStore& store, ScopedTestClock&, const std::string&) { store.CloseUserSessions(7, ""); }},
      {"expired, another login",
       [](SessionStore& store, ScopedTestClock& clock, const std::string&) {
         // One second past the 300 that the session was opened with.
         clock.AdvanceSeconds(301);
         store.Open(kLocal, 300);
       }},
      {"expired, its own next request",
       [](SessionStore& store, ScopedTestClock& clock, const std::string& id) {
         clock.AdvanceSeconds(301);
         store.Find(id, kLocal);
       }},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that time advanced or sessions left by one case do not reach the
    // next.
    ScopedTestClock clock(EncodeDateTime(2026, 3, 2, 9, 0, 0, 0));
    SessionStore store(kBudget);
    const std::shared_ptr<WebSession> held = store.Open(kLocal, 300);  // a request still running holds it
    held->Set("userid", std::int64_t{7});
    held->StoreMessages({}, Form(4000));
    ASSERT_GT(store.Forms().Bytes(), 0u) << c.how;
    c.end(store, clock, held->Id());
    EXPECT_EQ(store.Forms().Bytes(), 0u) << c.how;
    // The pointer keeps the session object usable after the store has let it go; a form accepted
    // now would have no later end to free it.
    held->StoreMessages({}, Form(4000));
    EXPECT_EQ(store.Forms().Count(), 0u) << c.how << ": a request that ends after its session keeps nothing";
  }
}

TEST(KeptFormsTest, SessionsKeepingTakingAndEndingAtOnceStayWithinTheBudget) {
  SessionStore store(kBudget);
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const std::shared_ptr<WebSession> session = store.Open(kLocal, 300);
        session->Set("userid", std::int64_t{7});
        session->StoreMessages({}, Form(4000));
        if (store.Forms().Bytes() > kBudget) over = true;
        // In six rounds, round 0 takes the form and closes, 3 only takes, 2 and 4 only close, and
        // 1 and 5 leave both form and session behind.
        if (i % 3 == 0) NextPage(*session);
        if (i % 2 == 0) store.Close(session->Id());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(over.load());
  // The odd rounds left 150 sessions per thread open, 1,200 in all, each with user 7; this ends
  // them together.
  store.CloseUserSessions(7, "");
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(store.Forms().Bytes(), 0u);
  EXPECT_EQ(store.Forms().Count(), 0u);
}

}  // namespace
