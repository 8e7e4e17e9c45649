#include "core/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/text.h"

namespace core::http {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// How often the transfer loop looks at its flags and deadlines when nothing wakes it sooner: often for a
// hand-moved clock or the polled cancel flag, once a second otherwise (a token wakes the loop itself).
constexpr milliseconds kWatchSlice{10};
constexpr milliseconds kIdleSlice{1'000};

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Request* request = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  const Clock* clock = nullptr;
  Response response;
  bool stopped_by_consumer = false;
  // The status line of the header block being read; the block's end decides whether it was the final one.
  long block_status = 0;
  std::string block_reason;
  bool head_done = false;
  TimePoint head_at{};
  TimePoint last_block{};
};

void finish_head(Transfer& t) {
  if (t.head_done) return;
  t.head_done = true;
  t.head_at = t.last_block = t.clock->steady_now();
  t.response.status = t.block_status;
  t.response.reason = t.block_reason.empty() ? std::string(reason_phrase(t.block_status)) : t.block_reason;
  if (t.request->on_head) t.request->on_head(t.response.status, t.response.headers);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  finish_head(*t);
  t->last_block = t->clock->steady_now();
  if (t->on_data) {
    if (!(*t->on_data)(chunk)) {
      t->stopped_by_consumer = true;
      return 0;
    }
  } else {
    t->response.body.append(chunk);
  }
  return chunk.size();
}

void read_status_line(Transfer& t, std::string_view line) {
  // "HTTP/1.1 404 Not Found": HTTP/2 and later carry no reason phrase.
  line = core::text::trim(line);
  auto first = line.find(' ');
  if (first == std::string_view::npos) return;
  auto rest = line.substr(first + 1);
  auto second = rest.find(' ');
  t.block_status = std::atol(std::string(rest.substr(0, second)).c_str());
  t.block_reason = second == std::string_view::npos ? "" : std::string(core::text::trim(rest.substr(second + 1)));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (t->head_done) return line.size();  // trailers
  // A new status line starts a new response (redirects, "100 Continue"): only the last one's headers count.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    read_status_line(*t, line);
  } else if (core::text::trim(line).empty()) {
    const bool interim = t->block_status >= 100 && t->block_status < 200;
    const bool followed = t->request->follow_redirects && t->block_status >= 300 && t->block_status < 400 &&
                          t->response.header("location");
    if (!interim && !followed) finish_head(*t);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.push_back({core::text::ascii_lower(core::text::trim(line.substr(0, colon))),
                                   std::string(core::text::trim(line.substr(colon + 1)))});
  }
  return line.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->request->cancel && t->request->cancel->load() ? 1 : 0;
}

ErrorKind kind_of(CURLcode code, const Transfer& t) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::tls;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::cancelled;
    case CURLE_WRITE_ERROR:
      return t.stopped_by_consumer ? ErrorKind::cancelled : ErrorKind::write;
    default:
      return ErrorKind::other;
  }
}

std::unexpected<Error> fail(ErrorKind kind, std::string message, bool after_head = false) {
  return std::unexpected(Error{kind, std::move(message), after_head});
}

std::expected<curl_mime*, Error> build_mime(CURL* h, const std::vector<MultipartPart>& parts) {
  curl_mime* mime = curl_mime_init(h);
  for (const auto& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, p.name.c_str());
    if (p.file) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(*p.file, ec)) {
        curl_mime_free(mime);
        return fail(ErrorKind::other, "cannot read upload file " + p.file->string());
      }
      // Streamed from disk by libcurl rather than loaded into memory (recordings can be large).
      curl_mime_filedata(part, p.file->c_str());
    } else {
      curl_mime_data(part, p.data.data(), p.data.size());
    }
    if (p.filename) curl_mime_filename(part, p.filename->c_str());
    if (p.content_type) curl_mime_type(part, p.content_type->c_str());
  }
  return mime;
}

// The first of the request's own limits that has passed, if any.
std::optional<Error> passed_limit(const Request& r, const Transfer& t, TimePoint started, TimePoint now) {
  auto over = [&](const std::optional<milliseconds>& limit, TimePoint since) { return limit && now - since >= *limit; };
  if (over(r.timeout, started))
    return Error{ErrorKind::timeout, fmt::format("request timed out after {} ms", r.timeout->count()), t.head_done};
  if (!t.head_done && over(r.head_timeout, started))
    return Error{ErrorKind::timeout, fmt::format("no response within {} ms", r.head_timeout->count()), false};
  if (t.head_done && over(r.body_timeout, t.head_at))
    return Error{ErrorKind::timeout, fmt::format("response body not read within {} ms", r.body_timeout->count()), true};
  if (t.head_done && over(r.stall_timeout, t.last_block))
    return Error{ErrorKind::stalled, fmt::format("no data for {} ms", r.stall_timeout->count()), true};
  return std::nullopt;
}

