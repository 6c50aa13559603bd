// Command-line front end of the tree trainer:
//   g2p_trainer LEXICON ARPABET-TABLE TREE-SOURCE [HELD-OUT-LIST]
// writes the tree source that tools/detr_builder compiles, prints the word
// accuracy on the held-out words, and writes those words with their
// lexicon and tree transcriptions (word TAB reference TAB tree) when asked.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "tools/g2p_trainer.h"
#include "tools/source_text.h"

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s LEXICON ARPABET-TABLE TREE-SOURCE [HELD-OUT-LIST]\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::string lexicon, tableText, error;
  if (!kxtools::ReadWholeFile(argv[1], &lexicon) || !kxtools::ReadWholeFile(argv[2], &tableText)) {
    std::fprintf(stderr, "%s: cannot read %s or %s\n", argv[0], argv[1], argv[2]);
    return 1;
  }
  std::map<std::string, std::string> table;
  if (!kxtools::ParseArpabetTable(tableText, &table, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], error.c_str());
    return 1;
  }
  const auto entries = kxtools::ParseCmuLexicon(lexicon);
  kxtools::G2pTrainResult result;
  if (!kxtools::TrainG2pTree(entries, table, kxtools::G2pTrainOptions{}, &result, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  if (!kxtools::WriteWholeFile(argv[3], result.source)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
    return 1;
  }
  if (argc == 5) {
    std::string list;
    for (const auto &w : result.heldOut) list += w.word + '\t' + w.reference + '\t' + w.predicted + '\n';
    if (!kxtools::WriteWholeFile(argv[4], list)) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
      return 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("decision tree: %zu training words, %zu leaves, %.1f s; held-out word accuracy %.1f%% of %zu words "
              "(%.1f%% without stress); letters right in training %.1f%%\n",
              result.trainWords, result.leaves, seconds, 100 * result.wordAccuracy, result.heldOut.size(),
              100 * result.phoneWordAccuracy, 100 * result.letterAccuracy);
  return 0;
}
