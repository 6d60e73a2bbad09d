#pragma once
// The refused forms that sessions keep for their next page, all within one
// budget for the whole service. A session is free to open (every login
// opens one), so a bound per form times the sessions of one account is no
// bound: where the budget is spent the oldest kept form gives way,
// whosever it is, and its session's next page is told so instead of
// getting it.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "service/web/refused_form.h"

// What a kept form is counted for beyond the pages that hold its page name,
// field names and texts: its entry here. It also bounds how many forms the
// budget holds, however little each holds.
constexpr std::size_t kKeptFormBookkeepingBytes = 1024;

class KeptForms {
 public:
  explicit KeptForms(std::size_t budgetBytes = kKeptFormsBudgetBytes);
  KeptForms(const KeptForms&) = delete;
  KeptForms& operator=(const KeptForms&) = delete;

  // The session's form from now on, in place of what it kept before (a
  // form without a page keeps nothing, and forgets that one gave way). The
  // oldest forms of other sessions give way while the budget has no room
  // for it; a form larger than the whole budget gives way itself.
  void Keep(const std::string& sessionId, RefusedForm form);
  // What the session kept, handed over once: its form, or where that gave
  // way a form without a page or fields whose gaveWay is set; else nothing.
  RefusedForm Take(const std::string& sessionId);
  // The session has ended: what it kept is freed at once.
  void Drop(const std::string& sessionId);

  // What the kept forms are counted for together, and how many there are.
  std::size_t Bytes() const;
  std::size_t Count() const;

 private:
  // A form in pages of its own, outside the heaps (kept_forms.cpp).
  class OwnPages;
  struct Entry {
    std::string sessionId;
    std::shared_ptr<const OwnPages> form;
    std::size_t bytes;
    bool cut;  // the form did not fit whole within kKeptFormBytes
  };
  using Entries = std::list<Entry>;

  void Erase(Entries::iterator entry);

  const std::size_t budget_;
  mutable std::mutex lock_;
  Entries byAge_;  // the oldest first
  std::unordered_map<std::string, Entries::iterator> bySession_;
  // The sessions whose form gave way, until their next page is told so.
  std::unordered_set<std::string> gaveWay_;
  std::size_t bytes_ = 0;
};
