# Libraries from Debian packages, as imported targets with project names.

find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
# Time zones (GCC 12 has none in std::chrono); Debian's build reads the system's zone files.
find_package(date REQUIRED)

add_library(pvln_asio INTERFACE)
target_compile_definitions(pvln_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(pvln_asio INTERFACE Threads::Threads)

pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# IDNA mapping of international host names (core's URL parser).
pkg_check_modules(PVLN_ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
# PCRE2 where a pattern needs Unicode word boundaries (the dictation text pipeline).
pkg_check_modules(PVLN_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

# Debian's cpp-httplib is a compiled library (not header-only); its pkg-config file carries the flags.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(pvln_httplib INTERFACE)
target_link_libraries(pvln_httplib INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# npm-delivered native dependencies (ONNX Runtime, whisper.cpp, llama.cpp, the Silero model).
include(${CMAKE_CURRENT_LIST_DIR}/deps.cmake OPTIONAL)
