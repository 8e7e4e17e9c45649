/*
 * Turns a JSON list of layout blocks into a PDF and returns its bytes. Each element is checked and
 * converted to a typed pdf::Block first; only when all have passed does pdf::render run. Errors
 * travel up as strings and gain context on the way: the field helpers name the field, and the
 * command adds the block's index.
 */
#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "meetings/log_target.h"
#include "meetings/meeting_command_bodies.h"
#include "meetings/pdf_document.h"

namespace api {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;

// Bounds that keep a block on the page; the interface's layout stays far inside them.
constexpr double kMaxSize = 72;
// Half of the 483.28 points between the margins stays free for text even at the largest indent.
constexpr double kMaxIndent = 240;
// Just under the 729.89 points between the top and bottom margins, so a single gap never exceeds
// one page.
constexpr double kMaxSpace = 720;

// Reads a number within [low, high]. The fallback stands in for an absent key only: a null or a
// string under that key is still an error. `block` must already be known to be an object.
std::expected<double, std::string> number(const Json& block, const char* key, double low, double high,
                                          std::optional<double> fallback = std::nullopt) {
  auto found = block.find(key);
  if (found == block.end() && fallback) return *fallback;
  if (found == block.end() || !found->is_number()) return std::unexpected(fmt::format("`{}` must be a number", key));
  const double value = found->get<double>();
  // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
  if (!(value >= low && value <= high))
    return std::unexpected(fmt::format("`{}` must be from {} to {}", key, low, high));
  return value;
}

std::expected<std::string, std::string> text(const Json& value, const char* what) {
  if (!value.is_string()) return std::unexpected(fmt::format("{} must be a string", what));
  return value.get<std::string>();
}

// One bad cell fails the list, and the message speaks of the whole list: the error from text() is
// replaced, not passed on.
std::expected<std::vector<std::string>, std::string> cells(const Json& value, const char* what) {
  if (!value.is_array()) return std::unexpected(fmt::format("{} must be an array of strings", what));
  std::vector<std::string> out;
  for (const Json& cell : value) {
    auto one = text(cell, what);
    if (!one) return std::unexpected(fmt::format("{} must be an array of strings", what));
    out.push_back(std::move(*one));
  }
  return out;
}

// A block without `kind` matches no branch and gets the message at the end, which lists the
// accepted kinds.
std::expected<pdf::Block, std::string> read_block(const Json& block) {
  if (!block.is_object()) return std::unexpected("must be an object");
  const std::string kind = block.value("kind", "");
  if (kind == "text") {
    pdf::TextBlock out;
    if (!block.contains("text")) return std::unexpected("`text` is missing");
    auto words = text(block["text"], "`text`");
    if (!words) return std::unexpected(words.error());
    out.text = std::move(*words);
    // `size` has no fallback and is therefore required, while `indent` and `after` default to 0.
    auto size = number(block, "size", 1, kMaxSize);
    auto indent = number(block, "indent", 0, kMaxIndent, 0.0);
    auto after = number(block, "after", 0, kMaxSpace, 0.0);
    // All three results must be checked before they are dereferenced below. When several are
    // wrong, the first in this order is reported.
    for (const auto* read : {&size, &indent, &after})
      if (!*read) return std::unexpected(read->error());
    out.size = *size;
    out.indent = *indent;
    out.after = *after;
    if (auto bold = block.find("bold"); bold != block.end()) {
      if (!bold->is_boolean()) return std::unexpected("`bold` must be true or false");
      out.bold = bold->get<bool>();
    }
    return out;
  }
  if (kind == "space") {
    auto height = number(block, "height", 0, kMaxSpace);
    if (!height) return std::unexpected(height.error());
    return pdf::Space{*height};
  }
  if (kind == "rule") return pdf::Rule{};
  if (kind == "table") {
    pdf::Table out;
    // A missing `head` or `rows` reads as an empty array, so a table may come without a header or
    // without rows. Rows may differ in length, since the typesetter pads them.
    auto head = cells(block.value("head", Json::array()), "`head`");
    if (!head) return std::unexpected(head.error());
    out.head = std::move(*head);
    const Json rows = block.value("rows", Json::array());
    if (!rows.is_array()) return std::unexpected("`rows` must be an array of rows");
    for (const Json& row : rows) {
      auto read = cells(row, "a row");
      if (!read) return std::unexpected(read.error());
      out.rows.push_back(std::move(*read));
    }
    return out;
  }
  return std::unexpected(R"(`kind` must be "text", "space", "rule" or "table")");
}

}  // namespace

CommandResult api_render_pdf(CommandContext& ctx) {
  const Json& list = ctx.args.json("blocks");
  std::vector<pdf::Block> blocks;
  blocks.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto block = read_block(list[i]);
    // The index counts from zero, and the first bad block ends the command before anything is
    // rendered.
    if (!block) return std::unexpected(fmt::format("Invalid PDF block {}: {}", i, block.error()));
    blocks.push_back(std::move(*block));
  }
  auto rendered = pdf::render(blocks);
  if (!rendered) {
    core::log::error(detail::kLogTarget, "PDF export failed: {}", rendered.error());
    return std::unexpected(rendered.error());
  }
  core::log::info(detail::kLogTarget, "PDF of {} blocks: {} bytes, {} characters without a font", blocks.size(),
                  rendered->pdf.size(), rendered->unprintable.size());
  // The rendered bytes are copied into a binary JSON value, and the characters that had no glyph
  // go along so that the caller can report them.
  return Json{{"pdf", Json::binary(std::vector<std::uint8_t>(rendered->pdf.begin(), rendered->pdf.end()))},
              {"unprintable", rendered->unprintable}};
}

}  // namespace api
