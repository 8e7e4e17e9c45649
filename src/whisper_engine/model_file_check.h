#pragma once

#include <cstdio>
#include <expected>
#include <string>

// Reads a Whisper model file in whisper.cpp's own ggml layout the way whisper.cpp will, without building
// anything: whisper.cpp trusts the file's numbers and aborts the whole process (an assertion, a division by
// zero, a write past a fixed array) on some of them instead of failing. Only a file that passes is handed to it.
namespace whisper_engine {

// `file` is positioned just after the four magic bytes; `file_size` is its length in bytes. The error says
// what is wrong in words a user can act on.
std::expected<void, std::string> check_ggml_model(std::FILE* file, std::uint64_t file_size);

}  // namespace whisper_engine
