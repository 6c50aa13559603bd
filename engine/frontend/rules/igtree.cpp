// IGTree classifier: loading of "IGTR" forms (with a check of every node a
// walk can reach), classification of feature vectors, release.
#include "frontend/rules/igtree.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

namespace {

// Tree words may sit at any address inside the detached chunk data.
inline TAMR_U16 hlp_Word(const unsigned char *level, TAMR_U32 index) {
  TAMR_U16 w;
  tts_kx_cstdlib_memcpy(&w, level + 2 * (size_t)index, 2);
  return w;
}

// Reads a child offset at *pos: each 0xFFFF word adds 65535 and continues.
// Only used on checked trees.
inline TAMR_U32 hlp_ChildOffset(const unsigned char *level, TAMR_U32 *pos) {
  TAMR_U32 offset = 0;
  for (;;) {
    // The words 0xFFFF, 0x0005 give 65540 and move *pos by two; an offset of exactly 65535 is
    // written 0xFFFF, 0x0000.
    const TAMR_U16 w = hlp_Word(level, (*pos)++);
    offset += w;
    if (w != 0xFFFF) return offset;
  }
}

// Slots can be null, either not read yet or with their string handed over to the model.
void hlp_FreeStrings(KxHeap *heap, char **strings, TAMR_U32 count) {
  if (strings == nullptr) return;
  for (TAMR_U32 i = 0; i < count; ++i) tts_kx_heap_Free(heap, strings[i]);
  tts_kx_heap_Free(heap, strings);
}

// Reads the NUL-terminated strings of a chunk into a new array: counted
// first, so that empty and one-byte strings get slots like any other.
TAMR_ERROR hlp_ReadStrings(zmitriff_reader *reader, KxHeap *heap, const void *data, TAMR_U32 size,
                           char ***strings, TAMR_U32 *count) {
  *strings = nullptr;
  *count = 0;
  TAMR_U32 n = 0;
  for (TAMR_U32 offset = 0; offset < size; ++n) {
    TAMR_U32 length = 0;
    TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, nullptr, &length);
    // Too small a buffer is expected here, as only the length is asked for. A length of 0 must be
    // refused because the offset would stop advancing and the loop would not end.
    if ((e != 0 && e != KX_RIFF_ERR_BUFFER_TOO_SMALL) || length == 0) return KX_IGTREE_ERR_DATA;
    offset += length;
  }
  // An empty chunk is valid and leaves a null array with count 0.
  if (n == 0) return 0;
  char **array = static_cast<char **>(tts_kx_heap_Calloc(heap, n, sizeof(char *)));
  if (array == nullptr) return KX_IGTREE_ERR_NO_MEMORY;
  // Slots not read yet stay null, so the array can be freed at any point.
  *strings = array;
  *count = n;
  TAMR_U32 offset = 0;
  for (TAMR_U32 i = 0; i < n; ++i) {
    TAMR_U32 length = 0;
    tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, nullptr, &length);
    array[i] = static_cast<char *>(tts_kx_heap_Alloc(heap, length));
    // The strings read so far stay with the caller through *strings, which has to free them.
    if (array[i] == nullptr) return KX_IGTREE_ERR_NO_MEMORY;
    TAMR_U32 capacity = length;
    if (tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, array[i], &capacity) != 0)
      return KX_IGTREE_ERR_DATA;
    offset += length;
  }
  return 0;
}

