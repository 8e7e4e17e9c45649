# pvln_embed_assets(<target> <folder> [NAME <ns::function>])
# Compresses every file below <folder> into a table compiled into <target>; the function NAME (default
# platform::shell::interface_assets) returns it. Re-runs when a file is added, removed or changed.
# Quality 9 keeps a full interface build within a few seconds; 11 saves a few per cent at ten times the time.
set(PVLN_EMBED_QUALITY 9 CACHE STRING "Brotli quality (0-11) of embedded assets")

function(pvln_embed_assets target folder)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME platform::shell::interface_assets)
  endif()
  string(MAKE_C_IDENTIFIER "${target}_${ARG_NAME}" stem)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(out ${dir}/${stem}.cpp)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*)
  list(SORT files)
  # The listing itself is an input, so removing a file re-runs the tool as well.
  file(CONFIGURE OUTPUT ${dir}/${stem}.files CONTENT "${files}")
  add_custom_command(OUTPUT ${out} ${dir}/${stem}.bin
    COMMAND embed_assets --root ${folder} --output ${out} --name ${ARG_NAME} --quality ${PVLN_EMBED_QUALITY}
    DEPENDS embed_assets ${files} ${dir}/${stem}.files
    COMMENT "Embedding ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  # Each table names its parts alike; it is data, compiled on its own.
  set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
