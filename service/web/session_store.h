#pragma once
// The server sessions of the web interface: a logged-in browser is a session
// with a random id, named values (the user id, the permission flags, the
// messages kept across a redirect), the form of a refused action kept
// beside those messages (within the budget of all sessions' kept forms,
// kept_forms.h), and a keep-alive after which an unused session is
// dropped. Nothing of a session is stored on disk.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "service/web/kept_forms.h"
#include "service/web/refused_form.h"

struct TRequestData;
struct TWebMessage;

// The client a session is bound to: the peer address, and the
// X-Forwarded-For value when the opening request carried one (a session
// opened behind a proxy is tied to the client the proxy names).
struct SessionClient {
  std::string peerAddr;
  std::string forwardedFor;
};

class WebSession {
 public:
  // A never-set name reads as Null (std::monostate).
  using Value = std::variant<std::monostate, std::int64_t, bool, std::string>;

  // keptForms: where its refused forms are kept (null: none is kept).
  WebSession(std::string id, SessionClient client, int keepAliveSeconds, double now, KeptForms* keptForms = nullptr);

  const std::string& Id() const { return id_; }

  Value Get(const std::string& name) const;
  void Set(const std::string& name, Value value);
  bool IsNull(const std::string& name) const;
  // The value as a flag: true for a true bool, a non-zero number or a text
  // other than "", "0" and "false"; Null is false.
  bool GetBool(const std::string& name) const;
  // The value as a number: a bool gives 0/1, a text its leading integer,
  // Null 0.
  std::int64_t GetInt(const std::string& name) const;
  std::string GetText(const std::string& name) const;

  void SetKeepAlive(int seconds);
  int KeepAlive() const;

  // Several values read or written as one step (the messages of a redirect
  // are never mixed with those of a concurrent request). The refused form
  // goes with them and replaces any kept before: a redirect without one
  // drops it. A closed session keeps none.
  void StoreMessages(const std::vector<TWebMessage>& messages, RefusedForm refusedForm = {});
  // Appends the kept messages (when "WebMsgCount" was ever set) to the
  // request's messages and sets the count to 0; hands over the refused form
  // kept with them, which the session then no longer holds (so it reaches
  // one page only): the form, or where it gave way to newer ones a form
  // without a page or fields that says so (gaveWay).
  RefusedForm RestoreMessages(TRequestData& data);

 private:
  friend class SessionStore;
  static bool Flag(const Value& value);
  static std::int64_t Number(const Value& value);

  const std::string id_;
  const SessionClient client_;
  mutable std::mutex lock_;
  std::map<std::string, Value> values_;
  KeptForms* const keptForms_;
  int keepAliveSeconds_;
  double lastUsed_;  // AppUnixTime of the last request
  bool closed_ = false;
};

class SessionStore {
 public:
  // keptFormsBudgetBytes: what the refused forms of all its sessions may
  // hold together.
  explicit SessionStore(std::size_t keptFormsBudgetBytes = kKeptFormsBudgetBytes);
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // The live session with this id that this client may use (and its
  // keep-alive restarted), or null: an empty or unknown id, a session whose
  // keep-alive has run out, or one bound to another client.
  std::shared_ptr<WebSession> Find(const std::string& id, const SessionClient& client);
  // A new session with a fresh random id (128 bits from the system's
  // cryptographic generator, as 32 hex digits), bound to the client.
  std::shared_ptr<WebSession> Open(const SessionClient& client, int keepAliveSeconds);
  // Ends the session; a holder of it keeps a detached object that no later
  // Find returns.
  void Close(const std::string& id);
  // Ends every session of the user (session value "userid") but the one
  // with the id keep (the one that asked for it).
  void CloseUserSessions(std::int64_t userId, const std::string& keep);
  // Live sessions (expired ones are dropped first).
  size_t Count();
  // The refused forms its sessions keep.
  const KeptForms& Forms() const { return keptForms_; }

  // A fresh session id.
  static std::string NewSessionId();

 private:
  void DropExpired(double now);

  using Sessions = std::map<std::string, std::shared_ptr<WebSession>>;
  // An ended session leaves; what it kept is freed at once, not when the
  // last request holding it lets go. Returns the next session.
  Sessions::iterator Erase(Sessions::iterator it);

  KeptForms keptForms_;
  std::mutex lock_;
  Sessions sessions_;
};
