// The HTTP side of the headless shell: access rules, the /ipc endpoints and the embedded pages.
#include <fmt/format.h>
#include <httplib.h>

#include <cerrno>
#include <type_traits>
#include <variant>

#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/shell/capability.h"
#include "platform/shell/headless/connection_server.h"
#include "platform/shell/headless/headless_shell.h"
#include "platform/shell/media.h"
#include "platform/shell/media_server.h"
#include "platform/shell/plugin_calls.h"

namespace platform::shell::headless {
namespace {

constexpr std::string_view kTarget = "app_lib::shell::headless";
constexpr const char* kAcceptedEncodings = "X-Parvolen-Accept-Encoding";

std::optional<std::string_view> header(const httplib::Request& request, const char* name) {
  auto it = request.headers.find(name);
  if (it == request.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

void answer_text(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& response, const Json& value) {
  response.status = 200;
  response.set_header("Cache-Control", "no-store");
  response.set_content(core::to_compact(value), "application/json");
}

// Whether Accept-Encoding lists br without refusing it by q=0.
bool accepts_brotli(const httplib::Request& request) {
  std::string_view accepted = header(request, kAcceptedEncodings).value_or("");
  while (!accepted.empty()) {
    std::size_t comma = accepted.find(',');
    std::string_view coding = accepted.substr(0, comma);
    accepted = comma == std::string_view::npos ? std::string_view() : accepted.substr(comma + 1);
    std::size_t semicolon = coding.find(';');
    if (core::text::trim(coding.substr(0, semicolon)) != "br") continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view quality = core::text::trim(coding.substr(semicolon + 1));
    return !(quality == "q=0" || quality == "q=0.0" || quality == "q=0.00" || quality == "q=0.000");
  }
  return false;
}

// Waits for the one answer of a call that the core serves.
class PendingAnswer {
 public:
  void set(std::expected<Json, std::string> answer) {
    {
      std::lock_guard lock(mutex_);
      if (answer_) return;  // a second answer is ignored: pages get exactly one
      answer_ = std::move(answer);
    }
    ready_.notify_all();
  }
  std::optional<std::expected<Json, std::string>> wait(const std::atomic<bool>& closing) {
    std::unique_lock lock(mutex_);
    while (!answer_ && !closing) ready_.wait_for(lock, std::chrono::milliseconds(100));
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<std::expected<Json, std::string>> answer_;
};

std::filesystem::path upload_parent(const std::filesystem::path& chosen) {
  if (!chosen.empty()) return chosen;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

}  // namespace

HeadlessShell::HeadlessShell(Options options)
    : options_(std::move(options)),
      assets_(options_.assets ? *options_.assets : interface_assets()),
      token_(options_.token.empty() ? core::ids::random_hex(24) : options_.token),
      uploads_(upload_parent(options_.upload_parent), options_.max_upload_bytes) {
  start_server();
  write_url_file();
  // The token opens the whole application: it goes to the private URL file, never to the log.
  if (options_.url_file)
    core::log::info(kTarget, "Headless shell listening on http://127.0.0.1:{}/ (page address with its token in {})",
                    port_, options_.url_file->string());
  else
    core::log::info(kTarget, "Headless shell listening on http://127.0.0.1:{}/", port_);
}

void HeadlessShell::start_server() {
  server_ = std::make_unique<ConnectionServer>(
      ConnectionLimits{options_.max_connections, options_.max_connections_without_token, options_.max_arriving_heads,
                       options_.request_deadline, options_.head_deadline},
      [this](std::string_view head) { return head_carries_token(head, token_); });
  server_->set_payload_max_length(kMaxBodyBytes);
  server_->set_keep_alive_timeout(options_.connection_keep_alive.count());
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                    : httplib::Server::HandlerResponse::Handled;
  });
  server_->set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
    core::log::error(kTarget, "request {} {} failed with an exception", request.method, request.path);
    answer_text(response, 500, "internal error");
  });
  // Every handler starts once its request has arrived whole: from there the request deadline no longer runs.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  auto arrived = [](Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& rq, httplib::Response& rs) {
      ConnectionServer::request_arrived();
      handler(rq, rs);
    };
  };
  // A body the handler needs whole is read here, within the bound whatever the client announced: a chunked
  // body tells no length in advance. Past the bound the rest is not read, so its connection closes.
  using BodyHandler = std::function<void(const httplib::Request&, std::string_view, httplib::Response&)>;
  auto with_body = [](BodyHandler handler) {
    return [handler = std::move(handler)](const httplib::Request& rq, httplib::Response& rs,
                                          const httplib::ContentReader& reader) {
      std::string body;
      bool over = false;
      const bool whole = reader([&](const char* data, std::size_t size) {
        over = body.size() + size > kMaxBodyBytes;
        if (!over) body.append(data, size);
        return !over;
      });
      ConnectionServer::request_arrived();
      if (over || rs.status == 413 || !whole) {
        ConnectionServer::close_after_answer();
        rs.set_header("Connection", "close");
        if (!whole && !over && rs.status != 413) return answer_text(rs, 400, "the body did not arrive whole");
        return answer_text(rs, 413, fmt::format("the body is larger than {} bytes", kMaxBodyBytes));
      }
      handler(rq, body, rs);
    };
  };
  server_->Post("/ipc/invoke",
                with_body([this](const auto&, std::string_view body, auto& rs) { serve_invoke(body, rs); }));
  server_->Post("/ipc/emit", with_body([this](const auto&, std::string_view body, auto& rs) { serve_emit(body, rs); }));
  // A piece goes to its file as it arrives: its request has arrived once the body has been read.
  server_->Post("/ipc/upload", [this](const httplib::Request& rq, httplib::Response& rs,
                                      const httplib::ContentReader& reader) { serve_upload(rq, rs, reader); });
  server_->Post("/ipc/shell", with_body([this](const auto&, std::string_view body, httplib::Response& rs) {
                  auto script = parse_script(body);
                  if (!script) return answer_text(rs, 400, script.error());
                  apply_script(std::move(*script));
                  answer_json(rs, recorded_state());
                }));
  server_->Get("/ipc/events", arrived([this](const auto& rq, auto& rs) { serve_events(rq, rs); }));
  server_->Get("/ipc/shell", arrived([this](const auto&, auto& rs) { answer_json(rs, recorded_state()); }));
  server_->Get("/ipc/.*", arrived([](const auto&, auto& rs) { answer_text(rs, 404, "no such endpoint"); }));
  server_->Get(std::string(media::kAudioPath), arrived(media::serve_media));
  server_->Get(".*", arrived([this](const auto& rq, auto& rs) { serve_page(rq, rs); }));

  if (options_.port > 0) {
    port_ = server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) {
    const int error = errno;
    throw std::runtime_error(fmt::format("the headless shell cannot listen on 127.0.0.1:{}{}", options_.port,
                                         error == EADDRINUSE ? " (the port is in use)" : ""));
  }
  server_->before_listening();
  server_thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works on a running server: a shell destroyed at once must not leave the thread listening.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HeadlessShell::~HeadlessShell() {
  closing_ = true;
  streams_.close_all();
  if (server_) {
    server_->cut_all();
    server_->stop();
  }
  if (server_thread_.joinable()) server_thread_.join();
}

