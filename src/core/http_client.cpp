/*
 * Sends HTTP requests through libcurl, either blocking the caller or, for send_async, on one
 * shared background thread. Both routes build an Exchange, let prepare() configure its easy handle
 * and run it in a multi-handle loop. libcurl feeds on_header and on_body, which fill the Transfer;
 * conclude() turns the result code and that state into a Response or an Error. The loops keep the
 * time limits against the request's Clock, except the connect timeout, which libcurl keeps itself.
 * on_header and on_body stop a transfer through their return value and leave the reason in the
 * Transfer.
 */
#include "core/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/clock_sleepers.h"
#include "core/log.h"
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

// call_once lets concurrent first requests share a single libcurl initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state the libcurl callbacks share with the loop that drives them. Pointers here are
// borrowed, so the request, consumer and clock must outlive the transfer.
struct Transfer {
  const Request* request = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  const Clock* clock = nullptr;
  std::optional<std::size_t> max_body;
  Response response;
  bool stopped_by_consumer = false;
  bool too_large = false;
  std::string too_large_what;
  std::size_t body_bytes = 0;
  std::size_t head_bytes = 0;
  // The status line of the header block being read; the block's end decides whether it was the final one.
  long block_status = 0;
  std::string block_reason;
  bool head_done = false;
  TimePoint head_at{};
  TimePoint last_block{};
};

// Runs once per exchange, from whichever comes first: the end of the final head, the first body
// chunk, or conclude(). It starts the body and stall clocks and calls on_head before any body data
// is delivered.
void finish_head(Transfer& t) {
  if (t.head_done) return;
  t.head_done = true;
  t.head_at = t.last_block = t.clock->steady_now();
  t.response.status = t.block_status;
  t.response.reason = t.block_reason.empty() ? std::string(reason_phrase(t.block_status)) : t.block_reason;
  if (t.request->on_head) t.request->on_head(t.response.status, t.response.headers);
}

// Ends the transfer for its size: libcurl stops at the short count the callback returns.
std::size_t refuse_size(Transfer& t, std::string what) {
  t.too_large = true;
  t.too_large_what = std::move(what);
  return 0;
}

