#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Meeting talk in several languages and scripts, for the tests that size texts for a language model: each
// language has speaker lines of a weekly meeting, names and dates included (the English lines hold no digit,
// so they run at exactly the Latin rate).
namespace fakes {

struct MeetingLanguage {
  std::string_view name;
  std::vector<std::string_view> lines;
};

inline const std::vector<MeetingLanguage>& meeting_languages() {
  static const std::vector<MeetingLanguage> languages = {
      {"english",
       {"Anna: Next Monday we will discuss the budget for the third quarter.",
        "Bob: I will prepare the sales report and send it to the client by Friday.",
        "Anna: The server migration needs two more weeks, so the release moves to the fourteenth.",
        "Carl: Finance wants every invoice before the end of the month, please."}},
      {"chinese",
       {"张伟：我们下周一开会讨论第三季度的预算。", "李娜：我负责准备销售报告，周五之前发给客户确认交付日期。",
        "王经理：服务器迁移还需要两周时间，所以新版本推迟到十四号发布。",
        "欧阳震华：财务部门要求在月底之前提交所有发票，鲲鹏计划的麒麟芯片兼容性问题也要跟进。"}},
      {"japanese",
       {"田中：来週の月曜日に第三四半期の予算について会議を行います。",
        "佐藤：営業報告書を準備して、金曜日までに顧客に納期を確認します。",
        "鈴木：サーバーの移行にはあと二週間かかるので、リリースは十四日に延期します。",
        "高橋：経理部から、月末までにすべての請求書を提出するようにとのことです。"}},
      {"korean",
       {"김민수: 다음 주 월요일에 3분기 예산에 대해 회의를 합니다.",
        "이지은: 제가 영업 보고서를 준비해서 금요일까지 고객에게 납기일을 확인하겠습니다.",
        "박준호: 서버 이전에 2주가 더 필요해서 출시는 14일로 미뤄집니다.",
        "최서연: 재무팀에서 월말까지 모든 청구서를 제출해 달라고 했습니다."}},
      {"russian",
       {"Иван: В следующий понедельник мы обсудим бюджет третьего квартала.",
        "Мария: Я подготовлю отчёт о продажах и до пятницы свяжусь с клиентом насчёт сроков поставки.",
        "Сергей: Переезд сервера займёт ещё две недели, так что выпуск переносится на 14-е.",
        "Ольга: Да, ну, хорошо. Бухгалтерия просит сдать все счета до конца месяца."}},
      {"emoji",
       {"Anna: Great job team \U0001F389\U0001F389 release is on Friday \U0001F680",
        "Bob: \U0001F449 I send the offer \U0001F4E7 by Monday \u2705 \U0001F44D",
        "Carl: the bug \U0001F41B is fixed \U0001F4AF budget \U0001F4B0\U0001F4B0 approved \U0001F600\U0001F64F",
        "Anna: \u2764\uFE0F\U0001F44F\U0001F64C \U0001F469\u200D\U0001F4BB\U0001F468\u200D\U0001F4BB "
        "\U0001F4C5\U0001F4C8"}},
  };
  return languages;
}

inline const MeetingLanguage& meeting_language(std::string_view name) {
  for (const auto& language : meeting_languages())
    if (language.name == name) return language;
  return meeting_languages().front();
}

// The language's lines over and over, one a line, cut to exactly `characters` characters.
inline std::string meeting_transcript(std::string_view language, std::size_t characters) {
  const auto& lines = meeting_language(language).lines;
  std::string text;
  std::size_t count = 0;
  for (std::size_t i = 0; count < characters; ++i) {
    for (const char c : std::string(lines[i % lines.size()]) + "\n") {
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        if (count == characters) break;
        ++count;
      }
      text += c;
    }
  }
  return text;
}

}  // namespace fakes
