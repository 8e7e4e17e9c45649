#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/text.h"

namespace core::http {
namespace {

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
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

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

struct Transfer {
  const Request* request = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  Response response;
  bool stopped_by_consumer = false;
  CURL* handle = nullptr;
  bool head_reported = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  if (t->on_data && t->request->on_head && !t->head_reported) {
    t->head_reported = true;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    t->request->on_head(status, t->response.headers);
  }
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

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line starts a new response (redirects, "100 Continue"): only the last one's headers count.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.push_back({core::text::ascii_lower(core::text::trim(line.substr(0, colon))),
                                   std::string(core::text::trim(line.substr(colon + 1)))});
  }
  return size * count;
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

std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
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

std::expected<Response, Error> perform(const Request& request, const std::function<bool(std::string_view)>* on_data) {
  global_init();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return fail(ErrorKind::other, "cannot create an HTTP handle");
  CURL* h = easy.get();

  // A line break in a header would let the text smuggle extra headers or a second request.
  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& header : request.headers) {
    if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value) ||
        header.name.find(':') != std::string::npos) {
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
  transfer.handle = h;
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
  if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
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

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    ErrorKind kind = kind_of(code, transfer);
    std::string message = kind == ErrorKind::cancelled ? "request cancelled" : curl_easy_strerror(code);
    if (kind != ErrorKind::cancelled && error_buffer[0]) message += std::string(": ") + error_buffer;
    return fail(kind, std::move(message));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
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