std::string limit_text(std::size_t bytes) {
  // Picks the largest unit that divides evenly: 2097152 is "2 MiB", 1536 is "1536 bytes".
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  if (bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  finish_head(*t);
  t->last_block = t->clock->steady_now();
  const std::size_t whole = chunk.size();
  bool cut = false;
  // With a limit of 10 and 8 bytes taken, a chunk of 5 is refused whole, or with cut_body
  // shortened to its first 2 bytes. A body of exactly the limit passes uncut.
  if (t->max_body && t->body_bytes + chunk.size() > *t->max_body) {
    if (!t->request->cut_body) return refuse_size(*t, "reply body larger than " + limit_text(*t->max_body));
    chunk = chunk.substr(0, *t->max_body - t->body_bytes);
    cut = true;
  }
  t->body_bytes += chunk.size();
  if (t->on_data) {
    if (!chunk.empty() && !(*t->on_data)(chunk)) {
      t->stopped_by_consumer = true;
      return 0;
    }
  } else {
    t->response.body.append(chunk);
  }
  if (cut) {
    t->response.body_cut = true;
    // The short count makes libcurl report a write error; conclude() looks at body_cut first and
    // returns the answer as a success.
    return 0;
  }
  return whole;
}

void read_status_line(Transfer& t, std::string_view line) {
  // "HTTP/1.1 404 Not Found": HTTP/2 and later carry no reason phrase.
  line = core::text::trim(line);
  auto first = line.find(' ');
  // For "HTTP/2 200" the rest is just "200": the status is read, the reason stays empty and
  // finish_head supplies the standard phrase.
  if (first == std::string_view::npos) return;
  auto rest = line.substr(first + 1);
  auto second = rest.find(' ');
  t.block_status = std::atol(std::string(rest.substr(0, second)).c_str());
  t.block_reason = second == std::string_view::npos ? "" : std::string(core::text::trim(rest.substr(second + 1)));
}

// A reply that announces more than the caller takes is refused before its first body byte.
bool announces_too_much(const Transfer& t) {
  // A reply to HEAD may state the length of a body that will not follow, and a cut body is allowed
  // to be longer than the limit.
  if (!t.max_body || t.request->cut_body || core::text::ascii_lower(t.request->method) == "head") return false;
  auto length = t.response.header("content-length");
  if (!length) return false;
  const std::string digits(core::text::trim(*length));
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  // Any 19-digit number fits in 64 bits, so checking for longer ones first keeps stoull from
  // throwing.
  return digits.size() > 19 || std::stoull(digits) > *t.max_body;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Counted across all head blocks, redirects and trailers included, so a long chain cannot grow
  // past the limit piece by piece.
  t->head_bytes += line.size();
  if (t->head_bytes > kMaxHeadBytes) return refuse_size(*t, "reply head larger than " + limit_text(kMaxHeadBytes));
  if (t->head_done) return line.size();  // trailers
  // A new status line starts a new response (redirects, "100 Continue"): only the last one's headers count.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    read_status_line(*t, line);
  } else if (core::text::trim(line).empty()) {
    // A 1xx block or a redirect that libcurl will follow is not the answer, so on_head is not
    // called for it. A 3xx without a Location header, or with redirects off, is final.
    const bool interim = t->block_status >= 100 && t->block_status < 200;
    const bool followed = t->request->follow_redirects && t->block_status >= 300 && t->block_status < 400 &&
                          t->response.header("location");
    if (!interim && !followed) {
      finish_head(*t);
      if (announces_too_much(*t)) return refuse_size(*t, "reply body larger than " + limit_text(*t->max_body));
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Names are stored in lower case because Response::header compares against a lower-cased name.
    // Repeated headers are each kept, in order of arrival.
    t->response.headers.push_back({core::text::ascii_lower(core::text::trim(line.substr(0, colon))),
                                   std::string(core::text::trim(line.substr(colon + 1)))});
  }
  return line.size();
}

// A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which kind_of maps to
// cancelled. This serves the polled flag only; tokens are checked in the loops.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->request->cancel && t->request->cancel->load() ? 1 : 0;
}

ErrorKind kind_of(CURLcode code, const Transfer& t) {
  switch (code) {
    // An expired connect timeout arrives here too, so it is reported as a timeout and not as a
    // connect error.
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
    // libcurl gives this one code for every short count from a callback; the flags in the Transfer
    // tell a size refusal from a consumer that had enough.
    case CURLE_WRITE_ERROR:
      if (t.too_large) return ErrorKind::too_large;
      return t.stopped_by_consumer ? ErrorKind::cancelled : ErrorKind::write;
    default:
      return ErrorKind::other;
  }
}

std::unexpected<Error> fail(ErrorKind kind, std::string message, bool after_head = false) {
  return std::unexpected(Error{kind, std::move(message), after_head});
}

// On success the caller owns the returned structure and must keep it until the transfer ends; on
// failure it is freed here. Files are checked up front so that a missing one fails before anything
// is sent.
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
  // A limit counts as passed at the exact moment it is reached. The order matters when several
  // have passed: the total timeout is named first, then the head, body and stall limits.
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
  // A polled flag cannot wake the loop, and a hand-moved clock says nothing about how long to
  // sleep in real time, so both need short slices.
  if (r.cancel || t.clock != &system_clock()) return kWatchSlice;
  milliseconds slice = kIdleSlice;
  auto until = [&](const std::optional<milliseconds>& limit, TimePoint since) {
    if (!limit) return;
    // The cast rounds down, so one millisecond is added: 2.4 ms left gives a sleep of 3, not 2
    // followed by a busy loop until the deadline.
    auto left = std::chrono::duration_cast<milliseconds>(since + *limit - now) + milliseconds(1);
    // Using the current slice as the upper bound keeps the nearest deadline: 251 and then 41 leave
    // 41. A deadline already passed gives 0.
    slice = std::clamp(left, milliseconds(0), slice);
  };
  until(r.timeout, started);
  if (!t.head_done) until(r.head_timeout, started);
  if (t.head_done) until(r.body_timeout, t.head_at);
  if (t.head_done) until(r.stall_timeout, t.last_block);
  return slice;
}

