// Quarks: crit-bit tries mapping byte strings to dense ids, built by
// insertion (text model files) or handed over as blocks (fast model files).
#include "frontend/rules/crf_support.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Stops at the first zero byte or after n bytes, so a key need not be terminated and s[n] is never
// read.
inline TAMR_U32 hlp_StrnLen(const char *s, TAMR_U32 n) {
  TAMR_U32 i = 0;
  while (i < n && s[i] != 0) ++i;
  return i;
}

// Past its length the key reads as zeros, which lets a short key be tested at any node position
// and compared with a stored key's terminator.
inline uint8_t hlp_Byte(const char *key, TAMR_U32 length, TAMR_U32 pos) {
  return pos < length ? (uint8_t)key[pos] : 0;
}

// Highest set bit of a non-zero byte.
inline uint8_t hlp_TopBit(uint8_t x) {
  // Needs a non-zero x: with 0 the bit would shift out and the loop would never end. For 0x63 it
  // stops at 0x40.
  uint8_t bit = 0x80;
  while ((x & bit) == 0) bit = (uint8_t)(bit >> 1);
  return bit;
}

// Ids are handed out in insertion order and equal the index in leafs, which is what id2str relies
// on. The count rises only after both allocations succeed, so a failure uses up no id. The table
// grows by half, which needs a capacity of at least 2.
TAMR_ERROR hlp_AddLeaf(CrfQrk *q, const char *key, TAMR_U32 length, CrfQrkLeaf **leaf) {
  KxHeap *heap = q->rsrc->pHeap;
  if (q->count == q->capacity) {
    const TAMR_U32 capacity = q->capacity + q->capacity / 2;
    CrfQrkLeaf **grown =
        static_cast<CrfQrkLeaf **>(tts_kx_heap_Realloc(heap, q->leafs, (size_t)capacity * sizeof(CrfQrkLeaf *)));
    if (grown == nullptr) return KX_CRF_ERR_NO_MEMORY;
    q->leafs = grown;
    q->capacity = capacity;
  }
  CrfQrkLeaf *l = tts_kx_heap_New<CrfQrkLeaf>(heap);
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)length + 1));
  if (l == nullptr || copy == nullptr) {
    tts_kx_heap_Free(heap, l);
    tts_kx_heap_Free(heap, copy);
    return KX_CRF_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_memcpy(copy, key, length);
  copy[length] = 0;
  l->id = (TAMR_S32)q->count;
  l->key = copy;
  q->leafs[q->count++] = l;
  *leaf = l;
  return 0;
}

// Frees the inner nodes only, children before their parent. Tagged leaves are skipped because the
// caller frees them through the leafs table.
void hlp_FreeNodes(KxHeap *heap, void *p) {
  if (p == nullptr || tts_kx_qrk_IsLeaf(p)) return;
  CrfQrkNode *n = static_cast<CrfQrkNode *>(p);
  hlp_FreeNodes(heap, n->child[0]);
  hlp_FreeNodes(heap, n->child[1]);
  tts_kx_heap_Free(heap, n);
}

}  // namespace

TAMR_ERROR tts_kx_qrk_new(RsrcRecord *rsrc, CrfQrk **qrk) {
  *qrk = nullptr;
  KxHeap *heap = rsrc != nullptr ? rsrc->pHeap : nullptr;
  CrfQrk *q = tts_kx_heap_New<CrfQrk>(heap);
  if (q == nullptr) return KX_CRF_ERR_NO_MEMORY;
  q->leafs = static_cast<CrfQrkLeaf **>(tts_kx_heap_Calloc(heap, KX_CRF_QRK_CAPACITY, sizeof(CrfQrkLeaf *)));
  if (q->leafs == nullptr) {
    tts_kx_heap_Free(heap, q);
    return KX_CRF_ERR_NO_MEMORY;
  }
  q->rsrc = rsrc;
  q->capacity = KX_CRF_QRK_CAPACITY;
  *qrk = q;
  return 0;
}

void tts_kx_qrk_free(CrfQrk *qrk, int blocks) {
  if (qrk == nullptr) return;
  KxHeap *heap = qrk->rsrc->pHeap;
  // A quark in block form never gains a leaf of its own (str2id does not
  // insert into it), so its own fields tell how it was built.
  (void)blocks;
  if (qrk->leafBlock != nullptr || qrk->nodeBlock != nullptr) {
    tts_kx_heap_Free(heap, qrk->nodeBlock);
    tts_kx_heap_Free(heap, qrk->leafBlock);
  } else {
    hlp_FreeNodes(heap, qrk->root);
    for (TAMR_U32 i = 0; i < qrk->count; ++i) {
      tts_kx_heap_Free(heap, const_cast<char *>(qrk->leafs[i]->key));
      tts_kx_heap_Free(heap, qrk->leafs[i]);
    }
  }
  tts_kx_heap_Free(heap, qrk->leafs);
  tts_kx_heap_Free(heap, qrk);
}

