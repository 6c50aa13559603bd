// Trainer of the grapheme-to-phoneme decision tree: aligns the letters of
// every lexicon word with its phones (each letter gives no phone, one or
// two, by iterated Viterbi alignment), then grows one tree per letter over
// the letters around it, best split first, until the node budget of the
// tree format is spent. Writes the tree source that tools/detr_builder
// compiles, and measures the word accuracy on words held out of training.
#ifndef KX_TOOLS_G2P_TRAINER_H
#define KX_TOOLS_G2P_TRAINER_H

#include <map>
#include <string>
#include <vector>

#include "tools/cmudict.h"

namespace kxtools {

struct G2pTrainOptions {
  size_t heldOut = 2000;       // words kept out of training, spread over the lexicon
  size_t maxLeaves = 30000;    // leaves of all letter trees together (the format holds 65536 nodes)
  int context = 4;             // letters asked on either side
  int alignIterations = 5;
  double candidateShare = 0.1;  // a leaf lists the phones of at least this share, best first
  size_t maxCandidates = 3;
  unsigned outputs = 3;         // transcriptions the tree hands out per word
  std::string treeNames = "normal";
};

struct G2pHeldOutWord {
  std::string word;
  std::string reference;  // W&Z+ as the tree writes it: symbols without blanks, "'" before a stressed vowel
  std::string predicted;
};

struct G2pTrainResult {
  std::string source;  // tree source for tools/detr_builder
  size_t trainWords = 0, skippedWords = 0, leaves = 0;
  std::vector<G2pHeldOutWord> heldOut;
  double wordAccuracy = 0;        // stress included
  double phoneWordAccuracy = 0;   // stress marks left out
  double letterAccuracy = 0;      // letters whose phones were right, stress included
};

// The transcription the tree's data writes for a lexicon entry: every
// phone's symbol, "'" before each vowel of a syllable with primary stress
// ('"' with secondary), no blanks and no syllable marks.
bool CmuToTreeWzp(const CmuEntry &entry, const std::map<std::string, std::string> &table, std::string *wzp,
                  std::string *error);

bool TrainG2pTree(const std::vector<CmuEntry> &lexicon, const std::map<std::string, std::string> &table,
                  const G2pTrainOptions &options, G2pTrainResult *result, std::string *error);

}  // namespace kxtools

#endif
