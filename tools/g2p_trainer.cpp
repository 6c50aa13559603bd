// The grapheme-to-phoneme tree trainer: letter-phone alignment, tree
// growth, the tree source and the held-out evaluation.
#include "tools/g2p_trainer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <set>
#include <sstream>

namespace kxtools {

namespace {

constexpr int kLetters = 26;
constexpr uint8_t kOutside = 26;  // context beyond the word
constexpr int kEpsilon = 0;       // the label of a letter without phones

bool IsVowel(const std::map<std::string, std::string> &table, const std::string &phone) {
  return table.count(phone + "1") != 0;
}

// A phone with its stress, as labels name it: "ae1", "ax0", "k"; `id`
// numbers the phone without its stress for the alignment.
struct Phone {
  std::string base;
  int stress;  // -1 for consonants
  int id = 0;
  std::string Label() const { return stress < 0 ? base : base + std::to_string(stress); }
};

struct Word {
  std::string letters;  // a-z
  std::vector<Phone> phones;
  std::vector<int> alignment;  // per letter: how many phones it gives
};

// Labels: what one letter gives, as '_'-joined phone labels ("-" for none).
struct Labels {
  std::vector<std::string> names{"-"};
  std::map<std::string, int> ids{{"-", 0}};
  int Id(const std::string &name) {
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    ids[name] = (int)names.size();
    names.push_back(name);
    return (int)names.size() - 1;
  }
};

std::vector<std::string> SplitLabel(const std::string &label) {
  std::vector<std::string> out;
  if (label == "-") return out;
  std::string part;
  std::istringstream in(label);
  while (std::getline(in, part, '_')) out.push_back(part);
  return out;
}

// The W&Z+ symbols of one phone label ("ae1" is "'" and "a").
std::vector<std::string> LabelSymbols(const std::map<std::string, std::string> &table, const std::string &label) {
  std::vector<std::string> out;
  for (const std::string &p : SplitLabel(label)) {
    std::string base = p;
    int stress = -1;
    if (!base.empty() && std::isdigit((unsigned char)base.back())) {
      stress = base.back() - '0';
      base.pop_back();
    }
    if (stress == 1) out.push_back("'");
    if (stress == 2) out.push_back("\"");
    out.push_back(ArpabetToWzp(table, base, stress < 0 ? 0 : stress));
  }
  return out;
}

// ---------------------------------------------------------------- alignment

// Costs (-log p) of a letter giving no phone, one phone, or two, in dense
// tables over the phone ids.
struct Aligner {
  size_t phones;
  std::vector<double> eps, one, two;  // [letter], [letter][p], [letter][p][q]
  static constexpr double kUnseenOne = 12, kUnseenTwo = 16;

  explicit Aligner(size_t n) : phones(n), eps(kLetters, 0), one(kLetters * n, kUnseenOne), two(kLetters * n * n, kUnseenTwo) {}

  // The best alignment: per letter 0, 1 or 2 phones. False when the word
  // has more than two phones a letter.
  bool Align(const Word &w, std::vector<int> *take, std::vector<double> &cost, std::vector<int8_t> &from) const {
    const size_t L = w.letters.size(), P = w.phones.size();
    if (P > 2 * L) return false;
    const double inf = 1e30;
    cost.assign((L + 1) * (P + 1), inf);
    from.assign((L + 1) * (P + 1), -1);
    auto at = [P](size_t i, size_t j) { return i * (P + 1) + j; };
    cost[at(0, 0)] = 0;
    for (size_t i = 0; i < L; ++i) {
      const size_t l = (size_t)(w.letters[i] - 'a');
      for (size_t j = 0; j <= P; ++j) {
        const double c = cost[at(i, j)];
        if (c >= inf) continue;
        auto relax = [&](size_t k, double step) {
          if (c + step < cost[at(i + 1, j + k)]) {
            cost[at(i + 1, j + k)] = c + step;
            from[at(i + 1, j + k)] = (int8_t)k;
          }
        };
        relax(0, eps[l]);
        if (j + 1 <= P) relax(1, one[l * phones + (size_t)w.phones[j].id]);
        if (j + 2 <= P)
          relax(2, two[(l * phones + (size_t)w.phones[j].id) * phones + (size_t)w.phones[j + 1].id]);
      }
    }
    if (cost[at(L, P)] >= inf) return false;
    take->assign(L, 0);
    for (size_t i = L, j = P; i > 0; --i) {
      const int k = from[at(i, j)];
      (*take)[i - 1] = k;
      j -= (size_t)k;
    }
    return true;
  }

