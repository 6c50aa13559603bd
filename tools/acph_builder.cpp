// Builder of the "ACPH" accent-phrasing forms (see acph_builder.h).
#include "tools/acph_builder.h"

#include <cstring>

#include "tools/riffwriter.h"

namespace kxtools {

namespace {

// Writes the low byte first whatever the host's order; the cast to unsigned keeps the shifts well
// defined, so the -1 that stands for "no link" becomes four 0xff bytes.
void Put32(std::string &s, int32_t v) {
  const auto u = (uint32_t)v;
  for (int i = 0; i < 4; ++i) s.push_back((char)((u >> (8 * i)) & 0xff));
}

// The record count goes first and no record size is written, so a reader has to know N for each
// table.
template <size_t N>
void PutTable(std::string &s, const std::vector<std::array<int32_t, N>> &t) {
  Put32(s, (int32_t)t.size());
  for (const auto &r : t)
    for (int32_t v : r) Put32(s, v);
}

}  // namespace

int32_t AcphBuilder::FeatList(const std::vector<int32_t> &values) {
  featLists.push_back(values);
  return (int32_t)featLists.size() - 1;
}

// Slot 6 is the link to the next node. A node added here stays single until NodeList() patches
// that link.
int32_t AcphBuilder::Node(const AcphNode &n) {
  nodes.push_back({n.negated, n.op, n.prominence, n.type, n.id, n.features, -1});
  return (int32_t)nodes.size() - 1;
}

int32_t AcphBuilder::NodeList(const std::vector<AcphNode> &list) {
  int32_t first = -1, previous = -1;
  for (const AcphNode &n : list) {
    const int32_t i = Node(n);
    if (previous >= 0) nodes[(size_t)previous][6] = i;
    if (first < 0) first = i;
    previous = i;
  }
  return first;
}

// Each alternative becomes {operator, first node, next}. In R2 of the sample the first list lands
// in nodes 3 and 4 and the second in node 5, which gives {1, 3, 1} and {0, 5, -1}. An empty list
// stores -1 as its first node.
int32_t AcphBuilder::Alternatives(const std::vector<std::pair<int32_t, std::vector<AcphNode>>> &alternatives) {
  int32_t first = -1, previous = -1;
  for (const auto &a : alternatives) {
    const int32_t list = NodeList(a.second);
    children.push_back({a.first, list, -1});
    const auto i = (int32_t)children.size() - 1;
    if (previous >= 0) children[(size_t)previous][2] = i;
    if (first < 0) first = i;
    previous = i;
  }
  return first;
}

int32_t AcphBuilder::Instructions(const std::vector<AcphInstr> &list) {
  int32_t first = -1, previous = -1;
  for (const AcphInstr &n : list) {
    instructions.push_back({n.target, n.type, n.value, n.range, n.right, n.syllable, -1});
    const auto i = (int32_t)instructions.size() - 1;
    if (previous >= 0) instructions[(size_t)previous][6] = i;
    if (first < 0) first = i;
    previous = i;
  }
  return first;
}

int32_t AcphBuilder::Rule(const AcphRule &r) {
  // Slot 14, the link to the next rule of the bucket, stays -1 here; Chunk() fills it in on a
  // copy, once header[6] and the heads are known. The result is the table index, not r.id.
  rules.push_back({r.id, r.head, r.parents, r.left, r.right, r.children, r.syllMin, r.syllMax, r.wordMin, r.wordMax,
                   r.accMin, r.accMax, r.instructions, r.templates, -1, r.priority});
  return (int32_t)rules.size() - 1;
}

int32_t AcphBuilder::ConsList(const std::vector<std::pair<int32_t, int32_t>> &entries) {
  int32_t first = -1, previous = -1;
  for (const auto &e : entries) {
    consList.push_back({e.first, e.second, -1});
    const auto i = (int32_t)consList.size() - 1;
    if (previous >= 0) consList[(size_t)previous][2] = i;
    if (first < 0) first = i;
    previous = i;
  }
  return first;
}

// Scenarios and domains share one table; `last` points to the tail of the caller's own chain,
// which keeps the two kinds apart even when they are added in turn.
int32_t AcphBuilder::Record(const std::string &name, int32_t id, const std::vector<AcphSetEntry> &entries,
                            int32_t *last) {
  int32_t first = -1, previous = -1;
  for (const AcphSetEntry &e : entries) {
    ruleSets.push_back({e.subset, e.id, e.cost, -1});
    const auto i = (int32_t)ruleSets.size() - 1;
    if (previous >= 0) ruleSets[(size_t)previous][3] = i;
    if (first < 0) first = i;
    previous = i;
  }
  std::array<int32_t, 16> r{};
  char text[52] = {0};
  // The name has slots 0 to 12, that is 52 bytes; copying at most 51 into the zeroed buffer leaves
  // a NUL after a long name.
  std::memcpy(text, name.data(), name.size() < 51 ? name.size() : 51);
  std::memcpy(r.data(), text, sizeof text);
  r[13] = id;
  r[14] = first;
  r[15] = -1;
  scenarios.push_back(r);
  const auto index = (int32_t)scenarios.size() - 1;
  if (*last >= 0) scenarios[(size_t)*last][15] = index;
  *last = index;
  return index;
}

int32_t AcphBuilder::Scenario(const std::string &name, int32_t id, const std::vector<AcphSetEntry> &entries) {
  const int32_t i = Record(name, id, entries, &lastScenario_);
  // The first scenario becomes the start of the chain; a header value of 0 or more is kept.
  if (header[5] < 0) header[5] = i;
  return i;
}

int32_t AcphBuilder::Domain(const std::string &name, int32_t id, const std::vector<AcphSetEntry> &entries) {
  const int32_t i = Record(name, id, entries, &lastDomain_);
  if (header[4] < 0) header[4] = i;
  return i;
}

std::string AcphBuilder::Chunk() const {
  std::string s;
  Put32(s, type);
  Put32(s, (int32_t)featLists.size());
  // Positions count ints from the start of the list data, and each list takes one int for its
  // length plus its values: lists of 2 and 1 values start at 0 and 3.
  int32_t position = 0;
  for (const auto &f : featLists) {
    Put32(s, position);
    position += 1 + (int32_t)f.size();
  }
  for (const auto &f : featLists) {
    Put32(s, (int32_t)f.size());
    for (int32_t v : f) Put32(s, v);
  }
  // The links go into a copy, so Chunk() can be called again after more rules are added.
  auto linked = rules;
  std::vector<int32_t> b = buckets;
  // Without computed buckets, or with header[6] at 0, where the modulo below would divide by zero,
  // `buckets` and the rules' own links are written as they stand.
  if (computeBuckets && header[6] > 0) {
    // In the sample, rules 0 to 3 have the head constituents 4, 2, 1 and 5; modulo 5 the bucket
    // starts become {3, 2, 1, -1, 0}.
    b.assign((size_t)header[6], -1);
    std::vector<int32_t> last((size_t)header[6], -1);
    for (size_t r = 0; r < linked.size(); ++r) {
      const int32_t head = linked[r][1];
      const int32_t cons = head >= 0 && (size_t)head < nodes.size() ? nodes[(size_t)head][4] : 0;
      int32_t k = cons % header[6];
      // The remainder keeps the sign of the constituent: -3 % 5 is -3, which becomes bucket 2.
      if (k < 0) k += header[6];
      if (last[(size_t)k] < 0)
        b[(size_t)k] = (int32_t)r;
      else
        linked[(size_t)last[(size_t)k]][14] = (int32_t)r;
      last[(size_t)k] = (int32_t)r;
    }
  }
  PutTable(s, consList);
  PutTable(s, nodes);
  PutTable(s, children);
  PutTable(s, instructions);
  PutTable(s, linked);
  PutTable(s, ruleSets);
  PutTable(s, scenarios);
  for (int32_t h : header) Put32(s, h);
  for (int32_t v : b) Put32(s, v);
  Put32(s, endMark);
  return s;
}

AcphBuilder AcphSample() {
  AcphBuilder b;
  // Slots 4 and 5 have to be negative here so that the first Domain() and Scenario() set them.
  b.header = {0, 2, -1, -1, -1, -1, 5};
  const int32_t sg = b.FeatList({-1});
  b.header[2] = b.ConsList({{11, -1}});
  b.header[3] = b.ConsList({{5, sg}, {4, -1}});
  // R1 on N: a break to its right before a question, rate on the word.
  AcphRule r1{3, b.Node(AcphCons(4))};
  r1.right = b.Node(AcphNode{0, 6, 0, 3, 4, -1});
  r1.instructions = b.Instructions({{-1, 0, 3, 0, 1, 0}, {-1, 3, 4, 1, 1, 0}});
  b.Rule(r1);
  // R2 on NP: children N then N, emphasis on the right one, a template.
  AcphRule r2{4, b.Node(AcphCons(2))};
  r2.children = b.Alternatives({{1, {AcphCons(4, 6), AcphCons(4, 2)}}, {0, {AcphNode{1, 2, 0, 2, 5, -1}}}});
  r2.instructions = b.Instructions({{b.Node(AcphCons(4, 2)), 2, 1, 0, 1, 0}});
  r2.templates = b.Alternatives({{0, {AcphNode{0, 1, 2, 2, 4, -1}, AcphNode{0, 1, 1, 0, 0, -1}}}});
  r2.wordMin = 2;
  b.Rule(r2);
  // R3 on S, deferred: refers to R2 below it, pitch and volume.
  AcphRule r3{5, b.Node(AcphCons(1))};
  r3.children = b.Alternatives({{0, {AcphNode{0, 6, 0, 1, 4, -1}}}, {2, {AcphCons(2, 2), AcphCons(3, 2)}}});
  r3.parents = b.Node(AcphNode{1, 3, 0, 2, 3, -1});
  r3.left = b.Node(AcphNode{0, 2, 0, 3, 2, -1});
  r3.instructions = b.Instructions({{-1, 4, 5, 0, 0, 0}, {-1, 5, 2, 3, 0, -1}, {-1, 0, 0, 0, 1, 0}});
  r3.priority = 1;
  b.Rule(r3);
  b.Rule(AcphRule{-6, b.Node(AcphCons(5, 1, sg))});
  // Scenario entries name rule ids, domain entries name scenario ids. The four records take
  // indices 0 to 3, so header[5] becomes 0 and header[4] becomes 2.
  b.Scenario("SC1", 11, {{0, 3, 0}, {0, 4, 0}});
  b.Scenario("SC2", 12, {{0, 5, 0}, {0, 4, 0}});
  b.Domain("DEFAULT", 6, {{0, 11, 2}, {0, 12, 3}});
  b.Domain("NEWS", 7, {{0, 12, 1}});
  return b;
}

std::vector<std::pair<std::string, std::string>> AcphSampleChunks() {
  std::vector<std::pair<std::string, std::string>> out;
  AcphBuilder b = AcphSample();
  out.push_back({"sample", b.Chunk()});
  AcphBuilder t = b;
  t.type = 0;
  out.push_back({"type_zero", t.Chunk()});
  AcphBuilder z = b;
  z.header[6] = 0;
  out.push_back({"no_buckets", z.Chunk()});
  AcphBuilder cyc = b;
  // Computed buckets would replace the zeros assigned next. With the links below at 0 as well, a
  // reader that follows a chain without a bound would not end.
  cyc.computeBuckets = false;
  cyc.buckets.assign(5, 0);
  for (auto &r : cyc.rules) r[14] = 0;
  for (auto &n : cyc.nodes) n[6] = 0;
  for (auto &c : cyc.children) c[2] = 0;
  for (auto &i : cyc.instructions) i[6] = 0;
  for (auto &e : cyc.ruleSets) e[3] = 0;
  for (auto &s : cyc.scenarios) s[15] = 0;
  out.push_back({"cycles", cyc.Chunk()});
  // The sample is 359 ints or 1436 bytes long, so the cut at 718 falls inside an int of the
  // instruction table.
  out.push_back({"truncated", b.Chunk().substr(0, b.Chunk().size() / 2)});
  AcphBuilder m = b;
  m.endMark = 0;
  out.push_back({"wrong_end_mark", m.Chunk()});
  return out;
}

std::string AcphBuilder::File() const { return BuildAcphFileFromChunk(Chunk()); }

// The data is passed on unchecked, which lets the damaged variants be wrapped too.
std::string BuildAcphFileFromChunk(const std::string &data, const std::string &chunkId) {
  RiffWriter w("RIFF", "ACPH");
  w.Version("6.3.2");
  w.Chunk(chunkId, data);
  return w.FinishString();
}

}  // namespace kxtools
