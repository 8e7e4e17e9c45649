/*
 * Lays out a list of blocks on A4 pages with Pango and writes them as a PDF with cairo, collecting
 * the bytes in a string. render sets up the surface, fonts and context, then passes the blocks in
 * order to one Typesetter, whose vertical cursor decides where each lands and when a page ends.
 * Text blocks and table cells take the same path: a layout is split into lines, lines into runs,
 * and runs into glyphs tied to the text they show, so that the text can be copied from the PDF.
 * Tables are measured first, then drawn row by row with the header repeated after page breaks.
 * Characters without a glyph are gathered along the way and returned with the bytes.
 */
#include "meetings/pdf_document.h"

#include <cairo-pdf.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>

#include "core/overloaded.h"

namespace api::pdf {
namespace {

// A4 portrait in points, as the interface's exports always were.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 56;
// 595.28 - 2 * 56 = 483.28 points of width for content.
constexpr double kUsable = kPageWidth - 2 * kMargin;
// The lowest point content may reach: 841.89 - 56 = 785.89, counted from the top of the page.
constexpr double kBottom = kPageHeight - kMargin;
constexpr double kLineFactor = 1.4;
constexpr const char* kFamily = "Helvetica";

constexpr double kCellSize = 9;
constexpr double kCellPadding = 4;
constexpr double kCellLineFactor = 1.15;
// The space that must be left for a table to start on the current page: one that would begin below
// 737.89 starts on the next.
constexpr double kTableRoom = 48;
constexpr double kAfterTable = 14;
constexpr double kGridWidth = 0.5;
constexpr double kRuleGap = 3;

struct Rgb {
  double r, g, b;
};
constexpr Rgb rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
constexpr Rgb kText = rgb(0, 0, 0);
constexpr Rgb kGrid = rgb(209, 213, 219);
constexpr Rgb kHeadFill = rgb(243, 244, 246);
constexpr Rgb kHeadText = rgb(17, 24, 39);
constexpr Rgb kBodyText = rgb(20, 20, 20);

// Makes a C release function part of the deleter's type, so these handles are as small as a raw
// pointer and are released on every return path.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;
using FontOptions = std::unique_ptr<cairo_font_options_t, Freer<cairo_font_options_t, cairo_font_options_destroy>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Freer<PangoFontDescription, pango_font_description_free>>;
using LayoutIter = std::unique_ptr<PangoLayoutIter, Freer<PangoLayoutIter, pango_layout_iter_free>>;
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// Pango counts in 1/1024 of a point. points() is exact, while pango_units() cuts off any fraction
// of a unit.
double points(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }
int pango_units(double points) { return static_cast<int>(points * PANGO_SCALE); }

// Cairo's write callback: `closure` is the string handed over when the surface was created, and it
// must outlive the surface, which may still write while it is being finished.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// One line of a layout, in points from the layout's top left: where its box starts, its height and its baseline
// below the box's top.
struct SetLine {
  PangoLayoutLine* line;
  double x;
  double height;
  double baseline;
};

// Even an empty layout has one line, so an empty paragraph or cell still takes up a line's height.
// The returned line pointers belong to the layout and are valid only while it lives unchanged.
std::vector<SetLine> lines_of(PangoLayout* layout) {
  std::vector<SetLine> lines;
  LayoutIter iter{pango_layout_get_iter(layout)};
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
    // Pango gives the baseline from the top of the layout; taking off logical.y makes it relative
    // to the line, because callers place lines one by one.
    lines.push_back({pango_layout_iter_get_line_readonly(iter.get()), points(logical.x), points(logical.height),
                     points(pango_layout_iter_get_baseline(iter.get()) - logical.y)});
  } while (pango_layout_iter_next_line(iter.get()));
  return lines;
}

// The code points of `text` in reverse order.
std::string reversed(std::string_view text) {
  // Works back by whole code points, so the bytes of a multi-byte character keep their order:
  // "abc" becomes "cba", and an accented letter stays intact.
  std::string out;
  out.reserve(text.size());
  const char* end = text.data() + text.size();
  while (end > text.data()) {
    const char* start = g_utf8_find_prev_char(text.data(), end);
    // Without a character start before `end`, the rest is taken as one piece, which also ends the
    // loop.
    if (!start) start = text.data();
    out.append(start, end);
    end = start;
  }
  return out;
}

// Glyphs drawn together with the text they stand for.
struct Cluster {
  int first_glyph;
  int end_glyph;
  std::string text;
  bool space;
};

// Holds the cursor `y_` and moves it down as blocks are drawn; every method that draws relies on
// it. The cairo and Pango contexts are borrowed and must outlive all drawing.
class Typesetter {
 public:
  Typesetter(cairo_t* cr, PangoContext* context) : cr_(cr), context_(context) {}

