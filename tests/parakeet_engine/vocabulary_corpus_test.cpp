// Ordinary speech run against a vocabulary of common first names and product words: the corrector may
// write a term's capitals over the term's own word, and must change no other word.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parakeet_engine/unicode_text.h"
#include "parakeet_engine/vocabulary.h"

namespace parakeet_test {
namespace {

namespace vocabulary = parakeet_engine::vocabulary;
namespace unicode = parakeet_engine::unicode;

// Many terms lie close to ordinary speech: "Notion" is one letter away from "not on" joined up,
// "Redis" equals "red is" without its space, and "Slack" and "Mark" are words themselves. Both
// tests correct against this one list, so a new term has to pass the whole corpus.
const std::vector<std::string> kVocabulary = {
    "Anna",   "Nina",     "Maria",     "Mark",       "John",    "Lisa",     "Sara",       "Emma",       "Laura",
    "David",  "Peter",    "Paul",      "Eric",       "Ted",     "Dan",      "Ben",        "Tom",        "Max",
    "Eva",    "Ana",      "Ali",       "Omar",       "Ivan",    "Olga",     "Lena",       "Jana",       "Tina",
    "Nora",   "Hans",     "Jan",       "Lukas",      "Jonas",   "Felix",    "Leon",       "Noah",       "Mia",
    "Amy",    "Kate",     "Alan",      "Sam",        "Alex",    "Chris",    "Mike",       "Steve",      "Kevin",
    "Brian",  "Ryan",     "Sean",      "Adam",       "Carl",    "Karl",     "Otto",       "Ines",       "Rosa",
    "Elena",  "Sofia",    "Julia",     "Hannah",     "Sophie",  "Marie",    "Thomas",     "Daniel",     "Michael",
    "Andrea", "Stefan",   "Jens",      "Katrin",     "Priya",   "Arjun",    "Wei",        "Yuki",       "Hallowell",
    "Notion", "Asana",    "Redis",     "Slack",      "Jira",    "Zoom",     "Figma",      "GitHub",     "GitLab",
    "Docker", "Postgres", "OpenAI",    "ChatGPT",    "Trello",  "Miro",     "Confluence", "Salesforce", "HubSpot",
    "Azure",  "AWS",      "Vercel",    "Kubernetes", "Grafana", "Kafka",    "Terraform",  "Ansible",    "Jenkins",
    "Sentry", "Datadog",  "Airtable",  "Canva",      "Loom",    "Webex",    "Okta",       "Zendesk",    "Intercom",
    "Stripe", "Shopify",  "Snowflake", "Tableau",    "Looker",  "Nextcloud"};

// The most frequent words of everyday speech, drawn far more often than the rest of the list, so that the
// commonest pairs ("and a", "in a", "not on") come up as often as they do when people talk.
const std::vector<std::string> kEnglishFrequent = {
    "the",   "a",     "an",   "and",   "or",   "but",   "in",    "on",     "at",      "to",    "of",    "for",
    "with",  "as",    "by",   "from",  "up",   "out",   "is",    "are",    "was",     "were",  "be",    "been",
    "have",  "has",   "had",  "do",    "did",  "not",   "no",    "yes",    "it",      "its",   "this",  "that",
    "we",    "you",   "he",   "she",   "they", "i",     "me",    "my",     "our",     "your",  "their", "so",
    "if",    "then",  "than", "all",   "any",  "some",  "one",   "two",    "nine",    "ten",   "what",  "who",
    "when",  "where", "how",  "can",   "will", "would", "could", "should", "just",    "now",   "here",  "there",
    "about", "into",  "over", "after", "call", "list",  "red",   "minute", "meeting", "lunch", "team",  "week",
    "plan",  "next",  "last", "good",  "new",  "time",  "day",   "work",   "see",     "say",   "said",  "go"};
// "hallo" and "Welt" are both here, so the pair that is one letter away from "Hallowell" when
// joined can come up.
const std::vector<std::string> kGermanFrequent = {
    "der",  "die",  "das",   "und",  "oder", "aber",  "in",   "im",   "an",    "am",     "auf",   "mit",
    "zu",   "von",  "bei",   "nach", "aus",  "ist",   "sind", "war",  "hat",   "haben",  "nicht", "kein",
    "ein",  "eine", "einen", "es",   "ich",  "wir",   "sie",  "er",   "du",    "ihr",    "so",    "wenn",
    "dann", "noch", "schon", "auch", "nur",  "hallo", "Welt", "Zeit", "Jahr",  "Tag",    "Mann",  "Frau",
    "Haus", "neun", "nein",  "ja",   "was",  "wer",   "wie",  "wo",   "heute", "morgen", "gut",   "neu"};

// Entries of a Debian word list; with `lowercase_only` the names are left out.
std::vector<std::string> dictionary_words(const std::string& path, bool lowercase_only) {
  std::vector<std::string> words;
  // A word list that is not installed gives a stream that fails at once, hence an empty result and
  // no error.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || (lowercase_only && unicode::lower(line) != line)) continue;
    words.push_back(line);
  }
  return words;
}

// Builds `count` sentences of 4 to 14 words, joined by spaces and closed with a full stop. A fixed
// seed gives the same sentences on every run with the same standard library and word lists, so a
// failure can be repeated. `frequent` must not be empty, since the index range ends at size() - 1.
std::vector<std::string> sentences(const std::vector<std::string>& frequent, const std::vector<std::string>& rest,
                                   std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> length(4, 14);
  std::bernoulli_distribution pick_frequent(0.6);
  std::vector<std::string> out;
  for (std::size_t s = 0; s < count; ++s) {
    std::string sentence;
    for (std::size_t w = length(random); w > 0; --w) {
      // About six words in ten come from `frequent`, and the others too when `rest` is empty, so
      // the number of sentences does not depend on the installed dictionaries.
      const auto& from = pick_frequent(random) || rest.empty() ? frequent : rest;
      sentence += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
      sentence += w > 1 ? " " : ".";
    }
    out.push_back(std::move(sentence));
  }
  return out;
}

// Splits at white space only, so punctuation stays on its word: "minute." and "minute" differ, and
// a lost full stop counts as a change.
std::vector<std::string> lowered_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(unicode::lower(text));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Words of the input that the output no longer has in order (capitals aside).
std::size_t changed_words(const std::string& input, const std::string& output) {
  // Finds the longest common subsequence of the two word lists and subtracts its length from the
  // input's. If "red is the colour" became "redis the colour", the common part would be "the
  // colour", so 4 - 2 = 2 words changed. Words that the output merely adds are not counted.
  auto a = lowered_words(input), b = lowered_words(output);
  // common[i][j] is the length for the first i input words and the first j output words. Row 0 and
  // column 0 stay 0 for an empty side, so the loops can look back by one.
  std::vector<std::vector<std::size_t>> common(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      common[i][j] = a[i - 1] == b[j - 1] ? common[i - 1][j - 1] + 1 : std::max(common[i - 1][j], common[i][j - 1]);
    }
  }
  return a.size() - common[a.size()][b.size()];
}

