/*
 * Turns failed download attempts into user-facing text, and carries along whether a server was
 * reached so that the closing advice can blame the right side.
 */
#include "core/download_failure.h"

#include <fmt/format.h>

#include "core/url.h"

namespace core::http {

DownloadFailure refused_by(long status) { return {"HTTP " + status_text(status), true}; }

DownloadFailure not_reached(std::string_view url, std::string_view detail) {
  std::string where(url);
  if (auto parsed = core::url::Url::parse(url); parsed && parsed->host()) {
    where = *parsed->host();
    if (auto port = parsed->port()) where += fmt::format(":{}", *port);
  }
  return {fmt::format("Connection failed: {} could not be reached ({})", where, detail), false};
}

DownloadFailure without_answer(std::string_view url, const Error& error) {
  // Timeouts and TLS failures keep `reached` true, so without_answer_message adds connection
  // advice for connect errors only.
  if (error.kind == ErrorKind::connect) return not_reached(url, error.message);
  return {"Connection failed: " + error.message, true};
}

std::string without_answer_message(std::string_view url, const Error& error) {
  auto failure = without_answer(url, error);
  if (failure.reached) return failure.text;
  return fmt::format("{}. {}", failure.text, download_advice(false));
}

std::string_view download_advice(bool any_server_answered) {
  return any_server_answered ? "This may be a server issue; please try again later."
                             : "Please check your internet connection and try again.";
}

}  // namespace core::http
