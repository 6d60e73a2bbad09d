#include "service/web/kept_forms.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

// A kept form outlives the request that made it, in the middle of what
// that request's thread allocates and frees around it: in that thread's
// heap it would keep the heap from giving those megabytes back. So each
// kept form lies in pages of its own, which go back to the system the
// moment it is taken or gives way: its page name, then each field's name
// and text, each after its length.
class KeptForms::OwnPages {
 public:
  explicit OwnPages(const RefusedForm& form) {
    std::size_t used = Length(form.page);
    for (const auto& [name, text] : form.fields) used += Length(name) + Length(text);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    size_ = (used + page - 1) / page * page;
    void* const mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<char*>(mapped);
    char* at = Put(bytes_, form.page);
    for (const auto& [name, text] : form.fields) at = Put(Put(at, name), text);
    end_ = at;
  }
  ~OwnPages() { ::munmap(bytes_, size_); }
  OwnPages(const OwnPages&) = delete;
  OwnPages& operator=(const OwnPages&) = delete;

  std::size_t Size() const { return size_; }

  RefusedForm Form() const {
    RefusedForm form;
    const char* at = Get(bytes_, form.page);
    while (at < end_) {
      auto& [name, text] = form.fields.emplace_back();
      at = Get(Get(at, name), text);
    }
    return form;
  }

 private:
  static std::size_t Length(const std::string& text) { return sizeof(std::uint32_t) + text.size(); }
  // Texts are bounded far below 4 GB (kKeptFormBytes).
  static char* Put(char* at, const std::string& text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, text.data(), text.size());
    return at + sizeof length + text.size();
  }
  static const char* Get(const char* at, std::string& text) {
    std::uint32_t length = 0;
    std::memcpy(&length, at, sizeof length);
    text.assign(at + sizeof length, length);
    return at + sizeof length + length;
  }

  char* bytes_ = nullptr;
  const char* end_ = nullptr;
  std::size_t size_ = 0;
};

KeptForms::KeptForms(std::size_t budgetBytes) : budget_(budgetBytes) {}

void KeptForms::Keep(const std::string& sessionId, RefusedForm form) {
  // Copied into its pages before the lock: a form of 256 KB takes a moment.
  // Where the system has no pages for it, it gives way at once.
  std::shared_ptr<const OwnPages> pages;
  bool noPages = false;
  if (!form.page.empty()) {
    try {
      pages = std::make_shared<const OwnPages>(form);
    } catch (const std::bad_alloc&) {
      noPages = true;
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  gaveWay_.erase(sessionId);
  if (auto own = bySession_.find(sessionId); own != bySession_.end()) Erase(own->second);
  if (noPages) gaveWay_.insert(sessionId);
  if (pages == nullptr) return;
  const std::size_t bytes = kKeptFormBookkeepingBytes + pages->Size();
  if (bytes > budget_) {
    gaveWay_.insert(sessionId);
    return;
  }
  while (bytes_ + bytes > budget_) {
    gaveWay_.insert(byAge_.front().sessionId);
    Erase(byAge_.begin());
  }
  byAge_.push_back(Entry{sessionId, std::move(pages), bytes, form.cut});
  bySession_[sessionId] = std::prev(byAge_.end());
  bytes_ += bytes;
}

RefusedForm KeptForms::Take(const std::string& sessionId) {
  std::shared_ptr<const OwnPages> pages;
  bool cut = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto own = bySession_.find(sessionId);
    if (own == bySession_.end()) {
      RefusedForm none;
      none.gaveWay = gaveWay_.erase(sessionId) > 0;
      return none;
    }
    pages = std::move(own->second->form);
    cut = own->second->cut;
    Erase(own->second);
  }
  RefusedForm form = pages->Form();
  form.cut = cut;
  return form;
}

void KeptForms::Drop(const std::string& sessionId) {
  std::lock_guard<std::mutex> guard(lock_);
  gaveWay_.erase(sessionId);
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
