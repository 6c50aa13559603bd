// Command line of the language-identification trainer:
//   lid_trainer [--script NAME] [--parts N] [--base SOURCE] [--max-words N]
//               [--heldout FILE [--sentences N]] OUTPUT CODE=WORDLIST...
// writes the models of the languages CODE (in this order) trained on their
// word lists (plain lists or a CMU lexicon) as dictionary source OUTPUT.
// With --base the source SOURCE comes first and holds "lidcfg"; otherwise
// the trainer writes "lidcfg" itself. With --heldout, words held out of
// training make N sentences of five words per language (default 500),
// written as "CODE<TAB>sentence" lines, and the share of them the model
// identifies is printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/lid_trainer.h"
#include "tools/source_text.h"

namespace {
// Reads one word list per language, trains a model on them, writes it as dictionary source and, if
// asked, measures it on sentences made from words kept out of training. Arguments are parsed
// completely before a file is read. A language's position on the command line is its index
// throughout: in the held-out sets, the random seeds and the model's cost vectors. The source is
// written before the check starts, so it exists even if the sentence file cannot be written. The
// exit code is 2 for wrong usage and 1 for a file error or a list without training words; a poor
// score does not change it.
int Usage() {
  std::fprintf(stderr,
               "usage: lid_trainer [--script NAME] [--parts N] [--base SOURCE] [--max-words N] "
               "[--heldout FILE [--sentences N]] OUTPUT CODE=WORDLIST...\n");
  return 2;
}
}  // namespace

int main(int argc, char **argv) {
  kxtools::LidTrainOptions options;
  std::string base, heldoutPath, output;
  size_t maxWords = 0, sentences = 500;
  std::vector<std::pair<std::string, std::string>> lists;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last, without its value, matches none of the branches that need one and ends
    // at the "--" test with the usage message.
    const bool hasValue = i + 1 < argc;
    if (a == "--script" && hasValue) {
      options.script = argv[++i];
    } else if (a == "--parts" && hasValue) {
      options.parts = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--base" && hasValue) {
      base = argv[++i];
    } else if (a == "--max-words" && hasValue) {
      maxWords = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--heldout" && hasValue) {
      heldoutPath = argv[++i];
    } else if (a == "--sentences" && hasValue) {
      sentences = std::strtoul(argv[++i], nullptr, 10);
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else if (output.empty()) {
      output = a;
    } else {
      // Splits at the first '=', so the path may itself contain one; an empty code is refused.
      const size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0) return Usage();
      lists.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
  }
  // strtoul returns 0 for text that is no number, so "--parts x" ends here, whereas "--max-words
  // x" means no limit.
  if (output.empty() || lists.empty() || options.parts == 0 || options.script.empty()) return Usage();

  std::vector<kxtools::LidTrainLanguage> languages;
  std::vector<std::vector<std::string>> held(lists.size());
  for (size_t l = 0; l < lists.size(); ++l) {
    std::string text;
    if (!kxtools::ReadWholeFile(lists[l].second, &text)) {
      std::fprintf(stderr, "lid_trainer: cannot read %s\n", lists[l].second.c_str());
      return 1;
    }
    const std::vector<std::string> words = kxtools::LidReadWordList(text);
    kxtools::LidTrainLanguage language{lists[l].first, {}};
    // A list of 3000 words holds out 600, one of 10000 holds out 1000. Without --heldout nothing
    // is held out, but the words are still shuffled.
    kxtools::LidHoldOut(words, heldoutPath.empty() ? 0 : 1000, 97 + static_cast<uint32_t>(l), &language.words,
                        &held[l]);
    // Cutting after the shuffle keeps a random sample instead of the start of the list, which
    // matters for sorted lists. The held-out words are already set apart and are not reduced.
    if (maxWords != 0 && language.words.size() > maxWords) language.words.resize(maxWords);
    if (language.words.empty()) {
      std::fprintf(stderr, "lid_trainer: no words for %s in %s\n", lists[l].first.c_str(), lists[l].second.c_str());
      return 1;
    }
    std::printf("lid_trainer: %s: %zu training words, %zu held out\n", language.code.c_str(),
                language.words.size(), held[l].size());
    languages.push_back(std::move(language));
  }
  const kxtools::LidModelCosts model = kxtools::TrainLidModel(languages);

  std::string source;
  if (!base.empty()) {
    if (!kxtools::ReadWholeFile(base, &source)) {
      std::fprintf(stderr, "lid_trainer: cannot read %s\n", base.c_str());
      return 1;
    }
    if (!source.empty() && source.back() != '\n') source += '\n';
    // This also leaves out the "nrpartwgram_lid" line, which LidModelSource writes only together
    // with "lidcfg"; with several parts it has to come from the base.
    options.config = false;
  }
  source += kxtools::LidModelSource(model, options);
  if (!kxtools::WriteWholeFile(output, source)) {
    std::fprintf(stderr, "lid_trainer: cannot write %s\n", output.c_str());
    return 1;
  }

  if (!heldoutPath.empty()) {
    std::string lines;
    size_t right = 0, total = 0;
    for (size_t l = 0; l < lists.size(); ++l) {
      size_t rightHere = 0, totalHere = 0;
      // A list too short to hold out words gives no sentences and counts as 0 of 0.
      for (const std::string &s : kxtools::LidSentences(held[l], sentences, 5, 1000 + static_cast<uint32_t>(l))) {
        lines += lists[l].first + "\t" + s + "\n";
        std::vector<std::string> words;
        // Undoes the joining in LidSentences. Normalised words hold letters only, so a space can
        // only be a separator.
        for (size_t at = 0; at < s.size();) {
          size_t end = s.find(' ', at);
          if (end == std::string::npos) end = s.size();
          words.push_back(s.substr(at, end - at));
          at = end + 1;
        }
        // The comparison adds 1 or 0; l can be compared directly because the model keeps the
        // languages in command-line order.
        rightHere += kxtools::LidBestLanguage(model, words) == l;
        ++totalHere;
      }
      std::printf("lid_trainer: %s: %zu of %zu held-out sentences identified correctly\n", lists[l].first.c_str(),
                  rightHere, totalHere);
      right += rightHere;
      total += totalHere;
    }
    if (!kxtools::WriteWholeFile(heldoutPath, lines)) {
      std::fprintf(stderr, "lid_trainer: cannot write %s\n", heldoutPath.c_str());
      return 1;
    }
    // The total is 0 when no language had held-out words or --sentences was 0; the test avoids
    // dividing by it.
    std::printf("lid_trainer: %zu of %zu held-out sentences identified correctly (%.1f %%)\n", right, total,
                total != 0 ? 100.0 * static_cast<double>(right) / static_cast<double>(total) : 0.0);
  }
  return 0;
}
