#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

// The export's PDF typesetter: blocks of text, spaces and tables set on A4 pages with 56 pt margins. Pango
// shapes, orders and wraps the text with fontconfig's fonts, so every script the desktop can draw prints, right to
// left and joined or reordered scripts included, and Cairo's PDF surface writes it as text a reader can search
// and copy. Safe to call from any thread; calls run one at a time.
namespace api::pdf {

// A paragraph: wrapped to the usable width less `indent`, each line 1.4 × `size` high (more where a script's
// marks need it), `after` points of space below. A right-to-left paragraph is aligned and indented from the right.
struct TextBlock {
  std::string text;
  double size = 11;
  bool bold = false;
  double indent = 0;
  double after = 0;
};

// Empty space; never starts a page.
struct Space {
  double height = 0;
};

// A thin line across the usable width with 3 pt above and below it: a document's head ends with one.
struct Rule {};

// A grid table over the usable width: a shaded bold header row, repeated on every page the table runs onto, and
// rows whose cells wrap; it starts on a new page when fewer than 48 pt are left, and 14 pt follow it.
struct Table {
  std::vector<std::string> head;
  std::vector<std::vector<std::string>> rows;
};

using Block = std::variant<TextBlock, Space, Rule, Table>;

struct Rendered {
  std::string pdf;
  // Characters no installed font has a glyph for (each as UTF-8), once each, in the order they first appear;
  // they print as empty boxes.
  std::vector<std::string> unprintable;
};

// Fails only when Cairo cannot write the document; the text names its status.
std::expected<Rendered, std::string> render(const std::vector<Block>& blocks);

}  // namespace api::pdf
