#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace fakes {

// A Parakeet model folder as the catalogue checks it, from a generated test model (or a real one): the files of
// `source` copied to `models`/parakeet/`name`, and the two weight files, which the test models keep inline,
// grown to the sizes the catalogue expects as holes (only their size is looked at). Returns the folder.
inline std::filesystem::path install_parakeet_folder(const std::filesystem::path& models,
                                                     const std::filesystem::path& source,
                                                     const std::string& name = "razed-azurar-pro-int8") {
  namespace fs = std::filesystem;
  const fs::path dir = models / "parakeet" / name;
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(source))
    fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
  for (const auto& [file, size] : {std::pair{"encoder-model.int8.onnx.data", std::uint64_t{745971712}},
                                   std::pair{"decoder_joint-model.int8.onnx.data", std::uint64_t{53817344}}}) {
    { std::ofstream touch(dir / file, std::ios::binary | std::ios::app); }
    fs::resize_file(dir / file, std::max<std::uint64_t>(size, fs::file_size(dir / file)));
  }
  return dir;
}

}  // namespace fakes
