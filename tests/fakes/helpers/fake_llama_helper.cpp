// fake-llama-helper: a scripted stand-in for llama-helper that speaks its JSON-line protocol.
//
// A generate request is answered with its prompt as the text unless the prompt holds a directive:
//   [delay:MS]      wait MS milliseconds before answering (other directives still apply)
//   [hold:PATH]     wait until the file PATH exists before answering (other directives still apply)
//   [crash]         end the process without answering
//   [error:TEXT]    answer {"type":"error","message":TEXT}
//   [fail:TEXT]     answer a "response" whose "error" is TEXT
//   [garbage]       answer a line that is not JSON
//   [pong]          answer a pong instead of a response
// A tokenize request is answered with a token every 4 bytes of its text (directives do not apply).
// A ping is answered with a pong (after FAKE_LLAMA_HELPER_PONG_DELAY_MS milliseconds when set). A shutdown
// request ends the process unless FAKE_LLAMA_HELPER_IGNORE_SHUTDOWN is set; so does the end of the input.
// With FAKE_LLAMA_HELPER_LOG set, the arguments, LLAMA_IDLE_TIMEOUT and every line received are appended
// to that file, one record a line ("argv: ...", "env: LLAMA_IDLE_TIMEOUT=...", "in: <line>").

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

std::FILE* log_file() {
  static std::FILE* file = [] {
    const char* path = std::getenv("FAKE_LLAMA_HELPER_LOG");
    return path && *path ? std::fopen(path, "a") : nullptr;
  }();
  return file;
}

void log_line(const std::string& line) {
  if (std::FILE* f = log_file()) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fflush(f);
  }
}

void reply(const std::string& line) { std::cout << line << '\n' << std::flush; }

std::string directive(const std::string& prompt, const std::string& name) {
  const std::string open = "[" + name + ":";
  auto at = prompt.find(open);
  if (at == std::string::npos) return {};
  auto end = prompt.find(']', at);
  return prompt.substr(at + open.size(), end - at - open.size());
}

void sleep_ms(const std::string& text) {
  if (!text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(text)));
}

void hold_until_exists(const std::string& path) {
  if (path.empty()) return;
  while (!std::filesystem::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void generate(const nlohmann::json& request) {
  const std::string prompt = request.value("prompt", "");
  sleep_ms(directive(prompt, "delay"));
  hold_until_exists(directive(prompt, "hold"));
  if (prompt.find("[crash]") != std::string::npos) std::_Exit(3);
  if (prompt.find("[garbage]") != std::string::npos) return reply("this is not json");
  if (prompt.find("[pong]") != std::string::npos) return reply(R"({"type":"pong"})");
  if (auto message = directive(prompt, "error"); !message.empty())
    return reply(nlohmann::json{{"type", "error"}, {"message", message}}.dump());
  if (auto failure = directive(prompt, "fail"); !failure.empty())
    return reply(nlohmann::json{{"type", "response"}, {"text", "partial"}, {"error", failure}}.dump());
  reply(nlohmann::json{{"type", "response"}, {"text", prompt}}.dump());
}

}  // namespace

int main(int argc, char** argv) {
  std::string args = "argv:";
  for (int i = 0; i < argc; ++i) args += std::string(" ") + argv[i];
  log_line(args);
  const char* idle = std::getenv("LLAMA_IDLE_TIMEOUT");
  log_line(std::string("env: LLAMA_IDLE_TIMEOUT=") + (idle ? idle : "<unset>"));
  const bool ignore_shutdown = std::getenv("FAKE_LLAMA_HELPER_IGNORE_SHUTDOWN") != nullptr;
  const char* pong_delay = std::getenv("FAKE_LLAMA_HELPER_PONG_DELAY_MS");

  for (std::string line; std::getline(std::cin, line);) {
    log_line("in: " + line);
    auto request = nlohmann::json::parse(line, nullptr, false);
    const std::string type = request.is_object() ? request.value("type", "") : "";
    if (type == "ping") {
      sleep_ms(pong_delay ? pong_delay : "");
      reply(R"({"type":"pong"})");
    } else if (type == "shutdown") {
      if (!ignore_shutdown) return EXIT_SUCCESS;
    } else if (type == "generate") {
      generate(request);
    } else if (type == "tokenize") {
      nlohmann::json starts = nlohmann::json::array();
      const std::string text = request.value("text", "");
      for (std::size_t at = 0; at < text.size(); at += 4) starts.push_back(at);
      reply(nlohmann::json{{"type", "tokens"}, {"starts", starts}}.dump());
    } else {
      reply(R"({"type":"error","message":"unknown request"})");
    }
  }
  return EXIT_SUCCESS;
}
