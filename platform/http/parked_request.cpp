#include "platform/http/parked_request.h"

#include <utility>

void ParkedRequest::Resume() {
  std::function<void()> resume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resumed_) return;
    resumed_ = true;
    resume = std::move(resume_);
  }
  // Outside the lock: it may post the request to a worker at once.
  if (resume) resume();
}

bool ParkedRequest::Abandoned() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return abandoned_;
}

bool ParkedRequest::Attach(std::function<void()> resume) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Given up already: whoever gave it up answers it.
  if (abandoned_) return false;
  if (resumed_) return true;
  resume_ = std::move(resume);
  return false;
}

bool ParkedRequest::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Resumed already: it runs again, and the work is done anyway.
  if (resumed_) return false;
  abandoned_ = true;
  resumed_ = true;
  resume_ = nullptr;
  return true;
}
