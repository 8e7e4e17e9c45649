/*
 * Sends blocks to the PDF command through the dispatcher and checks the resulting file with
 * command-line tools. render() writes the returned bytes to a single export.pdf in the test's own
 * folder, and lines(), words(), fonts() and colour_at() read that file, so they come after
 * render() and see only the latest rendering. Positions are in points from the page's top left
 * corner, and the expected ones are worked out from the page size and margin below. Refused blocks
 * are checked by the command's error alone, without a file.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fakes/command_app.h"
#include "fakes/temp_home.h"
#include "meetings/meeting_commands.h"

// The PDF export as the interface calls it, read back the way people's readers read it: poppler's pdftotext for
// the words and their boxes, pdffonts for the faces, and the page rendered by pdftoppm for what is drawn.
namespace {

namespace fs = std::filesystem;
using core::Json;

// A4 in points, 72 to the inch: 210 mm / 25.4 × 72 is 595.28, and 297 mm gives 841.89.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
// Taken on all four sides, which leaves 483.28 points across and 729.89 down. It has to agree with
// the margin the export uses, or most position checks fail.
constexpr double kMargin = 56;

// Writes out every field, even those left at their defaults. Tests of missing or wrong fields
// therefore build their blocks by hand.
Json text(std::string words, double size = 11, bool bold = false, double indent = 0, double after = 6) {
  return {{"kind", "text"}, {"text", std::move(words)}, {"size", size},
          {"bold", bold},   {"indent", indent},         {"after", after}};
}
Json table(std::vector<std::string> head, std::vector<std::vector<std::string>> rows) {
  return {{"kind", "table"}, {"head", head}, {"rows", rows}};
}

struct Word {
  // Counted from 0, so page 1 is the second page.
  int page;
  double x_min, y_min, x_max, y_max;
  std::string text;
};

class PdfExport : public ::testing::Test, protected fakes::CommandApp<> {
 protected:
  // No database is opened here, since rendering works from the blocks alone.
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-pdf");
    api::register_meeting_commands(dispatcher_);
  }
  void TearDown() override { fakes::remove_temp_home(root_); }

  // Renders the blocks and keeps the file; answers the characters the core could not print.
  Json render(Json blocks) {
    Json answer = ok("api_render_pdf", {{"blocks", std::move(blocks)}});
    // The PDF sits in the answer as a binary value and not as text, so its bytes are written out
    // unchanged, in binary mode. The stream is a temporary that closes at the end of the
    // statement, so the tools find a complete file.
    const auto& bytes = answer["pdf"].get_binary();
    std::ofstream(file(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return answer["unprintable"];
  }

  fs::path file() const { return root_ / "export.pdf"; }

  // Collects the command's standard output to its end before closing the pipe. A status other than
  // 0 fails the test, which also covers a tool that is not installed. Paths are put in single
  // quotes by the callers.
  static std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string all = run("pdftotext '" + file().string() + "' -");
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(at, end - at);
      // The reader marks right-to-left runs with embedding controls (U+202B … U+202C); the words are what count.
      for (const char* mark : {"\u202b", "\u202a", "\u202c", "\f"})
        for (std::size_t p; (p = line.find(mark)) != std::string::npos;) line.erase(p, std::strlen(mark));
      // Empty lines are dropped, as are lines that held only a mark or a page's form feed. Callers
      // can therefore count the printed lines without regard to the gaps between blocks.
      if (!line.empty()) out.push_back(line);
      at = end + 1;
    }
    return out;
  }

  std::vector<Word> words() const {
    std::string html = run("pdftotext -bbox '" + file().string() + "' -");
    std::vector<Word> out;
    // Each page tag comes before its words, so the first one raises this to 0.
    int page = -1;
    // Matches either the start of a page or a whole word with its box, in document order, which is
    // how a word gets its page. Only the second branch fills the groups.
    const std::regex item(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(html.begin(), html.end(), item), end; it != end; ++it) {
      if ((*it)[0].str() == "<page ") {
        ++page;
        continue;
      }
      out.push_back(
          {page, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    }
    return out;
  }

  // Answers the first match in reading order. The pointer leads into the list passed in, so that
  // list has to be kept in a variable for as long as the pointer is used.
  const Word* find(const std::vector<Word>& all, const std::string& text) const {
    for (const auto& word : all)
      if (word.text == text) return &word;
    ADD_FAILURE() << "no word " << text;
    return nullptr;
  }

  std::string fonts() const { return run("pdffonts '" + file().string() + "'"); }

  // The colour of the first page at a point, from a 72 dpi rendering (one pixel per point).
  std::array<int, 3> colour_at(double x, double y) const {
    const fs::path stem = root_ / "page";
    // With -singlefile no page number is added to the name, so the picture is page.png. Each call
    // renders the page anew, which makes many lookups slow.
    run("pdftoppm -r 72 -f 1 -l 1 -singlefile -png '" + file().string() + "' '" + stem.string() + "'");
    cairo_surface_t* image = cairo_image_surface_create_from_png((stem.string() + ".png").c_str());
    EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // A row takes stride bytes, which may be more than its pixels need, and a pixel takes four.
    // Fractions are cut off: a y of 74.4 reads row 74.
    const unsigned char* pixel = data + static_cast<int>(y) * stride + static_cast<int>(x) * 4;
    // Cairo keeps a pixel as one 32-bit number, so on a little-endian machine the bytes lie as
    // blue, green, red. The values are copied before the surface, which owns the data, is
    // destroyed.
    std::array<int, 3> rgb{pixel[2], pixel[1], pixel[0]};
    cairo_surface_destroy(image);
    return rgb;
  }

  fs::path root_;
};

// Every script the interface offers transcription in prints as shaped, ordered text: the reader gives each line
// back in its logical order, right-to-left ones included, and nothing is left unprinted.
struct ScriptCase {
  const char* name;
  const char* line;
};
// The name becomes part of the test's name, so it is made of letters, digits and underscores and
// may occur only once. Each line must also be short enough to fit the width at 18 points bold,
// because the test counts one printed line per block.
const ScriptCase kScripts[] = {
    {"arabic", "اجتماع الفريق الأسبوعي حول الميزانية"},
    {"arabic_lam_alef", "الأهداف والإطلاق لاحقا"},
    {"hebrew", "ישיבת צוות שבועית על התקציב"},
    {"hebrew_pointed", "שָׁלוֹם עֲלֵיכֶם"},
    {"persian", "جلسه هفتگی تیم درباره بودجه"},
    {"urdu", "ٹیم کی ہفتہ وار میٹنگ"},
    {"hindi", "साप्ताहिक टीम बैठक में बजट पर चर्चा"},
    {"hindi_conjuncts", "क्षेत्रीय प्रबंधक ने त्रैमासिक लक्ष्यों की समीक्षा की।"},
    {"marathi", "आठवड्याची संघ बैठक"},
    {"bengali", "সাপ্তাহিক দলের সভা"},
    {"tamil", "வாராந்திர குழு கூட்டம்"},
    {"thai", "การประชุมทีมประจำสัปดาห์เรื่องงบประมาณ"},
    // Vowel and tone marks raised above one another.
    {"thai_stacked", "อนุมัติงบประมาณแล้ว ที่นี่ น้ำ"},
    {"thai_tone_marks", "ผู้ใหญ่บ้านบอกว่าน้ำท่วมทุ่งนาแล้ว"},
    {"japanese", "週次チームミーティングで予算を確認しました。"},
    {"chinese", "每周团队会议讨论预算"},
    {"korean", "주간 팀 회의에서 예산을 논의했습니다"},
    {"russian", "Еженедельная встреча команды о бюджете"},
    {"greek", "Εβδομαδιαία συνάντηση της ομάδας"},
    {"german", "Wöchentliches Teamtreffen: Größe und Maße"},
    {"vietnamese", "Cuộc họp nhóm hàng tuần về ngân sách"},
    {"georgian", "გუნდის ყოველკვირეული შეხვედრა"},
    {"armenian", "Թիմի շաբաթական հանդիպում"},
};

class PdfScripts : public PdfExport, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(PdfScripts, LineComesBackAsWritten) {
  const std::string line = GetParam().line;
  // The same words go in as a bold heading, a paragraph, a bullet, a table header and a cell, so
  // five lines are expected back. The bullet, at index 2, is counted but not compared.
  Json unprintable = render(Json::array(
      {text(line, 18, true, 0, 16), text(line), text("•  " + line, 11, false, 14, 3), table({line}, {{line}})}));
  EXPECT_EQ(unprintable, Json::array());
  const auto read = lines();
  ASSERT_EQ(read.size(), 5u) << fonts();
  EXPECT_EQ(read[0], line);
  EXPECT_EQ(read[1], line);
  EXPECT_EQ(read[3], line);
  EXPECT_EQ(read[4], line);
}

INSTANTIATE_TEST_SUITE_P(Pdf, PdfScripts, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PdfExport, RightToLeftParagraphsAlignAndIndentFromTheRight) {
  render(Json::array({text("ישיבת צוות"), text("•  ישיבת צוות", 11, false, 14, 3), text("Weekly team")}));
  // The reader's boxes come in the order the glyphs are drawn: a line's extent is that of all its boxes.
  std::vector<std::pair<double, double>> extents;
  // Lies far above the first word, so that word always opens an extent. Without it the call to
  // back() below would meet an empty list.
  double last_top = -1;
  for (const auto& word : words()) {
    // A jump of more than 3 points in height starts a new line; smaller differences belong to the
    // same one. The line's extent then grows with each of its boxes.
    if (std::abs(word.y_min - last_top) > 3) extents.emplace_back(word.x_min, word.x_max);
    last_top = word.y_min;
    extents.back() = {std::min(extents.back().first, word.x_min), std::max(extents.back().second, word.x_max)};
  }
  ASSERT_EQ(extents.size(), 3u);
  // The right edge of the usable width: an unindented line ends there, the bullet line 14 pt before it.
  EXPECT_NEAR(extents[0].second, kPageWidth - kMargin, 1.5);
  // 595.28 - 56 - 14 puts the right edge at 525.28, so the indent is taken from the right. The
  // Latin paragraph after it still starts at the left margin.
  EXPECT_NEAR(extents[1].second, kPageWidth - kMargin - 14, 1.5);
  EXPECT_NEAR(extents[2].first, kMargin, 1);
}

TEST_F(PdfExport, LongDocumentRunsOntoPagesInsideTheMargins) {
  Json blocks = Json::array({text("Harbour weekly", 18, true, 0, 16), text("Notes", 13, true)});
  // At 1.4 × 11 points a line plus 3 points after it, 120 bullets need about 2208 points, three
  // times the usable height. Asking for two pages leaves room for other fonts.
  for (int i = 0; i < 120; ++i)
    blocks.push_back(text("•  Point " + std::to_string(i) + " with words", 11, false, 14, 3));
  render(std::move(blocks));
  const auto all = words();
  int pages = 0;
  for (const auto& word : all) {
    pages = std::max(pages, word.page + 1);
    EXPECT_GE(word.y_min, kMargin - 0.5) << word.text;
    EXPECT_LE(word.y_max, kPageHeight - kMargin + 0.5) << word.text;
  }
  EXPECT_GE(pages, 2);
  EXPECT_EQ(all[0].text, "Harbour");
  EXPECT_NEAR(all[0].x_min, kMargin, 1);
  // The first bullet found stands at 56 + 14 = 70 points.
  EXPECT_NEAR(find(all, "•")->x_min, kMargin + 14, 1);
  // The first line of a following page starts at the top margin, not far below it.
  for (const auto& word : all)
    if (word.page == 1) {
      // Only the first word of the second page is looked at; the loop ends right after it.
      EXPECT_LT(word.y_min, kMargin + 4);
      break;
    }
  EXPECT_NE(fonts().find("Bold"), std::string::npos) << fonts();
}

TEST_F(PdfExport, LongLinesWrapWithinTheWidth) {
  std::string many;
  for (int i = 0; i < 60; ++i) many += "Wort" + std::to_string(i) + " ";
  // A run of 120 letters has no space to wrap at, so it checks the case where a break between
  // words is not enough.
  many += std::string(120, 'x');
  render(Json::array({text(many)}));
  for (const auto& word : words()) EXPECT_LE(word.x_max, kPageWidth - kMargin + 0.5) << word.text;
}

TEST_F(PdfExport, TableIsAGridWithAShadedHeaderAndMovesToANewPageNearTheBottom) {
  Json blocks = Json::array();
  for (int i = 0; i < 46; ++i) blocks.push_back(text("line " + std::to_string(i)));
  blocks.push_back(table({"Owner", "Task"}, {{"Anna", "Book the room"}}));
  render(std::move(blocks));
  const auto all = words();
  // The header and its row are both expected on the second page, so the table is not split between
  // them.
  EXPECT_EQ(find(all, "Owner")->page, 1);
  EXPECT_EQ(find(all, "room")->page, 1);

  // Replaces the file by one with the table alone, because colour_at() looks at the first page
  // only.
  render(Json::array({table({"Owner", "Task"}, {{"Anna", "Book the room"}})}));
  const auto header = words();
  const Word* owner = find(header, "Owner");
  ASSERT_TRUE(owner);
  // Beside the header's words: its fill; at the table's left edge: the grid line.
  EXPECT_EQ(colour_at(owner->x_min - 2, owner->y_max - 2), (std::array<int, 3>{243, 244, 246}));
  const auto line = colour_at(kMargin, owner->y_max);
  // The limit lies below the fill's red value of 243, so the shading by itself would not pass as a
  // grid line.
  EXPECT_LT(line[0], 240);
  EXPECT_NE(fonts().find("Bold"), std::string::npos);
}

TEST_F(PdfExport, TableRowTallerThanAPageContinuesBelowTheRepeatedHeader) {
  std::string long_cell;
  // Enough words to make one cell taller than a page, so the row has to be cut inside the cell.
  for (int i = 0; i < 3000; ++i) long_cell += "w" + std::to_string(i) + " ";
  render(Json::array({table({"Head"}, {{"first"}, {long_cell}, {"last"}})}));
  const auto all = words();
  int heads = 0, pages = 0;
  for (const auto& word : all) {
    heads += word.text == "Head";
    pages = std::max(pages, word.page + 1);
    EXPECT_LE(word.y_max, kPageHeight - kMargin + 0.5) << word.text;
  }
  EXPECT_GE(pages, 2);
  // One header on each page, neither missing nor doubled. The next line then checks that the cut
  // lost neither end of the long cell nor the row after it.
  EXPECT_EQ(heads, pages);
  EXPECT_TRUE(find(all, "w0") && find(all, "w2999") && find(all, "last"));
}

TEST_F(PdfExport, RuleIsALineAcrossTheUsableWidth) {
  render(Json::array({text("above", 11, false, 0, 0), Json{{"kind", "rule"}}, text("below")}));
  // One text line (1.4 × 11 pt), then the rule 3 pt below it.
  const double y = kMargin + 1.4 * 11 + 3;
  // A thin line may fall between two rows of pixels and come out pale in both. The darkest of rows
  // 73 to 75 is taken, so the check does not hang on how the line is rounded.
  const auto darkest = [&](double x) {
    int least = 255;
    for (double at = y - 1; at <= y + 1; at += 1) least = std::min(least, colour_at(x, at)[0]);
    return least;
  };
  EXPECT_LT(darkest(kMargin + 2), 250);
  EXPECT_LT(darkest(kPageWidth - kMargin - 2), 250);
  // Four points beyond either margin the paper is still white, so the line ends with the usable
  // width.
  EXPECT_EQ(darkest(kMargin - 4), 255);
  EXPECT_EQ(darkest(kPageWidth - kMargin + 4), 255);
  const auto all = words();
  EXPECT_GT(find(all, "below")->y_min, y);
}

TEST_F(PdfExport, CharactersNoFontDrawsAreNamedOnceInOrderAndTheRestPrints) {
  // The three reported characters are private-use code points, to which Unicode assigns no
  // meaning. The first appears twice and is reported once, and the one from the table comes after
  // those of the text. The ship is expected to print, so the machine needs a font that has it.
  Json unprintable =
      render(Json::array({text("Plan \uE000 and \U0010FFFD then \uE000 again 🚢"), table({"\uF8FF"}, {})}));
  EXPECT_EQ(unprintable, Json::array({"\uE000", "\U0010FFFD", "\uF8FF"}));
  EXPECT_EQ(lines()[0].substr(0, 4), "Plan");
}

// What the interface sends is checked before anything is set.
struct BadBlock {
  const char* name;
  Json block;
  // Only the part of the message that follows the block's number.
  const char* failure;
};

class PdfBadBlocks : public PdfExport, public ::testing::WithParamInterface<BadBlock> {};

TEST_P(PdfBadBlocks, Refused) {
  // A good block comes first, so the bad one has index 1, counted from 0. One bad block refuses
  // the whole call, the good one included.
  auto answer = call("api_render_pdf", {{"blocks", Json::array({text("fine"), GetParam().block})}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), std::string("Invalid PDF block 1: ") + GetParam().failure);
}

// Each case breaks a single rule, so only one message can apply. A missing text and a text of the
// wrong type have messages of their own, while a missing size reads the same as one that is not a
// number. The sizes 0 and 1e9 fall on either side of the range from 1 to 72.
INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfBadBlocks,
    ::testing::Values(
        BadBlock{"unknown_kind", {{"kind", "image"}}, R"(`kind` must be "text", "space", "rule" or "table")"},
        BadBlock{"not_an_object", "text", "must be an object"},
        BadBlock{"no_text", {{"kind", "text"}, {"size", 11}}, "`text` is missing"},
        BadBlock{"text_not_a_string", {{"kind", "text"}, {"text", 3}, {"size", 11}}, "`text` must be a string"},
        BadBlock{"no_size", {{"kind", "text"}, {"text", "a"}}, "`size` must be a number"},
        BadBlock{"size_zero", {{"kind", "text"}, {"text", "a"}, {"size", 0}}, "`size` must be from 1 to 72"},
        BadBlock{"size_huge", {{"kind", "text"}, {"text", "a"}, {"size", 1e9}}, "`size` must be from 1 to 72"},
        BadBlock{"negative_indent",
                 {{"kind", "text"}, {"text", "a"}, {"size", 9}, {"indent", -1}},
                 "`indent` must be from 0 to 240"},
        BadBlock{"bold_text",
                 {{"kind", "text"}, {"text", "a"}, {"size", 9}, {"bold", "yes"}},
                 "`bold` must be true or false"},
        BadBlock{"space_without_height", {{"kind", "space"}}, "`height` must be a number"},
        BadBlock{"cell_not_text", {{"kind", "table"}, {"head", {1}}}, "`head` must be an array of strings"},
        BadBlock{"row_not_array", {{"kind", "table"}, {"rows", {"a"}}}, "a row must be an array of strings"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