// One exchange: the easy handle and everything libcurl reads from while it runs, at a fixed address.
struct Exchange {
  Request request;  // the async exchanges' own copy; a blocking call points `transfer.request` at the caller's
  Transfer transfer;
  std::unique_ptr<CURL, EasyFree> easy;
  std::unique_ptr<curl_slist, SlistFree> headers;
  std::unique_ptr<curl_mime, MimeFree> mime;
  std::string method;
  std::string range;
  char error_buffer[CURL_ERROR_SIZE] = {};
  TimePoint started{};
  // Used by the async route only; perform() holds a subscription of its own.
  CancellationToken::Subscription wake;
  Done done;
  // While a pause before sending lasts: when it ends, and the mark that tells tests a wait is under way.
  std::optional<TimePoint> due;
  std::unique_ptr<SleepMark> pausing;
};

// Configures the easy handle; a request that cannot be sent fails here, before anything goes out.
std::expected<void, Error> prepare(Exchange& x, const Request& request,
                                   const std::function<bool(std::string_view)>* on_data, bool keeps_body) {
  global_init();
  x.easy.reset(curl_easy_init());
  if (!x.easy) return fail(ErrorKind::other, "cannot create an HTTP handle");
  CURL* h = x.easy.get();

  // A control byte in a header would let the text smuggle extra headers or a second request.
  for (const auto& header : request.headers) {
    if (!is_valid_header_name(header.name) || !is_valid_header_value(header.value)) {
      return fail(ErrorKind::refused,
                  "invalid HTTP header " + std::string(core::text::trim(header.name.substr(0, 64))));
    }
    // libcurl reads "Name:" as an order to remove that header; "Name;" is its way to send one with
    // an empty value.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    // Appending may return a new list head, so ownership leaves the pointer for the call and comes
    // back with the result.
    x.headers.reset(curl_slist_append(x.headers.release(), line.c_str()));
  }
  // Servers that do not answer "Expect: 100-continue" would otherwise stall every upload by a second.
  x.headers.reset(curl_slist_append(x.headers.release(), "Expect:"));

  x.transfer.request = &request;
  x.transfer.on_data = on_data;
  x.transfer.clock = request.clock ? request.clock : &system_clock();
  // A body kept in memory gets a default limit; a streamed one is unlimited unless the request
  // sets a limit.
  x.transfer.max_body = keeps_body ? std::optional(request.max_body.value_or(kDefaultMaxBody)) : request.max_body;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // URLs come from settings and from servers' redirects; nothing but HTTP may read local files or other services.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.error_buffer);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, x.headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x.transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x.transfer);
  // Progress reporting is off by default in libcurl; without this line on_progress would not run
  // and the cancel flag would be ignored.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x.transfer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_PRIVATE, &x);
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // One redirect more than this ends the exchange with an error of kind `other`.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  if (request.range_from) {
    // An open-ended range: 500 becomes "500-", everything from byte 500 on.
    x.range = std::to_string(*request.range_from) + "-";
    curl_easy_setopt(h, CURLOPT_RANGE, x.range.c_str());
  }

  x.method = request.method;
  // The comparisons below and the verb sent on the wire both need upper case, so "post" is treated
  // as POST.
  std::transform(x.method.begin(), x.method.end(), x.method.begin(), [](unsigned char c) { return std::toupper(c); });
  // Parts take precedence: when there are any, request.body is not sent. MIMEPOST implies POST, so
  // another verb has to be put back explicitly.
  if (!request.multipart.empty()) {
    auto built = build_mime(h, request.multipart);
    if (!built) return std::unexpected(built.error());
    x.mime.reset(*built);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, x.mime.get());
    if (x.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, x.method.c_str());
  } else if (x.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (x.method == "HEAD") {
    // Tells libcurl to expect no body; sending HEAD merely as a custom verb would leave it waiting
    // for one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // An empty POST still sets its size and data, so libcurl sends zero bytes and does not ask a
    // read callback for them. Other verbs without a body, such as DELETE, only change the verb.
    if (x.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // libcurl keeps this pointer and does not copy the body, so the request must stay unchanged
      // and in place until the exchange ends. The size set before it lets the body contain zero
      // bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (x.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, x.method.c_str());
  }
  if (request.cancel_token && request.cancel_token->is_cancelled())
    return fail(ErrorKind::cancelled, "request cancelled");
  return {};
}

// Why a running exchange must be given up now, if it must.
std::optional<Error> abandon_reason(const Exchange& x, TimePoint now) {
  const Request& request = *x.transfer.request;
  // Cancellation is looked at before the limits, so a request both cancelled and overdue is
  // reported as cancelled.
  if (request.cancel_token && request.cancel_token->is_cancelled())
    return Error{ErrorKind::cancelled, "request cancelled", x.transfer.head_done};
  return passed_limit(request, x.transfer, x.started, now);
}

// The outcome of an exchange libcurl has finished with `code`.
std::expected<Response, Error> conclude(Exchange& x, CURLcode code) {
  Transfer& transfer = x.transfer;
  // A body cut at its limit is a whole answer, however libcurl saw the stop.
  if (transfer.response.body_cut) return std::move(transfer.response);
  // Only transport failures become errors; an HTTP status such as 404 or 500 comes back as an
  // ordinary Response.
  if (code != CURLE_OK) {
    ErrorKind kind = kind_of(code, transfer);
    if (kind == ErrorKind::too_large) return fail(kind, transfer.too_large_what, transfer.head_done);
    std::string message = kind == ErrorKind::cancelled ? "request cancelled" : curl_easy_strerror(code);
    if (kind != ErrorKind::cancelled && x.error_buffer[0]) message += std::string(": ") + x.error_buffer;
    return fail(kind, std::move(message), transfer.head_done);
  }
  if (!transfer.head_done) {
    // A response without a blank line after its head (HEAD requests through some proxies) still counts.
    curl_easy_getinfo(x.easy.get(), CURLINFO_RESPONSE_CODE, &transfer.block_status);
    finish_head(transfer);
  }
  return std::move(transfer.response);
}

// Runs one exchange on the calling thread. The request is used by reference, and a null `on_data`
// means the body is collected in the response.
std::expected<Response, Error> perform(const Request& request, const std::function<bool(std::string_view)>* on_data) {
  Exchange x;
  if (auto prepared = prepare(x, request, on_data, on_data == nullptr); !prepared)
    return std::unexpected(prepared.error());
  if (request.send_after) {
    const Clock& clock = *x.transfer.clock;
    // A true result means the token was cancelled during the pause. Without a token the plain
    // sleep runs to its end and the comma expression yields false.
    if (request.cancel_token ? request.cancel_token->wait_for(*request.send_after, clock)
                             : (sleep_for(clock, *request.send_after), false))
      return fail(ErrorKind::cancelled, "request cancelled");
  }
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!multi) return fail(ErrorKind::other, "cannot create an HTTP handle");
  CURL* h = x.easy.get();
  curl_multi_add_handle(multi.get(), h);
  // Declared after the handles: dropped (and any running wake-up finished) before they are freed.
  CancellationToken::Subscription wake;
  // curl_multi_wakeup may be called from another thread while this one polls, which is what lets a
  // cancel end the poll early.
  if (request.cancel_token) wake = request.cancel_token->on_cancel([m = multi.get()] { curl_multi_wakeup(m); });

  // Taken after the pause, so send_after does not use up any of the time limits.
  x.started = x.transfer.clock->steady_now();
  std::optional<Error> abandoned;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      abandoned = Error{ErrorKind::other, curl_multi_strerror(mc), x.transfer.head_done};
      break;
    }
    // Checked before the limits, so an answer that completed in this step is returned even if its
    // deadline has just passed.
    if (running == 0) break;
    const TimePoint now = x.transfer.clock->steady_now();
    if ((abandoned = abandon_reason(x, now))) break;
    const auto slice = watch_slice(request, x.transfer, x.started, now);
    // Returns early on socket activity or a wake-up; the slice is only the longest wait.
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
  return conclude(x, code);
}