TAMR_ERROR tts_kx_qrk_str2id(CrfQrk *qrk, const char *key, TAMR_U32 length, TAMR_S32 *id) {
  *id = -1;
  if (qrk == nullptr || key == nullptr) return KX_CRF_ERR_INVALID_ARG;
  // A length of 0 means a terminated string. Otherwise the key ends at length or at an earlier
  // zero byte, so no stored key contains a zero.
  length = length == 0 ? (TAMR_U32)tts_kx_cstdlib_strlen(key) : hlp_StrnLen(key, length);
  // In a locked or block-form quark an unknown key is no error: the call returns 0 and leaves the
  // id at -1.
  const bool locked = qrk->lock != 0 || qrk->leafBlock != nullptr;
  if (qrk->root == nullptr) {
    if (locked) return 0;
    CrfQrkLeaf *leaf = nullptr;
    TAMR_ERROR e = hlp_AddLeaf(qrk, key, length, &leaf);
    if (e != 0) return e;
    qrk->root = tts_kx_qrk_TagLeaf(leaf);
    *id = leaf->id;
    return 0;
  }
  // The walk tests only the critical bits, so it may end at a leaf with a different key. The full
  // comparison below decides.
  void *p = qrk->root;
  while (!tts_kx_qrk_IsLeaf(p)) {
    const CrfQrkNode *n = static_cast<const CrfQrkNode *>(p);
    p = n->child[(hlp_Byte(key, length, n->pos) | n->mask) == 0xFF ? 1 : 0];
  }
  const CrfQrkLeaf *near = tts_kx_qrk_Leaf(p);
  // First differing position, the terminators included.
  const char *other = near->key;
  TAMR_U32 pos = 0;
  for (;; ++pos) {
    const uint8_t a = hlp_Byte(key, length, pos);
    const uint8_t b = (uint8_t)other[pos];
    if (a != b) break;
    // Both keys end here, so they are equal. Stopping also keeps the loop from reading past the
    // stored terminator.
    if (a == 0) {
      *id = near->id;
      return 0;
    }
  }
  if (locked) return 0;
  const uint8_t newByte = hlp_Byte(key, length, pos);
  const uint8_t bit = hlp_TopBit((uint8_t)(newByte ^ (uint8_t)other[pos]));
  // All bits but the critical one are set, so byte | mask is 0xFF exactly when the byte has that
  // bit. With "c" new against "a", 0x63 ^ 0x61 gives bit 0x02, mask 0xFD and direction 1.
  const uint8_t mask = (uint8_t)~bit;
  const int dir = (newByte & bit) ? 1 : 0;
  KxHeap *heap = qrk->rsrc->pHeap;
  // The node is allocated before the leaf is added, since a leaf already in the table but not in
  // the trie would hold an id no lookup could find.
  CrfQrkNode *node = tts_kx_heap_New<CrfQrkNode>(heap);
  if (node == nullptr) return KX_CRF_ERR_NO_MEMORY;
  CrfQrkLeaf *leaf = nullptr;
  TAMR_ERROR e = hlp_AddLeaf(qrk, key, length, &leaf);
  if (e != 0) {
    tts_kx_heap_Free(heap, node);
    return e;
  }
  node->pos = pos;
  node->mask = mask;
  node->child[dir] = tts_kx_qrk_TagLeaf(leaf);
  // Insert above the first node of a later critical bit on the key's path.
  void **where = &qrk->root;
  while (!tts_kx_qrk_IsLeaf(*where)) {
    CrfQrkNode *n = static_cast<CrfQrkNode *>(*where);
    // Positions grow down a path, and within one byte higher bits come first. A higher bit has the
    // smaller mask: 0xBF for 0x40 comes above 0xFD for 0x02.
    if (n->pos > pos || (n->pos == pos && n->mask > mask)) break;
    where = &n->child[(hlp_Byte(key, length, n->pos) | n->mask) == 0xFF ? 1 : 0];
  }
  // The whole subtree found here agrees with the nearest key up to the critical bit, so it goes on
  // the side opposite the new leaf.
  node->child[1 - dir] = *where;
  *where = node;
  *id = leaf->id;
  return 0;
}

const char *tts_kx_qrk_id2str(const CrfQrk *qrk, TAMR_S32 id) {
  if (qrk == nullptr || id < 0 || (TAMR_U32)id >= qrk->count) {
    tts_kx_wapiti_warning(qrk ? qrk->rsrc : nullptr, "invalid identifier");
    return nullptr;
  }
  // The string still belongs to the quark. Growing leafs moves only the pointers, so it stays
  // valid until the quark is freed.
  return qrk->leafs[id]->key;
}

TAMR_U32 tts_kx_qrk_count(const CrfQrk *qrk) { return qrk ? qrk->count : 0; }

// Returns the previous value so that a caller can restore it. Any non-zero lock stops insertion
// while lookups go on.
TAMR_U32 tts_kx_qrk_lock(CrfQrk *qrk, TAMR_U32 lock) {
  const TAMR_U32 old = qrk->lock;
  qrk->lock = lock;
  return old;
}
