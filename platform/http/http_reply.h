#pragma once
// The reply a handler builds: status, headers (each set once; setting a name
// again replaces its value, names compared without regard to case), cookies,
// and a body that Write appends to, or a file sent as the body.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ParkedRequest;

class HttpReply {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  // A status line text such as "303 See other": split at the first blank
  // into code and reason. Throws std::invalid_argument when the text does
  // not start with a three-digit code.
  void Status(std::string_view text);
  void SetStatus(int code, std::string reason = std::string());
  int StatusCode() const { return status_code_; }
  const std::string& StatusReason() const { return status_reason_; }

  // Sets a header; a second call with the same name (any case) replaces the
  // value and keeps the first spelling of the name. A header with an empty
  // value is not sent; an empty "Content-Type" leaves the type to the
  // browser (the server never puts in one of its own).
  void SetHeader(std::string_view name, std::string value);
  std::string GetHeader(std::string_view name) const;
  const HeaderList& Headers() const { return headers_; }

  // One "Set-Cookie" per cookie name; setting the same name again replaces
  // it. attributes is appended after "name=value" ("; Path=/; HttpOnly").
  void SetCookie(std::string_view name, std::string_view value, std::string_view attributes);
  const std::vector<std::string>& SetCookieLines() const { return cookie_lines_; }

  // Appends text to the body.
  void Write(std::string_view text) { body_.append(text); }
  void Write(const char* text) { body_.append(text); }
  // The first write of a whole page takes the text over instead of copying it.
  void Write(std::string&& text) {
    if (body_.empty()) {
      body_ = std::move(text);
    } else {
      body_.append(text);
    }
  }
  const std::string& Body() const { return body_; }
  // The body, moved out; the reply's body is empty afterwards.
  std::string TakeBody() { return std::exchange(body_, std::string()); }
  void ClearBody() { body_.clear(); }

  // Sends the file as the whole body instead of the written text, streamed
  // from disk. The file is opened now (throws std::runtime_error when it
  // cannot be); with remove_now it is unlinked at once, so a private copy
  // never outlives the request even when the client goes away.
  void SendFile(const std::string& path, bool remove_now = false);
  struct OpenFile;
  const std::shared_ptr<OpenFile>& File() const { return file_; }

  // Asks the server to close the connection after this reply.
  void CloseConnection() { close_connection_ = true; }
  bool ClosesConnection() const { return close_connection_; }

  // Holds the finished reply back for this long before it is sent (the
  // pause after a failed login); the connection waits without a worker.
  void DelayBy(std::chrono::milliseconds delay) { delay_ = delay; }
  std::chrono::milliseconds Delay() const { return delay_; }

  // Ends the handler's run without a reply: the request waits, holding no
  // worker, until `parked` is resumed, and the handler then runs again on
  // the same request with a fresh reply (see ParkedRequest).
  void Park(std::shared_ptr<ParkedRequest> parked) { parked_ = std::move(parked); }
  const std::shared_ptr<ParkedRequest>& Parked() const { return parked_; }

  // Replaces the reply with the server's own 503 for its limits (during a
  // stop: "The service is stopping"): the handler gave up, changing
  // nothing, because the server turns requests away.
  void TurnAway() { turned_away_ = true; }
  bool TurnedAway() const { return turned_away_; }

  // Told once, when the server is done with the reply, whether it went out
  // whole (false: the connection ended first, or the stop closed it); the
  // server's own 503 in place of a reply turned away is told instead. A
  // reply whose handler a stop cut off may never be told.
  using SentSink = std::function<void(bool sent)>;
  void WhenSent(SentSink sink) { sent_sink_ = std::move(sink); }
  SentSink TakeSentSink() { return std::exchange(sent_sink_, nullptr); }
  void TellSent(bool sent) {
    if (SentSink sink = TakeSentSink()) sink(sent);
  }

 private:
  int status_code_ = 200;
  std::string status_reason_ = "OK";
  HeaderList headers_;
  std::vector<std::string> cookie_lines_;
  std::vector<std::string> cookie_names_;
  std::string body_;
  std::shared_ptr<OpenFile> file_;
  bool close_connection_ = false;
  std::chrono::milliseconds delay_{0};
  std::shared_ptr<ParkedRequest> parked_;
  bool turned_away_ = false;
  SentSink sent_sink_;
};

// An open file whose content is the reply body.
struct HttpReply::OpenFile {
  int fd = -1;
  uint64_t size = 0;
  ~OpenFile();
};