  void text(const TextBlock& block) {
    auto layout = make_layout(block.text, block.size, block.bold, kUsable - block.indent, PANGO_WRAP_WORD_CHAR);
    // The runs hold byte offsets into the layout's own copy of the text, so this pointer goes to
    // draw_line, not block.text.
    const char* text = pango_layout_get_text(layout.get());
    for (const SetLine& line : lines_of(layout.get())) {
      // A line takes 1.4 times the font size, or more if a fallback font is taller: 12-point text
      // advances by at least 16.8 points. The page check runs per line, so a paragraph can split
      // between any two lines.
      const double height = std::max(kLineFactor * block.size, line.height);
      if (y_ + height > kBottom) new_page();
      // A right-to-left paragraph keeps its indent on the right, where it starts.
      const bool rtl = line.line->resolved_dir == PANGO_DIRECTION_RTL;
      const double left = kMargin + (rtl ? 0 : block.indent);
      draw_line(line.line, text, left + line.x, y_ + line.baseline, block.size, kText);
      y_ += height;
    }
    y_ += block.after;
  }

  // May push the cursor past the bottom edge; the next thing drawn then finds no room and starts a
  // page at the top margin. From 700, a space of 200 leads to 900, and the excess over the page is
  // dropped.
  void space(const Space& space) { y_ += space.height; }

  // Takes 6 points in all, with the line in the middle.
  void rule() {
    if (y_ + 2 * kRuleGap > kBottom) new_page();
    cairo_set_source_rgb(cr_, kGrid.r, kGrid.g, kGrid.b);
    cairo_set_line_width(cr_, kGridWidth);
    cairo_move_to(cr_, kMargin, y_ + kRuleGap);
    cairo_line_to(cr_, kMargin + kUsable, y_ + kRuleGap);
    cairo_stroke(cr_);
    y_ += 2 * kRuleGap;
  }

  void table(const Table& table) {
    std::size_t columns = table.head.size();
    // The longest row sets the column count, and shorter rows are filled up with empty cells, so
    // later code can index every row by column.
    for (const auto& row : table.rows) columns = std::max(columns, row.size());
    if (columns == 0) return;
    if (y_ + kTableRoom > kBottom) new_page();
    const auto cells_of = [&](const std::vector<std::string>& row) {
      std::vector<std::string> cells(row.begin(), row.end());
      cells.resize(columns);
      return cells;
    };
    std::vector<std::vector<std::string>> body;
    for (const auto& row : table.rows) body.push_back(cells_of(row));
    // An empty head stays empty and means no header; padding it would draw a row of blank header
    // cells.
    const std::vector<std::string> head = table.head.empty() ? std::vector<std::string>{} : cells_of(table.head);
    // Widths come first, because set_row wraps the cells to them. head_ must then be set before
    // any body row is drawn, since draw_row and page_break read it.
    widths_ = column_widths(head, body, columns);
    if (!head.empty()) head_ = set_row(head, true);
    if (!head.empty()) draw_row(head_, true);
    for (const auto& cells : body) {
      Row row = set_row(cells, false);
      draw_row(row, false);
    }
    // Otherwise a later table without a header would repeat this one on its new pages.
    head_.clear();
    y_ += kAfterTable;
  }

  std::vector<std::string> take_unprintable() { return std::move(unprintable_); }

 private:
  // Keeps the layout next to its lines because the lines point into it.
  struct Cell {
    Owned<PangoLayout> layout;
    std::vector<SetLine> lines;
  };
  using Row = std::vector<Cell>;