// Levels of the tree data: each opens with k words 0xFFFF and a length n,
// followed by n + 65535*k data words.
TAMR_ERROR hlp_ParseLevels(IgtreeModel *m, const unsigned char *tree, TAMR_U32 size) {
  // Positions are counted in 16-bit words; an odd last byte is ignored.
  const uint64_t words = size / 2;
  uint64_t pos = 0;
  TAMR_U32 count = 0;
  while (pos < words) {
    if (count == KX_IGTREE_MAX_LEVELS) return KX_IGTREE_ERR_DATA;
    uint64_t length = 0;
    // For example 0xFFFF, 0x0002 announces 65537 data words. The prefix may not run to the end of
    // the data, since a closing word below 0xFFFF must follow.
    while (pos < words && hlp_Word(tree, (TAMR_U32)pos) == 0xFFFF) {
      length += 65535;
      ++pos;
    }
    if (pos >= words) return KX_IGTREE_ERR_DATA;
    length += hlp_Word(tree, (TAMR_U32)pos++);
    if (pos + length > words) return KX_IGTREE_ERR_DATA;
    // Points into the chunk data without copying, so the levels live only as long as treeData.
    m->levels[count] = tree + 2 * pos;
    m->levelWords[count] = (TAMR_U32)length;
    ++count;
    pos += length;
  }
  // Set only after all levels have parsed, so a failure leaves the count at 0 as the caller
  // prepared it.
  m->levelCount = (uint8_t)count;
  return 0;
}

