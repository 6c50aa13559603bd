// "USEL" voice files from chunk descriptions, and voices compiled from a
// source text and a phone-labelled recording.
#include "tools/usel_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "tools/riffwriter.h"
#include "tools/usel_cart.h"

namespace kxtools {

// ---------------------------------------------------------------------------
// Chunk trees.

UselChunk *UselChunk::Find(const std::string &path) {
  // Walks one path segment at a time, so "TRI /TRIL/OFCT" goes from the chunk "TRI " to the list
  // of type "TRIL" to its "OFCT". Ids are matched with their padding blanks. The first match among
  // siblings wins, and null comes back as soon as a segment has no match, so a caller that
  // dereferences the result must know the chunk is there.
  UselChunk *at = this;
  size_t from = 0;
  while (from <= path.size()) {
    const size_t slash = path.find('/', from);
    const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    UselChunk *next = nullptr;
    for (UselChunk &c : at->children) {
      // A list is found by its type because its siblings share the id "LIST"; the plain id test
      // still lets "LIST" itself name the first list.
      if (c.id == part || (c.id == "LIST" && c.listType == part)) {
        next = &c;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    at = next;
    if (slash == std::string::npos) return at;
    from = slash + 1;
  }
  return at;
}

// Looks at direct children only and erases all that match by id or list type, not just the first.
// The difference in size is the number removed, so 0 means that nothing matched.
size_t UselChunk::Remove(const std::string &id) {
  const size_t before = children.size();
  children.erase(std::remove_if(children.begin(), children.end(),
                                [&](const UselChunk &c) { return c.id == id || (c.id == "LIST" && c.listType == id); }),
                 children.end());
  return before - children.size();
}

// Low byte first: 0x0102 gives the bytes 02 01. The braces build the string from a list of
// characters, so a zero byte is kept and the result has length 2.
std::string UselU16(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

// Low byte first, like UselU16; negative numbers are passed in as their two's complement, so -1
// comes out as four FF bytes.
std::string UselU32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

// The NUL is added as a string of length one because a "\0" literal would count as empty text and
// add nothing.
std::string UselZ(const std::string &text) { return text + std::string(1, '\0'); }

// A u16 count, then a u16 length and the bare bytes of each entry, with no NUL. {"ae", "ia"} gives
// 02 00, 02 00 a e, 02 00 i a: ten bytes. The count and each length must fit 16 bits.
std::string UselStringTable(const std::vector<std::string> &entries) {
  std::string s = UselU16(static_cast<uint16_t>(entries.size()));
  for (const std::string &e : entries) s += UselU16(static_cast<uint16_t>(e.size())) + e;
  return s;
}

namespace {

// Writes a chunk depth first. Its own data goes before its children, which is what puts the
// leading count of PREF, TRAF and FUZZ ahead of their features. Begin or BeginList is matched by
// one End per call, so the nesting follows the recursion.
void WriteChunk(RiffWriter &w, const UselChunk &c) {
  if (c.id == "LIST")
    w.BeginList(c.listType);
  else
    w.Begin(c.id);
  w.Raw(c.data);
  for (const UselChunk &child : c.children) WriteChunk(w, child);
  w.End();
}

UselChunk Leaf(const std::string &id, std::string data) { return UselChunk{id, "", std::move(data), {}}; }

// The id "LIST" together with a type is what WriteChunk, Find and Remove test for, so lists have
// to be built in this form.
UselChunk List(const std::string &type, std::vector<UselChunk> children) {
  return UselChunk{"LIST", type, "", std::move(children)};
}

std::string U16s(const std::vector<uint16_t> &values) {
  std::string s;
  for (uint16_t v : values) s += UselU16(v);
  return s;
}

std::string U32s(const std::vector<uint32_t> &values) {
  std::string s;
  for (uint32_t v : values) s += UselU32(v);
  return s;
}

// Name, NUL, value, NUL for each pair, in the order given and without a count: {"Name", "rich"}
// takes ten bytes.
std::string Pairs(const std::vector<std::pair<std::string, std::string>> &pairs) {
  std::string s;
  for (const auto &p : pairs) s += UselZ(p.first) + UselZ(p.second);
  return s;
}

// The cells are appended as they are, with no check against rows times columns; a 1 by 8 matrix of
// eight cells gives 12 bytes.
std::string Matrix(const UselMatrixSpec &m) { return UselU16(m.rows) + UselU16(m.columns) + m.bytes; }

// CAQI holds the start of each question's values in CAQV and one closing end. With the index {0,
// 3, 4} and values {1, 2, 3, 2}, question 0 has 1, 2, 3 and question 1 has 2. The trees follow as
// one CATN each, so a tree's position is its number.
UselChunk TreeSet(const std::string &id, const UselTreeSetSpec &set) {
  UselChunk c{id, "", "", {}};
  c.children.push_back(Leaf("CAQF", set.questions));
  c.children.push_back(Leaf("CAQI", U16s(set.index)));
  c.children.push_back(Leaf("CAQV", set.values));
  for (const auto &tree : set.trees) {
    std::string nodes;
    for (const UselTreeNode &n : tree) {
      // A node is six bytes: two child indexes and a last pair whose meaning depends on the first.
      // A yes child of 0xFFFF marks a leaf, and the pair is then value and spread; otherwise it is
      // the question number.
      nodes += UselU16(n.yes) + UselU16(n.no);
      nodes += n.yes == 0xFFFF ? std::string{static_cast<char>(n.value), static_cast<char>(n.spread)} : UselU16(n.question);
    }
    c.children.push_back(Leaf("CATN", nodes));
  }
  return c;
}

// STVI carries the u16 offsets and STVA the raw statistics, which the caller has already packed.
UselChunk Stat(const std::string &id, const UselStatSpec &s) {
  return UselChunk{id, "", "", {Leaf("STVI", U16s(s.stvi)), Leaf("STVA", s.stva)}};
}

}  // namespace

// The version goes in ahead of the chunks, and the chunks keep the order of the vector.
std::string WriteChunkForm(const std::string &formType, const std::vector<UselChunk> &chunks,
                           const std::string &version) {
  RiffWriter w("RIFF", formType);
  w.Version(version);
  for (const UselChunk &c : chunks) WriteChunk(w, c);
  return w.FinishString();
}

std::string WriteUsel(const std::vector<UselChunk> &chunks, const std::string &version) {
  return WriteChunkForm("USEL", chunks, version);
}

// Turns the description into chunks in a fixed order. An empty field or an unset optional leaves
// its chunk out, so a partly filled description gives a file without those chunks. Nothing is
// checked for consistency here, which lets a caller describe a file whose parts disagree.
std::vector<UselChunk> UselChunks(const UselVoiceSpec &s) {
  std::vector<UselChunk> out;
  if (!s.vinf.empty()) out.push_back(Leaf("VINF", Pairs(s.vinf)));
  if (!s.stat.empty()) out.push_back(Leaf("STAT", Pairs(s.stat)));
  // The alphabet decides whether VCAT exists at all. The five class strings are then written even
  // when empty; each is meant to hold one character per phone, in alphabet order.
  if (!s.alphabet.empty()) {
    UselChunk vcat{"VCAT", "", "", {}};
    vcat.children.push_back(Leaf("ALPH", UselZ(s.alphabet)));
    vcat.children.push_back(Leaf("VOIC", UselZ(s.voicing)));
    vcat.children.push_back(Leaf("COVO", UselZ(s.consonantVowel)));
    vcat.children.push_back(Leaf("PLOS", UselZ(s.plosive)));
    vcat.children.push_back(Leaf("SAFE", UselZ(s.safe)));
    vcat.children.push_back(Leaf("SONO", UselZ(s.sonorant)));
    if (!s.diff.empty()) vcat.children.push_back(Leaf("DIFF", UselZ(s.diff)));
    if (!s.tags.empty()) vcat.children.push_back(Leaf("TAGA", UselStringTable(s.tags)));
    // The names stand in the order of the indexes of s.backoff, so the two must be changed
    // together.
    static const char *const backoff[4] = {"1BSL", "1BSR", "2BSL", "2BSR"};
    for (int i = 0; i < 4; ++i)
      if (!s.backoff[i].empty()) vcat.children.push_back(Leaf(backoff[i], UselStringTable(s.backoff[i])));
    out.push_back(vcat);
  }
  if (!s.vbop.empty()) {
    std::string d;
    // The cast keeps the bits, so an option of -1 is stored as FF FF FF FF.
    for (int32_t v : s.vbop) d += UselU32(static_cast<uint32_t>(v));
    out.push_back(Leaf("VBOP", d));
  }
  // Both tables have the same layout, so one loop writes them; comparing the pointer tells which
  // id to use.
  for (const auto *t : {&s.tpmx, &s.tpmn}) {
    if (t->empty()) continue;
    std::string d;
    for (const auto &p : *t) d += UselU32(static_cast<uint32_t>(p.first)) + UselU32(static_cast<uint32_t>(p.second));
    out.push_back(Leaf(t == &s.tpmx ? "TPMX" : "TPMN", d));
  }
  // The count is the number of features unless prefCount overrides it. A set count also forces the
  // chunk out with no features, so count and children can be made to differ. TRAF and FUZZ below
  // work the same way.
  if (!s.pref.empty() || s.prefCount) {
    UselChunk c{"PREF", "", UselU32(static_cast<uint32_t>(s.prefCount.value_or((int32_t)s.pref.size()))), {}};
    for (const UselPreselSpec &f : s.pref) {
      // A feature is 12 bytes: type and value as u16, the weight as u32, then one byte each for
      // fuzzy, column, shift and width.
      std::string d = UselU16(f.type) + UselU16(f.value) + UselU32(static_cast<uint32_t>(f.weight));
      d += std::string{static_cast<char>(f.fuzzy), static_cast<char>(f.column), static_cast<char>(f.shift),
                       static_cast<char>(f.width)};
      c.children.push_back(Leaf("FEAT", d));
    }
    out.push_back(c);
  }
  if (!s.traf.empty() || s.trafCount) {
    UselChunk c{"TRAF", "", UselU32(static_cast<uint32_t>(s.trafCount.value_or((int32_t)s.traf.size()))), {}};
    for (const UselTransSpec &f : s.traf)
      c.children.push_back(Leaf("FEAT", UselU16(f.id) + UselU16(f.value) + UselU32(static_cast<uint32_t>(f.weight))));
    out.push_back(c);
  }
  if (!s.fuzz.empty() || s.fuzzCount) {
    UselChunk c{"FUZZ", "", UselU32(static_cast<uint32_t>(s.fuzzCount.value_or((int32_t)s.fuzz.size()))), {}};
    for (const UselFuzzySpec &t : s.fuzz) {
      // The table's optional map follows it directly as a sibling; nothing but this order ties an
      // FTBA to its FTBL, and a table without a map has no FTBA.
      c.children.push_back(Leaf("FTBL", UselU16(t.rows) + UselU16(t.columns) + U16s(t.values)));
      if (t.map) c.children.push_back(Leaf("FTBA", *t.map));
    }
    out.push_back(c);
  }
  // CTXR is written if at least one of its six parts has content. For a matrix that means a row
  // count above zero, and the same test inside leaves out the others.
  const bool ctxr = !s.rulf.empty() || !s.rult.empty() || s.fswr.rows || s.prew.rows || s.trwd.rows || s.trwp.rows;
  if (ctxr) {
    UselChunk c{"CTXR", "", "", {}};
    if (!s.rulf.empty()) c.children.push_back(Leaf("RULF", UselStringTable(s.rulf)));
    if (!s.rult.empty()) c.children.push_back(Leaf("RULT", UselStringTable(s.rult)));
    const std::pair<const char *, const UselMatrixSpec *> matrices[] = {
        {"FSWR", &s.fswr}, {"PREW", &s.prew}, {"TRWD", &s.trwd}, {"TRWP", &s.trwp}};
    for (const auto &m : matrices)
      if (m.second->rows > 0) c.children.push_back(Leaf(m.first, Matrix(*m.second)));
    out.push_back(c);
  }
  // One GCTR per rule: its data is the version, and its children are the conditions and then the
  // actions, each group in the order given.
  for (const UselRuleSpec &r : s.rules) {
    UselChunk c{"GCTR", "", UselU32(static_cast<uint32_t>(r.version)), {}};
    for (const auto &k : r.conditions) {
      // Three single-byte fields, then the whole bit set with bit b in byte b / 8, as Condition
      // fills it.
      std::string d{static_cast<char>(k.kind), static_cast<char>(k.feature), static_cast<char>(k.value)};
      d.append(reinterpret_cast<const char *>(k.set.data()), k.set.size());
      c.children.push_back(Leaf("GCRC", d));
    }
    for (const auto &a : r.actions)
      c.children.push_back(Leaf("GCRA", std::string{static_cast<char>(a.type), static_cast<char>(a.target)} +
                                            UselU16(static_cast<uint16_t>(a.value))));
    out.push_back(c);
  }
  if (!s.generic.empty()) {
    std::string d = UselU16(static_cast<uint16_t>(s.generic.size()));
    // Each entry has its name, a u16 count, all value names and then all value bytes in the same
    // order, hence two loops over the same list. BNDSHAPE with rise 1 and fall 2 takes 9 + 2 + 5 +
    // 5 + 2 = 23 bytes.
    for (const UselGenericSpec &g : s.generic) {
      d += UselZ(g.name) + UselU16(static_cast<uint16_t>(g.values.size()));
      for (const auto &v : g.values) d += UselZ(v.first);
      for (const auto &v : g.values) d.push_back(static_cast<char>(v.second));
    }
    out.push_back(Leaf("GENF", d));
  }
  if (s.pcar) out.push_back(TreeSet("PCAR", *s.pcar));
  if (s.dcar) out.push_back(TreeSet("DCAR", *s.dcar));
  if (!s.phis.empty()) out.push_back(Leaf("PHIS", s.phis));
  if (s.stdi) out.push_back(Stat("STDI", *s.stdi));
  if (s.stss) out.push_back(Stat("STSS", *s.stss));
  if (!s.cdbk.empty()) out.push_back(Leaf("CDBK", s.cdbk));
  if (!s.ccos.empty()) {
    UselChunk c{"CCOS", "", "", {}};
    // One CTXT per context description, holding one list per matrix. The list type is the matrix's
    // name and may contain blanks, as in "L L ".
    for (const UselCtxtSpec &ctxt : s.ccos) {
      UselChunk t{"CTXT", "", "", {}};
      for (const auto &m : ctxt)
        t.children.push_back(
            List(m.first, {Leaf("TABL", U16s(m.second.tabl)), Leaf("IDX ", m.second.idx), Leaf("IDX2", U16s(m.second.idx2))}));
      c.children.push_back(t);
    }
    out.push_back(c);
  }
  // The count is optional rather than tested for zero, so a voice with no units can still carry a
  // CTUN of 0.
  if (s.unitCount) out.push_back(Leaf("CTUN", UselU32(static_cast<uint32_t>(*s.unitCount))));
  if (!s.cnt0.empty()) out.push_back(Leaf("CNT0", U16s(s.cnt0)));
  if (!s.tab0.empty()) out.push_back(Leaf("TAB0", U32s(s.tab0)));
  if (!s.xtnu.empty()) out.push_back(Leaf("XTNU", U32s(s.xtnu)));
  if (!s.symb.empty()) out.push_back(Leaf("SYMB", s.symb));
  if (!s.sylc.empty()) out.push_back(Leaf("SYLC", s.sylc));
  if (!s.unit.empty()) out.push_back(Leaf("UNIT", s.unit));
  if (!s.preu.empty()) {
    std::string d;
    for (int32_t v : s.preu) d += UselU32(static_cast<uint32_t>(v));
    out.push_back(Leaf("PREU", d));
  }
  if (s.tri) {
    UselChunk c{"TRI ", "", "", {}};
    // Half 0 is the left table and half 1 the right one. HAIN holds the keys, OFCT the place in
    // TABL where each key's units begin, so entry k of HAIN and entry k of OFCT belong together.
    for (int half = 0; half < 2; ++half) {
      const UselTriSpec &t = (*s.tri)[half];
      c.children.push_back(List(half == 0 ? "TRIL" : "TRIR",
                                {Leaf("HAIN", U32s(t.hain)), Leaf("OFCT", U32s(t.ofct)), Leaf("TABL", U32s(t.tabl))}));
    }
    out.push_back(c);
  }
  return out;
}

std::string BuildUsel(const UselVoiceSpec &spec, const std::string &version) {
  return WriteUsel(UselChunks(spec), version);
}

// The table varies slowest and b fastest, so the value of (t, a, b) lies at byte 2 * ((t * dim +
// a) * dim + b). With dim 128 and 3 tables the result is 98304 bytes.
std::string UselCodeBook(unsigned dim, unsigned tables, uint16_t (*value)(unsigned table, unsigned a, unsigned b)) {
  std::string s;
  // Widening the first factor makes the whole product a size_t.
  s.reserve(static_cast<size_t>(dim) * dim * tables * 2);
  for (unsigned t = 0; t < tables; ++t)
    for (unsigned a = 0; a < dim; ++a)
      for (unsigned b = 0; b < dim; ++b) s += UselU16(value(t, a, b));
  return s;
}

namespace {

// Orders units by block (`block` of each unit, `blocks` of them, stable
// within a block), fills CTUN, CNT0, TAB0, SYMB, SYLC, UNIT and PREU, and
// returns each unit's new index.
template <typename BlockOf>
std::vector<uint32_t> LayOut(UselVoiceSpec &spec, const std::vector<UselUnitSpec> &units, size_t blocks, BlockOf block) {
  // order[k] is the old index of the unit that goes to place k, and index is its inverse. Units in
  // blocks 2, 0, 2, 1 give order 1, 3, 0, 2 and index 2, 0, 3, 1.
  std::vector<uint32_t> order(units.size());
  for (uint32_t i = 0; i < units.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return block(a) < block(b); });
  std::vector<uint32_t> index(units.size());
  for (uint32_t k = 0; k < order.size(); ++k) index[order[k]] = k;
  // Blocks without units stay in both tables with count 0, because a block is looked up by its
  // number.
  spec.cnt0.assign(blocks, 0);
  spec.tab0.assign(blocks, 0);
  for (uint32_t i = 0; i < units.size(); ++i) {
    // CNT0 is written as u16. The test comes before the increment, since a wrapped count would
    // also shift the start of each later block in TAB0.
    if (spec.cnt0[block(i)] == 0xFFFF) throw std::invalid_argument("more than 65535 units in a block");
    ++spec.cnt0[block(i)];
  }
  // A running sum turns counts into starts: counts 2, 0, 3 give starts 0, 2, 2. It relies on the
  // units being written in block order below.
  uint32_t first = 0;
  for (size_t b = 0; b < blocks; ++b) {
    spec.tab0[b] = first;
    first += spec.cnt0[b];
  }
  // Links are given as old indexes and stored as new ones. A negative link means no neighbour and
  // becomes -1; a link past the last unit makes at() throw std::out_of_range.
  const auto remap = [&](int32_t i) { return i < 0 ? -1 : static_cast<int32_t>(index.at(static_cast<size_t>(i))); };
  // Clearing first lets a voice be laid out a second time, as UselMinimalContextVoice does,
  // without appending to the old columns.
  spec.symb.clear();
  spec.sylc.clear();
  spec.unit.clear();
  spec.preu.clear();
  bool syllables = false;
  // Each per-unit column is filled in the new order, so row k of SYMB, UNIT and PREU describes the
  // same unit. Rows are joined without separators; the units of a voice must therefore have
  // features, syllables and records of equal length.
  for (uint32_t k : order) {
    const UselUnitSpec &u = units[k];
    spec.symb += u.features;
    spec.sylc += u.syllable;
    syllables = syllables || !u.syllable.empty();
    // The successor is stored in front of the unit's own record, whereas the predecessor gets its
    // own column in PREU.
    spec.unit += UselU32(static_cast<uint32_t>(remap(u.next))) + u.record;
    spec.preu.push_back(remap(u.previous));
  }
  if (!syllables) spec.sylc.clear();
  spec.unitCount = static_cast<int32_t>(units.size());
  return index;
}

void AlphabetRange(const UselVoiceSpec &spec, uint8_t *lo, uint8_t *hi) {
  // Without this test an empty alphabet would leave lo at 255 and hi at 0, and the block
  // arithmetic of the callers would be meaningless.
  if (spec.alphabet.empty()) throw std::invalid_argument("units need the alphabet");
  *lo = 255;
  *hi = 0;
  // Bytes are compared unsigned so that phones above 127 sort after the ASCII ones. "#aist" gives
  // 35 and 116.
  for (char c : spec.alphabet) {
    *lo = std::min<uint8_t>(*lo, static_cast<uint8_t>(c));
    *hi = std::max<uint8_t>(*hi, static_cast<uint8_t>(c));
  }
}

}  // namespace

// Blocks are numbered by phone and half. They cover the whole byte range from the lowest to the
// highest phone, so bytes between that are not phones get empty blocks. The alphabet must be set
// before this call.
std::vector<uint32_t> UselLayOutUnits(UselVoiceSpec &spec, const std::vector<UselUnitSpec> &units) {
  uint8_t lo = 0, hi = 0;
  AlphabetRange(spec, &lo, &hi);
  const auto block = [&](uint32_t i) {
    const UselUnitSpec &u = units[i];
    if (u.phone < lo || u.phone > hi) throw std::invalid_argument("unit phone outside the alphabet");
    // For "#aist" the lowest phone is 35, so the left half of "a" (97) is block 62 * 2 = 124 and
    // the right half is 125, out of 164 blocks.
    return (u.phone - lo) * 2u + (u.right ? 1 : 0);
  };
  return LayOut(spec, units, (hi - lo + 1u) * 2, block);
}

// Like UselLayOutUnits, but a unit's block also depends on the phone on its outer side, so that
// units with the same phone, half and neighbour lie together.
std::vector<uint32_t> UselLayOutContextUnits(UselVoiceSpec &spec, const std::vector<UselUnitSpec> &units,
                                             const std::vector<uint8_t> &contexts) {
  uint8_t lo = 0, hi = 0;
  AlphabetRange(spec, &lo, &hi);
  const size_t span = hi - lo + 1u;
  const auto context = [&](uint32_t i) -> uint8_t {
    // A nonzero entry of `contexts` wins. Otherwise the neighbour's phone is used: the next unit
    // for a right half, the previous one for a left half. These links still hold old indexes,
    // which suits the unsorted `units`. A unit at an edge counts as next to a pause.
    if (i < contexts.size() && contexts[i] != 0) return contexts[i];
    const UselUnitSpec &u = units[i];
    const int32_t n = u.right ? u.next : u.previous;
    return n < 0 || static_cast<size_t>(n) >= units.size() ? static_cast<uint8_t>('#') : units[static_cast<size_t>(n)].phone;
  };
  const auto block = [&](uint32_t i) {
    const UselUnitSpec &u = units[i];
    const uint8_t c = context(i);
    if (u.phone < lo || u.phone > hi || c < lo || c > hi) throw std::invalid_argument("unit phone outside the alphabet");
    // The phone picks a row of span + 1 places and the context a place in it; right halves start
    // after (span + 2) * span places. With "#aist" (span 82), a left "a" after "#" is block 62 *
    // 83 + 0 = 5146, and the same pair as a right half is 5146 + 6888 = 12034.
    return (size_t)(u.phone - lo) * (span + 1) + (size_t)(c - lo) + (u.right ? (span + 2) * span : 0);
  };
  // 6888 places for left halves and 6806 for right ones in the example above, 13694 in all.
  return LayOut(spec, units, (span + 2) * span + span * (span + 1), block);
}

// Packs three phones into one number with base phoneSpan + 1. A 0 for l or r means an open side
// and takes the extra digit phoneSpan, which no real phone can have. The other phones must lie in
// the range that begins at minPhone.
uint32_t UselTriKey(uint8_t minPhone, uint32_t phoneSpan, uint8_t l, uint8_t p, uint8_t r) {
  const uint32_t lc = l == 0 ? phoneSpan : static_cast<uint32_t>(l - minPhone);
  const uint32_t rc = r == 0 ? phoneSpan : static_cast<uint32_t>(r - minPhone);
  // With minPhone "#" and span 82, the phones "#", "a", "n" give (0 * 83 + 62) * 83 + 75 = 5221;
  // "a" with both sides open gives (82 * 83 + 62) * 83 + 82 = 570126.
  return (lc * (phoneSpan + 1) + (p - minPhone)) * (phoneSpan + 1) + rc;
}

namespace {

// Units of a recording of `phones`: two per phone, chained, with feature
// rows made by `features` and records by `record`.
std::vector<UselUnitSpec> Recorded(const std::string &phones,
                                   std::string (*features)(const std::string &phones, size_t at, bool right),
                                   std::string (*record)(size_t unit), std::string (*syllable)(size_t unit)) {
  // Phone i becomes unit 2i for its left half and 2i + 1 for its right half. The chain runs
  // through the entire recording, pauses included.
  std::vector<UselUnitSpec> units;
  for (size_t i = 0; i < phones.size(); ++i) {
    for (int half = 0; half < 2; ++half) {
      UselUnitSpec u;
      const int32_t self = static_cast<int32_t>(units.size());
      u.phone = static_cast<uint8_t>(phones[i]);
      u.right = half == 1;
      // The first unit gets -1 by this subtraction alone, which LayOut reads as no predecessor.
      u.previous = self - 1;
      u.next = self + 1 < static_cast<int32_t>(2 * phones.size()) ? self + 1 : -1;
      // Both callbacks run before the unit is added, so units.size() is still the index of the
      // unit being made.
      u.features = features(phones, i, half == 1);
      u.record = record(units.size());
      if (syllable != nullptr) u.syllable = syllable(units.size());
      units.push_back(u);
    }
  }
  return units;
}

char Around(const std::string &phones, size_t at, int d) {
  // Signed arithmetic is needed here: position 0 with d = -1 must become -1 and give "#", not wrap
  // to a huge index.
  const long k = static_cast<long>(at) + d;
  return k < 0 || k >= static_cast<long>(phones.size()) ? '#' : phones[static_cast<size_t>(k)];
}

std::string MinimalFeatures(const std::string &phones, size_t at, bool) {
  // Raw phone bytes, the left neighbour in column 0 and the right in column 1. The columns of the
  // two features in UselMinimalVoice refer to this row; both halves of a phone get the same one.
  return std::string{Around(phones, at, -1), Around(phones, at, 1)};
}

std::string MinimalRecord(size_t unit) {
  // Every third unit has pitch 0, the value UselPitchByte gives for unvoiced sound, so the voice
  // contains both kinds of unit.
  const char pitch = static_cast<char>(unit % 3 == 0 ? 0 : 100 + unit);
  return std::string{pitch, pitch, static_cast<char>(unit % 128), static_cast<char>((unit * 7) % 128)};
}

const char *const kRichAlphabet = "#aeinst";

std::string RichFeatures(const std::string &phones, size_t at, bool right) {
  // Neighbours are stored as positions in the alphabet, so the phones of the recording must all
  // occur in it.
  const std::string alphabet = kRichAlphabet;
  const auto index = [&](char c) { return static_cast<char>(alphabet.find(c)); };
  const char p = phones[at];
  std::string row;
  row.push_back(index(Around(phones, at, -1)));          // 0: type 1
  row.push_back(index(Around(phones, at, 1)));           // 1: type 2
  row.push_back(static_cast<char>(p == '#' ? 0 : 110 + 3 * (at % 5)));  // 2: type 5
  row.push_back(static_cast<char>(120 + at % 7));        // 3: type 6
  // Two features share this byte: the low two bits are the position modulo 4, and the next bits
  // are 1 for a right half and 2 for a left one. At position 5 a right half gives 1 | 4 = 5 and a
  // left half 1 | 8 = 9. The shifts and widths in UselRichVoice must agree with this packing.
  row.push_back(static_cast<char>((at % 4) | (right ? 1 : 2) << 2));  // 4: types 7 (bits 0-1) and 14 (bits 2-5)
  row.push_back(static_cast<char>(at % 4));              // 5: type 11 (tag)
  row.push_back(Around(phones, at, -1));                 // 6: type 26
  row.push_back(Around(phones, at, 1));                  // 7: type 27
  row.push_back(static_cast<char>(at % 4 | (at % 3) << 2));  // 8: types 40 (bits 0-1), 36 (bits 2-3)
  return row;
}

std::string RichRecord(size_t unit) {
  // Fifteen bytes in the order that UselCompileVoice uses in mode 1: six start codes, six end
  // codes, two pitches and one last byte.
  std::string r;
  for (int k = 0; k < 6; ++k) r.push_back(static_cast<char>((unit + k) % 128));  // start codes
  for (int k = 0; k < 6; ++k) r.push_back(static_cast<char>((unit * 3 + k) % 128));  // end codes
  r.push_back(static_cast<char>(unit % 4 == 0 ? 0 : 100 + unit));  // pitch at the start
  r.push_back(static_cast<char>(unit % 4 == 0 ? 0 : 101 + unit));  // pitch at the end
  r.push_back(static_cast<char>(unit % 2 == 0 ? 0x12 : 0));        // join shifts
  return r;
}

std::string RichSyllable(size_t unit) {
  return std::string{static_cast<char>(unit % 3), 1, 2, 3, 4, 'a', 'n'};
}

uint16_t RichCodeBook(unsigned table, unsigned a, unsigned b) {
  // The larger operand comes first so that the unsigned difference cannot wrap. The table number
  // is added, so equal codes cost 0, 1 or 2 depending on the table and a mix-up of tables changes
  // the result.
  return static_cast<uint16_t>((a > b ? a - b : b - a) + table);
}

UselRuleSpec::Condition Condition(uint8_t kind, uint8_t feature, uint8_t value, std::initializer_list<uint8_t> bits) {
  UselRuleSpec::Condition c;
  c.kind = kind;
  c.feature = feature;
  c.value = value;
  // Bit b goes to byte b / 8 at place b % 8: 3 sets 0x08 in byte 0, and 9 would set 0x02 in byte
  // 1.
  for (uint8_t b : bits) c.set[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  return c;
}

}  // namespace

UselVoiceSpec UselMinimalVoice() {
  UselVoiceSpec s;
  // The class strings that follow are read in step with this one: the last character of each
  // belongs to "t", whose plosive class is therefore "p".
  s.alphabet = "#aist";
  s.voicing = "-vv--";
  s.consonantVowel = "-VV--";
  s.plosive = "----p";
  s.safe = "S--S-";
  s.sonorant = "-SS--";
  // Fifty options, the same range that ParseUselSource accepts as indexes.
  s.vbop.assign(50, 0);
  s.vbop[13] = 10;
  s.vbop[17] = -1;
  s.vbop[18] = -1;
  s.vbop[26] = 2;
  s.vbop[27] = 128;
  // The two features read columns 0 and 1 of MinimalFeatures at full byte width.
  s.pref = {UselPreselSpec{26, 0, 100, 255, 0, 0, 8}, UselPreselSpec{27, 0, 100, 255, 1, 0, 8}};
  s.traf = {UselTransSpec{1, 0, 1000}};
  // Done after the alphabet is set, because the layout takes its block range from it. Ten phones
  // give twenty units.
  UselLayOutUnits(s, Recorded("#aist#aist", &MinimalFeatures, &MinimalRecord, nullptr));
  return s;
}

UselVoiceSpec UselMinimalContextVoice() {
  // Starts from a voice that is already laid out; the second layout below replaces its unit tables
  // with ones grouped by context.
  UselVoiceSpec s = UselMinimalVoice();
  s.vbop[46] = 1;
  s.vbop[47] = 1;
  UselLayOutContextUnits(s, Recorded("#aist#aist", &MinimalFeatures, &MinimalRecord, nullptr));
  return s;
}

UselVoiceSpec UselRichVoice() {
  UselVoiceSpec s;
  s.vinf = {{"Name", "rich"}, {"Version", "2.1.0"}, {"ReductionVersion", "1.4"}};
  s.stat = {{"p95:pitch", "130"}, {"p95:logdur", "140"}};
  s.alphabet = kRichAlphabet;
  s.voicing = "-vvvv--";
  s.consonantVowel = "-VVV---";
  s.plosive = "------p";
  s.safe = "S---SS-";
  s.sonorant = "-SSSS--";
  s.diff = "12'";
  s.tags = {"TM", "TQ", "TS", "TW"};
  s.backoff = {std::vector<std::string>{"ae", "ia"}, {"ae"}, {"aei"}, {"ie"}};
  s.vbop.assign(50, 0);
  s.vbop[4] = 1;
  s.vbop[8] = 1;
  s.vbop[13] = 20;
  s.vbop[15] = 1;
  s.vbop[17] = 5000;
  s.vbop[18] = 100;
  s.vbop[21] = 50;
  s.vbop[22] = 1;
  s.vbop[26] = 1;
  s.vbop[27] = 128;
  s.vbop[29] = 1;
  s.vbop[40] = 3;
  s.vbop[45] = 1;
  s.vbop[49] = 1;
  s.tpmx = {{100, 180}, {0, 0}, {200, 170}, {0, 0}};
  s.tpmn = {{50, 100}, {0, 0}, {0, 0}, {70, 95}};
  // The fifth field is the column in RichFeatures, the last two are shift and width. Columns 4 and
  // 8 serve two features each, with bit ranges that do not overlap.
  s.pref = {
      UselPreselSpec{1, 0, 300, 255, 0, 0, 8},  UselPreselSpec{2, 0, 300, 255, 1, 0, 8},
      UselPreselSpec{5, 0, 40, 255, 2, 0, 8},   UselPreselSpec{6, 0, 20, 255, 3, 0, 8},
      UselPreselSpec{7, 7, 100, 0, 4, 0, 2},    UselPreselSpec{11, 0, 500, 1, 5, 0, 8},
      UselPreselSpec{14, 0, 50, 255, 4, 2, 4},  UselPreselSpec{26, 0, 10, 255, 6, 0, 8},
      UselPreselSpec{27, 0, 10, 255, 7, 0, 8},  UselPreselSpec{40, 0, 30, 255, 8, 0, 2},
      UselPreselSpec{36, 0, 30, 255, 8, 2, 2},
  };
  s.traf = {UselTransSpec{1, 0, 1000}, UselTransSpec{2, 0, 200}, UselTransSpec{3, 0, 500}, UselTransSpec{6, 0, 50},
            UselTransSpec{4, 30, 10}};
  UselFuzzySpec f1{4, 4, {}, std::string{0, 1, 2, 3}};
  // Fills the sixteen cells of the 4 by 4 table with 0, 10, up to 150, so each cell can be told
  // from the others.
  for (uint16_t v = 0; v < 16; ++v) f1.values.push_back(static_cast<uint16_t>(v * 10));
  // The second table has no map, so both forms of FUZZ entry, with and without FTBA, appear in the
  // file.
  s.fuzz = {f1, UselFuzzySpec{2, 3, {1, 2, 3, 4, 5, 6}, std::nullopt}};
  s.rulf = {"aei", kRichAlphabet, "nst", "#"};
  s.rult = {"0123", "1"};
  // Eight columns: four phone classes, two tag classes, target, value.
  s.prew = UselMatrixSpec{1, 8, std::string{0, 1, 1, 1, 0, 1, 2, 3}};
  s.trwd = UselMatrixSpec{1, 8, std::string{2, 3, 1, 1, 0, 0, 1, 0}};
  s.trwp = UselMatrixSpec{1, 8, std::string{1, 1, 1, 0, 0, 0, 2, 1}};
  s.fswr = UselMatrixSpec{1, 8, std::string{0, 1, 1, 1, 0, 0, 4, 2}};
  UselRuleSpec rule;
  rule.conditions = {Condition(0, 9, 0, {3}), Condition(1, 0, 255, {1})};
  rule.actions = {UselRuleSpec::Action{1, 5, 15}, UselRuleSpec::Action{2, 3, 20}};
  s.rules = {rule};
  s.generic = {UselGenericSpec{"BNDSHAPE", {{"rise", 1}, {"fall", 2}}}, UselGenericSpec{"EMPH", {{"yes", 1}}}};
  // Pitch: left phone a, e or i?  then layer 9 = 2?
  s.pcar = UselTreeSetSpec{std::string{static_cast<char>(253), 9}, {0, 3, 4}, std::string{1, 2, 3, 2},
                           {{UselTreeNode::Ask(0, 1, 2), UselTreeNode::Ask(1, 3, 4), UselTreeNode::Leaf(100, 8),
                             UselTreeNode::Leaf(140, 20), UselTreeNode::Leaf(120, 10)}}};
  // Duration per phone: right phone "#"?  then the special value 1 or 4?
  UselTreeSetSpec dcar{std::string{static_cast<char>(254), static_cast<char>(251)}, {0, 1, 3}, std::string{0, 1, 4}, {}};
  // One tree per phone of the seven-letter alphabet, tree k for phone index k. Adding k to the
  // leaf values makes it visible in a prediction which phone's tree was used.
  for (uint8_t k = 0; k < 7; ++k)
    dcar.trees.push_back({UselTreeNode::Ask(0, 1, 2), UselTreeNode::Ask(1, 3, 4),
                          UselTreeNode::Leaf(static_cast<uint8_t>(50 + k), 4), UselTreeNode::Leaf(static_cast<uint8_t>(70 + k), 6),
                          UselTreeNode::Leaf(static_cast<uint8_t>(90 + k), 250)});
  s.dcar = dcar;
  for (int i = 0; i < 100; ++i) s.phis.push_back(static_cast<char>(2 * i));
  std::string stdi, stss;
  // Two records each: eight u16 values in stdi and six in stss. The second group of a record runs
  // from negative to positive, so it is stored as two's complement.
  for (uint16_t e = 0; e < 2; ++e) {
    for (uint16_t k = 0; k < 4; ++k) stdi += UselU16(static_cast<uint16_t>(e + k));
    for (uint16_t k = 0; k < 4; ++k) stdi += UselU16(static_cast<uint16_t>(-100 + 50 * k));
    for (uint16_t k = 0; k < 2; ++k) stss += UselU16(static_cast<uint16_t>(e * 2 + k));
    for (uint16_t k = 0; k < 4; ++k) stss += UselU16(static_cast<uint16_t>(-60 + 40 * k));
  }
  s.stdi = UselStatSpec{{0, 1, 2, 2, 2}, stdi};
  s.stss = UselStatSpec{{0, 1, 2, 2, 2}, stss};
  s.cdbk = UselCodeBook(128, 3, &RichCodeBook);
  // Three classes over the phone indexes; row c holds the classes from c on.
  UselCtxMatrixSpec m{{0, 10, 20, 0, 30, 0}, std::string(256, '\0'), {0, 2, 3}};
  for (int i = 0; i < 256; ++i) m.idx[static_cast<size_t>(i)] = static_cast<char>(i % 3);
  // The matrix is shared by all three lists. Its offsets fit a lookup at TABL[IDX2[row] + column]:
  // classes 1 and 2 give 2 + 2 = 4, which holds 30, and class 2 with itself gives 3 + 2 = 5, which
  // holds 0.
  s.ccos = {UselCtxtSpec{{"L L ", m}, {"R R ", m}}, UselCtxtSpec{{"L LL", m}}};
  const std::string recording = "#ane#sita#tin#";
  // Fourteen phones give 28 units. This call has to come before the code below reads tab0.
  UselLayOutUnits(s, Recorded(recording, &RichFeatures, &RichRecord, &RichSyllable));
  s.xtnu = {0, 2, 3, 5, 4, 1, 2};
  const uint8_t lo = '#';
  const uint32_t span = 't' - '#' + 1;
  // The three keys come to 5221, 570126 and 557011 for this alphabet.
  const uint32_t k1 = UselTriKey(lo, span, '#', 'a', 'n'), k2 = UselTriKey(lo, span, 0, 'a', 0);
  const uint32_t k3 = UselTriKey(lo, span, 's', 'i', 't');
  // The keys are put in ascending order, the order UselCompileVoice also produces. Offsets 0 and 2
  // give the first key two table entries and the second key the rest.
  UselTriSpec left{{std::min(k1, k2), std::max(k1, k2)}, {0, 2}, {}};
  UselTriSpec right{{k3}, {0}, {}};
  // Units of block ("a", left) and ("i", right).
  const uint32_t aLeft = s.tab0[('a' - lo) * 2], iRight = s.tab0[('i' - lo) * 2 + 1];
  // The recording contains "a" twice, so its left block has two units and aLeft + 1 is still
  // inside it.
  left.tabl = {aLeft, aLeft + 1, aLeft};
  right.tabl = {iRight};
  s.tri = std::array<UselTriSpec, 2>{left, right};
  return s;
}

// ---------------------------------------------------------------------------
// Sources, labels and recordings.

namespace {

// Returning false lets callers report and leave in one statement; a null `error` just drops the
// text.
bool Fail(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
  return false;
}

// A phone byte: one character, or 0xNN.
bool PhoneToken(const std::string &t, uint8_t *out) {
  // One character stands for itself, even the digit "0". The longer form is for bytes that cannot
  // be typed: 0x41 gives 65. Zero is refused because it marks an absent phone elsewhere, and bad
  // hex digits throw, which the caller reports as a bad number.
  if (t.size() == 1) {
    *out = static_cast<uint8_t>(t[0]);
    return true;
  }
  if (t.size() == 4 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    *out = static_cast<uint8_t>(std::stoul(t.substr(2), nullptr, 16));
    return *out != 0;
  }
  return false;
}

}  // namespace

// Reads one item per line into a freshly reset source and stops at the first error, which names
// the line. On failure `source` keeps what was read before it, so the result must not be used.
bool ParseUselSource(const std::string &text, UselSource *source, std::string *error) {
  *source = UselSource{};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream in(line);
    std::string key;
    // Only a line whose first word begins with "#" is a comment; "phone #" still declares the
    // pause.
    if (!(in >> key) || key[0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    std::vector<std::string> t;
    for (std::string w; in >> w;) t.push_back(w);
    // The number conversions below throw on text that is not a number or is out of range; one
    // handler turns them all into an error for this line.
    try {
      // The field count is part of each condition, so a known key with the wrong number of fields
      // ends in the last branch as malformed.
      if (key == "name" && t.size() == 1) {
        source->name = t[0];
      } else if (key == "version" && t.size() == 1) {
        source->version = t[0];
      } else if (key == "reduction-version" && t.size() == 1) {
        source->reductionVersion = t[0];
      } else if (key == "rate" && t.size() == 1) {
        source->rate = static_cast<unsigned>(std::stoul(t[0]));
      } else if (key == "phone" && t.size() == 8) {
        UselPhoneDef d;
        if (!PhoneToken(t[0], &d.phone)) return Fail(error, where + "bad phone " + t[0]);
        // The pointers stand in the order of the fields on the line, so "phone a v V - - S 150 50"
        // sets voicing to "v", consonantVowel to "V" and sonorant to "S".
        char *classes[5] = {&d.voicing, &d.consonantVowel, &d.plosive, &d.safe, &d.sonorant};
        for (int i = 0; i < 5; ++i) {
          if (t[1 + i].size() != 1) return Fail(error, where + "class characters are single");
          *classes[i] = t[1 + i][0];
        }
        d.f0 = std::stod(t[6]);
        d.ms = static_cast<unsigned>(std::stoul(t[7]));
        // A phone's position in this list becomes its index in the alphabet and its class strings,
        // so it must be unique.
        for (const UselPhoneDef &o : source->phones)
          if (o.phone == d.phone) return Fail(error, where + "phone given twice");
        source->phones.push_back(d);
      } else if (key == "diff" && t.size() == 1) {
        source->diff = t[0];
      } else if (key == "tags") {
        source->tags = t;
      } else if (key == "vbop") {
        for (const std::string &item : t) {
          const size_t eq = item.find('=');
          if (eq == std::string::npos) return Fail(error, where + "vbop items are INDEX=VALUE");
          const int k = std::stoi(item.substr(0, eq));
          // The bound matters later: UselCompileVoice writes these entries into a vector of fifty
          // without another test.
          if (k < 0 || k >= 50) return Fail(error, where + "vbop index out of range");
          source->vbop[k] = static_cast<int32_t>(std::stol(item.substr(eq + 1)));
        }
      } else if (key == "pref" && t.size() == 2) {
        // The order of these lines counts: the n-th one becomes feature column n.
        source->pref.emplace_back(static_cast<uint16_t>(std::stoul(t[0])), static_cast<int32_t>(std::stol(t[1])));
      } else if (key == "traf" && t.size() == 3) {
        source->traf.push_back(UselTransSpec{static_cast<uint16_t>(std::stoul(t[0])),
                                             static_cast<uint16_t>(std::stoul(t[1])),
                                             static_cast<int32_t>(std::stol(t[2]))});
      } else if (key == "utterance" && !t.empty()) {
        std::vector<uint8_t> phones;
        for (const std::string &p : t) {
          uint8_t b = 0;
          if (!PhoneToken(p, &b)) return Fail(error, where + "bad phone " + p);
          phones.push_back(b);
        }
        source->utterances.push_back(phones);
      } else {
        return Fail(error, where + "unknown or malformed item " + key);
      }
    } catch (const std::exception &) {
      return Fail(error, where + "bad number");
    }
  }
  // Checked after the last line, so phones may be declared below the utterances that use them.
  // UselGenerateRecording depends on each utterance phone having a declaration.
  if (source->phones.empty()) return Fail(error, "no phones");
  for (const auto &u : source->utterances)
    for (uint8_t p : u) {
      bool known = false;
      for (const UselPhoneDef &d : source->phones) known = known || d.phone == p;
      if (!known) return Fail(error, std::string("utterance phone not declared: ") + static_cast<char>(p));
    }
  return true;
}

// The counterpart of ParseUselLabels. The phone is written as a number, so a blank or an
// unprintable byte cannot upset the fields.
std::string UselLabelText(const std::vector<UselLabel> &labels) {
  std::string s;
  for (const UselLabel &l : labels) {
    s += std::to_string(l.utterance) + " " + std::to_string(l.phone) + " " + std::to_string(l.start) + " " +
         std::to_string(l.end);
    // The three places are written together or not at all, because they are told apart by
    // position. A label with stress 1 alone still ends in "1 0 0".
    if (l.stress != 0 || l.syllable != 0 || l.word != 0)
      s += " " + std::to_string(l.stress) + " " + std::to_string(l.syllable) + " " + std::to_string(l.word);
    s += "\n";
  }
  return s;
}

bool ParseUselLabels(const std::string &text, std::vector<UselLabel> *labels, std::string *error) {
  labels->clear();
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream w(line);
    unsigned u = 0, phone = 0;
    uint32_t start = 0, end = 0;
    // Phone 0 and an end before the start are refused here; later code subtracts start from end as
    // unsigned numbers. An empty span with start equal to end is accepted.
    if (!(w >> u >> phone >> start >> end) || phone == 0 || phone > 255 || end < start)
      return Fail(error, "bad label line: " + line);
    UselLabel l{u, static_cast<uint8_t>(phone), start, end};
    unsigned stress = 0, syllable = 0, word = 0;
    // The last group is optional, but once its first number is there the other two must follow,
    // and each has its own upper limit.
    if (w >> stress) {
      if (!(w >> syllable >> word) || stress > 3 || syllable > 3 || word > 5)
        return Fail(error, "bad label line: " + line);
      l.stress = static_cast<uint8_t>(stress);
      l.syllable = static_cast<uint8_t>(syllable);
      l.word = static_cast<uint8_t>(word);
    }
    labels->push_back(l);
  }
  return true;
}

// Synthesises the utterances one after the other, so labels touch: each start is the previous end.
// Random numbers come from a fixed seed, so the same source yields the same samples.
void UselGenerateRecording(const UselSource &source, std::vector<int16_t> *samples, std::vector<UselLabel> *labels) {
  samples->clear();
  labels->clear();
  const double rate = source.rate;
  uint32_t seed = 0x2545F491u;
  const auto noise = [&seed]() {
    // The 32-bit product is meant to wrap; read as signed and divided by 2^31 it gives a value
    // from -1 up to but not including 1.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<int32_t>(seed)) / 2147483648.0;
  };
  for (unsigned u = 0; u < source.utterances.size(); ++u) {
    for (uint8_t p : source.utterances[u]) {
      // Stays null for an undeclared phone, so the source must have passed the check at the end of
      // ParseUselSource.
      const UselPhoneDef *def = nullptr;
      for (const UselPhoneDef &d : source.phones)
        if (d.phone == p) def = &d;
      // 50 ms at a rate of 16000 gives 800 samples; fractions are cut off.
      const size_t n = static_cast<size_t>(def->ms * rate / 1000.0);
      const uint32_t start = static_cast<uint32_t>(samples->size());
      // Each phone rises and falls over 5 ms, 80 samples at 16000, starting and ending at 1/80 of
      // full level. Without it the joints between phones would click.
      const double fade = 0.005 * rate;
      double phase = 0;
      for (size_t i = 0; i < n; ++i) {
        const double gain = std::min({1.0, (i + 1) / fade, (n - i) / fade});
        double v;
        if (p == '#') {
          v = 40 * noise();
        } else if (def->f0 > 0) {
          // The pitch glides down by 8 percent over the phone, for example from 150 to about 138
          // Hz.
          const double f = def->f0 * (1.0 - 0.08 * static_cast<double>(i) / n);
          // The phase is summed sample by sample because the frequency changes; computing it from
          // the time and the current frequency would give the wrong pitch.
          phase += 2 * M_PI * f / rate;
          // The three harmonics add up to at most 9700, well inside the 16-bit range.
          v = 6000 * std::sin(phase) + 2500 * std::sin(2 * phase) + 1200 * std::sin(3 * phase);
        } else {
          v = 3000 * noise();
        }
        samples->push_back(static_cast<int16_t>(std::lround(gain * v)));
      }
      labels->push_back(UselLabel{u, p, start, static_cast<uint32_t>(samples->size())});
    }
  }
}

std::string UselWav(const std::vector<int16_t> &samples, unsigned rate) {
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  // The form size covers everything after its own field: 4 bytes of type, 24 of the format chunk
  // and 8 of the data header make 36, plus the samples. One channel of 16 bits gives 2 bytes per
  // frame.
  std::string s = "RIFF" + UselU32(36 + bytes) + "WAVEfmt " + UselU32(16) + UselU16(1) + UselU16(1) + UselU32(rate) +
                  UselU32(rate * 2) + UselU16(2) + UselU16(16) + "data" + UselU32(bytes);
  for (int16_t v : samples) s += UselU16(static_cast<uint16_t>(v));
  return s;
}

// Goes through the chunks until it finds the samples and skips those it does not know. Anything
// other than 16-bit mono PCM is refused.
bool ParseUselWav(const std::string &bytes, std::vector<int16_t> *samples, unsigned *rate, std::string *error) {
  // The bytes are made unsigned first; a signed char above 127 would otherwise fill the upper bits
  // when combined.
  const auto u16 = [&](size_t at) { return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8); };
  const auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16; };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return Fail(error, "not a WAVE file");
  bool format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = u32(at + 4);
    // Added in 64 bits so that a size near the 32-bit limit cannot wrap round and pass the test.
    if (at + 8 + static_cast<uint64_t>(size) > bytes.size()) return Fail(error, "chunk past the end");
    if (id == "fmt ") {
      // The size is tested first because the fields behind it reach up to 16 bytes into the chunk.
      if (size < 16 || u16(at + 8) != 1 || u16(at + 10) != 1 || u16(at + 22) != 16)
        return Fail(error, "only 16-bit mono PCM");
      *rate = u32(at + 12);
      format = true;
    } else if (id == "data") {
      // The sample format must be known and accepted before the data is read as 16-bit values.
      if (!format) return Fail(error, "data before fmt");
      samples->clear();
      // An odd last byte is dropped, as half a sample.
      for (uint32_t i = 0; i + 1 < size; i += 2) samples->push_back(static_cast<int16_t>(u16(at + 8 + i)));
      return true;
    }
    // RIFF chunks are padded to an even length and the pad byte is not part of the size: a chunk
    // of 5 bytes moves on by 14.
    at += 8 + size + (size & 1);
  }
  return Fail(error, "no data chunk");
}

// ---------------------------------------------------------------------------
// Voices from a recording.

uint8_t UselPitchByte(double hz) {
  // Byte 0 is kept for unvoiced sound, which is why voiced values are clamped to start at 91.
  if (hz <= 0) return 0;
  // A logarithmic scale of 25 steps per factor e: 150 Hz gives 90 + 25 * 1.41 = 125.26, rounded to
  // 125.
  const double b = std::round(90 + 25 * std::log(hz / 36.6));
  return static_cast<uint8_t>(std::clamp(b, 91.0, 255.0));
}

uint8_t UselDurationByte(double ms) {
  // Also logarithmic; adding 1 makes 0 ms come out as 0, and 50 ms gives 32 * ln 51 = 125.8,
  // rounded to 126. Negative times count as 0.
  return static_cast<uint8_t>(std::clamp(std::round(32 * std::log(1 + std::max(0.0, ms))), 0.0, 255.0));
}

namespace {

// f0 by normalised autocorrelation in samples [from, to); 0 when unvoiced.
double MeasurePitch(const std::vector<int16_t> &s, size_t from, size_t to, unsigned rate) {
  if (to <= from) return 0;
  // Lags up to half the window, so that every lag compares enough samples.
  const size_t minLag = rate / 500, maxLag = std::min<size_t>(rate / 60, (to - from) / 2);
  // Half the window sets the lowest pitch that can be found: in a 20 ms window it is 100 Hz. A
  // window too short for even the smallest lag counts as unvoiced.
  if (maxLag < minLag) return 0;
  double best = 0;
  size_t bestLag = 0;
  // Each lag is scored by how well the window matches itself shifted by that lag, divided by the
  // energy of both parts so that loudness does not matter.
  for (size_t lag = minLag; lag <= maxLag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i + lag < to; ++i) {
      xy += static_cast<double>(s[i]) * s[i + lag];
      xx += static_cast<double>(s[i]) * s[i];
      yy += static_cast<double>(s[i + lag]) * s[i + lag];
    }
    // A silent part has no energy, and the division below would fail.
    if (xx <= 0 || yy <= 0) continue;
    const double r = xy / std::sqrt(xx * yy);
    // Multiples of the true period match about as well as the period itself. Going upwards and
    // asking for a small gain keeps the shortest of equal lags, and so avoids reporting half the
    // pitch.
    if (r > best + 1e-9) {
      best = r;
      bestLag = lag;
    }
  }
  // Below a correlation of 0.7 the window counts as noise. A lag of 100 samples at 16000 is 160
  // Hz.
  return best > 0.7 && bestLag > 0 ? static_cast<double>(rate) / bestLag : 0;
}

// Join code of the level in samples [from, to): 0..127.
uint8_t LevelCode(const std::vector<int16_t> &s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  // An empty span gives level 0 instead of a division by zero.
  const double rms = to > from ? std::sqrt(sum / (to - from)) : 0;
  // Eight steps per doubling: an RMS of 1023 gives 8 * 10 = 80, and the loudest 16-bit signal
  // gives 120, so codes stay within a codebook of 128.
  return static_cast<uint8_t>(std::clamp(std::round(8 * std::log2(1 + rms)), 0.0, 127.0));
}

uint16_t LevelDistance(unsigned, unsigned a, unsigned b) {
  // Ignores the table number, so all tables of a codebook made with it are equal. Codes 80 and 77
  // give 24.
  return static_cast<uint16_t>(8 * (a > b ? a - b : b - a));
}

// Pearson correlation of two series.
double Correlation(const std::vector<double> &a, const std::vector<double> &b) {
  const size_t n = a.size();
  // Both series must have the same length. Fewer than two points, or a series without variation,
  // give 0 rather than an undefined quotient.
  if (n < 2) return 0;
  const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n, mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

double Rms(const std::vector<double> &a, const std::vector<double> &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return a.empty() ? 0 : std::sqrt(sum / a.size());
}

// The pitch tree and one duration tree per phone, grown from the labels'
// places in the sentence; with a report, trees grown without every tenth
// utterance predict it first.
void GrowProsodyTrees(const UselSource &source, const std::vector<int16_t> &samples,
                      const std::vector<UselLabel> &labels, const UselPitchFn &measurePitch, UselVoiceSpec *s,
                      UselTreeReport *report) {
  // Position in the declaration order, the same order UselCompileVoice uses for the alphabet, so
  // the trees line up with the phones.
  const auto index = [&](uint8_t phone) {
    for (size_t i = 0; i < source.phones.size(); ++i)
      if (source.phones[i].phone == phone) return static_cast<uint8_t>(i);
    return static_cast<uint8_t>(0);
  };
  const uint8_t pause = index('#');
  std::vector<CartSample> durations, pitches;
  std::vector<bool> heldOut, voicedHeldOut;
  for (size_t k = 0; k < labels.size(); ++k) {
    const UselLabel &l = labels[k];
    // Pauses supply no samples, though they still serve as neighbours of other phones.
    if (l.phone == '#') continue;
    CartSample c;
    c.phone = index(l.phone);
    // Neighbours count only within the same utterance; at its edges a pause is assumed.
    c.left = k > 0 && labels[k - 1].utterance == l.utterance ? index(labels[k - 1].phone) : pause;
    c.right = k + 1 < labels.size() && labels[k + 1].utterance == l.utterance ? index(labels[k + 1].phone) : pause;
    c.stress = l.stress;
    c.syllable = l.syllable;
    c.word = l.word;
    c.value = UselDurationByte(1000.0 * (l.end - l.start) / source.rate);
    durations.push_back(c);
    // Utterances 9, 19, 29 and so on are held out. The flags run parallel to the samples, and the
    // pitches have flags of their own because fewer labels reach that list. With fewer than ten
    // utterances numbered from 0, nothing is held out.
    heldOut.push_back(l.utterance % 10 == 9);
    if (source.phones[c.phone].voicing != 'v') continue;
    const double f0 = measurePitch ? measurePitch(l.start, l.end) : MeasurePitch(samples, l.start, l.end, source.rate);
    if (f0 <= 0) continue;
    // The duration sample has already been copied into its list, so the same fields can be reused
    // with the pitch as the value.
    c.value = UselPitchByte(f0);
    pitches.push_back(c);
    voicedHeldOut.push_back(l.utterance % 10 == 9);
  }
  const std::vector<CartQuestion> questions = CartQuestions(source);
  const CartOptions options;
  // Pitch: one tree that may also ask the phone's own class, through its
  // neighbours' questions on the phone before and after.
  const auto grow = [&](const std::vector<CartSample> &all, const std::vector<bool> *skip, bool byPhone) {
    // Grows one tree per phone or a single one for all, from the samples not marked in `skip`. The
    // value of the single-leaf tree already in the voice is handed over as well, so
    // UselCompileVoice must have set both tree sets before.
    std::vector<std::vector<UselTreeNode>> trees;
    const size_t count = byPhone ? source.phones.size() : 1;
    for (size_t p = 0; p < count; ++p) {
      std::vector<CartSample> mine;
      for (size_t i = 0; i < all.size(); ++i)
        if ((!byPhone || all[i].phone == p) && (skip == nullptr || !(*skip)[i])) mine.push_back(all[i]);
      trees.push_back(GrowCart(mine, questions, options, byPhone ? s->dcar->trees[p][0].value : s->pcar->trees[0][0].value));
    }
    return trees;
  };
  if (report != nullptr) {
    // These trial trees exist for the report alone; the trees stored in the voice are grown again
    // below from all the samples.
    const auto dTrees = grow(durations, &heldOut, true);
    const auto pTrees = grow(pitches, &voicedHeldOut, false);
    std::vector<double> dTrue, dPred, pTrue, pPred;
    // The inverses of UselDurationByte and UselPitchByte, so that errors are reported in
    // milliseconds and hertz and not in steps of a logarithmic scale.
    const auto ms = [](double b) { return std::exp(b / 32) - 1; };
    const auto hz = [](double b) { return 36.6 * std::exp((b - 90) / 25); };
    for (size_t i = 0; i < durations.size(); ++i)
      if (heldOut[i]) {
        dTrue.push_back(ms(durations[i].value));
        dPred.push_back(ms(CartPredict(dTrees[durations[i].phone], questions, durations[i])));
      }
    for (size_t i = 0; i < pitches.size(); ++i)
      if (voicedHeldOut[i]) {
        pTrue.push_back(hz(pitches[i].value));
        pPred.push_back(hz(CartPredict(pTrees[0], questions, pitches[i])));
      }
    report->grown = true;
    report->heldOut = dTrue.size();
    report->durationR = Correlation(dTrue, dPred);
    report->durationRmsMs = Rms(dTrue, dPred);
    report->pitchR = Correlation(pTrue, pPred);
    report->pitchRmsHz = Rms(pTrue, pPred);
  }
  UselTreeSetSpec dcar = CartTreeSet(questions), pcar = CartTreeSet(questions);
  // The new sets are built aside and stored at the end, since `grow` still reads the old leaves
  // from the voice: after a replacement the first node could be a question.
  dcar.trees = grow(durations, nullptr, true);
  pcar.trees = grow(pitches, nullptr, false);
  s->dcar = dcar;
  s->pcar = pcar;
}

}  // namespace

bool UselCompileVoice(const UselSource &source, const std::vector<int16_t> &samples,
                      const std::vector<UselLabel> &labels, UselVoiceSpec *spec, std::string *error,
                      const UselPitchFn &measurePitch, UselTreeReport *report) {
  // Reset at once, so that `grown` set by an earlier call does not survive when no trees are grown
  // in this one.
  if (report != nullptr) *report = UselTreeReport{};
  UselVoiceSpec &s = *spec;
  s = UselVoiceSpec{};
  // The alphabet and the class strings grow in step, so one index addresses a phone in all of
  // them.
  for (const UselPhoneDef &d : source.phones) {
    s.alphabet.push_back(static_cast<char>(d.phone));
    s.voicing.push_back(d.voicing);
    s.consonantVowel.push_back(d.consonantVowel);
    s.plosive.push_back(d.plosive);
    s.safe.push_back(d.safe);
    s.sonorant.push_back(d.sonorant);
  }
  // The pause stands in for the missing neighbour at both ends of an utterance, so it needs an
  // index of its own.
  if (s.alphabet.find('#') == std::string::npos) return Fail(error, "the alphabet needs the pause \"#\"");
  s.diff = source.diff;
  s.tags = source.tags;
  s.vbop.assign(50, 0);
  for (const auto &kv : source.vbop) s.vbop[kv.first] = kv.second;
  // Picks the layout of the unit records below and the number of codebook tables.
  const int32_t mode = s.vbop[26];
  for (size_t i = 0; i < source.pref.size(); ++i) {
    UselPreselSpec f;
    f.type = source.pref[i].first;
    f.weight = source.pref[i].second;
    // Features get one whole column each in source order, matching the loop that fills u.features.
    f.column = static_cast<uint8_t>(i);
    s.pref.push_back(f);
  }
  s.traf = source.traf;
  const auto index = [&](uint8_t phone) { return static_cast<uint8_t>(s.alphabet.find(static_cast<char>(phone))); };
  // Done for all labels before any sample is read. Together with start not being after end, it
  // keeps the measuring inside the recording and the phone lookup valid.
  for (const UselLabel &l : labels) {
    if (l.end > samples.size() || s.alphabet.find(static_cast<char>(l.phone)) == std::string::npos)
      return Fail(error, "label outside the recording or the alphabet");
  }
  const unsigned rate = source.rate;
  const size_t window = rate / 50;  // 20 ms
  std::vector<UselUnitSpec> units;
  std::vector<uint8_t> pitchBytes;
  std::vector<std::vector<double>> phoneDurations(source.phones.size());
  for (size_t k = 0; k < labels.size(); ++k) {
    const UselLabel &l = labels[k];
    // Utterance borders are found by comparing neighbouring labels, so the labels of an utterance
    // must lie together.
    const bool first = k == 0 || labels[k - 1].utterance != l.utterance;
    const bool last = k + 1 == labels.size() || labels[k + 1].utterance != l.utterance;
    // The phone d places away, or "#" outside the utterance. The first two tests cover one step;
    // two steps need their own, because the label next to the edge has a neighbour but nothing
    // beyond it.
    const auto around = [&](int d) -> uint8_t {
      if (d < 0 && first) return '#';
      if (d > 0 && last) return '#';
      if (d == -2 && (k < 2 || labels[k - 2].utterance != l.utterance)) return '#';
      if (d == 2 && (k + 2 >= labels.size() || labels[k + 2].utterance != l.utterance)) return '#';
      return labels[static_cast<size_t>(static_cast<long>(k) + d)].phone;
    };
    const double ms = 1000.0 * (l.end - l.start) / rate;
    phoneDurations[index(l.phone)].push_back(ms);
    // With an odd length the right half gets the extra sample: 100 to 205 splits at 152 into 52
    // and 53.
    const uint32_t mid = l.start + (l.end - l.start) / 2;
    for (int half = 0; half < 2; ++half) {
      const size_t from = half == 0 ? l.start : mid, to = half == 0 ? mid : l.end;
      // The measuring window is cut to the half's length, so a short half is measured whole at
      // both ends.
      const size_t w = std::min(window, to - from);
      // A caller's own pitch function replaces the autocorrelation, for instance when pitch marks
      // are known.
      const auto f0 = [&](size_t a, size_t b) { return measurePitch ? measurePitch(a, b) : MeasurePitch(samples, a, b, rate); };
      const uint8_t pitchStart = UselPitchByte(f0(from, from + w));
      const uint8_t pitchEnd = UselPitchByte(f0(to - w, to));
      const uint8_t codeStart = LevelCode(samples, from, from + w), codeEnd = LevelCode(samples, to - w, to);
      UselUnitSpec u;
      u.phone = l.phone;
      u.right = half == 1;
      const long self = static_cast<long>(units.size());
      // Inside a phone the halves are linked to each other; across phones the link exists only
      // within an utterance, so the chain has a -1 at each end of it.
      u.previous = half == 1 ? static_cast<int32_t>(self - 1) : first ? -1 : static_cast<int32_t>(self - 1);
      u.next = half == 0 ? static_cast<int32_t>(self + 1) : last ? -1 : static_cast<int32_t>(self + 1);
      // Mode 1 has 15 bytes: the start code six times, the end code six times, both pitches and a
      // zero. Other modes have four bytes, and mode 2 may add one for each of two options. Mode
      // and options are the same for all units, so the record length is too.
      if (mode == 1) {
        u.record = std::string(3, static_cast<char>(codeStart)) + std::string(3, static_cast<char>(codeStart)) +
                   std::string(3, static_cast<char>(codeEnd)) + std::string(3, static_cast<char>(codeEnd));
        u.record += std::string{static_cast<char>(pitchStart), static_cast<char>(pitchEnd), 0};
      } else {
        u.record = std::string{static_cast<char>(pitchStart), static_cast<char>(pitchEnd), static_cast<char>(codeStart),
                               static_cast<char>(codeEnd)};
        if (mode == 2 && s.vbop[39] != 0) u.record.push_back(static_cast<char>(codeEnd));
        if (mode == 2 && s.vbop[36] != 0) u.record.push_back(0);
      }
      // A half voiced at one end only still gets a pitch; those with none at either end stay out
      // of the statistics.
      const uint8_t pitch = std::max(pitchStart, pitchEnd);
      if (pitch > 0) pitchBytes.push_back(pitch);
      for (const UselPreselSpec &f : s.pref) {
        uint8_t v = 0;
        // Types 1 to 4 store neighbours as alphabet indexes, 26 to 29 the same neighbours as raw
        // phone bytes. A type not listed still adds a zero byte, which keeps the later columns in
        // place.
        switch (f.type) {
          case 1: v = index(around(-1)); break;
          case 2: v = index(around(1)); break;
          case 3: v = index(around(-2)); break;
          case 4: v = index(around(2)); break;
          case 5: v = pitch; break;
          // The duration of the whole phone, so both halves carry the same value.
          case 6: v = UselDurationByte(ms); break;
          case 9: v = l.stress; break;
          case 10: v = l.syllable; break;
          case 11: v = l.word; break;
          case 26: v = around(-1); break;
          case 27: v = around(1); break;
          case 28: v = around(-2); break;
          case 29: v = around(2); break;
          default: break;
        }
        u.features.push_back(static_cast<char>(v));
      }
      units.push_back(u);
    }
  }
  // The layout reorders the units, so from here on units[i] is found in the voice at placed[i].
  const std::vector<uint32_t> placed = UselLayOutUnits(s, units);
  // A voice that looks its candidates up by context (VBPARAM[8]) gets the
  // cache of diphone contexts: a left half under its phone and the phone
  // before it, a right half under its phone and the phone after it.
  if (s.vbop[8] != 0 && !s.alphabet.empty()) {
    const uint8_t lo = static_cast<uint8_t>(*std::min_element(s.alphabet.begin(), s.alphabet.end()));
    const uint8_t hi = static_cast<uint8_t>(*std::max_element(s.alphabet.begin(), s.alphabet.end()));
    const uint32_t span = static_cast<uint32_t>(hi - lo + 1);
    std::array<std::map<uint32_t, std::vector<uint32_t>>, 2> keyed;
    for (size_t i = 0; i < units.size(); ++i) {
      const UselUnitSpec &u = units[i];
      // Works because the loop above adds exactly two units for each label, in order.
      const size_t k = i / 2;  // the label: two units each
      const bool first = k == 0 || labels[k - 1].utterance != labels[k].utterance;
      const bool last = k + 1 == labels.size() || labels[k + 1].utterance != labels[k].utterance;
      const uint8_t left = first ? '#' : labels[k - 1].phone, right = last ? '#' : labels[k + 1].phone;
      // The inner side of the half is left open with 0, so all units that share phone and outer
      // neighbour fall under one key.
      const uint32_t key = u.right ? UselTriKey(lo, span, 0, u.phone, right) : UselTriKey(lo, span, left, u.phone, 0);
      keyed[u.right ? 1 : 0][key].push_back(placed[i]);
    }
    std::array<UselTriSpec, 2> tri;
    for (int half = 0; half < 2; ++half)
      for (auto &[key, list] : keyed[half]) {
        std::sort(list.begin(), list.end());
        tri[half].hain.push_back(key);
        // Taken before the list is appended, so it is where the key's units begin: lists of 2 and
        // 3 units give offsets 0 and 2. The map hands out its keys in ascending order, which
        // leaves HAIN sorted.
        tri[half].ofct.push_back(static_cast<uint32_t>(tri[half].tabl.size()));
        tri[half].tabl.insert(tri[half].tabl.end(), list.begin(), list.end());
      }
    s.tri = tri;
  }
  // Statistics and single-leaf trees of the measured values.
  std::sort(pitchBytes.begin(), pitchBytes.end());
  // The index stays below the size: 20 values pick number 19, the last, and a single value picks
  // itself. It needs the sort just before.
  const uint8_t p95 = pitchBytes.empty() ? 0 : pitchBytes[pitchBytes.size() * 95 / 100];
  double meanPitch = 0;
  for (uint8_t b : pitchBytes) meanPitch += b;
  meanPitch = pitchBytes.empty() ? 0 : meanPitch / pitchBytes.size();
  std::vector<double> allDurations;
  UselTreeSetSpec dcar{"", {0}, "", {}};
  // One tree per phone in alphabet order, with the mean duration as its only leaf. A phone that
  // does not occur gets a mean of 0.
  for (const auto &d : phoneDurations) {
    double mean = 0;
    for (double v : d) mean += v;
    mean = d.empty() ? 0 : mean / d.size();
    dcar.trees.push_back({UselTreeNode::Leaf(UselDurationByte(mean), 6)});
    allDurations.insert(allDurations.end(), d.begin(), d.end());
  }
  std::sort(allDurations.begin(), allDurations.end());
  const double d95 = allDurations.empty() ? 0 : allDurations[allDurations.size() * 95 / 100];
  s.pcar = UselTreeSetSpec{"", {0}, "", {{UselTreeNode::Leaf(static_cast<uint8_t>(std::lround(meanPitch)), 10)}}};
  s.dcar = dcar;
  // The leaves just stored serve as starting values for the grown trees. Labels without syllable
  // places keep these simple trees.
  if (std::any_of(labels.begin(), labels.end(), [](const UselLabel &l) { return l.syllable != 0; }))
    GrowProsodyTrees(source, samples, labels, measurePitch, &s, report);
  s.vinf = {{"Name", source.name}, {"Version", source.version}, {"ReductionVersion", source.reductionVersion}};
  s.stat = {{"p95:pitch", std::to_string(p95)}, {"p95:logdur", std::to_string(UselDurationByte(d95))}};
  bool cepstrum = false;
  // The codebook is large, so it is made only when transition cost 3 is in use.
  for (const UselTransSpec &t : s.traf) cepstrum = cepstrum || t.id == 3;
  if (cepstrum) {
    const bool big = s.vbop[27] == 256;
    // Mode 2 needs one table, or two at size 256; other modes use three. Size 128 with one table
    // takes 32768 bytes, size 256 with two takes 262144.
    s.cdbk = UselCodeBook(big ? 256 : 128, mode == 2 ? (big ? 2 : 1) : 3, &LevelDistance);
  }
  return true;
}

// Parses, synthesises and compiles in one go, so no recording is needed. The default arguments
// apply, which means the pitch is measured from the generated samples and no report is made.
bool UselVoiceFromSource(const std::string &sourceText, UselVoiceSpec *spec, std::string *error) {
  UselSource source;
  if (!ParseUselSource(sourceText, &source, error)) return false;
  std::vector<int16_t> samples;
  std::vector<UselLabel> labels;
  UselGenerateRecording(source, &samples, &labels);
  return UselCompileVoice(source, samples, labels, spec, error);
}

}  // namespace kxtools

