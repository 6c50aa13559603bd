// Builder of the morpho-syntax lexicon files (see mosynt_lex_builder.h).
#include "tools/mosynt_lex_builder.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "tools/riffwriter.h"

namespace kxtools {
namespace {

const char *const kChunks[8] = {"FLEX", "MLEX", "SMLX", "PTLX", "CTLX", "ATLX", "GTLX", "PRLX"};
const char *const kBases[8] = {"flex", "mlex", "smlex", "phontablex", "constablex", "atomtablex", "graphtablex",
                               "proptablex"};

struct TrieNode {
  std::string label;
  std::map<uint8_t, std::unique_ptr<TrieNode>> children;  // ordered by unsigned byte
  std::vector<const LexItem *> items;
  // Layout.
  std::vector<TrieNode *> kids;
  size_t pos = 0, size = 0;
  size_t siblingPos = 0, childPos = 0, parentPos = 0;
  // Link widths only grow from pass to pass (a wider varint is as valid),
  // so that the layout settles.
  size_t siblingWidth = 1, childWidth = 1;
  bool hasSibling = false;
};

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 128) {
    v >>= 7;
    ++n;
  }
  return n;
}

// A varint of at least `width` bytes: leading groups of 0 fill the width
// (the reader takes them as they are).
void PutVarint(std::string &out, uint64_t v, size_t width = 1) {
  std::string bytes;
  bytes.push_back((char)(v & 0x7f));
  while ((v >>= 7) != 0) bytes.insert(bytes.begin(), (char)(0x80 | (v & 0x7f)));
  while (bytes.size() < width) bytes.insert(bytes.begin(), (char)0x80);
  out += bytes;
}

// Merges single-child chains without items into labels of up to 3 bytes,
// then the children's own subtrees.
void Compress(TrieNode *n) {
  for (auto &entry : n->children) {
    TrieNode *c = entry.second.get();
    while (c->items.empty() && c->children.size() == 1 && c->label.size() < 3) {
      std::unique_ptr<TrieNode> only = std::move(c->children.begin()->second);
      c->children.clear();
      c->label += only->label;
      c->items = only->items;
      c->children = std::move(only->children);
    }
    Compress(c);
  }
  n->kids.clear();
  for (auto &entry : n->children) n->kids.push_back(entry.second.get());
}

bool Costs(const TrieNode *n) {
  for (const LexItem *i : n->items)
    if (i->cost != 1) return true;
  return false;
}

