// The server sessions: ids, keep-alive on the injectable clock, the client
// binding, closing, and the messages kept across a redirect.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "common/clock.h"
#include "service/runtime/request_data.h"
#include "service/web/session_store.h"

namespace {

const SessionClient kLocal{"127.0.0.1", ""};

TEST(SessionStoreTest, IdsAreLongRandomHexAndNeverRepeat) {
  SessionStore store;
  std::set<std::string> ids;
  for (int i = 0; i < 500; ++i) {
    const std::string id = store.Open(kLocal, 300)->Id();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 500u);
  EXPECT_EQ(store.Count(), 500u);
}

TEST(SessionStoreTest, KeepAliveRunsOnTheAppClockAndRestartsOnUse) {
  ScopedTestClock clock(EncodeDateTime(2026, 3, 2, 9, 0, 0, 0));
  SessionStore store;
  const std::string id = store.Open(kLocal, 300)->Id();
  clock.AdvanceSeconds(300);
  ASSERT_NE(store.Find(id, kLocal), nullptr) << "exactly the keep-alive is still alive";
  clock.AdvanceSeconds(299);
  ASSERT_NE(store.Find(id, kLocal), nullptr) << "the previous request restarted the keep-alive";
  clock.AdvanceSeconds(301);
  EXPECT_EQ(store.Find(id, kLocal), nullptr);
  EXPECT_EQ(store.Count(), 0u);
}

TEST(SessionStoreTest, ExpiredSessionsAreDroppedWhenOthersOpen) {
  ScopedTestClock clock(EncodeDateTime(2026, 3, 2, 9, 0, 0, 0));
  SessionStore store;
  store.Open(kLocal, 10);
  store.Open(kLocal, 10);
  clock.AdvanceSeconds(11);
  store.Open(kLocal, 10);
  EXPECT_EQ(store.Count(), 1u);
}

TEST(SessionStoreTest, SessionIsBoundToItsClient) {
  SessionStore store;
  const std::string direct = store.Open(kLocal, 300)->Id();
  const std::string proxied = store.Open({"127.0.0.1", "192.0.2.7"}, 300)->Id();
  struct Case {
    std::string id;
    SessionClient client;
    bool found;
  } cases[] = {
      {direct, {"127.0.0.1", ""}, true},
      {direct, {"127.0.0.1", "192.0.2.9"}, true},  // opened without a proxy: the peer decides
      {direct, {"127.0.0.2", ""}, false},
      {proxied, {"127.0.0.1", "192.0.2.7"}, true},
      {proxied, {"127.0.0.1", "192.0.2.8"}, false},
      {proxied, {"127.0.0.1", ""}, false},
      {"", kLocal, false},
      {"0123456789abcdef0123456789abcdef", kLocal, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.Find(c.id, c.client) != nullptr, c.found) << c.id << " from " << c.client.peerAddr << "/"
                                                                << c.client.forwardedFor;
  }
}

TEST(SessionStoreTest, ClosedSessionIsGoneButItsHolderKeepsAWorkingObject) {
  SessionStore store;
  std::shared_ptr<WebSession> held = store.Open(kLocal, 300);
  held->Set("userid", std::int64_t{7});
  store.Close(held->Id());
  EXPECT_EQ(store.Find(held->Id(), kLocal), nullptr);
  EXPECT_EQ(held->GetInt("userid"), 7);
  store.Close(held->Id());  // twice is harmless
}

TEST(SessionStoreTest, ValuesReadBackAsNullFlagNumberAndText) {
  WebSession session("x", kLocal, 300, 0);
  EXPECT_TRUE(session.IsNull("pm_usrgrp_read"));
  EXPECT_FALSE(session.GetBool("pm_usrgrp_read"));
  session.Set("pm_usrgrp_read", true);
  session.Set("userid", std::int64_t{-5});
  session.Set("t", std::string("12"));
  EXPECT_TRUE(session.GetBool("pm_usrgrp_read"));
  EXPECT_EQ(session.GetInt("pm_usrgrp_read"), 1);
  EXPECT_EQ(session.GetInt("userid"), -5);
  EXPECT_EQ(session.GetInt("t"), 12);
  EXPECT_EQ(session.GetText("userid"), "-5");
}

TEST(SessionStoreTest, MessagesTravelOnceInOrderAfterTheRequestsOwn) {
  WebSession session("x", kLocal, 300, 0);
  TRequestData first;
  session.RestoreMessages(first);
  EXPECT_TRUE(first.messages.empty());
  EXPECT_TRUE(session.IsNull("WebMsgCount")) << "a count never set stays unset";

  session.StoreMessages({TWebMessage(3, Html::Literal("e<b>x</b>")), TWebMessage(1, Html::Literal("ok")), TWebMessage(2, Html::Literal("note"))});
  EXPECT_EQ(session.GetInt("WebMsgCount"), 3);
  EXPECT_EQ(session.GetText("WebMsg0"), "e<b>x</b>");
  EXPECT_EQ(session.GetInt("WebMsgType1"), 1);

  TRequestData page;
  page.AddMessage(2, Html::Literal("own"));
  session.RestoreMessages(page);
  ASSERT_EQ(page.messages.size(), 4u);
  EXPECT_EQ(page.messages[0].text.str(), "own");
  EXPECT_EQ(page.messages[1].type, 3);
  EXPECT_EQ(page.messages[1].text.str(), "e<b>x</b>");
  EXPECT_EQ(page.messages[2].text.str(), "ok");
  EXPECT_EQ(page.messages[3].type, 2);
  EXPECT_EQ(session.GetInt("WebMsgCount"), 0);

  TRequestData reload;
  session.RestoreMessages(reload);
  EXPECT_TRUE(reload.messages.empty());

  // A shorter list later: the older, higher numbers stay but are not read.
  session.StoreMessages({TWebMessage(1, Html::Literal("only"))});
  TRequestData after;
  session.RestoreMessages(after);
  ASSERT_EQ(after.messages.size(), 1u);
  EXPECT_EQ(after.messages[0].text.str(), "only");
}

TEST(SessionStoreTest, ManyRequestsAtOnceKeepTheStoreWhole) {
  SessionStore store;
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::shared_ptr<WebSession> session = store.Open(kLocal, 300);
        session->StoreMessages({TWebMessage(1, Html::Literal("m"))});
        if (store.Find(session->Id(), kLocal) != nullptr) ++found;
        TRequestData data;
        session->RestoreMessages(data);
        if (i % 2 == 0) store.Close(session->Id());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(found.load(), 1600);
  EXPECT_EQ(store.Count(), 800u);
}

}  // namespace
