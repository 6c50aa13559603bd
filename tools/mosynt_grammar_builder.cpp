// Builder of the morpho-syntax grammar forms (see mosynt_grammar_builder.h).
#include "tools/mosynt_grammar_builder.h"

#include <algorithm>

#include "tools/riffwriter.h"

namespace kxtools {
namespace {

// Serialises grammar specifications into RIFF forms returned as strings: a transition network with
// two hash tables, or a rule table with its indexes and follower relation. The data is collected
// in integer vectors, turned into little-endian bytes and handed to a RiffWriter, whose Begin and
// End calls must pair up. Buckets are chosen by Mod; they are stored either as grouped entries
// with start offsets or as chains of rule numbers. Overrides and patches from the specification
// are applied after the regular values are computed, so the rest of the file stays consistent.
void Put32(std::string &out, int32_t v) {
  const uint32_t u = (uint32_t)v;
  for (int i = 0; i < 4; ++i) out.push_back((char)((u >> (8 * i)) & 0xff));
}

std::string Ints(const std::vector<int32_t> &values) {
  std::string out;
  for (int32_t v : values) Put32(out, v);
  return out;
}

// The C++ remainder takes the sign of the dividend, so n is added before the second step: Mod(-1,
// 3) is 2. A count of 0 or less gives 0 instead of a division by zero.
int32_t Mod(int32_t v, int32_t n) { return n > 0 ? ((v % n) + n) % n : 0; }

// Entries grouped by key mod buckets (stable), and the buckets + 1 starts.
void Hash(const std::vector<WGramTransition> &items, bool byLabel, int32_t buckets, std::vector<int32_t> *starts,
          std::string *entries) {
  std::vector<int32_t> ints;
  // Bucket b runs from starts[b] to starts[b + 1], counted in entries of four integers. Labels 4,
  // 1, 2 in 3 buckets give the starts 0, 0, 2, 3.
  starts->assign(1, 0);
  for (int32_t b = 0; b < std::max(buckets, 0); ++b) {
    for (const auto &t : items)
      if (Mod(byLabel ? t.label : t.from, buckets) == b) {
        for (int32_t v : {t.from, t.to, t.label, t.cost}) ints.push_back(v);
      }
    starts->push_back((int32_t)(ints.size() / 4));
  }
  *entries = Ints(ints);
}

void Table(RiffWriter &w, const std::vector<WGramTransition> &items, bool byLabel, int32_t buckets,
           const std::vector<int32_t> &startsOverride) {
  std::vector<int32_t> starts;
  std::string entries;
  Hash(items, byLabel, buckets, &starts, &entries);
  w.Begin("THTB");
  w.Chunk("THTD", Ints({buckets, (int32_t)items.size()}));
  // An override replaces the starts only; the entries keep their computed grouping.
  w.Chunk("THTS", Ints(startsOverride.empty() ? starts : startsOverride));
  w.Chunk("THTE", entries);
  w.End();
}

}  // namespace

std::string BuildWGramFile(const WGramSpec &spec) {
  RiffWriter w("RIFF", "WGRM");
  w.Version("6.3.2");
  w.Begin(spec.firstChunk);
  if (spec.firstChunk == "NFAG") {
    w.Chunk("NFAS", Ints({spec.start, spec.final}));
    // Both tables use the same chunk ids, so their order tells them apart: labelled transitions
    // keyed by label, then epsilons keyed by source state.
    Table(w, spec.transitions, true, spec.transBuckets, spec.transStarts);
    Table(w, spec.epsilons, false, spec.epsBuckets, {});
  }
  w.End();
  return w.FinishString();
}

SGramRule MakeRule(int32_t head, int32_t first, int32_t second, int32_t cost, int32_t invisible) {
  SGramRule r;
  r.head = head;
  r.first = first;
  r.second = second;
  r.cost = cost;
  r.invisible = invisible;
  return r;
}

std::string BuildSGramFile(const SGramSpec &spec) {
  std::vector<int32_t> pool{0};  // index 0 unused
  // Stores a list as its length and then its values, and returns the index of the length. A first
  // list {7, 9} makes the pool 0, 2, 7, 9 and returns 1; the next one starts at 4.
  auto list = [&](const std::vector<int16_t> &feats) -> int32_t {
    if (feats.empty()) return -1;
    const int32_t at = (int32_t)pool.size();
    pool.push_back((int32_t)feats.size());
    for (int16_t v : feats) pool.push_back(v);
    return at;
  };
  // Appends to the pool as a side effect, so call it once per rule and before the pool size is
  // taken for "GRDS".
  auto words = [&](const SGramRule &r) {
    return std::vector<int32_t>{r.invisible, r.head, r.first, r.second, list(r.headFeats), list(r.firstFeats),
                                list(r.secondFeats), r.cost};
  };
  const int32_t n = (int32_t)spec.rules.size() + 1;
  // Ten integers per rule: eight from words(), then the next rule with the same last bucket (8)
  // and the same first bucket (9). Row 0 stays zero, so 0 can mean "no rule".
  std::vector<int32_t> rules(10 * (size_t)n, 0);
  std::vector<int32_t> sameLast(std::max(spec.lastBuckets, 0), 0), sameFirst(std::max(spec.firstBuckets, 0), 0);
  std::vector<int32_t> lastTail(sameLast.size(), 0), firstTail(sameFirst.size(), 0);
  for (int32_t r = 1; r < n; ++r) {
    const SGramRule &rule = spec.rules[r - 1];
    const auto w = words(rule);
    std::copy(w.begin(), w.end(), rules.begin() + 10 * r);
    // With a single daughter, the first is also the last.
    const int32_t last = rule.second != 0 ? rule.second : rule.first;
    auto chain = [&](std::vector<int32_t> &index, std::vector<int32_t> &tail, int32_t key, int word) {
      if (index.empty()) return;
      const int32_t b = Mod(key, (int32_t)index.size());
      // Appending at the tail keeps chains in ascending rule order. If rules 1 and 3 end in 2 and
      // 7 with 5 buckets, index[2] is 1, word 8 of rule 1 is 3 and word 8 of rule 3 stays 0.
      if (tail[b] == 0) {
        index[b] = r;
      } else {
        rules[10 * (size_t)tail[b] + word] = r;
      }
      tail[b] = r;
    };
    chain(sameLast, lastTail, last, 8);
    chain(sameFirst, firstTail, rule.first, 9);
  }
  // Runs after chaining, so links can be overwritten too; word k of rule r has the index 10 * r +
  // k.
  for (const auto &p : spec.rulePatch) rules[p.first] = p.second;
  std::vector<int32_t> empty;
  for (const auto &r : spec.emptyRules) {
    const auto w = words(r);
    empty.insert(empty.end(), w.begin(), w.end());
  }
  // The follower relation: one row per y, G member buckets per row.
  const int32_t g = spec.followBuckets, rb = spec.pairBuckets;
  std::vector<int32_t> members, memberStarts, pairs, pairStarts{0};
  for (const auto &f : spec.followers) {
    for (int32_t b = 0; b < g; ++b) {
      // Offsets run on across rows, and each row adds a closing one. A first row with followers 4,
      // 3, 1 and g = 3 gives members 3, 1, 4 and starts 0, 1, 3, 3.
      memberStarts.push_back((int32_t)members.size());
      std::vector<int32_t> in;
      for (int32_t x : f.second)
        if (Mod(x, g) == b) in.push_back(x);
      std::sort(in.begin(), in.end());
      members.insert(members.end(), in.begin(), in.end());
    }
    memberStarts.push_back((int32_t)members.size());
  }
  for (int32_t b = 0; b < rb; ++b) {
    std::vector<std::pair<int32_t, int32_t>> in;
    // Pairs each y with its row number, which locates its g + 1 member starts.
    for (size_t row = 0; row < spec.followers.size(); ++row)
      if (Mod(spec.followers[row].first, rb) == b) in.push_back({spec.followers[row].first, (int32_t)row});
    std::sort(in.begin(), in.end());
    for (const auto &p : in) {
      pairs.push_back(p.first);
      pairs.push_back(p.second);
    }
    // Counted in pairs, hence the halving.
    pairStarts.push_back((int32_t)(pairs.size() / 2));
  }
  if (spec.followers.empty()) pairStarts.clear();
  // Built only now because the sizes must be final. They count integers, not entries, and n
  // includes the unused rule 0.
  std::vector<int32_t> grds{spec.startCons,        (int32_t)pool.size(), (int32_t)empty.size(), n,
                            spec.lastBuckets,      spec.firstBuckets,    0,
                            g,                     (int32_t)members.size(),
                            rb,                    (int32_t)pairs.size()};
  for (const auto &p : spec.grdsPatch) grds[p.first] = p.second;
  std::string poolData;
  for (int32_t v : pool) {
    poolData.push_back((char)(v & 0xff));
    poolData.push_back((char)((v >> 8) & 0xff));
  }
  auto id = [&](const std::string &name) { return name == spec.rename.first ? spec.rename.second : name; };
  RiffWriter w("RIFF", "SGRM");
  w.Version("6.3.2");
  w.Begin(id("GRAM"));
  w.Chunk(id("GRDS"), spec.useRawGrds ? spec.rawGrds : Ints(grds));
  w.Chunk(id("GRFL"), poolData);
  w.Chunk(id("GRER"), empty.empty() && !spec.emptyTable ? std::string() : Ints(empty));
  w.Begin(id("GRRU"));
  w.Chunk(id("GRHE"), Ints(rules));
  // Two chunks with the same id: the index by last daughter must come before the one by first
  // daughter.
  w.Chunk("GRHS", Ints(sameLast));
  w.Chunk("GRHS", Ints(sameFirst));
  w.End();
  w.Begin(id("GRSE"));
  w.Chunk("GRHE", Ints(members));
  w.Chunk("GRHS", Ints(memberStarts));
  w.End();
  w.Begin(id("GRRE"));
  w.Chunk("GRHE", Ints(pairs));
  w.Chunk("GRHS", Ints(pairStarts));
  w.End();
  w.End();
  return w.FinishString();
}

}  // namespace kxtools