std::string Entries(const TrieNode *n) {
  std::string out;
  for (const LexItem *i : n->items) {
    PutVarint(out, i->constituent);
    if (Costs(n)) PutVarint(out, i->cost);
    out += i->value;
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

// Bytes of a link varint that starts at `at` and points to `target` (a
// target not yet laid out counts as one byte). A value just past a group
// boundary has no minimal form that ends where it points; it is padded.
size_t LinkSize(size_t at, size_t target) {
  for (size_t s = 1; s <= 5; ++s)
    if (target < at + s || VarintSize(target - (at + s)) <= s) return s;
  return 5;
}

// Positions in pre-order from the link targets of the previous pass;
// returns the end. *changed when anything moved.
size_t Layout(TrieNode *n, size_t pos, size_t parentPos, bool backLinks, bool *changed) {
  if (n->pos != pos) *changed = true;
  n->pos = pos;
  n->parentPos = parentPos;
  size_t at = pos + 1 + n->label.size();
  const auto widen = [&](size_t *width, size_t target) {
    const size_t w = LinkSize(at, target);
    if (w > *width) {
      *width = w;
      *changed = true;
    }
    at += *width;
  };
  if (n->hasSibling) widen(&n->siblingWidth, n->siblingPos);
  if (backLinks) at += VarintSize(parentPos == 0 ? pos : pos - parentPos);
  if (!n->kids.empty()) widen(&n->childWidth, n->childPos);
  if (!n->items.empty()) at += Entries(n).size();
  n->size = at - pos;
  size_t next = at;
  for (size_t k = 0; k < n->kids.size(); ++k) {
    n->kids[k]->hasSibling = k + 1 < n->kids.size();
    next = Layout(n->kids[k], next, pos, backLinks, changed);
  }
  for (size_t k = 0; k + 1 < n->kids.size(); ++k) {
    if (n->kids[k]->siblingPos != n->kids[k + 1]->pos) *changed = true;
    n->kids[k]->siblingPos = n->kids[k + 1]->pos;
  }
  const size_t child = n->kids.empty() ? 0 : n->kids[0]->pos;
  if (child != n->childPos) *changed = true;
  n->childPos = child;
  return next;
}

void Serialize(const TrieNode *n, bool backLinks, std::string &out) {
  if (out.size() != n->pos) throw std::logic_error("lex builder layout");
  uint8_t flags = (uint8_t)n->label.size();
  if (n->hasSibling) flags |= 0x04;
  if (!n->kids.empty()) flags |= 0x08;
  if (!n->items.empty()) flags |= 0x10;
  if (Costs(n)) flags |= 0x20;
  out.push_back((char)flags);
  out += n->label;
  const auto link = [&](size_t target, size_t width) {
    // v = target - (end of the varint), in the width the layout settled on.
    if (target < out.size() + width || VarintSize(target - (out.size() + width)) > width)
      throw std::logic_error("lex builder link");
    PutVarint(out, target - (out.size() + width), width);
  };
  if (n->hasSibling) link(n->siblingPos, n->siblingWidth);
  if (backLinks) PutVarint(out, n->parentPos == 0 ? n->pos : n->pos - n->parentPos);
  if (!n->kids.empty()) link(n->childPos, n->childWidth);
  if (!n->items.empty()) out += Entries(n);
  for (const TrieNode *c : n->kids) Serialize(c, backLinks, out);
}

}  // namespace

std::string BuildLexTree(const std::vector<LexItem> &items, bool backLinks) {
  TrieNode root;
  for (const LexItem &item : items) {
    TrieNode *n = &root;
    for (unsigned char c : item.key) {
      auto &child = n->children[c];
      if (!child) {
        child = std::make_unique<TrieNode>();
        child->label = std::string(1, (char)c);
      }
      n = child.get();
    }
    n->items.push_back(&item);
  }
  Compress(&root);
  // Link sizes and positions depend on each other: lay out until stable.
  for (int pass = 0; pass < 1000; ++pass) {
    bool changed = false;
    Layout(&root, 1, 0, backLinks, &changed);
    if (!changed) break;
  }
  std::string out(1, '\0');
  Serialize(&root, backLinks, out);
  return out;
}

std::string LexChunkId(unsigned kind) { return kind < 8 ? kChunks[kind] : "XXXX"; }
std::string LexBaseName(unsigned kind) { return kind < 8 ? kBases[kind] : ""; }

std::string BuildLexFile(unsigned kind, const std::vector<LexFileEntry> &entries, const std::string &chunkId,
                         int kindField) {
  const std::string id = LexChunkId(kind);
  RiffWriter w("RIFF", id);
  w.Version("6.3.2");
  w.Begin(chunkId.empty() ? id : chunkId);
  w.U16((uint16_t)(kindField < 0 ? (int)kind : kindField));
  w.U16(0);
  w.U32((uint32_t)entries.size());
  w.U32(0);
  for (const LexFileEntry &e : entries) {
    w.U32(e.compressed);
    w.U32(e.backLinks);
    const uint32_t size = e.sizeOverride != 0 ? e.sizeOverride : (uint32_t)e.tree.size();
    w.U32(size);
    // The area follows the tree's own size, so that a wrong size shows.
    std::string area = e.tree;
    area.resize(e.tree.size() - e.tree.size() % 4 + 4, '\0');
    w.Raw(area);
    w.U32(e.endMark);
  }
  w.End();
  return w.FinishString();
}

std::string BuildLexFile(unsigned kind, const std::vector<LexItem> &items, bool backLinks) {
  LexFileEntry e;
  e.tree = BuildLexTree(items, backLinks);
  e.backLinks = backLinks ? 1 : 0;
  return BuildLexFile(kind, std::vector<LexFileEntry>{e});
}

std::vector<std::string> BuildSymbolTableFiles(const SymbolTables &tables) {
  const auto names = [](const std::vector<std::string> &list) {
    std::vector<LexItem> items;
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string id = std::to_string(i + 1);
      items.push_back(LexItem{list[i], 1, 1, id});
      items.push_back(LexItem{":" + id, 1, 1, list[i]});
    }
    return items;
  };
  std::vector<LexItem> props;
  for (const auto &[key, value] : tables.properties) props.push_back(LexItem{key, 1, 1, value});
  return {BuildLexFile(3, names(tables.phones)), BuildLexFile(4, names(tables.constituents)),
          BuildLexFile(5, names(tables.atoms)), BuildLexFile(6, names(tables.graphemes)), BuildLexFile(7, props)};
}

}  // namespace kxtools
