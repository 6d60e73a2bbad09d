#include "service/web/kept_forms.h"

#include <utility>

#include "service/web/session_store.h"

namespace {

std::size_t CountedBytes(const RefusedForm& form) {
  std::size_t bytes = kKeptFormBookkeepingBytes + form.page.size();
  for (const auto& [name, text] : form.fields) bytes += name.size() + text.size();
  return bytes;
}

}  // namespace

KeptForms::KeptForms(std::size_t budgetBytes) : budget_(budgetBytes) {}

void KeptForms::Keep(WebSession& session, RefusedForm form) {
  std::lock_guard<std::mutex> guard(lock_);
  session.keptFormGaveWay_ = false;
  if (auto own = bySession_.find(session.Id()); own != bySession_.end()) Erase(own->second);
  if (form.page.empty()) return;
  const std::size_t bytes = CountedBytes(form);
  if (bytes > budget_) {
    session.keptFormGaveWay_ = true;
    return;
  }
  while (bytes_ + bytes > budget_) {
    // Only a flag of the other session is touched, never its lock: that
    // session may be waiting for this lock while it holds its own.
    if (std::shared_ptr<WebSession> owner = byAge_.front().session.lock()) owner->keptFormGaveWay_ = true;
    Erase(byAge_.begin());
  }
  byAge_.push_back(Entry{session.Id(), session.weak_from_this(), std::move(form), bytes});
  bySession_[session.Id()] = std::prev(byAge_.end());
  bytes_ += bytes;
}

RefusedForm KeptForms::Take(WebSession& session) {
  std::lock_guard<std::mutex> guard(lock_);
  auto own = bySession_.find(session.Id());
  if (own == bySession_.end()) {
    RefusedForm none;
    none.cut = session.keptFormGaveWay_.exchange(false);
    return none;
  }
  RefusedForm form = std::move(own->second->form);
  Erase(own->second);
  return form;
}

void KeptForms::Drop(const std::string& sessionId) {
  std::lock_guard<std::mutex> guard(lock_);
  if (auto own = bySession_.find(sessionId); own != bySession_.end()) Erase(own->second);
}

std::size_t KeptForms::Bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bytes_;
}

std::size_t KeptForms::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return byAge_.size();
}

void KeptForms::Erase(Entries::iterator entry) {
  bytes_ -= entry->bytes;
  bySession_.erase(entry->sessionId);
  byAge_.erase(entry);
}
