#include "service/web/session_store.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <utility>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "service/runtime/request_data.h"

WebSession::WebSession(std::string id, SessionClient client, int keepAliveSeconds, double now, KeptForms* keptForms)
    : id_(std::move(id)),
      client_(std::move(client)),
      keptForms_(keptForms),
      keepAliveSeconds_(keepAliveSeconds),
      lastUsed_(now) {}

WebSession::Value WebSession::Get(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = values_.find(name);
  return it == values_.end() ? Value() : it->second;
}

void WebSession::Set(const std::string& name, Value value) {
  std::lock_guard<std::mutex> guard(lock_);
  values_[name] = std::move(value);
}

bool WebSession::IsNull(const std::string& name) const {
  return std::holds_alternative<std::monostate>(Get(name));
}

bool WebSession::Flag(const Value& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  if (const std::int64_t* n = std::get_if<std::int64_t>(&value)) return *n != 0;
  if (const std::string* s = std::get_if<std::string>(&value)) return !s->empty() && *s != "0" && *s != "false";
  return false;
}

std::int64_t WebSession::Number(const Value& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (const std::int64_t* n = std::get_if<std::int64_t>(&value)) return *n;
  if (const std::string* s = std::get_if<std::string>(&value)) return StrToInt64Def(*s, LeadingInt(*s));
  return 0;
}

bool WebSession::GetBool(const std::string& name) const { return Flag(Get(name)); }

std::int64_t WebSession::GetInt(const std::string& name) const { return Number(Get(name)); }

std::string WebSession::GetText(const std::string& name) const {
  const Value value = Get(name);
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (const std::int64_t* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  return std::string();
}

void WebSession::SetKeepAlive(int seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  keepAliveSeconds_ = seconds;
}

int WebSession::KeepAlive() const {
  std::lock_guard<std::mutex> guard(lock_);
  return keepAliveSeconds_;
}

void WebSession::StoreMessages(const std::vector<TWebMessage>& messages, RefusedForm refusedForm) {
  std::lock_guard<std::mutex> guard(lock_);
  // Checked under the lock its closing takes: a form kept after the store
  // dropped what the session kept would stay until it gave way.
  if (keptForms_ != nullptr && !closed_) keptForms_->Keep(id_, std::move(refusedForm));
  values_["WebMsgCount"] = static_cast<std::int64_t>(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    values_["WebMsg" + std::to_string(i)] = messages[i].text.str();
    values_["WebMsgType" + std::to_string(i)] = static_cast<std::int64_t>(messages[i].type);
  }
}

RefusedForm WebSession::RestoreMessages(TRequestData& data) {
  std::lock_guard<std::mutex> guard(lock_);
  RefusedForm refusedForm = keptForms_ != nullptr ? keptForms_->Take(id_) : RefusedForm();
  auto count = values_.find("WebMsgCount");
  if (count == values_.end() || std::holds_alternative<std::monostate>(count->second)) return refusedForm;
  const std::int64_t n = Number(count->second);
  for (std::int64_t i = 0; i < n; ++i) {
    auto text = values_.find("WebMsg" + std::to_string(i));
    auto type = values_.find("WebMsgType" + std::to_string(i));
    std::string messageText;
    if (text != values_.end()) {
      if (const std::string* s = std::get_if<std::string>(&text->second)) messageText = *s;
    }
    // Only StoreMessages writes these values, from messages that were Html.
    data.AddMessage(type == values_.end() ? 0 : static_cast<int>(Number(type->second)),
                    TrustedMarkup::Of(messageText));
  }
  count->second = static_cast<std::int64_t>(0);
  return refusedForm;
}

SessionStore::SessionStore(std::size_t keptFormsBudgetBytes) : keptForms_(keptFormsBudgetBytes) {}

std::string SessionStore::NewSessionId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("No random bytes for a session id");
  return HexEncodeLower(bytes, sizeof bytes);
}

void SessionStore::DropExpired(double now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // Held here, so that its lock outlives the erase of the store's hold.
    const std::shared_ptr<WebSession> held = it->second;
    WebSession& session = *held;
    std::lock_guard<std::mutex> guard(session.lock_);
    if (now - session.lastUsed_ > session.keepAliveSeconds_) {
      session.closed_ = true;
      it = Erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<WebSession> SessionStore::Find(const std::string& id, const SessionClient& client) {
  if (id.empty()) return nullptr;
  const double now = AppUnixTime();
  std::lock_guard<std::mutex> guard(lock_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  std::shared_ptr<WebSession> session = it->second;
  std::lock_guard<std::mutex> sessionGuard(session->lock_);
  if (now - session->lastUsed_ > session->keepAliveSeconds_) {
    session->closed_ = true;
    Erase(it);
    return nullptr;
  }
  if (session->client_.peerAddr != client.peerAddr) return nullptr;
  if (!session->client_.forwardedFor.empty() && session->client_.forwardedFor != client.forwardedFor) return nullptr;
  session->lastUsed_ = now;
  return session;
}

std::shared_ptr<WebSession> SessionStore::Open(const SessionClient& client, int keepAliveSeconds) {
  const double now = AppUnixTime();
  std::lock_guard<std::mutex> guard(lock_);
  DropExpired(now);
  std::string id;
  do {
    id = NewSessionId();
  } while (sessions_.count(id) != 0);
  auto session = std::make_shared<WebSession>(id, client, keepAliveSeconds, now, &keptForms_);
  sessions_[id] = session;
  return session;
}

void SessionStore::Close(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  {
    std::lock_guard<std::mutex> sessionGuard(it->second->lock_);
    it->second->closed_ = true;
  }
  Erase(it);
}

void SessionStore::CloseUserSessions(std::int64_t userId, const std::string& keep) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const std::shared_ptr<WebSession> held = it->second;  // as in DropExpired
    WebSession& session = *held;
    std::lock_guard<std::mutex> sessionGuard(session.lock_);
    const auto value = session.values_.find("userid");
    if (it->first != keep && value != session.values_.end() && WebSession::Number(value->second) == userId) {
      session.closed_ = true;
      it = Erase(it);
    } else {
      ++it;
    }
  }
}

SessionStore::Sessions::iterator SessionStore::Erase(Sessions::iterator it) {
  keptForms_.Drop(it->first);
  return sessions_.erase(it);
}

size_t SessionStore::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  DropExpired(AppUnixTime());
  return sessions_.size();
}
