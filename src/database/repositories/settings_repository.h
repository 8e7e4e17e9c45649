#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "database/error.h"
#include "database/pool.h"
#include "database/repositories/endpoint_records.h"
#include "platform/credentials/credential_store.h"

// The two single-row settings tables (row '1'). Provider keys and endpoint keys live in the credential
// store; the key columns are only read as the place where earlier versions kept a key.
namespace database::repositories {

// settings row as read. The key fields carry the columns as stored; ask get_api_key for a key.
struct Setting {
  std::string id;
  std::string provider;
  std::string model;
  std::string whisper_model;
  std::optional<std::string> groq_api_key;
  std::optional<std::string> openai_api_key;
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> ollama_api_key;
  std::optional<std::string> open_router_api_key;
  std::optional<std::string> ollama_endpoint;
  std::optional<std::string> custom_openai_config;
  std::optional<std::string> last_template_id;
  std::optional<std::string> custom_templates_dir;
  std::optional<std::string> summary_language;
};

// transcript_settings row as read. The key fields carry the columns as stored; ask get_transcript_api_key.
struct TranscriptSetting {
  std::string id;
  std::string provider;
  std::string model;
  std::optional<std::string> whisper_api_key;
  std::optional<std::string> deepgram_api_key;
  std::optional<std::string> eleven_labs_api_key;
  std::optional<std::string> groq_api_key;
  std::optional<std::string> openai_api_key;
};

// Operations that touch the credential store fail either there or in the database; both become one text.
struct SettingsError {
  std::variant<database::Error, platform::credentials::Error> cause;
  std::string text() const;
};
template <class T>
using SettingsResult = std::expected<T, SettingsError>;

// Defaults written only when a single-column write creates row '1'.
inline constexpr std::string_view kDefaultProvider = "openai";
inline constexpr std::string_view kDefaultModel = "gpt-6-luna";
inline constexpr std::string_view kDefaultWhisperModel = "large-v3";
inline constexpr std::string_view kDefaultTranscriptProvider = "parakeet";
inline constexpr std::string_view kDefaultTranscriptModel = "razed-azurar-pro-int8";

// Credential-store entries of the two endpoint keys.
inline constexpr std::string_view kCustomOpenAIKeyEntry = "settings.customOpenAIConfig.apiKey";
inline constexpr std::string_view kCustomTranscriptKeyEntry = "transcript_settings.customTranscriptConfig.api_key";

class SettingsRepository {
 public:
  using Credentials = platform::credentials::CredentialStore;

  // --- settings ---
  static Result<std::optional<Setting>> get_model_config(Pool& pool);
  // An unknown provider is refused before anything is written, so no later read trips over it.
  static Result<void> save_model_config(Pool& pool, std::string_view provider, std::string_view model,
                                        std::string_view whisper_model,
                                        const std::optional<std::string>& ollama_endpoint);

  static SettingsResult<std::optional<std::string>> get_api_key(Pool& pool, Credentials& credentials,
                                                                std::string_view provider);
  static SettingsResult<void> save_api_key(Pool& pool, Credentials& credentials, std::string_view provider,
                                           std::string_view key);

  // The record with the key of its credential entry, or the legacy key inside the JSON when no entry exists.
  static SettingsResult<std::optional<CustomOpenAIConfig>> get_custom_openai_config(Pool& pool,
                                                                                    Credentials& credentials);
  // The column write alone: `json_text` carries "apiKey" null. Creates row '1' with provider "custom-openai";
  // an existing row keeps its provider and model.
  static Result<void> save_custom_openai_config(Pool& pool, std::string_view model, std::string_view json_text);
  // The whole save: the record (key nulled) goes to the database first, then the key entry is replaced
  // (or deleted when the record has no key). When the entry step fails the previous column value is put
  // back, so the stored endpoint never loses its key halfway.
  static SettingsResult<void> save_custom_openai_config(Pool& pool, Credentials& credentials,
                                                        const CustomOpenAIConfig& config);

  static Result<std::optional<std::string>> get_custom_vocabulary(Pool& pool);
  static Result<void> save_custom_vocabulary(Pool& pool, std::string_view vocabulary_json);
  static Result<std::optional<std::string>> get_summary_language(Pool& pool);
  static Result<void> save_summary_language(Pool& pool, std::string_view language);
  static Result<std::optional<std::string>> get_last_template_id(Pool& pool);
  // Only updates an existing row '1'.
  static Result<void> save_last_template_id(Pool& pool, std::string_view template_id);

  // --- transcript_settings ---
  static Result<std::optional<TranscriptSetting>> get_transcript_settings(Pool& pool);
  // An unknown provider is refused before anything is written.
  static Result<void> save_transcript_config(Pool& pool, std::string_view provider, std::string_view model);
  static SettingsResult<std::optional<std::string>> get_transcript_api_key(Pool& pool, Credentials& credentials,
                                                                           std::string_view provider);
  static SettingsResult<void> save_transcript_api_key(Pool& pool, Credentials& credentials, std::string_view provider,
                                                      std::string_view key);
  // A damaged column reads as none, with a warning.
  static SettingsResult<std::optional<CustomTranscriptConfig>> get_custom_transcript_config(Pool& pool,
                                                                                            Credentials& credentials);
  // Same order as the OpenAI endpoint: database first, then the key entry, the column restored on failure.
  static SettingsResult<void> save_custom_transcript_config(Pool& pool, Credentials& credentials,
                                                            const CustomTranscriptConfig& config);
  static Result<std::optional<std::pair<std::string, std::string>>> get_transcript_provider_model(Pool& pool);
};

}  // namespace database::repositories