// Stores one chunk in the model by its id. A repeated chunk replaces the earlier one, whose memory
// is released first, and an unknown id is skipped without error.
TAMR_ERROR hlp_ReadChunk(zmitriff_reader *reader, KxHeap *heap, const char *id, const void *data, TAMR_U32 size,
                         IgtreeModel *m) {
  if (tts_kx_cstdlib_strcmp(id, "DSTR") == 0) {
    hlp_FreeStrings(heap, m->strings, m->stringCount);
    m->strings = nullptr;
    m->stringCount = 0;
    return hlp_ReadStrings(reader, heap, data, size, &m->strings, &m->stringCount);
  }
  if (tts_kx_cstdlib_strcmp(id, "FNAM") == 0) {
    hlp_FreeStrings(heap, m->featureNames, m->featureNameCount);
    m->featureNames = nullptr;
    m->featureNameCount = 0;
    return hlp_ReadStrings(reader, heap, data, size, &m->featureNames, &m->featureNameCount);
  }
  if (tts_kx_cstdlib_strcmp(id, "FEAT") == 0) {
    const TAMR_U32 n = size / 2;
    if (n > KX_IGTREE_MAX_LEVELS) return KX_IGTREE_ERR_DATA;
    // Cleared first so that entries beyond a shorter list are 0 and not left from an earlier
    // chunk.
    tts_kx_cstdlib_memset(m->featureOrder, 0, sizeof m->featureOrder);
    if (n > 0) tts_kx_cstdlib_memcpy(m->featureOrder, data, 2 * (size_t)n);
    m->featureOrderCount = n;
    return 0;
  }
  if (tts_kx_cstdlib_strcmp(id, "TABL") == 0) {
    if (m->treeData != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(m->treeData);
    m->treeData = nullptr;
    m->levelCount = 0;
    const void *tree = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_DetachChunkData(reader, &m->treeData, &tree);
    // Only a memory failure is passed on. After others the model has no levels, which
    // hlp_CheckTree rejects unless a later chunk supplies a tree.
    if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? e : 0;
    return hlp_ParseLevels(m, static_cast<const unsigned char *>(tree), size);
  }
  if (tts_kx_cstdlib_strcmp(id, "APOS") == 0) {
    tts_kx_heap_Free(heap, m->apos);
    m->apos = nullptr;
    char **strings = nullptr;
    TAMR_U32 n = 0;
    TAMR_ERROR e = hlp_ReadStrings(reader, heap, data, size, &strings, &n);
    if (e == 0 && n > 0) {
      // Only the first string is kept. Nulling its slot moves ownership to the model, so the
      // cleanup below frees just the others.
      m->apos = strings[0];
      strings[0] = nullptr;
    }
    hlp_FreeStrings(heap, strings, n);
    return e;
  }
  if (tts_kx_cstdlib_strcmp(id, "PARA") == 0) {
    for (TAMR_U32 i = 0; i < m->paramCount; ++i) {
      tts_kx_heap_Free(heap, m->params[i].key);
      tts_kx_heap_Free(heap, m->params[i].value);
    }
    tts_kx_heap_Free(heap, m->params);
    m->params = nullptr;
    m->paramCount = 0;
    char **strings = nullptr;
    TAMR_U32 n = 0;
    TAMR_ERROR e = hlp_ReadStrings(reader, heap, data, size, &strings, &n);
    // A key without a value (odd string count) is dropped.
    const TAMR_U32 pairs = n / 2;
    if (e == 0 && pairs > 0) {
      m->params = static_cast<IgtreeParam *>(tts_kx_heap_Calloc(heap, pairs, sizeof(IgtreeParam)));
      if (m->params == nullptr) {
        e = KX_IGTREE_ERR_NO_MEMORY;
      } else {
        for (TAMR_U32 i = 0; i < pairs; ++i) {
          m->params[i].key = strings[2 * i];
          m->params[i].value = strings[2 * i + 1];
          // The pair now belongs to the model; without this hlp_FreeStrings would free it as well.
          strings[2 * i] = strings[2 * i + 1] = nullptr;
        }
        m->paramCount = pairs;
      }
    }
    hlp_FreeStrings(heap, strings, n);
    return e;
  }
  return 0;
}

// A set of bits over borrowed memory: index 10 is bit 2 of byte 1.
struct hlp_Bits {
  unsigned char *bits;
  bool Get(TAMR_U32 i) const { return (bits[i >> 3] >> (i & 7)) & 1; }
  void Set(TAMR_U32 i) { bits[i >> 3] = (unsigned char)(bits[i >> 3] | (1u << (i & 7))); }
};

// Checks every node reachable from the root, level by level. Nodes may be
// shared but not overlap, which keeps the check linear in the tree size.
TAMR_ERROR hlp_CheckTree(KxHeap *heap, const IgtreeModel *m) {
  const TAMR_U32 levels = m->levelCount;
  if (levels == 0) return KX_IGTREE_ERR_DATA;
  // A single level holds no nodes, just a class: its first word must be a valid string index.
  if (levels == 1) {
    if (m->levelWords[0] == 0 || hlp_Word(m->levels[0], 0) >= m->stringCount) return KX_IGTREE_ERR_DATA;
    return 0;
  }
  TAMR_U32 widest = 1;
  for (TAMR_U32 l = 0; l < levels; ++l) widest = m->levelWords[l] > widest ? m->levelWords[l] : widest;
  // One bit per word of the widest level, rounded up, so the same three sets serve every level.
  const size_t bytes = widest / 8 + 1;
  unsigned char *block = static_cast<unsigned char *>(tts_kx_heap_Alloc(heap, 3 * bytes));
  if (block == nullptr) return KX_IGTREE_ERR_NO_MEMORY;
  hlp_Bits reached{block}, next{block + bytes}, covered{block + 2 * bytes};
  tts_kx_cstdlib_memset(block, 0, 2 * bytes);
  TAMR_ERROR rc = 0;
  if (m->levelWords[0] == 0) rc = KX_IGTREE_ERR_DATA;
  // The root is the node at word 0 of the first level.
  reached.Set(0);
  for (TAMR_U32 l = 0; rc == 0 && l + 1 < levels; ++l) {
    const unsigned char *w = m->levels[l];
    const TAMR_U32 len = m->levelWords[l];
    const TAMR_U32 childLen = m->levelWords[l + 1];
    tts_kx_cstdlib_memset(next.bits, 0, bytes);
    tts_kx_cstdlib_memset(covered.bits, 0, bytes);
    // A node is a count, then that many pairs of value and child offset, then a default. The words
    // 1, 3, 0, 7 mean one edge on string 3 to child 0, with string 7 as default.
    for (TAMR_U32 o = 0; rc == 0 && o < len; ++o) {
      // A node with several parents has just one bit and so is checked once, which is why sharing
      // is allowed.
      if (!reached.Get(o)) continue;
      TAMR_U32 p = o;
      // Takes the next word of the node, which must be inside the level and
      // belong to no other node.
      auto take = [&](TAMR_U16 *word) {
        // Nodes are visited in rising order, so one that starts inside an earlier node meets a
        // covered word and is rejected.
        if (p >= len || covered.Get(p)) return false;
        covered.Set(p);
        *word = hlp_Word(w, p++);
        return true;
      };
      TAMR_U16 count = 0;
      if (!take(&count)) rc = KX_IGTREE_ERR_DATA;
      for (TAMR_U32 e = 0; rc == 0 && e < count; ++e) {
        TAMR_U16 value = 0;
        if (!take(&value) || (value != KX_IGTREE_ANY && value >= m->stringCount)) {
          rc = KX_IGTREE_ERR_DATA;
          break;
        }
        uint64_t child = 0;
        TAMR_U16 part = 0;
        do {
          if (!take(&part)) {
            rc = KX_IGTREE_ERR_DATA;
            break;
          }
          child += part;
        } while (part == 0xFFFF);
        // The child must start inside the next level. The 64-bit sum keeps a long run of 0xFFFF
        // words from wrapping round to a small offset.
        if (rc == 0 && child >= childLen) rc = KX_IGTREE_ERR_DATA;
        if (rc == 0) next.Set((TAMR_U32)child);
      }
      TAMR_U16 deflt = 0;
      if (rc == 0 && (!take(&deflt) || deflt >= m->stringCount)) rc = KX_IGTREE_ERR_DATA;
    }
    // The children found here are the nodes to check on the next level.
    tts_kx_cstdlib_memcpy(reached.bits, next.bits, bytes);
  }
  if (rc == 0) {
    const TAMR_U32 last = levels - 1;
    // The last level holds classes instead of nodes: each word reached must be the index of a
    // string.
    for (TAMR_U32 o = 0; o < m->levelWords[last]; ++o) {
      if (reached.Get(o) && hlp_Word(m->levels[last], o) >= m->stringCount) {
        rc = KX_IGTREE_ERR_DATA;
        break;
      }
    }
  }
  tts_kx_heap_Free(heap, block);
  return rc;
}

}  // namespace

