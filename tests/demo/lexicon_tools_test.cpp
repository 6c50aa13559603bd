// The lexicon tools on small sources: reading lexicon lines and the phone
// table, writing W&Z+ transcriptions, the dictionary source with its
// hand-written part, and the tree trainer learning a letter rule that
// depends on the next letter.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/cmudict.h"
#include "tools/dctcompile.h"
#include "tools/detr_builder.h"
#include "tools/g2p_trainer.h"

namespace {

using kxtools::CmuEntry;

const char kTable[] =
    "# a comment\n"
    "aa\tA\tfather\n"
    "ah\t^\n"
    "ah0\t@\n"
    "ah1\t^\n"
    "ax\t@\n"
    "ax0\t@\n"
    "ax1\t@\n"
    "ae\ta\nae0\ta\nae1\ta\n"
    "aa0\tA\naa1\tA\naa2\tA\n"
    "\n"
    "K\tk\n"
    "s\ts\nt\tt\nl\tl\nch\tt&S\n";

std::map<std::string, std::string> Table() {
  std::map<std::string, std::string> t;
  std::string error;
  EXPECT_TRUE(kxtools::ParseArpabetTable(kTable, &t, &error)) << error;
  return t;
}

TEST(CmuLexicon, LinesAndTheirSyllables) {
  CmuEntry e;
  ASSERT_TRUE(kxtools::ParseCmuLine("(\"aardvark\" nil (((aa r d) 1) ((v aa r k) 2)))", &e));
  EXPECT_EQ(e.word, "aardvark");
  EXPECT_EQ(e.pos, "nil");
  ASSERT_EQ(e.syllables.size(), 2u);
  EXPECT_EQ(e.syllables[0].phones, (std::vector<std::string>{"aa", "r", "d"}));
  EXPECT_EQ(e.syllables[0].stress, 1);
  EXPECT_EQ(e.syllables[1].stress, 2);
  ASSERT_TRUE(kxtools::ParseCmuLine("(\"Chaim\" n (((CH ey m) 1)))\r", &e));
  EXPECT_EQ(e.word, "Chaim");
  EXPECT_EQ(e.pos, "n");
  EXPECT_EQ(e.syllables[0].phones[0], "ch");  // phones are folded to lower case

  // Not entries: the header, blanks, and every way a line can be broken.
  for (const char *line : {"MNCL", "", "(\"a\" dt (((ax) 0))", "(\"a\" dt (((ax) 3)))", "(\"a\" dt (((ax) 0))) x",
                           "(\"\" nil (((ax) 0)))", "(\"a\" dt ())", "(\"a\" dt ((() 0)))", "(\"a\" (((ax) 0)))",
                           "(\"a dt (((ax) 0)))", "(\"a\" dt (((ax) 01)))"})
    EXPECT_FALSE(kxtools::ParseCmuLine(line, &e)) << line;

  size_t skipped = 0;
  const auto all = kxtools::ParseCmuLexicon("MNCL\n(\"a\" dt (((ax) 0)))\nnonsense\n(\"at\" nil (((ae t) 1)))\n", &skipped);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].word, "at");
  EXPECT_EQ(skipped, 2u);
}

