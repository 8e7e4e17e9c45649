#pragma once

#include "dictation/native.h"
#include "dictation/settings.h"

// Delivering dictated text: through the clipboard into the captured target, or left on the clipboard.
namespace dictation::inject {

// "pasted", "copied" or "manual" (also when the reply names no delivery), or the failure text.
std::expected<std::string, std::string> deliver(app::AppHandle& app, const native::Target& target,
                                                const std::string& text, const settings::DictationSettings& settings);
// The delivery a "deliver" reply names; "manual" when it names none.
std::string delivery_of(const core::Json& reply);

}  // namespace dictation::inject
