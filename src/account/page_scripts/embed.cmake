# Writes the two page scripts as string constants of a header.
file(READ ${BRIDGE} bridge)
file(READ ${PAGE} page)
file(WRITE ${OUT} "#pragma once\n#include <string_view>\nnamespace parvolen::modules::scripts {\n"
  "inline constexpr std::string_view kBridge = R\"pvlnjs(${bridge})pvlnjs\";\n"
  "inline constexpr std::string_view kPage = R\"pvlnjs(${page})pvlnjs\";\n}\n")