  Owned<PangoLayout> make_layout(std::string_view text, double size, bool bold, double width, PangoWrapMode wrap) {
    Owned<PangoLayout> layout{pango_layout_new(context_)};
    FontDescription font{pango_font_description_from_string(kFamily)};
    // An absolute size is not scaled by a screen resolution, so `size` means points on the page.
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font.get());
    // A negative width turns wrapping off. Others are raised to at least one point, so that a
    // width of 0 still wraps at every chance.
    pango_layout_set_width(layout.get(), width < 0 ? -1 : pango_units(std::max(width, 1.0)));
    pango_layout_set_wrap(layout.get(), wrap);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    return layout;
  }

  // Returns the width the cell text takes when wrapped to `width`, breaking between words only. A
  // width of -1 therefore gives the full text and 0 gives its longest word.
  double measure(std::string_view text, bool bold, double width) {
    PangoRectangle logical;
    pango_layout_get_extents(make_layout(text, kCellSize, bold, width, PANGO_WRAP_WORD).get(), nullptr, &logical);
    return points(logical.width);
  }

  // Columns share the usable width as their text asks: in proportion to the unwrapped text when that fits,
  // otherwise each gets its longest word first and the rest goes to the columns whose text runs longer.
  std::vector<double> column_widths(const std::vector<std::string>& head,
                                    const std::vector<std::vector<std::string>>& body, std::size_t columns) {
    // Every column starts at its padding of 8 points, so the sums used as divisors below are never
    // zero.
    std::vector<double> natural(columns, 2 * kCellPadding), least(columns, 2 * kCellPadding);
    const auto take = [&](const std::vector<std::string>& cells, bool bold) {
      for (std::size_t c = 0; c < columns; ++c) {
        natural[c] = std::max(natural[c], measure(cells[c], bold, -1) + 2 * kCellPadding);
        least[c] = std::max(least[c], measure(cells[c], bold, 0) + 2 * kCellPadding);
      }
    };
    if (!head.empty()) take(head, true);
    for (const auto& row : body) take(row, false);
    const double natural_sum = std::accumulate(natural.begin(), natural.end(), 0.0);
    const double least_sum = std::accumulate(least.begin(), least.end(), 0.0);
    std::vector<double> widths(columns);
    for (std::size_t c = 0; c < columns; ++c) {
      if (natural_sum <= kUsable) {
        widths[c] = natural[c] * kUsable / natural_sum;
      } else if (least_sum >= kUsable) {
        widths[c] = least[c] * kUsable / least_sum;
      } else {
        // Reached only when least_sum < kUsable < natural_sum, so the divisor is positive. With
        // natural widths 100 and 600 and least widths 60 and 100, the spare 323.28 points are
        // shared 40 to 500: the columns become about 83.95 and 399.33, which fill the 483.28.
        widths[c] = least[c] + (kUsable - least_sum) * (natural[c] - least[c]) / (natural_sum - least_sum);
      }
    }
    return widths;
  }