// Drives every exchange of send_async on one thread of its own, with one multi handle.
class Driver {
 public:
  static Driver& instance() {
    static Driver driver;
    return driver;
  }

  void add(std::unique_ptr<Exchange> exchange) {
    {
      std::lock_guard lock(mutex_);
      // The thread starts with the first request; the lock keeps two first callers from each
      // starting one.
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
      incoming_.push_back(std::move(exchange));
    }
    // A wake-up sent while the loop is not polling is remembered by libcurl and ends the next poll
    // at once, so the new exchange does not wait out a slice.
    curl_multi_wakeup(multi_.get());
  }

  // At exit the answers no longer have anyone to go to: unfinished exchanges end without calling back.
  ~Driver() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    if (thread_.joinable()) thread_.join();
  }

 private:
  Driver() : multi_(curl_multi_init()) { global_init(); }

  void loop() {
    // Both containers belong to this thread alone and need no lock; other threads hand work over
    // through `incoming_` and `stopping_`.
    std::map<CURL*, std::unique_ptr<Exchange>> running;
    std::vector<std::unique_ptr<Exchange>> paused;
    for (;;) {
      std::vector<std::unique_ptr<Exchange>> added;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        // Swapping keeps the lock short. It is released before any handler runs, so a handler may
        // call send_async, which takes the same mutex.
        added.swap(incoming_);
      }
      for (auto& exchange : added) admit(std::move(exchange), running, paused);

      milliseconds slice = kIdleSlice;
      for (auto it = paused.begin(); it != paused.end();) {
        Exchange& x = **it;
        const TimePoint now = x.transfer.clock->steady_now();
        if (x.request.cancel_token && x.request.cancel_token->is_cancelled()) {
          finish(x, fail(ErrorKind::cancelled, "request cancelled"));
        } else if (now >= *x.due) {
          x.due.reset();
          // The pause is over, so the thread no longer counts as a sleeper on this clock.
          x.pausing.reset();
          start(std::move(*it), running);
        } else {
          const bool real_time = x.transfer.clock == &system_clock();
          slice = std::min(slice, real_time ? std::chrono::duration_cast<milliseconds>(*x.due - now) + milliseconds(1)
                                            : kWatchSlice);
          ++it;
          continue;
        }
        // Reached for a cancelled or a started exchange; after a start the slot holds a null
        // pointer and must go before the next pass.
        it = paused.erase(it);
      }

      int active = 0;
      curl_multi_perform(multi_.get(), &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = running.find(message->easy_handle);
        if (it == running.end()) continue;
        auto exchange = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi_.get(), exchange->easy.get());
        finish(*exchange, conclude(*exchange, message->data.result));
      }

      // Runs after finished exchanges have been taken out, so completion wins over a deadline
      // passed in the same step. The survivors shorten the slice to the nearest deadline among
      // them.
      for (auto it = running.begin(); it != running.end();) {
        Exchange& x = *it->second;
        const TimePoint now = x.transfer.clock->steady_now();
        if (auto reason = abandon_reason(x, now)) {
          auto exchange = std::move(it->second);
          it = running.erase(it);
          curl_multi_remove_handle(multi_.get(), exchange->easy.get());
          finish(*exchange, std::unexpected(std::move(*reason)));
          continue;
        }
        slice = std::min(slice, watch_slice(*x.transfer.request, x.transfer, x.started, now));
        ++it;
      }
      curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
    }
    // Easy handles must leave the multi handle before they are freed, which happens when `running`
    // goes out of scope.
    for (auto& [easy, exchange] : running) curl_multi_remove_handle(multi_.get(), easy);
  }

  void admit(std::unique_ptr<Exchange> exchange, std::map<CURL*, std::unique_ptr<Exchange>>& running,
             std::vector<std::unique_ptr<Exchange>>& paused) {
    Exchange& x = *exchange;
    if (x.request.cancel_token) {
      if (x.request.cancel_token->is_cancelled()) return finish(x, fail(ErrorKind::cancelled, "request cancelled"));
      // A cancel that lands between the check above and this subscription is still noticed,
      // because the loop checks every token again before it polls.
      x.wake = x.request.cancel_token->on_cancel([m = multi_.get()] { curl_multi_wakeup(m); });
    }
    if (x.due)
      paused.push_back(std::move(exchange));
    else
      start(std::move(exchange), running);
  }

  void start(std::unique_ptr<Exchange> exchange, std::map<CURL*, std::unique_ptr<Exchange>>& running) {
    // The reference is to the Exchange itself, so it stays valid when the owning pointer moves
    // into the map.
    Exchange& x = *exchange;
    x.started = x.transfer.clock->steady_now();
    curl_multi_add_handle(multi_.get(), x.easy.get());
    running.emplace(x.easy.get(), std::move(exchange));
  }

  static void finish(Exchange& x, std::expected<Response, Error> outcome) {
    // Dropped before the handler runs, so a later cancel of the token no longer wakes the driver
    // for this exchange.
    x.wake = {};
    // An exception leaving the driver thread would end the process and every other request with
    // it, so it is logged here.
    try {
      x.done(std::move(outcome));
    } catch (const std::exception& e) {
      log::error("app_lib::core::http", "an HTTP answer's handler failed: {}", e.what());
    } catch (...) {
      log::error("app_lib::core::http", "an HTTP answer's handler failed");
    }
  }

  // Declared first and so destroyed last: the subscriptions and exchanges that use it are gone by
  // then.
  std::unique_ptr<CURLM, MultiFree> multi_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Exchange>> incoming_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

