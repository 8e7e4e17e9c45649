# Project-wide helpers: warnings, sanitizers, one static library per source folder, tests.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(PVLN_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(PARVOLEN_WERROR)
  # GCC 12 reports maybe-uninitialized falsely inside std::variant and std::optional at -O2; it stays a
  # warning so the optimised build is not stopped by the standard library's own code.
  list(APPEND PVLN_WARNINGS -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND PVLN_WARNINGS -Wno-error=maybe-uninitialized)
  endif()
endif()

# The sanitizer tree is built with clang, which compiles it in half GCC's time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(${CMAKE_CURRENT_LIST_DIR}/clang_expected.cmake)
  add_compile_options(${PVLN_EXPECTED_OPTIONS})
endif()

if(PARVOLEN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # What the leak checker takes for leaks in libraries of the system, not of the project: creating the first
  # OrtEnv leaks one small block inside ONNX Runtime; fontconfig refers to the parts of its patterns by offsets,
  # which the checker cannot follow, so the configuration it keeps for the whole process looks lost at exit. A
  # program may define the list once: one archive of its own holds it, and each library that needs an entry links
  # that archive (pvln_lsan_suppressions below). -u makes the link pull it even through private dependencies.
  set(pvln_lsan ${PROJECT_BINARY_DIR}/lsan_suppressions.cpp)
  file(WRITE ${pvln_lsan}.new
    "extern \"C\" const char* __lsan_default_suppressions() { return \"leak:libonnxruntime.so\\nleak:libfontconfig.so\\n\"; }\n")
  file(COPY_FILE ${pvln_lsan}.new ${pvln_lsan} ONLY_IF_DIFFERENT)
  add_library(pvln_lsan_suppressions STATIC ${pvln_lsan})
endif()

# Every program that links `target` gets the leak checker's list (a sanitizer tree only; elsewhere nothing).
function(pvln_lsan_suppressions target)
  if(TARGET pvln_lsan_suppressions)
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES pvln_lsan_suppressions)
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_OPTIONS "LINKER:--undefined=__lsan_default_suppressions")
  endif()
endfunction()

if(PARVOLEN_SANITIZE_THREAD)
  # asio's handlers end in a standalone fence, which the sanitizer does not model; GCC warns about each one.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# Unity builds (PARVOLEN_UNITY) compile a target's sources a few at a time as one translation unit. Each source
# names its log target kTarget inside its own unnamed namespace, which one translation unit would see twice: the
# name is made unique per source while it is compiled. GCC takes an included source for a header and warns of
# its records holding types of the unnamed namespace, which is sound in a source.
function(pvln_unity target)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_UNIQUE_ID PVLN_UNITY_ID
    UNITY_BUILD_CODE_BEFORE_INCLUDE [=[
#ifndef PVLN_UNITY_NAME
#define PVLN_UNITY_JOIN(a, b) a##b
#define PVLN_UNITY_NAME(a, b) PVLN_UNITY_JOIN(a, b)
#endif
#define kTarget PVLN_UNITY_NAME(kTarget_, PVLN_UNITY_ID)]=]
    UNITY_BUILD_CODE_AFTER_INCLUDE "#undef kTarget")
endfunction()

# pvln_library(<folder-name> SOURCES ... [LINK ...] [PKG ...])
# Creates the static library pvln_<name>, linking the project libraries it calls.
function(pvln_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  set(target pvln_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${PVLN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
  pvln_unity(${target})
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(pvln_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# pvln_test(<name> SOURCES ... [LINK ...] [ALL] [SERIAL] [LABEL unit|integration|e2e] [LOCK <shared service>])
function(pvln_test name)
  cmake_parse_arguments(ARG "ALL;SERIAL;OWN_SERVICES" "LABEL;LOCK" "SOURCES;LINK" ${ARGN})
  if(ARG_ALL)
    # Whole-application tests link the assembly, and through it every library of the application.
    list(APPEND ARG_LINK pvln_assembly)
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  # The other tests stay defined (their folders may still configure them) but are neither built nor run.
  set(skipped OFF)
  if(PARVOLEN_UNIT_TESTS_ONLY AND NOT ARG_LABEL STREQUAL "unit")
    set(skipped ON)
  endif()
  if(skipped)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # A test's own sources are compiled without optimisation, a third to a half less of a two-processor machine's
  # build; the code they test keeps the tree's.
  target_compile_options(${name} PRIVATE ${PVLN_WARNINGS} -O0)
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main Threads::Threads)
  pvln_unity(${name})
  target_compile_definitions(${name} PRIVATE
    PVLN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PVLN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # LOCK names a shared service (the test sound server's speaker) that the cases play into and listen on:
  # ctest never runs two holders of the same lock at once.
  set(properties LABELS ${ARG_LABEL})
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  # SERIAL cases drive a whole desktop in real time (shortcut, focus, clipboard, accessibility bus): they run
  # while no other test does, so a loaded machine does not decide them.
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  # OWN_SERVICES cases run each in services of their own (scripts/with-services: bus, accessibility bus,
  # keyring, display, sound server), even inside a run's shared ones: a session that hundreds of earlier
  # tests have used can leave its accessibility bus unanswering, which must not decide a desktop case.
  if(ARG_OWN_SERVICES)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;-u;PVLN_IN_SERVICES;${PROJECT_SOURCE_DIR}/scripts/with-services")
  endif()
  if(NOT skipped)
    # Rows of a case table are named by their generators; CMake would otherwise append a dump of the row.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${properties})
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake)
