#include "platform/http/http_server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "platform/http/url_coding.h"

struct HttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  HttpServerOptions options;
  Handler handler;
  EarlyGuard guard;
  ErrorSink error_sink;
  int port = -1;
  std::thread listener;
  std::atomic<bool> listener_done{false};

  void Configure();
  void Serve(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader* reader);
  void Report(const std::string& text) {
    if (error_sink) error_sink(text);
  }
};

namespace {

HttpRequest::HeaderList CopyHeaders(const httplib::Request& req) {
  HttpRequest::HeaderList headers;
  headers.reserve(req.headers.size());
  for (const auto& [name, value] : req.headers) headers.emplace_back(name, value);
  return headers;
}

// An IPv4 client of a dual-stack socket shows as "::ffff:a.b.c.d"; its peer
// address is the IPv4 address, so checks such as "127.0.0.1" hold on both.
std::string PeerAddress(const std::string& remote_addr) {
  static const std::string kMapped = "::ffff:";
  if (remote_addr.size() > kMapped.size() && SameTextNoCase(remote_addr.substr(0, kMapped.size()), kMapped) &&
      remote_addr.find('.', kMapped.size()) != std::string::npos) {
    return remote_addr.substr(kMapped.size());
  }
  return remote_addr;
}

HttpRequest AdaptWithoutBody(const httplib::Request& req) {
  return HttpRequest(req.method, req.target, PeerAddress(req.remote_addr), CopyHeaders(req));
}

// Copies our reply into the library's, each header once.
void CopyReply(const HttpReply& reply, httplib::Response& res) {
  res.status = reply.StatusCode();
  res.reason = reply.StatusReason();
  const bool file = reply.File() != nullptr;
  for (const auto& [name, value] : reply.Headers()) {
    const bool content_type = SameTextNoCase(name, "Content-Type");
    if (file && content_type) continue;
    // An empty Content-Type is sent as such (the browser then judges the
    // content itself); left out, the library would call it "text/plain".
    if (value.empty() && !content_type) continue;
    res.set_header(name, value);
  }
  for (const auto& line : reply.SetCookieLines()) res.set_header("Set-Cookie", line);
  if (reply.ClosesConnection()) res.set_header("Connection", "close");
  if (!file) {
    res.body = reply.Body();
    return;
  }
  std::string type = reply.GetHeader("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  std::shared_ptr<HttpReply::OpenFile> open_file = reply.File();
  res.set_content_provider(
      static_cast<size_t>(open_file->size), type,
      [open_file](size_t offset, size_t length, httplib::DataSink& sink) {
        char buffer[64 * 1024];
        const size_t want = std::min(length, sizeof(buffer));
        const ssize_t got = pread(open_file->fd, buffer, want, static_cast<off_t>(offset));
        if (got <= 0) return false;
        return sink.write(buffer, static_cast<size_t>(got));
      });
}

// Plain form fields of a multipart post are kept URL-encoded like every other
// request value, so URL_Decode gives back the exact text.
void AddMultipartPart(HttpValues& params, const httplib::MultipartFormData& part,
                      std::string content) {
  if (part.filename.empty()) {
    params.SetValue(part.name, URL_Encode(content));
  } else {
    params.SetFile(part.name, HttpFile{part.filename, part.content_type, std::move(content)});
  }
}

}  // namespace

void HttpServer::Impl::Serve(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader* reader) {
  HttpRequest request = AdaptWithoutBody(req);
  HttpReply reply;
  try {
    if (reader == nullptr) {
      request.SetBody(req.body);
      request.Params().AddText(req.body);
    } else if (req.is_multipart_form_data()) {
      std::vector<httplib::MultipartFormData> parts;
      std::vector<std::string> contents;
      const bool complete = (*reader)(
          [&](const httplib::MultipartFormData& part) {
            parts.push_back(part);
            contents.emplace_back();
            return true;
          },
          [&](const char* data, size_t length) {
            if (contents.empty()) return false;
            contents.back().append(data, length);
            return true;
          });
      if (!complete) {
        if (res.status < 400) res.status = 400;
        return;
      }
      for (size_t i = 0; i < parts.size(); ++i) {
        AddMultipartPart(request.Params(), parts[i], std::move(contents[i]));
      }
    } else {
      std::string body;
      const bool complete = (*reader)([&](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
      if (!complete) {
        if (res.status < 400) res.status = 400;
        return;
      }
      request.Params().AddText(body);
      request.SetBody(std::move(body));
    }
    if (handler) handler(request, reply);
  } catch (const std::exception& e) {
    Report(std::string("Unhandled exception in request handler: ") + e.what());
    reply.SetStatus(500, "Internal Server Error");
    reply.ClearBody();
  } catch (...) {
    Report("Unhandled exception in request handler");
    reply.SetStatus(500, "Internal Server Error");
    reply.ClearBody();
  }
  CopyReply(reply, res);
}

void HttpServer::Impl::Configure() {
  httplib::Server& svr = *server;
  size_t workers = options.worker_count;
  if (workers == 0) {
    workers = std::max<size_t>(16, 4 * std::max(1u, std::thread::hardware_concurrency()));
  }
  svr.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // SO_REUSEADDR alone: a restart can bind while old connections linger in
  // TIME_WAIT, but a port that another socket listens on is an error.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  svr.set_payload_max_length(options.payload_max_length);
  svr.set_read_timeout(static_cast<time_t>(options.read_timeout.count()), 0);
  svr.set_write_timeout(static_cast<time_t>(options.write_timeout.count()), 0);
  svr.set_keep_alive_timeout(static_cast<time_t>(options.keep_alive_timeout.count()));

  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!guard) return httplib::Server::HandlerResponse::Unhandled;
    HttpRequest request = AdaptWithoutBody(req);
    HttpReply reply;
    if (!guard(request, reply)) return httplib::Server::HandlerResponse::Unhandled;
    reply.CloseConnection();
    CopyReply(reply, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  svr.set_exception_handler([this](const httplib::Request&, httplib::Response& res,
                                   std::exception_ptr) {
    Report("Unhandled exception in HTTP server");
    res.status = 500;
  });

  const std::string any = ".*";
  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    Serve(req, res, nullptr);
  };
  auto with_reader = [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { Serve(req, res, &reader); };
  svr.Get(any, plain);
  svr.Options(any, plain);
  svr.Post(any, with_reader);
  svr.Put(any, with_reader);
  svr.Patch(any, with_reader);
  svr.Delete(any, with_reader);
}

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->server = std::make_unique<httplib::Server>();
  impl_->Configure();
}

HttpServer::HttpServer(const std::function<bool(SSL_CTX& ctx)>& setup_tls,
                       HttpServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->server = std::make_unique<httplib::SSLServer>(setup_tls);
  impl_->Configure();
}

HttpServer::HttpServer(X509* certificate, EVP_PKEY* private_key, HttpServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->server = std::make_unique<httplib::SSLServer>(certificate, private_key);
  impl_->Configure();
}

HttpServer::~HttpServer() {
  // The library closes a bound socket only when its listen loop ends.
  if (impl_->port >= 0 && !impl_->listener.joinable()) Start();
  Stop();
}

bool HttpServer::IsValid() const { return impl_->server->is_valid(); }

void HttpServer::SetHandler(Handler handler) { impl_->handler = std::move(handler); }
void HttpServer::SetEarlyGuard(EarlyGuard guard) { impl_->guard = std::move(guard); }
void HttpServer::SetErrorSink(ErrorSink sink) { impl_->error_sink = std::move(sink); }

void HttpServer::Bind(const std::string& host, int port) {
  if (!impl_->server->is_valid()) throw std::runtime_error("The HTTPS server could not be set up");
  if (impl_->port >= 0) throw std::runtime_error("The server is already bound");
  if (port == 0) {
    const int bound = impl_->server->bind_to_any_port(host);
    if (bound < 0) throw std::runtime_error("Cannot bind a port on " + host);
    impl_->port = bound;
  } else {
    if (!impl_->server->bind_to_port(host, port)) {
      throw std::runtime_error("Cannot listen on " + host + ":" + std::to_string(port) +
                               " (port in use or not permitted)");
    }
    impl_->port = port;
  }
}

int HttpServer::Port() const { return impl_->port; }

void HttpServer::Start() {
  if (impl_->port < 0) throw std::runtime_error("The server is not bound");
  if (impl_->listener.joinable()) return;
  impl_->listener_done = false;
  impl_->listener = std::thread([impl = impl_.get()] {
    impl->server->listen_after_bind();
    impl->listener_done = true;
  });
}

void HttpServer::Stop() {
  if (!impl_->listener.joinable()) return;
  // stop() only acts once the listen loop runs; wait for it to begin (or to
  // have ended on its own) so a Stop right after Start is not lost.
  while (!impl_->server->is_running() && !impl_->listener_done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server->stop();
  impl_->listener.join();
}
