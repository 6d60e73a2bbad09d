#include "platform/http/parked_request.h"

#include <poll.h>

#include <utility>

#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"

void ParkedRequest::Resume() {
  std::function<void()> resume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resumed_) return;
    resumed_ = true;
    drop_work_ = nullptr;
    resume = std::move(resume_);
  }
  // Outside the lock: it may post the request to a worker at once.
  if (resume) resume();
}

bool ParkedRequest::ClientGone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (abandoned_) return true;
  // Only while parked: the socket is the request's until it resumes.
  if (resumed_ || client_socket_ < 0) return false;
  // A half-close is no leaving: only a hang-up or an error is.
  pollfd watch{client_socket_, 0, 0};
  return poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR)) != 0;
}

void ParkedRequest::OnAbandon(std::function<void()> drop_work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resumed_) drop_work_ = std::move(drop_work);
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
  std::function<void()> drop_work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Resumed already: it runs again, and the work is done anyway.
    if (resumed_) return false;
    abandoned_ = true;
    resumed_ = true;
    resume_ = nullptr;
    drop_work = std::move(drop_work_);
  }
  if (drop_work) drop_work();
  return true;
}

std::shared_ptr<ParkedRequest> RunParkable(const std::function<void(HttpRequest&, HttpReply&)>& handler,
                                           HttpRequest& request, HttpReply& reply) {
  reply = HttpReply();
  if (handler) handler(request, reply);
  std::shared_ptr<ParkedRequest> token = reply.Parked();
  if (token != nullptr) request.SetResumed(token);
  return token;
}
