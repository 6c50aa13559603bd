// Fuzz target of the dictionary over a tree and an entry store taken from
// arbitrary bytes: lookups, chain walks, iteration, insertion into and
// removal from a tree whose links and balances may be anything.
//
// Input:
//   u8   node count - 1 (mod 16)
//   u8   root, u8 free-list head
//   per node: u16 first entry, u16 last entry, u8 left, u8 right, s8 balance
//   rest: the entry store
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dict.h"
#include "platform/heap.h"

namespace {

void *FzMalloc(void *, size_t n) { return std::malloc(n); }
void *FzCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *FzRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void FzFree(void *, void *p) { std::free(p); }

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > 8192) return 0;
  KxHeapTable table{FzMalloc, FzCalloc, FzRealloc, FzFree, nullptr, nullptr, nullptr};
  KxHeap heap{&table, nullptr};
  OOCAllocator alloc;
  tts_kx_OOCAllocator_ConOnHeap(&alloc, &heap);

  const TAMR_U32 nodes = data[0] % 16 + 1;
  if (size < 3 + nodes * 7u) return 0;
  BINTREE *tree = tts_kx_BINTREE_Construct(&alloc, nodes, 4);
  if (tree == nullptr) return 0;
  tree->root = data[1];
  tree->freeHead = data[2];
  const uint8_t *p = data + 3;
  for (TAMR_U32 n = 1; n <= nodes; ++n, p += 7) {
    BINTREENODE *node = tts_kx_BINTREE_Node(tree, n);
    node->first = (TAMR_U32)(p[0] | p[1] << 8);
    node->last = (TAMR_U32)(p[2] | p[3] << 8);
    node->left = p[4];
    node->right = p[5];
    node->balance = (int8_t)p[6];
  }
  std::vector<unsigned char> store(p, data + size);

  DICT dict;
  tts_kx_DICT_InitData(&dict, tree, 0, store.data(), store.size());

  // Keys: fixed ones and the strings that start at the first bytes of the store.
  std::vector<const char *> keys = {"", "a", "b", "zz"};
  std::vector<std::vector<char>> owned;
  for (size_t off = 1; off < store.size() && off < 40; off += 7) {
    owned.emplace_back(store.begin() + (long)off, store.begin() + (long)std::min(store.size(), off + 6));
    owned.back().push_back(0);
  }
  for (auto &k : owned) keys.push_back(k.data());

  for (const char *key : keys) {
    DICTENTRY e;
    int notFound = 0;
    for (int step = 0; step < 64; ++step) {
      int rc = tts_kx_DICT_Find(&dict, key, &e, &notFound);
      if (rc != 0 || notFound) break;
      Check(static_cast<const unsigned char *>(e.data) + e.size <= store.data() + store.size());
      Check(reinterpret_cast<const unsigned char *>(e.key) >= store.data());
      if (!e.more) break;
    }
    dict.cursor = -1;
  }

  DICTITT it;
  if (tts_kx_DICTITT_Init(&it, &dict) == 0) {
    DICTENTRY e;
    for (int step = 0; step < 4096; ++step) {
      if (tts_kx_DICTITT_Current(&e, &it) == nullptr) {
        if (tts_kx_BINTREEITT_Inc(&it.treeIt) != 0 || it.treeIt.current == 0) break;
        continue;
      }
      if (!e.more && (tts_kx_BINTREEITT_Inc(&it.treeIt) != 0 || it.treeIt.current == 0)) break;
    }
  }
  tts_kx_DICTITT_Des(&it);

  tts_kx_BINTREE_CheckTree(dict.tree);
  tts_kx_BINTREE_TrueLevel(dict.tree, dict.tree->root);
  tts_kx_BINTREE_Level(dict.tree, dict.tree->root);

  // Changes to the broken tree: entries are offsets into the store.
  for (size_t i = 0; i < keys.size(); ++i) {
    TAMR_U32 removed = 0;
    tts_kx_BINTREE_Remove(dict.tree, &dict.cmp, keys[i], &removed);
    Check(removed <= dict.tree->capacity);
    TAMR_U32 entry = (TAMR_U32)(i * 5 % (store.size() + 1));
    tts_kx_BINTREE_Add(&dict.tree, &dict.cmp, entry);
    TAMR_U32 count = 0;
    int notFound = 0;
    tts_kx_DICT_Remove(&dict, keys[(i + 1) % keys.size()], &count, &notFound);
  }
  tts_kx_BINTREE_DeleteSubTree(dict.tree, dict.tree->root);
  tts_kx_DICT_Destruct(&dict);
  return 0;
}