  // Costs from counts (same layout): per letter, -log of each outcome's share.
  void Estimate(const std::vector<double> &epsCount, const std::vector<double> &oneCount,
                const std::vector<double> &twoCount) {
    const size_t n = phones;
    for (size_t l = 0; l < (size_t)kLetters; ++l) {
      double total = epsCount[l] + 1;
      for (size_t p = 0; p < n; ++p) total += oneCount[l * n + p];
      for (size_t pq = 0; pq < n * n; ++pq) total += twoCount[l * n * n + pq];
      eps[l] = -std::log((epsCount[l] + 0.5) / total);
      for (size_t p = 0; p < n; ++p) {
        const double c = oneCount[l * n + p];
        one[l * n + p] = c > 0 ? -std::log(c / total) : kUnseenOne;
      }
      for (size_t pq = 0; pq < n * n; ++pq) {
        const double c = twoCount[l * n * n + pq];
        two[l * n * n + pq] = c > 0 ? -std::log(c / total) : kUnseenTwo;
      }
    }
  }
};

void AlignAll(std::vector<Word> &words, size_t phones, int iterations, size_t *unaligned) {
  Aligner a(phones);
  const size_t n = phones;
  // First estimate: letters and phones at about the same relative place.
  std::vector<double> epsCount(kLetters, 0), oneCount(kLetters * n, 0), twoCount(kLetters * n * n, 0);
  for (const Word &w : words) {
    const double L = (double)w.letters.size(), P = (double)w.phones.size();
    for (size_t i = 0; i < w.letters.size(); ++i) {
      const size_t l = (size_t)(w.letters[i] - 'a');
      epsCount[l] += 0.15;
      for (size_t j = 0; j < w.phones.size(); ++j)
        if (std::fabs((i + 0.5) / L - (j + 0.5) / P) < 0.25) oneCount[l * n + (size_t)w.phones[j].id] += 1;
    }
  }
  a.Estimate(epsCount, oneCount, twoCount);
  std::vector<int> take;
  std::vector<double> cost;
  std::vector<int8_t> from;
  for (int it = 0; it < iterations; ++it) {
    std::fill(epsCount.begin(), epsCount.end(), 0);
    std::fill(oneCount.begin(), oneCount.end(), 0);
    std::fill(twoCount.begin(), twoCount.end(), 0);
    for (const Word &w : words) {
      if (!a.Align(w, &take, cost, from)) continue;
      for (size_t i = 0, j = 0; i < w.letters.size(); j += (size_t)take[i], ++i) {
        const size_t l = (size_t)(w.letters[i] - 'a');
        if (take[i] == 0) epsCount[l] += 1;
        if (take[i] == 1) oneCount[l * n + (size_t)w.phones[j].id] += 1;
        if (take[i] == 2)
          twoCount[(l * n + (size_t)w.phones[j].id) * n + (size_t)w.phones[j + 1].id] += 1;
      }
    }
    a.Estimate(epsCount, oneCount, twoCount);
  }
  // The final alignment; words that cannot be aligned are left without one.
  *unaligned = 0;
  for (Word &w : words) {
    w.alignment.clear();
    if (!a.Align(w, &take, cost, from)) {
      ++*unaligned;
      continue;
    }
    w.alignment = take;
  }
}

// ---------------------------------------------------------------- trees

struct Sample {
  uint8_t context[8];  // letters at -4..-1, +1..+4 (kOutside beyond the word)
  uint16_t label;
};

// Questions: the letter at an offset is one of a set.
struct Question {
  int offset;                // -4..-1, 1..4
  std::vector<uint8_t> set;  // letter ids (kOutside: beyond the word)
  std::string Text() const {
    if (set.size() == 1 && set[0] == kOutside) return "wb " + std::to_string(offset);
    std::string t = "gp " + std::to_string(offset);
    for (uint8_t v : set) {
      t += ' ';
      t += (char)('a' + v);
      t += ' ';
      t += (char)('A' + v);
    }
    return t;
  }
};

int OffsetSlot(int offset) { return offset < 0 ? offset + 4 : offset + 3; }

struct TreeNode {
  std::vector<uint32_t> samples;
  int question = -1;  // index into the questions, -1 for a leaf
  int yes = -1, no = -1;
  std::vector<std::pair<uint16_t, uint32_t>> counts;  // label, count (leaves)
};

struct Grower {
  const std::vector<Sample> &samples;
  const std::vector<Question> &questions;
  std::vector<TreeNode> nodes;
  std::vector<double> xlogx;
  size_t labelCount;