  Row set_row(const std::vector<std::string>& cells, bool head) {
    Row row;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      auto layout = make_layout(cells[c], kCellSize, head, widths_[c] - 2 * kCellPadding, PANGO_WRAP_WORD_CHAR);
      auto lines = lines_of(layout.get());
      row.push_back({std::move(layout), std::move(lines)});
    }
    return row;
  }

  // Used for measuring as well as drawing, so boxes fit their text. A 9-point line takes at least
  // 10.35 points.
  static double line_height(const SetLine& line) { return std::max(kCellLineFactor * kCellSize, line.height); }

  // Height of the lines [from, to) of a cell.
  static double lines_height(const Cell& cell, std::size_t from, std::size_t to) {
    double height = 0;
    for (std::size_t i = from; i < to; ++i) height += line_height(cell.lines[i]);
    return height;
  }

  // Without a header this is 0, with no padding added.
  double head_height() const {
    double height = 0;
    for (const Cell& cell : head_) height = std::max(height, lines_height(cell, 0, cell.lines.size()));
    return head_.empty() ? 0 : height + 2 * kCellPadding;
  }

  // A row goes whole onto the page when it fits, else onto the next page below the repeated header; a row taller
  // than a page is cut between lines, each part boxed on its page.
  void draw_row(const Row& row, bool head) {
    // `top` is where the cursor stands right after a page break, below the repeated header if
    // there is one. It tells whether a fresh page would hold the row, and whether the current page
    // is still unused by it.
    const double top = kMargin + (head ? 0 : head_height());
    // `next` holds the first undrawn line of each column; the columns advance separately, since
    // their lines may differ in height.
    std::vector<std::size_t> next(row.size(), 0);
    bool moved = false;
    while (true) {
      double rest = 0;
      for (std::size_t c = 0; c < row.size(); ++c)
        rest = std::max(rest, lines_height(row[c], next[c], row[c].lines.size()));
      const double room = kBottom - y_ - 2 * kCellPadding;
      if (rest <= room) {
        draw_cells(row, next, std::nullopt, rest, head);
        return;
      }
      // `moved` allows this jump once, before any part has been drawn; without it, a row that
      // still did not fit could keep asking for new pages.
      if (!moved && rest <= kBottom - top - 2 * kCellPadding) {
        moved = true;
        page_break(head);
        continue;
      }
      std::vector<std::size_t> until(row.size());
      double used = 0;
      bool any = false;
      // Each column takes as many lines as fit. Without a header, a fresh page has 721.89 points
      // inside the padding, which is 69 lines of 10.35, so a cell of 100 such lines started there
      // is cut into 69 and 31.
      for (std::size_t c = 0; c < row.size(); ++c) {
        std::size_t end = next[c];
        double height = 0;
        while (end < row[c].lines.size() && height + line_height(row[c].lines[end]) <= room)
          height += line_height(row[c].lines[end++]);
        // A line taller than a whole page still goes somewhere.
        if (end == next[c] && end < row[c].lines.size() && y_ <= top) height += line_height(row[c].lines[end++]);
        any = any || end > next[c];
        until[c] = end;
        used = std::max(used, height);
      }
      // When no column can place a line, nothing is drawn here, so no empty box is left at the
      // bottom of the page.
      if (any) {
        draw_cells(row, next, until, used, head);
        next = until;
      }
      moved = true;
      page_break(head);
    }
  }

  void page_break(bool in_head) {
    new_page();
    // The header is drawn with `head` true, so if it breaks across pages itself, it does not call
    // for another header and recurse without end.
    if (!in_head && !head_.empty()) draw_row(head_, true);
  }

  // Draws lines [next, until) of every cell (to the end when `until` is absent) in boxes of the given inner height.
  void draw_cells(const Row& row, const std::vector<std::size_t>& next,
                  const std::optional<std::vector<std::size_t>>& until, double inner, bool head) {
    const double height = inner + 2 * kCellPadding;
    double x = kMargin;
    for (std::size_t c = 0; c < row.size(); ++c) {
      cairo_rectangle(cr_, x, y_, widths_[c], height);
      if (head) {
        cairo_set_source_rgb(cr_, kHeadFill.r, kHeadFill.g, kHeadFill.b);
        // Keeps the rectangle as the current path, so the stroke below can outline it after the
        // fill.
        cairo_fill_preserve(cr_);
      }
      cairo_set_source_rgb(cr_, kGrid.r, kGrid.g, kGrid.b);
      cairo_set_line_width(cr_, kGridWidth);
      cairo_stroke(cr_);
      const char* text = pango_layout_get_text(row[c].layout.get());
      double top = y_ + kCellPadding;
      const std::size_t end = until ? (*until)[c] : row[c].lines.size();
      for (std::size_t i = next[c]; i < end; ++i) {
        const SetLine& line = row[c].lines[i];
        draw_line(line.line, text, x + kCellPadding + line.x, top + line.baseline, kCellSize,
                  head ? kHeadText : kBodyText);
        top += line_height(line);
      }
      x += widths_[c];
    }
    // The cursor moves only after the last cell, since all cells of the row share the same top.
    y_ += height;
  }

  // Emits the finished page and puts the cursor back at the top margin. Font and colour are set
  // again for each drawing step, so nothing else needs restoring.
  void new_page() {
    cairo_show_page(cr_);
    y_ = kMargin;
  }

  void draw_line(PangoLayoutLine* line, const char* text, double x, double baseline, double size, Rgb colour) {
    cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
    // Runs are listed from left to right as they appear, so adding each run's width places the
    // next one, whatever its direction.
    for (GSList* run = line->runs; run; run = run->next) {
      auto* item = static_cast<PangoGlyphItem*>(run->data);
      draw_run(item, text, x, baseline, size);
      x += points(pango_glyph_string_get_width(item->glyphs));
    }
  }

  // The run's glyphs in visual order, each cluster with the text it shows, so a reader copies the words. A reader
  // turns right-to-left text drawn left to right back itself; it does that reliably for a whole word, not for
  // letters joined or marked within one, so a right-to-left word is one cluster carrying the word reversed.
  void draw_run(PangoGlyphItem* run, const char* text, double x, double baseline, double size) {
    PangoGlyphString* glyphs = run->glyphs;
    const PangoItem* item = run->item;
    // An odd bidi level means right to left.
    const bool rtl = item->analysis.level % 2 == 1;
    const std::string_view item_text(text + item->offset, static_cast<std::size_t>(item->length));

    std::vector<cairo_glyph_t> placed(static_cast<std::size_t>(glyphs->num_glyphs));
    // Offsets shift a single glyph, such as an accent, while the pen advances by the glyph widths
    // alone.
    double pen = x;
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& info = glyphs->glyphs[i];
      placed[i] = {info.glyph, pen + points(info.geometry.x_offset), baseline + points(info.geometry.y_offset)};
      // Pango marks a character no font can show by setting this flag on its code point; clearing
      // the flag gives the character back.
      if (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) missing(info.glyph & ~PANGO_GLYPH_UNKNOWN_FLAG, placed[i], info, size);
      pen += points(info.geometry.width);
    }

    std::vector<Cluster> clusters;
    for (int i = 0; i < glyphs->num_glyphs;) {
      // log_clusters gives, for each glyph, the byte in the item where its cluster starts;
      // neighbouring glyphs with the same value belong together.
      const int start = glyphs->log_clusters[i];
      int j = i;
      while (j < glyphs->num_glyphs && glyphs->log_clusters[j] == start) ++j;
      // Glyphs run left to right, so in right-to-left text the byte offsets fall and a cluster
      // ends where the previous one starts. Starts of 4, 2, 0 in a 6-byte item give the ranges
      // 4-6, 2-4 and 0-2.
      const int end = rtl ? (i > 0 ? glyphs->log_clusters[i - 1] : item->length)
                          : (j < glyphs->num_glyphs ? glyphs->log_clusters[j] : item->length);
      std::string_view own = item_text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
      const bool space = !own.empty() && g_unichar_isspace(g_utf8_get_char(own.data()));
      bool mark = true;
      // A cluster counts as a mark only if none of its glyphs has any width.
      for (int g = i; g < j; ++g) mark = mark && glyphs->glyphs[g].geometry.width == 0;
      // Clusters of a right-to-left word arrive last letter first, so appending each one's
      // reversed text leaves the whole word reversed. Spaces stay clusters of their own and so
      // keep words apart.
      if (rtl && !space && !clusters.empty() && !clusters.back().space) {
        clusters.back().end_glyph = j;
        clusters.back().text += reversed(own);
      } else if (mark && !space && !clusters.empty() && !clusters.back().space) {
        // A mark the font shapes as a cluster of its own sits on the letter before it; apart, a reader takes the
        // letter after it, which a font may kern under it, for one that comes first.
        clusters.back().end_glyph = j;
        clusters.back().text += own;
      } else {
        clusters.push_back({i, j, rtl ? reversed(own) : std::string(own), space});
      }
      i = j;
    }

    std::vector<cairo_glyph_t> drawn;
    std::vector<cairo_text_cluster_t> mapping;
    std::string utf8;
    for (const Cluster& cluster : clusters) {
      int count = 0;
      for (int g = cluster.first_glyph; g < cluster.end_glyph; ++g) {
        const PangoGlyph glyph = glyphs->glyphs[g].glyph;
        // Empty glyphs show nothing, and unknown ones already have a box from missing(). Both are
        // left out of the drawing, but their text stays in the cluster and can still be copied.
        if (glyph == PANGO_GLYPH_EMPTY || (glyph & PANGO_GLYPH_UNKNOWN_FLAG)) continue;
        drawn.push_back(placed[g]);
        ++count;
      }
      // Cairo rejects a cluster with neither bytes nor glyphs, and the counts in the mapping must
      // add up to exactly the text and glyphs passed below.
      if (count == 0 && cluster.text.empty()) continue;
      mapping.push_back({static_cast<int>(cluster.text.size()), count});
      utf8 += cluster.text;
    }
    if (drawn.empty() && utf8.empty()) return;
    // Pango may choose a different font for each run, and glyph numbers mean something only in
    // their own font, so it is set here each time.
    cairo_set_scaled_font(cr_, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(item->analysis.font)));
    cairo_show_text_glyphs(cr_, utf8.data(), static_cast<int>(utf8.size()), drawn.data(),
                           static_cast<int>(drawn.size()), mapping.data(), static_cast<int>(mapping.size()),
                           cairo_text_cluster_flags_t{});
  }

  // A character without a glyph prints as an empty box and is named once.
  void missing(gunichar character, const cairo_glyph_t& at, const PangoGlyphInfo& info, double size) {
    char utf8[6];
    // g_unichar_to_utf8 writes at most six bytes without a terminator and returns their number,
    // which is why the string is built with a length.
    std::string named(utf8, static_cast<std::size_t>(g_unichar_to_utf8(character, utf8)));
    if (std::find(unprintable_.begin(), unprintable_.end(), named) == unprintable_.end())
      unprintable_.push_back(std::move(named));
    const double width = points(info.geometry.width);
    if (width <= 0) return;
    // The box is stroked in the middle of placing a run, so the line width is put back afterwards.
    // It spans 80 percent of the advance and rises 70 percent of the font size above the baseline.
    cairo_save(cr_);
    cairo_set_line_width(cr_, size / 20);
    cairo_rectangle(cr_, at.x + width * 0.1, at.y - size * 0.7, width * 0.8, size * 0.7);
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

  cairo_t* cr_;
  PangoContext* context_;
  double y_ = kMargin;
  std::vector<double> widths_;
  Row head_;
  std::vector<std::string> unprintable_;
};

}  // namespace

