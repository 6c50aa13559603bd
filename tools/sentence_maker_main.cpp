// Command line of the sentence maker:
//   sentence_maker GRAMMAR COUNT SEED OUTPUT
// writes COUNT different sentences of the grammar, one a line.
#include <cstdio>
#include <string>

#include "tools/sentence_grammar.h"
#include "tools/source_text.h"

// Reads the grammar file, parses it, draws the sentences and writes them out, stopping at the
// first step that fails. Exit status 2 means a wrong number of arguments, 1 a failed step or too
// few sentences, and 0 that COUNT sentences were written.
int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sentence_maker GRAMMAR COUNT SEED OUTPUT\n");
    return 2;
  }
  std::string text, error;
  if (!kxtools::ReadWholeFile(argv[1], &text)) {
    std::fprintf(stderr, "sentence_maker: cannot read %s\n", argv[1]);
    return 1;
  }
  kxtools::SentenceGrammar grammar;
  if (!kxtools::ParseSentenceGrammar(text, &grammar, &error)) {
    std::fprintf(stderr, "sentence_maker: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const size_t count = std::stoul(argv[2]);
  const auto sentences = kxtools::MakeSentences(grammar, count, static_cast<uint32_t>(std::stoul(argv[3])));
  std::string out;
  size_t words = 0;
  for (const std::string &s : sentences) {
    out += s + '\n';
    // Words are joined by single blanks, so a sentence has one word more than it has blanks.
    for (char c : s) words += c == ' ';
    ++words;
  }
  if (!kxtools::WriteWholeFile(argv[4], out)) {
    std::fprintf(stderr, "sentence_maker: cannot write %s\n", argv[4]);
    return 1;
  }
  std::printf("sentence_maker: %zu sentences, %zu words\n", sentences.size(), words);
  // When the grammar yields fewer sentences than asked, the output file is still written but the
  // status is 1.
  return sentences.size() == count ? 0 : 1;
}
