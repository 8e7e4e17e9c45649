# libstdc++ 12 offers std::expected only to compilers that announce full C++20 concepts; clang 16 implements
# what it needs but still announces 201907. Sets PVLN_EXPECTED_OPTIONS to what a clang compile needs for it.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -std=c++2b)
check_cxx_source_compiles("#include <expected>
int main() { std::expected<int, int> e(1); return *e - 1; }" PVLN_HAS_EXPECTED)
unset(CMAKE_REQUIRED_FLAGS)
set(PVLN_EXPECTED_OPTIONS)
if(NOT PVLN_HAS_EXPECTED)
  set(PVLN_EXPECTED_OPTIONS -D__cpp_concepts=202002L -Wno-macro-redefined)
endif()