std::expected<Rendered, std::string> render(const std::vector<Block>& blocks) {
  // Declared before the surface so that it is destroyed after it: cairo writes into rendered.pdf
  // through a pointer until the surface is finished.
  Rendered rendered;
  Surface surface{cairo_pdf_surface_create_for_stream(append, &rendered.pdf, kPageWidth, kPageHeight)};
  Cairo cr{cairo_create(surface.get())};
  // A font map of its own per document: Pango's objects stay on the calling thread, and the fonts fontconfig
  // offers now are the ones used.
  Owned<PangoFontMap> fonts{pango_cairo_font_map_new()};
  Owned<PangoContext> context{pango_font_map_create_context(fonts.get())};
  // Positions and advances as the font designs them: hinting rounds them to whole points, which a reader of the
  // file takes for gaps between letters.
  FontOptions options{cairo_font_options_create()};
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context.get(), options.get());
  pango_context_set_round_glyph_positions(context.get(), false);

  Typesetter typesetter(cr.get(), context.get());
  for (const Block& block : blocks) {
    std::visit(
        core::Overloaded{[&](const TextBlock& text) { typesetter.text(text); },
                         [&](const Space& space) { typesetter.space(space); }, [&](const Rule&) { typesetter.rule(); },
                         [&](const Table& table) { typesetter.table(table); }},
        block);
  }
  rendered.unprintable = typesetter.take_unprintable();
  // A cairo context keeps its first error and ignores later drawing, so this one check covers all
  // the blocks.
  if (cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS)
    return std::unexpected(fmt::format("The PDF could not be written: {}", cairo_status_to_string(status)));
  // The typesetter still holds this pointer, so nothing may be drawn from here on. Finishing the
  // surface writes out the last bytes, so its status is checked, and the result returned, only
  // after that.
  cr.reset();
  cairo_surface_finish(surface.get());
  if (cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
    return std::unexpected(fmt::format("The PDF could not be written: {}", cairo_status_to_string(status)));
  return rendered;
}

}  // namespace api::pdf