TEST(CmuLexicon, PhoneTable) {
  const auto t = Table();
  EXPECT_EQ(t.at("k"), "k");  // keys are folded to lower case
  // The digit picks the row; a phone without a row of its stress takes the plain one.
  EXPECT_EQ(kxtools::ArpabetToWzp(t, "ah", 0), "@");
  EXPECT_EQ(kxtools::ArpabetToWzp(t, "ah", 1), "^");
  EXPECT_EQ(kxtools::ArpabetToWzp(t, "ah", 2), "^");
  EXPECT_EQ(kxtools::ArpabetToWzp(t, "ch", 1), "t&S");
  EXPECT_EQ(kxtools::ArpabetToWzp(t, "zh", 0), "");

  std::map<std::string, std::string> bad;
  std::string error;
  EXPECT_FALSE(kxtools::ParseArpabetTable("aa\tA\nbb\n", &bad, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_FALSE(kxtools::ParseArpabetTable("# nothing\n", &bad, &error));
}

TEST(CmuLexicon, TranscriptionsWithStressAndSyllables) {
  const auto t = Table();
  struct Case {
    const char *line, *dictionary, *tree;
  };
  const Case cases[] = {
      {"(\"cat\" nil (((k ae t) 1)))", "' k a t", "k'at"},
      {"(\"tassel\" nil (((t ae) 1) ((s ax l) 0)))", "' t a . s @ l", "t'as@l"},
      {"(\"atlas\" nil (((ae t) 2) ((l ah s) 0) ((aa) 1)))", "\" a t . l @ s . ' A", "\"atl@s'A"},
  };
  for (const Case &c : cases) {
    CmuEntry e;
    ASSERT_TRUE(kxtools::ParseCmuLine(c.line, &e)) << c.line;
    std::string wzp, error;
    ASSERT_TRUE(kxtools::CmuToWzp(e, t, &wzp, &error)) << error;
    EXPECT_EQ(wzp, c.dictionary);
    ASSERT_TRUE(kxtools::CmuToTreeWzp(e, t, &wzp, &error)) << error;
    EXPECT_EQ(wzp, c.tree);
  }
  CmuEntry e;
  ASSERT_TRUE(kxtools::ParseCmuLine("(\"zoo\" nil (((z uw) 1)))", &e));
  std::string wzp, error;
  EXPECT_FALSE(kxtools::CmuToWzp(e, t, &wzp, &error));
  EXPECT_NE(error.find("\"z\""), std::string::npos) << error;
}

TEST(CmuLexicon, DictionarySourceKeepsTheHandWrittenPart) {
  const auto t = Table();
  const std::string head = "[fecfg]\npunc\t.,\n\n[g2p]\ncat\t' k a t|||n\n";
  const std::string lexicon =
      "MNCL\n"
      "(\"cat\" nil (((k ae t) 1)))\n"         // the hand-written entry stands
      "(\"tact\" nil (((t ae k t) 1)))\n"
      "(\"Tact\" n (((t ae k t) 1)))\n"         // the same reading again
      "(\"last\" n (((l ae s t) 1)))\n"
      "(\"last\" v (((l aa s t) 1)))\n";       // a second reading with its part of speech
  std::string source, error;
  kxtools::CmuConvertStats stats;
  ASSERT_TRUE(kxtools::ConvertCmuLexicon(lexicon, t, head, &source, &error, &stats)) << error;
  // The notice first, then the hand-written part as it stands.
  EXPECT_EQ(source.rfind(kxtools::kCmuNotice, 0), 0u);
  EXPECT_NE(source.find("\n" + head), std::string::npos);
  EXPECT_NE(source.find("\ntact\t' t a k t\n"), std::string::npos) << source;
  EXPECT_NE(source.find("\nlast\t' l a s t|||n\nlast\t' l A s t|||v\n"), std::string::npos) << source;
  EXPECT_EQ(source.find("\ncat\t' k a t\n"), std::string::npos) << source;
  EXPECT_EQ(stats.entries, 5u);
  EXPECT_EQ(stats.written, 3u);
  EXPECT_EQ(stats.merged, 1u);
  EXPECT_EQ(stats.overridden, 1u);
  // The result compiles.
  std::string image;
  EXPECT_TRUE(kxtools::CompileDctSource(source, &image, &error)) << error;

  struct Bad {
    const char *what, *head, *lexicon, *message;
  };
  const Bad bad[] = {
      {"no g2p section", "[fecfg]\npunc\t.\n", "(\"cat\" nil (((k ae t) 1)))\n", "no [g2p]"},
      {"g2p not last", "[g2p]\ncat\tk\n[fecfg]\npunc\t.\n", "(\"cat\" nil (((k ae t) 1)))\n", "last section"},
      {"a broken entry", "[g2p]\n", "MNCL\n(\"cat\" nil (((k ae t) 1))\n", "line 2"},
      {"a phone the table lacks", "[g2p]\n", "(\"zoo\" nil (((z uw) 1)))\n", "\"z\""},
      {"an empty lexicon", "[g2p]\n", "MNCL\n", "no entry"},
  };
  for (const Bad &b : bad) {
    error.clear();
    EXPECT_FALSE(kxtools::ConvertCmuLexicon(b.lexicon, t, b.head, &source, &error)) << b.what;
    EXPECT_NE(error.find(b.message), std::string::npos) << b.what << ": " << error;
  }
}

// A made-up lexicon in which "c" reads s before e and k elsewhere, "a" is
// a stressed "ae" and a final "e" gives no phone: the trainer must find the
// context question and get the held-out words right.
TEST(G2pTrainer, LearnsALetterRuleFromItsContext) {
  const auto t = Table();
  std::vector<CmuEntry> lexicon;
  // (No phone follows the same phone: the engine would merge the two.)
  const std::vector<std::string> starts{"", "s", "t", "l"}, consonants{"c", "t", "l"},
      tails{"", "e", "a", "ce", "ec"};
  for (const std::string &s0 : starts)
    for (const std::string &c1 : consonants)
      for (const std::string &c2 : consonants)
        for (const std::string &tail : tails) {
          if (s0 == c1) continue;
          const std::string word = s0 + c1 + "a" + c2 + tail;
          CmuEntry e{word, "nil", {{{}, 1}}};
          for (size_t k = 0; k < word.size(); ++k) {
            const char ch = word[k];
            const bool last = k + 1 == word.size();
            if (ch == 'a') e.syllables[0].phones.push_back("ae");
            if (ch == 'c') e.syllables[0].phones.push_back(!last && word[k + 1] == 'e' ? "s" : "k");
            if (ch == 'e' && !last) e.syllables[0].phones.push_back("ax");
            if (ch == 't' || ch == 'l' || ch == 's') e.syllables[0].phones.push_back(std::string(1, ch));
          }
          lexicon.push_back(e);
        }
  ASSERT_GT(lexicon.size(), 60u);
  kxtools::G2pTrainOptions options;
  options.heldOut = 20;
  options.maxLeaves = 200;
  kxtools::G2pTrainResult result;
  std::string error;
  ASSERT_TRUE(kxtools::TrainG2pTree(lexicon, t, options, &result, &error)) << error;
  ASSERT_EQ(result.heldOut.size(), 20u);
  for (const auto &w : result.heldOut) EXPECT_EQ(w.predicted, w.reference) << w.word;
  EXPECT_DOUBLE_EQ(result.wordAccuracy, 1.0);
  // The source compiles into a tree the engine can read.
  std::string image;
  EXPECT_TRUE(kxtools::CompileDetrSource(result.source, &image, &error)) << error;

  // Too few words for the held-out share.
  options.heldOut = 1000;
  EXPECT_FALSE(kxtools::TrainG2pTree(lexicon, t, options, &result, &error));
}

}  // namespace
