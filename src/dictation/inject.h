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
// Sends a "deliver" request and its final reply. While the module waits for the user to let go of keys or for
// the field to show the text, it is asked again every 20 ms from the calling task (which may wait): the main
// thread is held only for each short look.
native::Result send_delivery(app::AppHandle& app, const core::Json& request);

}  // namespace dictation::inject
