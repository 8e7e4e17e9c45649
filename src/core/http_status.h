#pragma once

#include <string>

namespace core::http {

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none).
std::string status_text(long status);

}  // namespace core::http