  Grower(const std::vector<Sample> &s, const std::vector<Question> &q, size_t labels)
      : samples(s), questions(q), labelCount(labels) {
    xlogx.resize(s.size() + 2);
    for (size_t n = 0; n < xlogx.size(); ++n) xlogx[n] = n == 0 ? 0 : (double)n * std::log((double)n);
  }

  // The best question of a node and its gain (0 when nothing splits it).
  std::pair<int, double> BestSplit(const TreeNode &node) {
    const std::vector<uint32_t> &idx = node.samples;
    if (idx.size() < 4) return {-1, 0};
    std::vector<uint32_t> total(labelCount, 0);
    std::vector<uint16_t> present;
    for (uint32_t k : idx)
      if (total[samples[k].label]++ == 0) present.push_back(samples[k].label);
    if (present.size() < 2) return {-1, 0};
    const double n = (double)idx.size();
    double hAll = xlogx[idx.size()];
    for (uint16_t c : present) hAll -= xlogx[total[c]];
    // counts[slot][value][label index in present]
    const size_t C = present.size();
    std::vector<int> labelIndex(labelCount, -1);
    for (size_t c = 0; c < C; ++c) labelIndex[present[c]] = (int)c;
    std::vector<uint32_t> counts(8 * 27 * C, 0);
    for (uint32_t k : idx) {
      const Sample &s = samples[k];
      const int c = labelIndex[s.label];
      for (int slot = 0; slot < 8; ++slot) ++counts[(slot * 27 + s.context[slot]) * C + c];
    }
    int best = -1;
    double bestGain = 1e-9;
    std::vector<uint32_t> yes(C);
    for (size_t q = 0; q < questions.size(); ++q) {
      const Question &Q = questions[q];
      const int slot = OffsetSlot(Q.offset);
      std::fill(yes.begin(), yes.end(), 0);
      uint32_t ny = 0;
      for (uint8_t v : Q.set)
        for (size_t c = 0; c < C; ++c) {
          const uint32_t m = counts[(slot * 27 + v) * C + c];
          yes[c] += m;
          ny += m;
        }
      if (ny == 0 || ny == idx.size()) continue;
      double h = xlogx[ny] + xlogx[idx.size() - ny];
      for (size_t c = 0; c < C; ++c) h -= xlogx[yes[c]] + xlogx[total[present[c]] - yes[c]];
      const double gain = hAll - h;
      if (gain > bestGain) {
        bestGain = gain;
        best = (int)q;
      }
    }
    (void)n;
    return {best, bestGain};
  }

  bool Answer(uint32_t k, const Question &q) const {
    const uint8_t v = samples[k].context[OffsetSlot(q.offset)];
    return std::find(q.set.begin(), q.set.end(), v) != q.set.end();
  }