void HeadlessShell::write_url_file() const {
  if (!options_.url_file) return;
  const auto& path = *options_.url_file;
  // The file carries the token: private from its creation, in a folder that is private as well.
  if (auto written = core::files::write_atomic(path, url() + "\n", 0600); !written)
    core::log::warn(kTarget, "cannot write {}: {}", path.string(), written.error());
}

bool HeadlessShell::admit(const httplib::Request& request, httplib::Response& response) {
  // httplib compresses answers on its own, by a bare substring match on Accept-Encoding and even when the
  // answer is compressed already. The page protocol decides instead, so the header moves out of its sight.
  auto& headers = const_cast<httplib::Request&>(request).headers;  // the server's own, non-const request
  std::string accepted;
  for (auto it = headers.find("Accept-Encoding"); it != headers.end(); it = headers.find("Accept-Encoding")) {
    accepted += (accepted.empty() ? "" : ", ") + it->second;
    headers.erase(it);
  }
  headers.erase(kAcceptedEncodings);
  if (!accepted.empty()) headers.emplace(kAcceptedEncodings, std::move(accepted));

  // A body sent as a form (curl's default) is read as one: httplib parses it and refuses one over 8 KB with
  // 413. The bridge reads every body as JSON, whatever it was labelled.
  if (request.path.starts_with("/ipc/")) headers.erase("Content-Type");

  AccessFacts facts;
  facts.host = header(request, "Host").value_or("");
  facts.origin = header(request, "Origin");
  facts.token_header = header(request, std::string(kTokenHeader).c_str());
  facts.cookie_header = header(request, "Cookie");
  const bool page_request = request.method == "GET" && !request.path.starts_with("/ipc/");
  const std::string query_token = page_request ? request.get_param_value("token") : std::string();
  if (page_request && request.has_param("token")) facts.token_query = query_token;
  response.set_header("X-Content-Type-Options", "nosniff");
  switch (check_access(facts, port_, token_)) {
    case Access::allowed:
      break;
    case Access::bad_host:
      answer_text(response, 403, "forbidden: unexpected Host");
      return false;
    case Access::foreign_origin:
      answer_text(response, 403, "forbidden: foreign Origin");
      return false;
    case Access::no_token:
      answer_text(response, 401, "unauthorized: missing or wrong token");
      return false;
  }
  if (facts.token_query && same_secret(*facts.token_query, token_)) {
    response.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kTokenCookie, token_));
  }
  return true;
}

