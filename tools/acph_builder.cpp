// Builder of the "ACPH" accent-phrasing forms (see acph_builder.h).
#include "tools/acph_builder.h"

#include <cstring>

#include "tools/riffwriter.h"

namespace kxtools {

namespace {

void Put32(std::string &s, int32_t v) {
  const auto u = (uint32_t)v;
  for (int i = 0; i < 4; ++i) s.push_back((char)((u >> (8 * i)) & 0xff));
}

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
  int32_t position = 0;
  for (const auto &f : featLists) {
    Put32(s, position);
    position += 1 + (int32_t)f.size();
  }
  for (const auto &f : featLists) {
    Put32(s, (int32_t)f.size());
    for (int32_t v : f) Put32(s, v);
  }
  auto linked = rules;
  std::vector<int32_t> b = buckets;
  if (computeBuckets && header[6] > 0) {
    b.assign((size_t)header[6], -1);
    std::vector<int32_t> last((size_t)header[6], -1);
    for (size_t r = 0; r < linked.size(); ++r) {
      const int32_t head = linked[r][1];
      const int32_t cons = head >= 0 && (size_t)head < nodes.size() ? nodes[(size_t)head][4] : 0;
      int32_t k = cons % header[6];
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

std::string AcphBuilder::File() const { return BuildAcphFileFromChunk(Chunk()); }

std::string BuildAcphFileFromChunk(const std::string &data, const std::string &chunkId) {
  RiffWriter w("RIFF", "ACPH");
  w.Version("6.3.2");
  w.Chunk(chunkId, data);
  return w.FinishString();
}

}  // namespace kxtools