namespace kxtools {

// A list of named files: complete voices first, then variants of the rich voice with one thing
// changed, and last a truncated one.
std::vector<std::pair<std::string, std::string>> UselSeeds() {
  std::vector<std::pair<std::string, std::string>> seeds;
  seeds.emplace_back("minimal", BuildUsel(UselMinimalVoice()));
  const std::string rich = BuildUsel(UselRichVoice());
  seeds.emplace_back("rich", rich);
  UselSource source;
  std::string error;
  ParseUselSource(
      "phone # - - - S - 0 40\nphone a v V - - S 150 50\nphone s - - - S - 0 40\nvbop 26=1 22=1 27=128\n"
      "pref 26 100\npref 5 10\npref 6 10\ntraf 1 0 1000\nutterance # a s a #\n",
      &source, &error);
  std::vector<int16_t> samples;
  std::vector<UselLabel> labels;
  UselGenerateRecording(source, &samples, &labels);
  UselVoiceSpec compiled;
  // Added only if it compiles; the other seeds do not depend on it.
  if (UselCompileVoice(source, samples, labels, &compiled, &error)) seeds.emplace_back("compiled", BuildUsel(compiled));
  // Damaged ones, each a step from a loadable voice (without its codebooks,
  // to keep the seeds small).
  const auto edited = [](const std::string &name, void (*edit)(UselChunk &root)) {
    // A nameless root holds the top-level chunks so that Find and Remove can start there; only its
    // children are written. Each call builds the rich voice anew, so edits do not add up.
    UselChunk root{"", "", "", UselChunks(UselRichVoice())};
    root.Remove("CDBK");
    edit(root);
    return std::make_pair(name, WriteUsel(root.children));
  };
  seeds.push_back(edited("tri_offset_past_table", [](UselChunk &r) {
    // The second key now starts at entry 9 of a table with three entries.
    r.Find("TRI /TRIL/OFCT")->data = UselU32(0) + UselU32(9);
  }));
  seeds.push_back(edited("tree_child_past_nodes", [](UselChunk &r) {
    // Rewrites the first node of the only pitch tree, six bytes, so that its no child is 9
    // although the tree has five nodes.
    r.Find("PCAR/CATN")->data.replace(0, 6, UselU16(1) + UselU16(9) + UselU16(0));
  }));
  seeds.push_back(edited("extra_successor_past_units", [](UselChunk &r) {
    // Bytes 16 to 19 are the fifth u32; 1000 is far above the 28 units of the voice.
    r.Find("XTNU")->data.replace(16, 4, UselU32(1000));
  }));
  seeds.push_back(edited("context_row_past_table", [](UselChunk &r) {
    // Rows 1 and 2 now begin at 9, while the value table has six entries. The blank after "L L" is
    // part of the list type.
    r.Find("CCOS/CTXT/L L /IDX2")->data = UselU16(0) + UselU16(9) + UselU16(9);
  }));
  // Four bytes of matrix header plus column 6 make offset 10, the target column of the first row,
  // which held 1 before.
  seeds.push_back(edited("rule_target_past_slots", [](UselChunk &r) { r.Find("CTXR/TRWD")->data[10] = 7; }));
  seeds.push_back(edited("unknown_chunks", [](UselChunk &r) {
    // One unknown chunk at the top level with data and one empty inside a known chunk, so both
    // levels of reading meet an id they do not know.
    r.children.push_back(UselChunk{"ZZZZ", "", "zz", {}});
    r.Find("VCAT")->children.push_back(UselChunk{"QQQQ", "", "", {}});
  }));
  // 140 bytes leave 35 of the fifty options.
  seeds.push_back(edited("short_options", [](UselChunk &r) { r.Find("VBOP")->data.resize(140); }));
  const std::string small = edited("small", [](UselChunk &) {}).second;
  // The header still states the full length, while half of the bytes are gone.
  seeds.emplace_back("cut_in_half", small.substr(0, small.size() / 2));
  return seeds;
}

}  // namespace kxtools
