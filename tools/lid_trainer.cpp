// Trainer of the language-identification models (see lid_trainer.h).
#include "tools/lid_trainer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>

#include "tools/cmudict.h"

namespace kxtools {

namespace {

// Turns word lists into trigram and word costs per language, prints them as dictionary source, and
// judges words by the language with the lowest total. Raw text enters through LidReadWordList,
// which normalises the words and drops repeats; LidHoldOut can then split the list before
// TrainLidModel. Training computes the trigram costs first, because the word costs are sums over
// them. A cost vector is indexed by the position of the language in the training input, and 0 in a
// slot means no value, so computed costs are kept at 1 or more.
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::vector<std::string> Characters(const std::string &text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    // Clamped to the bytes left, so a sequence cut off at the end of the text becomes one short
    // character.
    const size_t n = std::min(Utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

uint32_t CostOf(double p) {
  // p = 0.5 gives 6931. p = 1 gives 0, which would read as "no value", so it is raised to 1; the
  // upper limit keeps a seen trigram cheaper than an unseen one.
  const double cost = std::round(-10000.0 * std::log(p));
  if (cost < 1) return 1;
  if (cost >= kLidUnknownTrigramCost) return kLidUnknownTrigramCost - 1;
  return static_cast<uint32_t>(cost);
}

uint64_t TrigramSum(const LidModelCosts &model, const std::string &word, size_t language) {
  uint64_t sum = 0;
  for (const std::string &t : LidTrigrams(word)) {
    const auto it = model.trigrams.find(t);
    // A trigram known only from other languages has 0 in this slot and is charged like one absent
    // from the table.
    const uint32_t cost = it != model.trigrams.end() ? it->second[language] : 0;
    sum += cost != 0 ? cost : kLidUnknownTrigramCost;
  }
  return sum;
}

std::string CostList(const std::vector<uint32_t> &costs) {
  std::string out;
  for (size_t i = 0; i < costs.size(); ++i) {
    if (i != 0) out += '|';
    // A missing value leaves its field empty but keeps the separator, so that fields still line up
    // with languages: {5, 0, 7} becomes "5||7".
    if (costs[i] != 0) out += std::to_string(costs[i]);
  }
  return out;
}

std::string Join(const std::vector<std::string> &items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i != 0 ? "," : "") + items[i];
  return out;
}

}  // namespace

std::string LidNormalizeWord(const std::string &word) {
  std::string out;
  for (size_t i = 0; i < word.size();) {
    const unsigned char b = static_cast<unsigned char>(word[i]);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') {
        out += static_cast<char>(b + 0x20);
      } else if (b >= 'a' && b <= 'z') {
        out += static_cast<char>(b);
      } else {
        return "";
      }
      ++i;
      continue;
    }
    // Stray continuation bytes, longer sequences and a lead byte at the very end reject the whole
    // word, not just the character.
    if (Utf8Length(b) != 2 || i + 1 >= word.size()) return "";
    uint32_t c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(word[i + 1]) & 0x3Fu);
    if (c < 0xC0 || c > 0x24F || c == 0xD7 || c == 0xF7) return "";
    // Capitals here lie 0x20 below their small letters: U+00C9 becomes U+00E9, written below as C3
    // A9. Letters from U+0100 on keep their case.
    if (c >= 0xC0 && c <= 0xDE) c += 0x20;
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
    i += 2;
  }
  return out;
}

std::vector<std::string> LidTrigrams(const std::string &word) {
  // The padding gives the first and last letters trigrams of their own: "ab" yields "__a", "_ab",
  // "ab_" and "b__".
  const std::vector<std::string> chars = Characters("__" + word + "__");
  std::vector<std::string> out;
  for (size_t i = 0; i + 2 < chars.size(); ++i) out.push_back(chars[i] + chars[i + 1] + chars[i + 2]);
  return out;
}

LidModelCosts TrainLidModel(const std::vector<LidTrainLanguage> &languages) {
  LidModelCosts model;
  const size_t n = languages.size();
  for (const LidTrainLanguage &l : languages) model.languages.push_back(l.code);
  for (size_t li = 0; li < n; ++li) {
    std::map<std::string, uint64_t> counts, contexts;
    for (const std::string &w : languages[li].words) {
      for (const std::string &t : LidTrigrams(w)) {
        ++counts[t];
        const std::vector<std::string> c = Characters(t);
        // Totals the trigrams that share their first two characters. If "ab" is followed by "c"
        // three times and by "d" once, the probabilities are 0.75 and 0.25, the costs 2877 and
        // 13863.
        ++contexts[c[0] + c[1]];
      }
    }
    for (const auto &[t, count] : counts) {
      const std::vector<std::string> c = Characters(t);
      auto &costs = model.trigrams[t];
      // Fills a new entry with zeros for all languages; on an entry made by an earlier language it
      // changes nothing, so the costs already there survive.
      costs.resize(n, 0);
      costs[li] = CostOf(static_cast<double>(count) / static_cast<double>(contexts[c[0] + c[1]]));
    }
  }
  for (size_t li = 0; li < n; ++li) {
    for (const std::string &w : languages[li].words) {
      auto &costs = model.words[w];
      costs.resize(n, 0);
      // Halving makes a listed word cheaper than its spelling alone: a trigram sum of 20000
      // becomes 10000. The limits keep the result from 0 and within 32 bits.
      costs[li] = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(TrigramSum(model, w, li) / 2,
                                                                                   0xFFFFFFFFu)));
    }
  }
  return model;
}

