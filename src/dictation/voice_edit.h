#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/control.h"
#include "dictation/native.h"
#include "dictation/session.h"

namespace app {
class AppHandle;
}

// Rewriting the text selected in any application by a spoken instruction, through the configured summary
// model. Whenever replacing is not safe the new text goes to the clipboard instead.
namespace dictation::voice_edit {

// The system prompt sent with every edit.
extern const std::string_view kSystemPrompt;

// The selected text of the focused element, or else what a simulated copy gives; a message otherwise.
std::expected<commands::Selection, std::string> capture_selection(app::AppHandle& app);
// The text a simulated copy put on the clipboard (the previous clipboard put back); none when the
// application copied nothing within about 300 ms.
std::expected<std::optional<std::string>, std::string> copy_selection(app::AppHandle& app);
std::string prompt(std::string_view selection, std::string_view instruction);
// The model's edited text, or a message for the user; "Voice edit cancelled" when the dictation moved on.
std::expected<std::string, std::string> rewrite(app::AppHandle& app, const std::string& selection,
                                                const std::string& instruction);
// Pastes over the selection when it is still the one captured, else leaves the text on the clipboard
// ("manual"); the delivery the native module reports.
std::string replace(app::AppHandle& app, const commands::Selection& selection, const std::string& text,
                    const native::Target& target);

}  // namespace dictation::voice_edit

namespace dictation::commands {
// The end of a voice edit: the transcribed instruction applied to the selection, its status reported.
void finish_edit(app::AppHandle& app, const std::expected<session::DictationResult, std::string>& outcome,
                 std::optional<Selection> selection, std::uint64_t generation);
}  // namespace dictation::commands
