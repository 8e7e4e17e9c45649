#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// A shell script standing in for yt-dlp. It reads its command line as yt-dlp does and runs `body` with:
// $link (the argument after "--"), $out (the "-o" template without "%(ext)s"), $progress, $title_t and $file_t
// (the text its progress template and its two print templates put before the field), and $skip ("1" for a
// title lookup, which prints with a template of its own). Its arguments, one a line, go to "last-args" beside it.
namespace fakes {

inline std::string ytdlp_stub(const std::string& body) {
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$@\" > \"${0%/*}/last-args\"\n"
         "skip=\n"
         "while [ $# -gt 0 ]; do\n"
         "  case \"$1\" in\n"
         "    --skip-download) skip=1;;\n"
         "    --progress-template) progress=\"${2#download:}\"; progress=\"${progress%%%(*}\"; shift;;\n"
         "    --print) t=\"${2#*:}\"; t=\"${t%%%(*}\"\n"
         "      case \"$2\" in after_move:*) file_t=\"$t\";; *) title_t=\"$t\";; esac; shift;;\n"
         "    -o) out=\"${2%\\%(ext)s}\"; shift;;\n"
         "    --) link=\"$2\"; break;;\n"
         "  esac\n"
         "  shift\n"
         "done\n" +
         body + "\n";
}

inline void write_ytdlp_stub(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << ytdlp_stub(body);
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0755));
}

}  // namespace fakes