void HeadlessShell::serve_invoke(std::string_view body, httplib::Response& response) {
  auto parsed = parse_invoke(body);
  if (!parsed) return answer_text(response, 400, parsed.error());
  auto pending = std::make_shared<PendingAnswer>();
  Invoke call{std::move(parsed->command), std::move(parsed->args), std::move(parsed->window),
              [pending](std::expected<Json, std::string> answer) { pending->set(std::move(answer)); }};
  if (auto allowed = window_may_call(call.command, call.window); !allowed) {
    call.respond(std::unexpected(std::move(allowed.error())));
  } else if (is_plugin_call(call.command)) {
    PluginHost host;
    host.window_facts = [this](const std::string& label) -> std::optional<WindowFacts> {
      std::lock_guard lock(state_mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::nullopt;
      const Window& w = it->second;
      return WindowFacts{w.visible, w.focused, w.minimized, false, w.options.width, w.options.height, w.options.title};
    };
    host.set_window_title = [this](const std::string& label, const std::string& title) {
      std::lock_guard lock(state_mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) it->second.options.title = title;
    };
    host.shell_version = "headless";
    answer_plugin_call(*this, std::move(call), host);
  } else {
    post([this, call = std::move(call)]() mutable { invoke_core(std::move(call)); });
  }
  auto answer = pending->wait(closing_);
  if (!answer) return answer_text(response, 503, "the application is shutting down");
  if (*answer) return answer_json(response, {{"ok", true}, {"value", std::move(**answer)}});
  answer_json(response, {{"ok", false}, {"error", answer->error()}});
}

void HeadlessShell::serve_emit(std::string_view body, httplib::Response& response) {
  auto parsed = parse_emit(body);
  if (!parsed) return answer_text(response, 400, parsed.error());
  emit(parsed->event, parsed->payload);
  answer_json(response, {{"ok", true}});
}

// POST /ipc/upload?name=N&size=S with the first piece of a file, then ?id=I&offset=O with each next one;
// every answer is {"ok":true,"value":{"id","received"[,"path"]}} or {"ok":false,"error"}. The body is read to
// its end whatever becomes of the piece, so the page gets the answer and the connection stays usable.
void HeadlessShell::serve_upload(const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
  std::string_view query = request.target;
  query = query.substr(0, query.find('#'));
  query = query.find('?') == std::string_view::npos ? std::string_view() : query.substr(query.find('?') + 1);
  const auto parsed = parse_upload(query);
  std::optional<Uploads::Piece> piece;
  std::optional<std::string> failure;
  if (parsed) {
    auto opened = std::visit(
        [this](const auto& asked) -> std::expected<Uploads::Piece, std::string> {
          if constexpr (std::is_same_v<std::decay_t<decltype(asked)>, UploadStart>)
            return uploads_.begin(asked.name, asked.size);
          else
            return uploads_.next(asked.id, asked.offset);
        },
        *parsed);
    if (opened)
      piece.emplace(std::move(*opened));
    else
      failure = std::move(opened.error());
  }
  const bool whole = reader([&](const char* data, std::size_t size) {
    if (piece && !failure)
      if (auto added = piece->add({data, size}); !added) failure = std::move(added.error());
    return true;
  });
  ConnectionServer::request_arrived();
  if (!whole) {
    piece.reset();  // a piece that broke off ends its upload
    if (response.status == 413)
      return answer_text(response, 413, fmt::format("the body is larger than {} bytes", kMaxBodyBytes));
    return answer_text(response, 400, "the body did not arrive whole");
  }
  if (!parsed) return answer_text(response, 400, parsed.error());
  std::expected<Json, std::string> answer = failure ? std::unexpected(std::move(*failure)) : piece->finish();
  if (!answer) return answer_json(response, {{"ok", false}, {"error", answer.error()}});
  answer_json(response, {{"ok", true}, {"value", std::move(*answer)}});
}

void HeadlessShell::serve_events(const httplib::Request& request, httplib::Response& response) {
  std::string window = request.get_param_value("window");
  if (window.empty()) return answer_text(response, 400, "missing window");
  if (streams_.count() >= options_.max_event_streams) return answer_text(response, 503, "too many event streams");
  // Subscribed before the first byte goes out: once a client sees the opening comment, no event is lost.
  auto stream = streams_.open(window);
  auto opened = std::make_shared<bool>(false);
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      "text/event-stream",
      [stream, opened, wait = options_.keep_alive](std::size_t, httplib::DataSink& sink) {
        if (!*opened) {
          *opened = true;
          static constexpr std::string_view kOpen = ": connected\n\n";
          return sink.write(kOpen.data(), kOpen.size());
        }
        auto frames = stream->next(wait);
        if (!frames) {
          sink.done();
          return true;
        }
        std::string out = frames->empty() ? std::string(": keep-alive\n\n") : std::move(*frames);
        return sink.is_writable() && sink.write(out.data(), out.size());
      },
      [this, stream](bool) {
        stream->close();
        streams_.remove(stream);
      });
}

void HeadlessShell::serve_page(const httplib::Request& request, httplib::Response& response) {
  std::string_view target = request.target;
  target = target.substr(0, target.find_first_of("?#"));
  PageResponse page = answer_page_request(assets_, target, accepts_brotli(request));
  response.status = page.status;
  if (page.brotli) response.set_header("Content-Encoding", "br");
  if (page.content_security_policy) response.set_header("Content-Security-Policy", *page.content_security_policy);
  response.set_header("Cache-Control", "no-cache");
  response.set_content(std::move(page.body), page.content_type);
}

}  // namespace platform::shell::headless