  void FinishLeaf(TreeNode &node) {
    std::map<uint16_t, uint32_t> c;
    for (uint32_t k : node.samples) ++c[samples[k].label];
    node.counts.assign(c.begin(), c.end());
    std::sort(node.counts.begin(), node.counts.end(),
              [](auto &a, auto &b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    node.samples.clear();
    node.samples.shrink_to_fit();
  }
};

}  // namespace

bool CmuToTreeWzp(const CmuEntry &entry, const std::map<std::string, std::string> &table, std::string *wzp,
                  std::string *error) {
  std::string out;
  for (const CmuSyllable &syl : entry.syllables)
    for (const std::string &p : syl.phones) {
      const std::string symbol = ArpabetToWzp(table, p, syl.stress);
      if (symbol.empty()) {
        *error = "\"" + entry.word + "\": phone \"" + p + "\" is not in the table";
        return false;
      }
      if (IsVowel(table, p) && syl.stress == 1) out += '\'';
      if (IsVowel(table, p) && syl.stress == 2) out += '"';
      out += symbol;
    }
  *wzp = out;
  return true;
}

bool TrainG2pTree(const std::vector<CmuEntry> &lexicon, const std::map<std::string, std::string> &table,
                  const G2pTrainOptions &options, G2pTrainResult *result, std::string *error) {
  G2pTrainResult r;
  // One reading per lower-case word (the first the lexicon gives); words
  // with letters outside a-z are left out, and so are single letters, whose
  // entries are the letters' names, which the dictionary gives.
  std::map<std::string, const CmuEntry *> byWord;
  for (const CmuEntry &e : lexicon) {
    std::string w;
    bool ok = true;
    for (char ch : e.word) {
      const char c = (char)std::tolower((unsigned char)ch);
      if (c < 'a' || c > 'z') ok = false;
      w += c;
    }
    if (!ok || w.size() < 2) {
      ++r.skippedWords;
      continue;
    }
    byWord.emplace(w, &e);
  }
  if (byWord.size() < options.heldOut + 100) {
    *error = "the lexicon is too small for " + std::to_string(options.heldOut) + " held-out words";
    return false;
  }
  std::vector<Word> train, held;
  std::map<std::string, int> phoneIds;
  std::vector<const CmuEntry *> heldEntries;
  const size_t step = options.heldOut == 0 ? 0 : byWord.size() / options.heldOut;
  size_t k = 0;
  for (const auto &[w, e] : byWord) {
    Word word{w, {}, {}};
    for (const CmuSyllable &syl : e->syllables)
      for (const std::string &p : syl.phones) {
        if (ArpabetToWzp(table, p, syl.stress).empty()) {
          *error = "\"" + e->word + "\": phone \"" + p + "\" is not in the table";
          return false;
        }
        const auto id = phoneIds.emplace(p, (int)phoneIds.size()).first->second;
        word.phones.push_back({p, IsVowel(table, p) ? syl.stress : -1, id});
      }
    const bool hold = step != 0 && k % step == step / 2 && held.size() < options.heldOut;
    ++k;
    if (hold) {
      held.push_back(word);
      heldEntries.push_back(e);
    } else {
      train.push_back(word);
    }
  }

  Labels labels;
  size_t unaligned = 0;
  AlignAll(train, phoneIds.size(), options.alignIterations, &unaligned);
  r.skippedWords += unaligned;

  // Samples per letter.
  std::vector<std::vector<Sample>> perLetter(kLetters);
  for (Word &w : train) {
    if (w.alignment.empty()) continue;
    ++r.trainWords;
    const int L = (int)w.letters.size();
    for (int i = 0, j = 0; i < L; j += w.alignment[i], ++i) {
      Sample s{};
      for (int o = -4; o <= 4; ++o) {
        if (o == 0) continue;
        const int at = i + o;
        s.context[OffsetSlot(o)] =
            (at < 0 || at >= L || std::abs(o) > options.context) ? kOutside : (uint8_t)(w.letters[at] - 'a');
      }
      std::string name;
      for (int n = 0; n < w.alignment[i]; ++n) name += (n > 0 ? "_" : "") + w.phones[j + n].Label();
      s.label = (uint16_t)labels.Id(name.empty() ? "-" : name);
      perLetter[w.letters[i] - 'a'].push_back(s);
    }
  }

  // Questions: each letter, beyond the word, vowels, and vowels with y, at
  // every offset within the context.
  std::vector<Question> questions;
  for (int o = -options.context; o <= options.context; ++o) {
    if (o == 0) continue;
    for (uint8_t v = 0; v < kLetters; ++v) questions.push_back({o, {v}});
    questions.push_back({o, {kOutside}});
    questions.push_back({o, {0, 4, 8, 14, 20}});
    questions.push_back({o, {0, 4, 8, 14, 20, 24}});
  }

  // Growth, best split first over all letters.
  std::vector<Grower> growers;
  growers.reserve(kLetters);
  for (int l = 0; l < kLetters; ++l) {
    growers.emplace_back(perLetter[l], questions, labels.names.size());
    TreeNode root;
    root.samples.resize(perLetter[l].size());
    for (uint32_t s = 0; s < root.samples.size(); ++s) root.samples[s] = s;
    growers[l].nodes.push_back(std::move(root));
  }
  struct Pending {
    double gain;
    int letter, node, question;
    bool operator<(const Pending &o) const { return gain < o.gain; }
  };
  std::priority_queue<Pending> queue;
  auto consider = [&](int l, int node) {
    auto [q, gain] = growers[l].BestSplit(growers[l].nodes[node]);
    if (q >= 0) queue.push({gain, l, node, q});
  };
  for (int l = 0; l < kLetters; ++l) consider(l, 0);
  size_t leaves = kLetters;
  while (!queue.empty() && leaves < options.maxLeaves) {
    const Pending p = queue.top();
    queue.pop();
    Grower &g = growers[p.letter];
    TreeNode yes, no;
    for (uint32_t s : g.nodes[p.node].samples) (g.Answer(s, questions[p.question]) ? yes : no).samples.push_back(s);
    g.nodes[p.node].samples.clear();
    g.nodes[p.node].samples.shrink_to_fit();
    g.nodes[p.node].question = p.question;
    g.nodes[p.node].yes = (int)g.nodes.size();
    g.nodes.push_back(std::move(yes));
    g.nodes[p.node].no = (int)g.nodes.size();
    g.nodes.push_back(std::move(no));
    ++leaves;
    consider(p.letter, g.nodes[p.node].yes);
    consider(p.letter, g.nodes[p.node].no);
  }
  for (Grower &g : growers)
    for (TreeNode &n : g.nodes)
      if (n.question < 0) g.FinishLeaf(n);
  r.leaves = leaves;

  // The leaf's candidates: the labels of at least the given share, with
  // scores -50 ln p rounded to fives (so that equal leaves are shared).
  auto candidates = [&](const TreeNode &n) {
    std::vector<std::pair<int, uint16_t>> out;
    uint64_t total = 0;
    for (auto &[label, c] : n.counts) total += c;
    for (auto &[label, c] : n.counts) {
      const double p = total == 0 ? 1 : (double)c / (double)total;
      if (!out.empty() && (p < options.candidateShare || out.size() >= options.maxCandidates)) break;
      int score = (int)std::lround(-50 * std::log(p) / 5) * 5;
      // Each candidate strictly worse than the one before, so that the
      // search's best path is the best candidate of every letter.
      if (!out.empty() && score <= out.back().first) score = out.back().first + 1;
      out.push_back({std::min(score, 255), label});
    }
    if (out.empty()) out.push_back({0, (uint16_t)kEpsilon});
    return out;
  };

  // Evaluation with the trees as they stand: the best candidate of every
  // letter (the tree asks nothing of earlier phones, so this is the
  // search's best path).
  auto predict = [&](const std::string &w, std::vector<uint16_t> *out) {
    out->clear();
    const int L = (int)w.size();
    for (int i = 0; i < L; ++i) {
      const Grower &g = growers[w[i] - 'a'];
      int node = 0;
      while (g.nodes[node].question >= 0) {
        const Question &q = questions[g.nodes[node].question];
        const int at = i + q.offset;
        const uint8_t v = (at < 0 || at >= L) ? kOutside : (uint8_t)(w[at] - 'a');
        const bool yes = std::find(q.set.begin(), q.set.end(), v) != q.set.end();
        node = yes ? g.nodes[node].yes : g.nodes[node].no;
      }
      out->push_back(candidates(g.nodes[node])[0].second);
    }
  };
  // The engine joins the phonemes of a word and drops a phoneme that
  // repeats the one before it; the evaluation does the same.
  auto unstressed = [](std::string t) {
    t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '\'' || c == '"'; }), t.end());
    return t;
  };
  size_t right = 0, rightPhones = 0, letters = 0, rightLetters = 0;
  std::vector<uint16_t> guess;
  for (size_t h = 0; h < held.size(); ++h) {
    const Word &w = held[h];
    predict(w.letters, &guess);
    std::vector<std::string> symbols;
    for (uint16_t label : guess)
      for (const std::string &sym : LabelSymbols(table, labels.names[label]))
        if (symbols.empty() || symbols.back() != sym) symbols.push_back(sym);
    std::string predicted, reference;
    for (const std::string &sym : symbols) predicted += sym;
    if (!CmuToTreeWzp(*heldEntries[h], table, &reference, error)) return false;
    right += predicted == reference;
    rightPhones += unstressed(predicted) == unstressed(reference);
    r.heldOut.push_back({w.letters, reference, predicted});
  }
  r.wordAccuracy = held.empty() ? 0 : (double)right / (double)held.size();
  r.phoneWordAccuracy = held.empty() ? 0 : (double)rightPhones / (double)held.size();