// How long the loop may sleep before it must look at the deadlines again.
milliseconds watch_slice(const Request& r, const Transfer& t, TimePoint started, TimePoint now) {
  if (r.cancel || t.clock != &system_clock()) return kWatchSlice;
  milliseconds slice = kIdleSlice;
  auto until = [&](const std::optional<milliseconds>& limit, TimePoint since) {
    if (!limit) return;
    auto left = std::chrono::duration_cast<milliseconds>(since + *limit - now) + milliseconds(1);
    slice = std::clamp(left, milliseconds(0), slice);
  };
  until(r.timeout, started);
  if (!t.head_done) until(r.head_timeout, started);
  if (t.head_done) until(r.body_timeout, t.head_at);
  if (t.head_done) until(r.stall_timeout, t.last_block);
  return slice;
}

std::expected<Response, Error> perform(const Request& request, const std::function<bool(std::string_view)>* on_data) {
  global_init();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!easy || !multi) return fail(ErrorKind::other, "cannot create an HTTP handle");
  CURL* h = easy.get();

  // A control byte in a header would let the text smuggle extra headers or a second request.
  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& header : request.headers) {
    if (!is_valid_header_name(header.name) || !is_valid_header_value(header.value)) {
      return fail(ErrorKind::other, "invalid HTTP header " + std::string(core::text::trim(header.name.substr(0, 64))));
    }
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // Servers that do not answer "Expect: 100-continue" would otherwise stall every upload by a second.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  Transfer transfer;
  transfer.request = &request;
  transfer.on_data = on_data;
  transfer.clock = request.clock ? request.clock : &system_clock();
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // URLs come from settings and from servers' redirects; nothing but HTTP may read local files or other services.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  std::string range;
  if (request.range_from) {
    range = std::to_string(*request.range_from) + "-";
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  }

  std::unique_ptr<curl_mime, MimeFree> mime;
  std::string method = request.method;
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
  if (!request.multipart.empty()) {
    auto built = build_mime(h, request.multipart);
    if (!built) return std::unexpected(built.error());
    mime.reset(*built);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST" || !request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (request.cancel_token && request.cancel_token->is_cancelled())
    return fail(ErrorKind::cancelled, "request cancelled");
  curl_multi_add_handle(multi.get(), h);
  // Declared after the handles: dropped (and any running wake-up finished) before they are freed.
  CancellationToken::Subscription wake;
  if (request.cancel_token) wake = request.cancel_token->on_cancel([m = multi.get()] { curl_multi_wakeup(m); });

  const TimePoint started = transfer.clock->steady_now();
  std::optional<Error> abandoned;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      abandoned = Error{ErrorKind::other, curl_multi_strerror(mc), transfer.head_done};
      break;
    }
    if (running == 0) break;
    if (request.cancel_token && request.cancel_token->is_cancelled()) {
      abandoned = Error{ErrorKind::cancelled, "request cancelled", transfer.head_done};
      break;
    }
    const TimePoint now = transfer.clock->steady_now();
    if ((abandoned = passed_limit(request, transfer, started, now))) break;
    const auto slice = watch_slice(request, transfer, started, now);
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
  }
  CURLcode code = CURLE_OK;
  if (!abandoned) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == h) code = message->data.result;
  }
  curl_multi_remove_handle(multi.get(), h);
  if (abandoned) return std::unexpected(std::move(*abandoned));
  if (code != CURLE_OK) {
    ErrorKind kind = kind_of(code, transfer);
    std::string message = kind == ErrorKind::cancelled ? "request cancelled" : curl_easy_strerror(code);
    if (kind != ErrorKind::cancelled && error_buffer[0]) message += std::string(": ") + error_buffer;
    return fail(kind, std::move(message), transfer.head_done);
  }
  if (!transfer.head_done) {
    // A response without a blank line after its head (HEAD requests through some proxies) still counts.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.block_status);
    finish_head(transfer);
  }
  return std::move(transfer.response);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  std::string wanted = core::text::ascii_lower(name);
  for (const auto& h : headers) {
    if (h.name == wanted) return h.value;
  }
  return std::nullopt;
}

std::expected<Response, Error> send(const Request& request) { return perform(request, nullptr); }

std::expected<Response, Error> send_streaming(const Request& request,
                                              const std::function<bool(std::string_view)>& on_data) {
  return perform(request, &on_data);
}

std::expected<Response, Error> post_json(const std::string& url, const std::string& json_body,
                                         std::vector<Header> headers,
                                         std::optional<std::chrono::milliseconds> timeout) {
  Request request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json_body;
  request.timeout = timeout;
  return send(request);
}

}  // namespace core::http