std::string LidModelSource(const LidModelCosts &model, const LidTrainOptions &options) {
  std::ostringstream out;
  const std::string script = options.script;
  if (options.config) {
    out << "[lidcfg]\nlanguages\t" << Join(model.languages) << "\nscripts\t" << script << "\nlanguages." << script
        << "\t" << Join(model.languages) << "\n";
    if (options.parts > 1) out << "nrpartwgram_lid\t" << options.parts << "\n";
  }
  out << "\n# Trigram costs: " << Join(model.languages) << "\n[mertfrq_" << script << "]\n";
  for (const auto &[t, costs] : model.trigrams) out << t << "\t" << CostList(costs) << "\n";
  // Zero parts count as one, which also keeps the modulo below from dividing by zero.
  const unsigned parts = std::max(1u, options.parts);
  // Whole words in part p when their position modulo the part count is p.
  for (unsigned p = 0; p < parts; ++p) {
    out << "\n# Word costs" << (parts > 1 ? ", part " + std::to_string(p) : std::string()) << "\n[merwfrq_" << script;
    if (parts > 1) out << p;
    out << "]\n";
    size_t i = 0;
    for (const auto &[w, costs] : model.words) {
      // Each part walks the whole sorted map again with i restarted at 0. With two parts, words 0,
      // 2, 4 go to part 0 and words 1, 3, 5 to part 1.
      if (i++ % parts == p) out << w << "\t" << CostList(costs) << "\n";
    }
  }
  return out.str();
}

size_t LidBestLanguage(const LidModelCosts &model, const std::vector<std::string> &words) {
  const size_t n = model.languages.size();
  std::vector<uint64_t> totals(n, 0);
  for (const std::string &w : words) {
    const auto it = model.words.find(w);
    for (size_t l = 0; l < n; ++l) {
      const uint32_t wc = it != model.words.end() ? it->second[l] : 0;
      // The choice is made per language: a word listed for one language only gets its word cost
      // there and its trigram sum in the others.
      totals[l] += wc != 0 ? wc : TrigramSum(model, w, l);
    }
  }
  return static_cast<size_t>(std::min_element(totals.begin(), totals.end()) - totals.begin());
}

std::vector<std::string> LidReadWordList(const std::string &text) {
  std::vector<std::string> raw;
  if (text.rfind("MNCL", 0) == 0 || text.rfind("(", 0) == 0) {
    for (const CmuEntry &e : ParseCmuLexicon(text)) raw.push_back(e.word);
  } else {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line[0] == '#') continue;
      std::istringstream items(line);
      std::string w;
      while (items >> w) raw.push_back(w);
    }
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string &w : raw) {
    const std::string n = LidNormalizeWord(w);
    // The size is in bytes: this drops rejected words, which come back empty, and single ASCII
    // letters.
    if (n.size() >= 2 && seen.insert(n).second) out.push_back(n);
  }
  return out;
}

void LidHoldOut(const std::vector<std::string> &words, size_t heldOut, uint32_t seed,
                std::vector<std::string> *training, std::vector<std::string> *held) {
  std::vector<std::string> shuffled = words;
  std::mt19937 rng(seed);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // Integer division: 23 words hold out at most 4, and fewer than 5 words hold out none. Training
  // takes the rest, in shuffled order.
  const size_t h = std::min(heldOut, shuffled.size() / 5);
  held->assign(shuffled.begin(), shuffled.begin() + static_cast<std::ptrdiff_t>(h));
  training->assign(shuffled.begin() + static_cast<std::ptrdiff_t>(h), shuffled.end());
}

std::vector<std::string> LidSentences(const std::vector<std::string> &words, size_t count, size_t length,
                                      uint32_t seed) {
  std::vector<std::string> out;
  // Must come before the distribution, whose upper bound size() - 1 would wrap around for an empty
  // list.
  if (words.empty()) return out;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
  for (size_t s = 0; s < count; ++s) {
    std::string sentence;
    for (size_t k = 0; k < length; ++k) sentence += (k != 0 ? " " : "") + words[pick(rng)];
    out.push_back(sentence);
  }
  return out;
}

}  // namespace kxtools