// Finds a name in any letter case; for a repeated header the first value wins, and a missing one
// gives nullopt.
std::optional<std::string> Response::header(std::string_view name) const {
  std::string wanted = core::text::ascii_lower(name);
  for (const auto& h : headers) {
    if (h.name == wanted) return h.value;
  }
  return std::nullopt;
}

std::expected<Response, Error> send(const Request& request) { return perform(request, nullptr); }

// Response.body stays empty, as each chunk goes to `on_data`. Returning false from it ends the
// call with a `cancelled` error.
std::expected<Response, Error> send_streaming(const Request& request,
                                              const std::function<bool(std::string_view)>& on_data) {
  return perform(request, &on_data);
}

// Returns without waiting for the answer. `done` runs on the driver thread, where a slow handler
// delays every other async request; if preparation fails it runs on the caller's thread before
// this returns.
void send_async(Request request, Done done) {
  auto exchange = std::make_unique<Exchange>();
  // Moved into the Exchange before prepare(), which stores pointers into the request; the Exchange
  // stays on the heap, so they hold while its owner changes.
  exchange->request = std::move(request);
  exchange->done = std::move(done);
  if (auto prepared = prepare(*exchange, exchange->request, nullptr, true); !prepared) {
    exchange->done(std::unexpected(prepared.error()));
    return;
  }
  if (const auto& pause = exchange->request.send_after) {
    const Clock& clock = *exchange->transfer.clock;
    exchange->due = clock.steady_now() + *pause;
    // Marked from here, before the caller goes on: a test that moves the clock sees the wait at once.
    if (&clock != &system_clock()) exchange->pausing = std::make_unique<SleepMark>(clock);
  }
  Driver::instance().add(std::move(exchange));
}

// Blocks like send(). Without a `timeout` the request has no total limit.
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