  // Letter accuracy over the training alignment's held-out counterpart is
  // not defined (held-out words are not aligned); count it on the training
  // words instead, as a measure of fit.
  for (Word &w : train) {
    if (w.alignment.empty()) continue;
    predict(w.letters, &guess);
    for (size_t i = 0, j = 0; i < w.letters.size(); j += (size_t)w.alignment[i], ++i) {
      std::string name;
      for (int n = 0; n < w.alignment[i]; ++n) name += (n > 0 ? "_" : "") + w.phones[j + n].Label();
      ++letters;
      rightLetters += labels.names[guess[i]] == (name.empty() ? "-" : name);
    }
  }
  r.letterAccuracy = letters == 0 ? 0 : (double)rightLetters / (double)letters;

  // The source.
  std::ostringstream src;
  src << kCmuNotice << "# Decision tree of the demo language (English, \"enu\") for words no\n"
         "# dictionary knows, trained by tools/g2p_trainer from the CMU lexicon:\n"
         "# one tree per letter over the letters around it. Generated; do not edit.\n"
         "# "
      << r.trainWords << " training words, " << held.size() << " held out, " << r.leaves << " leaves.\n"
      << "version 6.3.2\n\n[tree " << options.treeNames << "]\n";
  // Grapheme 0 separates words for the boundary questions: a blank.
  src << "graphemes \\s";
  for (int l = 0; l < kLetters; ++l) src << ' ' << (char)('a' + l);
  for (int l = 0; l < kLetters; ++l) src << ' ' << (char)('A' + l);
  src << " '\n";
  std::set<uint16_t> used;
  for (const Grower &g : growers)
    for (const TreeNode &n : g.nodes)
      if (n.question < 0)
        for (auto &[score, label] : candidates(n)) used.insert(label);
  for (uint16_t label : used) {
    if (label == kEpsilon) continue;
    src << "pseudo " << labels.names[label];
    for (const std::string &s : LabelSymbols(table, labels.names[label])) src << ' ' << s;
    src << '\n';
  }
  src << "param outputs " << options.outputs << "\nparam scorepruning 100\n";
  for (int l = 0; l < kLetters; ++l) src << "fallback " << (char)('A' + l) << ' ' << (char)('a' + l) << '\n';
  src << '\n';
  // Each letter's tree below its selecting question; capitals fall back to
  // their small letters, the apostrophe gives no phone.
  std::function<void(const Grower &, int, int)> write = [&](const Grower &g, int node, int depth) {
    const std::string indent((size_t)depth * 1, ' ');
    const TreeNode &n = g.nodes[node];
    if (n.question < 0) {
      src << indent << "leaf ";
      const auto c = candidates(n);
      for (size_t k = 0; k < c.size(); ++k) src << (k > 0 ? ", " : "") << c[k].first << ' ' << labels.names[c[k].second];
      src << '\n';
      return;
    }
    src << indent << "if " << questions[n.question].Text() << '\n';
    write(g, n.yes, depth + 1);
    src << indent << "else\n";
    write(g, n.no, depth + 1);
  };
  for (int l = 0; l < kLetters; ++l) {
    src << (l == 0 ? "if" : "else if") << " tg " << (char)('a' + l) << '\n';
    write(growers[l], 0, 1);
  }
  for (int l = 0; l < kLetters; ++l) src << "else if tg " << (char)('A' + l) << "\n leaf fallback\n";
  src << "else if tg '\n leaf 0 -\nelse if tg \\s\n leaf 0 -\nelse\n leaf nocandidate\n";
  r.source = src.str();
  *result = std::move(r);
  return true;
}

}  // namespace kxtools