// Loads chunks until the reader has no more, then checks the tree, on which tts_kx_igtree_Process
// relies. An error leaves what was loaded in the model for tts_kx_igtree_Deinit. The model is
// overwritten at the start, so a loaded one must be released before.
TAMR_ERROR tts_kx_igtree_Init(void *rsrc, TAMR_U32 rsrcCheck, zmitriff_reader *reader, IgtreeModel *model) {
  if (model == nullptr) return KX_IGTREE_ERR_INVALID_ARG;
  *model = IgtreeModel{};
  RsrcRecord *rec = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(KX_HRESOURCE{rsrc, rsrcCheck}, &rec);
  if (e != 0) return e;
  if (reader == nullptr) return KX_IGTREE_ERR_INVALID_ARG;
  KxHeap *heap = rec->pHeap;
  for (;;) {
    char id[5];
    TAMR_U32 size = 0;
    const void *data = nullptr;
    e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, &data);
    // The end of the chunks, and any unreadable rest, ends the load.
    if (e != 0) {
      if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) return e;
      break;
    }
    TAMR_ERROR rc = hlp_ReadChunk(reader, heap, id, data, size, model);
    // The chunk is closed before its result is looked at, so the reader does not keep it open
    // after an error.
    TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (rc != 0) return rc;
    if (closed != 0) break;
  }
  return hlp_CheckTree(heap, model);
}

