#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The context of an OpenAI-compatible server the user runs (llama-server with "-c 2048", a local gateway):
// what the server tells of it, and what its refusal of a prompt that was too long states. A known context
// lets a task split its material to fit; an unknown one leaves the task to send it whole.
namespace llm::server_context {

// The context the server at `endpoint` (the configured base, "…/v1") serves `model` with: llama-server's
// GET <base>/props ("default_generation_settings.n_ctx"), else GET <endpoint>/models ("meta.n_ctx" of the
// model, or of the only one). Each asked within 3 s with the request's headers; the answer, found or not,
// is kept for 300 s; a context stated in a refusal (remember) is kept until the process ends.
std::optional<std::uint64_t> served_context(std::string_view endpoint, std::string_view model,
                                            const std::map<std::string, std::string>& headers);

// Keeps the context a refusal stated for the endpoint and model.
void remember(std::string_view endpoint, std::string_view model, std::uint64_t context);
// Forgets everything (tests).
void forget_all();

// A refusal of a prompt longer than the server's context, read from an error body: llama-server's
// "exceed_context_size_error" ("request (2774 tokens) exceeds the available context size (2048 tokens)"),
// the OpenAI-style "context_length_exceeded" ("maximum context length is 4096 tokens") and their kin.
struct Refusal {
  std::optional<std::uint64_t> context;  // the size it states, when it states one
};
std::optional<Refusal> read_refusal(std::string_view body);

// What the user reads for such a refusal: "The meeting is longer than this model's context (2,048 tokens). …",
// without the number when none is known.
std::string refusal_text(std::optional<std::uint64_t> context);
bool is_refusal_text(std::string_view failure);

}  // namespace llm::server_context
