#pragma once
// What a page or action asks of the logged-in user, stated by every entry of
// the page and action tables: a session permission that the frame checks,
// or the reason why the frame checks none. Without it an entry does not
// compile, so an open entry is always a decision a reader can see.
#include <cstddef>

#include "service/web/session_permissions.h"

// A one-line reason, written as a string literal; an empty one does not
// compile.
struct NeedsReason {
  consteval NeedsReason(const char* reason) : text(reason) {
    if (reason == nullptr || reason[0] == '\0') throw "an entry without a permission says why";
  }
  const char* text;
};

class Needs {
 public:
  enum class Kind { Permission, DatabaseChecks, AnyUser };

  // The frame refuses with 8 before the handler runs unless the session
  // holds this permission.
  static Needs Permission(::Permission member) { return Needs(Kind::Permission, member, ""); }
  static Needs Permission(std::nullptr_t) = delete;
  // The database layer refuses (8) whatever the user may not do; the reason
  // names the right it asks for.
  static Needs DatabaseChecks(NeedsReason why) { return Needs(Kind::DatabaseChecks, nullptr, why.text); }
  // Every logged-in user may use the entry (on his own data, or on what the
  // database layer lets him see); the reason says why.
  static Needs AnyUser(NeedsReason why) { return Needs(Kind::AnyUser, nullptr, why.text); }

  // Whether the frame lets the handler run for these permissions.
  bool Allows(const SessionPermissions& held) const { return member_ == nullptr || held.*member_; }
  Kind kind() const { return kind_; }
  const char* reason() const { return reason_; }

 private:
  Needs(Kind kind, ::Permission member, const char* reason) : kind_(kind), member_(member), reason_(reason) {}

  Kind kind_;
  ::Permission member_;
  const char* reason_;
};
