// Command-line front end of the lexicon converter:
//   cmudict_convert LEXICON ARPABET-TABLE HAND-WRITTEN-SOURCE OUTPUT
// writes the dictionary source that tools/dctcompile compiles.
#include <cstdio>
#include <map>
#include <string>

#include "tools/cmudict.h"
#include "tools/source_text.h"

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LEXICON ARPABET-TABLE HAND-WRITTEN-SOURCE OUTPUT\n", argv[0]);
    return 2;
  }
  std::string lexicon, tableText, head, error, source;
  for (auto [path, out] : {std::pair{argv[1], &lexicon}, std::pair{argv[2], &tableText}, std::pair{argv[3], &head}}) {
    if (!kxtools::ReadWholeFile(path, out)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path);
      return 1;
    }
  }
  std::map<std::string, std::string> table;
  kxtools::CmuConvertStats stats;
  if (!kxtools::ParseArpabetTable(tableText, &table, &error) ||
      !kxtools::ConvertCmuLexicon(lexicon, table, head, &source, &error, &stats)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  if (!kxtools::WriteWholeFile(argv[4], source)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
    return 1;
  }
  std::printf("lexicon: %zu entries, %zu written, %zu repeats merged, %zu left to the hand-written source\n",
              stats.entries, stats.written, stats.merged, stats.overridden);
  return 0;
}
