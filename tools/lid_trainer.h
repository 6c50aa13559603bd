// Trainer of the language-identification models: from one word list per
// language, the trigram and word cost lists of one script ("mertfrq_<script>",
// "merwfrq_<script>", the word list optionally in parts) and their "lidcfg",
// as tools/dctcompile source for a language's own dictionary or the shared
// data "lid"; and the check of a model on held-out sentences.
#ifndef KX_TOOLS_LID_TRAINER_H
#define KX_TOOLS_LID_TRAINER_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// Costs are 10000 * -ln(p), the scale on which the engine charges 69077 for
// a trigram a language lacks (p = 0.001). 0 means "no value".
constexpr uint32_t kLidUnknownTrigramCost = 69077;

struct LidTrainLanguage {
  std::string code;                // model language code, such as "enx"
  std::vector<std::string> words;  // training words (normalised with LidNormalizeWord)
};

struct LidTrainOptions {
  std::string script = "latn";
  unsigned parts = 1;   // word list in this many sub-dictionaries (1: one, without number)
  bool config = true;   // write "lidcfg" as well
};

struct LidModelCosts {
  std::vector<std::string> languages;
  std::map<std::string, std::vector<uint32_t>> trigrams;  // one cost per language
  std::map<std::string, std::vector<uint32_t>> words;
};

// The word lower-cased (ASCII and Latin-1 capitals) when it holds letters
// only (ASCII or U+00C0..U+024F but the signs), else empty.
std::string LidNormalizeWord(const std::string &word);

// The trigrams the engine looks up for a word: "__" + word + "__" cut into
// three characters at every character position (k + 2 for k letters).
std::vector<std::string> LidTrigrams(const std::string &word);

// Trigram costs from P(third character | first two) of each language's
// words, between 1 and 69076; word costs half the word's trigram sum in
// each language that lists the word (at least 1).
LidModelCosts TrainLidModel(const std::vector<LidTrainLanguage> &languages);

// The dictionary source: "lidcfg" (when asked), then the trigram list, then
// the word list or its parts. Fields are separated by '|'.
std::string LidModelSource(const LidModelCosts &model, const LidTrainOptions &options);

// The index of the language with the lowest total over the words as the
// engine sums them (the word cost where the word list has one, else the
// trigram costs); ties go to the lower index.
size_t LidBestLanguage(const LidModelCosts &model, const std::vector<std::string> &words);

// Words of a plain list (blank and line separated; '#' starts a comment
// line) or, for text that starts with "MNCL" or "(", of a CMU lexicon;
// normalised, without duplicates, in first-seen order.
std::vector<std::string> LidReadWordList(const std::string &text);

// Splits `words` with a fixed seed into training words and at most
// `heldOut` held-out words (a fifth of the list when that is fewer).
void LidHoldOut(const std::vector<std::string> &words, size_t heldOut, uint32_t seed,
                std::vector<std::string> *training, std::vector<std::string> *held);

// `count` sentences of `length` words drawn with a fixed seed from `words`.
std::vector<std::string> LidSentences(const std::vector<std::string> &words, size_t count, size_t length,
                                      uint32_t seed);

}  // namespace kxtools

#endif