// Walks all matching paths at once, level by level, testing one feature per level. It needs a
// model that tts_kx_igtree_Init accepted, and *cls points into the model's strings, so it is valid
// only until release.
TAMR_ERROR tts_kx_igtree_Process(const IgtreeModel *model, const char *const *features, const char **cls) {
  const TAMR_U32 levels = model->levelCount;
  if (levels <= 1) {
    *cls = model->strings[hlp_Word(model->levels[0], 0)];
    return 0;
  }
  TAMR_U32 frontier[KX_IGTREE_FRONTIER];
  TAMR_U32 next[KX_IGTREE_FRONTIER];
  TAMR_U32 width = 1;
  frontier[0] = 0;
  // Default class from the earliest level at which the first node had no exact match; used if all
  // paths die out.
  const char *remembered = nullptr;
  for (TAMR_U32 l = 0; l + 1 < levels; ++l) {
    const unsigned char *w = model->levels[l];
    // The feature order says which entry of the vector this level tests; a null entry matches only
    // wildcard edges.
    const char *v = features[model->featureOrder[l]];
    TAMR_U32 nextWidth = 0;
    bool firstHasEqual = false;
    TAMR_U16 firstDefault = 0;
    for (TAMR_U32 i = 0; i < width; ++i) {
      TAMR_U32 p = frontier[i];
      const TAMR_U16 count = hlp_Word(w, p++);
      for (TAMR_U32 e = 0; e < count; ++e) {
        const TAMR_U16 value = hlp_Word(w, p++);
        const TAMR_U32 child = hlp_ChildOffset(w, &p);
        const bool equal =
            value != KX_IGTREE_ANY && v != nullptr && tts_kx_cstdlib_strcmp(model->strings[value], v) == 0;
        // Exact and wildcard edges are both followed, in stored order. Paths beyond
        // KX_IGTREE_FRONTIER are dropped, but the loop still reads their edges to reach the end of
        // the node.
        if ((equal || value == KX_IGTREE_ANY) && nextWidth < KX_IGTREE_FRONTIER) next[nextWidth++] = child;
        if (equal && i == 0) firstHasEqual = true;
      }
      // After the last edge, p stands on the node's default word.
      if (i == 0) firstDefault = hlp_Word(w, p);
    }
    // Only the first node counts, and a value once set is kept, so deeper levels do not replace an
    // earlier default.
    if (!firstHasEqual && remembered == nullptr) remembered = model->strings[firstDefault];
    // With no path left the first node had no exact match either, so a default has been remembered
    // by now.
    if (nextWidth == 0) {
      *cls = remembered;
      return 0;
    }
    // The next level is the last and holds classes. If several paths arrive, the one found first
    // decides.
    if (l + 2 == levels) {
      *cls = model->strings[hlp_Word(model->levels[l + 1], next[0])];
      return 0;
    }
    for (TAMR_U32 i = 0; i < nextWidth; ++i) frontier[i] = next[i];
    width = nextWidth;
  }
  return 0;
}

// Releases everything Init stored, also after a failed load; null pointers and zero counts mark
// what was never read.
TAMR_ERROR tts_kx_igtree_Deinit(void *rsrc, IgtreeModel *model) {
  if (model == nullptr) return 0;
  KxHeap *heap = rsrc != nullptr ? static_cast<RsrcRecord *>(rsrc)->pHeap : nullptr;
  if (model->treeData != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(model->treeData);
  hlp_FreeStrings(heap, model->strings, model->stringCount);
  // Every name read, however many levels the tree has.
  hlp_FreeStrings(heap, model->featureNames, model->featureNameCount);
  tts_kx_heap_Free(heap, model->apos);
  for (TAMR_U32 i = 0; i < model->paramCount; ++i) {
    tts_kx_heap_Free(heap, model->params[i].key);
    tts_kx_heap_Free(heap, model->params[i].value);
  }
  tts_kx_heap_Free(heap, model->params);
  *model = IgtreeModel{};
  // The model is empty again, so a second call finds nothing to free.
  return 0;
}