TEST(VocabularyCorpus, OrdinarySentencesKeepEveryWord) {
  // Hand-written sentences with pairs that come close to a term when joined: "red is" for Redis,
  // "not on" for Notion, "Hallo Welt" for Hallowell. In "slack off" the word may turn into
  // "Slack", which does not count as a change.
  std::vector<std::string> corpus = {
      "we had lunch and a meeting in a minute",
      "I am not on the call",
      "such as and a list",
      "red is the colour",
      "Hallo Welt",
      "is it in a box or on a shelf",
      "we need nine chairs and a table",
      "she said it was not on the list",
      "ask him if red is better than blue",
      "the plan is to slack off a bit",
      "wir haben in einer Minute ein Treffen",
      "hallo Welt und hallo Anna",
  };
  auto english = sentences(kEnglishFrequent, dictionary_words("/usr/share/dict/american-english-small", true), 4000, 7);
  // Capitalised entries stay in here, because German writes its nouns with capitals.
  auto german = sentences(kGermanFrequent, dictionary_words("/usr/share/dict/ngerman", false), 1500, 11);
  corpus.insert(corpus.end(), english.begin(), english.end());
  corpus.insert(corpus.end(), german.begin(), german.end());

  std::size_t words = 0, changed = 0;
  std::vector<std::string> examples;
  for (const auto& sentence : corpus) {
    auto corrected = vocabulary::apply_vocabulary(sentence, kVocabulary);
    words += lowered_words(sentence).size();
    if (auto n = changed_words(sentence, corrected); n > 0) {
      changed += n;
      // The listing stops at 20 examples, while `changed` goes on counting.
      if (examples.size() < 20) examples.push_back("'" + sentence + "' -> '" + corrected + "'");
    }
  }
  std::cout << "vocabulary corpus: " << corpus.size() << " sentences, " << words << " words, " << kVocabulary.size()
            << " terms, " << changed << " words changed\n";
  std::string shown;
  for (const auto& example : examples) shown += example + "\n";
  EXPECT_EQ(changed, 0u) << shown;
  // 12 + 4000 + 1500 gives 5512 sentences, so this fails if the corpus is cut down and the check
  // above has little left to test.
  EXPECT_GT(corpus.size(), 5000u);
}

// What a recogniser writes for a term it does not know is still corrected inside the same sentences.
TEST(VocabularyCorpus, MisheardTermsAmongOrdinaryWordsAreStillCorrected) {
  struct Row {
    std::string text, expected;
  };
  // The rows mix a term to be corrected with ordinary words that must stay as they are. A term may
  // arrive as several words: "chat g p t" joins four into ChatGPT, while "hallo welt" beside
  // "hallowel" stays two words.
  const std::vector<Row> rows = {
      {"we had lunch and a meeting with anna in a minute", "we had lunch and a meeting with Anna in a minute"},
      {"I am not on the call in notion", "I am not on the call in Notion"},
      {"ask chat g p t and a colleague", "ask ChatGPT and a colleague"},
      {"we moved redis to kubernetis in a week", "we moved Redis to Kubernetes in a week"},
      {"the open ai key is not on git hub", "the OpenAI key is not on GitHub"},
      {"kuber netis and a list", "Kubernetes and a list"},
      {"open a ticket in zendesc and a list", "open a ticket in Zendesk and a list"},
      {"hallo welt und hallowel", "hallo welt und Hallowell"},
  };
  // Compares the exact text, so wrong capitals or spacing fail here, unlike in the corpus test.
  for (const auto& row : rows) EXPECT_EQ(vocabulary::apply_vocabulary(row.text, kVocabulary), row.expected);
}

}  // namespace
}  // namespace parakeet_test
