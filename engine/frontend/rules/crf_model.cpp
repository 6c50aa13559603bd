// CRF model loading: the reader and model records, the feature layout
// (synchronisation with the quarks), the chunks of the text and fast
// forms, and release.
#include "frontend/rules/crf.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Includes the terminator, so a line can use 99 bytes. Patterns of the fast form are held to the
// same limit.
constexpr TAMR_U32 kLineBuffer = 100;

// Copies byte by byte because chunk data need not be aligned for a 32-bit read. The caller makes
// sure that offset + 4 lies within the data.
inline TAMR_U32 hlp_U32(const void *data, TAMR_U32 offset) {
  TAMR_U32 v;
  tts_kx_cstdlib_memcpy(&v, static_cast<const unsigned char *>(data) + offset, 4);
  return v;
}

inline bool hlp_Is(const char *id, const char *what) { return tts_kx_cstdlib_strcmp(id, what) == 0; }

// Lines of a text chunk, one at a time in a 100-byte buffer; a line of 100
// bytes or more reads as an empty line.
struct hlp_Lines {
  // Start of the next unread line; it equals end once the data is used up.
  const char *p;
  const char *end;
  char line[kLineBuffer];

  hlp_Lines(const void *data, TAMR_U32 size)
      : p(static_cast<const char *>(data)), end(static_cast<const char *>(data) + size) {
    line[0] = 0;
  }
  // False means the data is used up; an empty line still returns true. "a\n\nb" gives "a", "" and
  // "b", while "a\n" gives "a" alone.
  bool Next() {
    if (p >= end) return false;
    const char *q = p;
    while (q < end && *q != '\n') ++q;
    const size_t n = (size_t)(q - p);
    if (n >= kLineBuffer) {
      line[0] = 0;
    } else {
      tts_kx_cstdlib_memcpy(line, p, n);
      line[n] = 0;
    }
    p = q < end ? q + 1 : end;
    return true;
  }
  // Lines left, counting a last one without '\n'.
  TAMR_U32 Remaining() const {
    // "x\ny" has one line end and an open last line, 2 in all; "x\ny\n" also gives 2.
    TAMR_U32 n = 0;
    for (const char *q = p; q < end; ++q) n += *q == '\n' ? 1 : 0;
    if (p < end && end[-1] != '\n') ++n;
    return n;
  }
};

// What a load carries from chunk to chunk.
struct hlp_Load {
  CrfModel *model;
  CrfMdl *mdl;
  CrfRdr *rdr;
  RsrcRecord *rsrc;
  zmitriff_reader *reader;
  // The count from the text form's "MODE" chunk. Like obswLines it only goes into the closing log
  // line and does not limit loading.
  TAMR_U32 modeCount;
  TAMR_S32 obswLines;
};

// Resets the counts along with the array, so a second "RDER" chunk starts afresh instead of adding
// to the first.
void hlp_FreePatterns(CrfRdr *rdr) {
  if (rdr->pats != nullptr) {
    for (TAMR_U32 i = 0; i < rdr->npats; ++i) tts_kx_pat_free(rdr->rsrc, rdr->pats[i]);
  }
  tts_kx_heap_Free(rdr->rsrc->pHeap, rdr->pats);
  rdr->pats = nullptr;
  rdr->npats = rdr->nuni = rdr->nbi = 0;
}

// Compiles one pattern given as "length:text" and counts its kind.
TAMR_ERROR hlp_AddPattern(CrfRdr *rdr, const char *line) {
  TAMR_U32 offset = 0, length = 0;
  // A line that cannot be read as a pattern is passed over without an error, so npats may end
  // below the announced count.
  if (!tts_kx_wapiti_ns_readline(rdr->rsrc, line, &offset, &length)) return 0;
  // Both callers pass lines of fewer than 100 bytes, so a text lying within the line fits together
  // with its terminator.
  char text[kLineBuffer];
  tts_kx_cstdlib_memcpy(text, line + offset, length);
  text[length] = 0;
  CrfPat *pat = nullptr;
  TAMR_ERROR e = tts_kx_pat_comp(rdr->rsrc, text, &pat);
  if (e != 0) return e;
  // No bounds check here: the callers allocate `count` slots and call at most that many times.
  rdr->pats[rdr->npats++] = pat;
  const char kind = text[0];
  // nuni and nbi later size the observation lists, and '*' counts in both because such a pattern
  // can feed both.
  if (kind == 'u' || kind == 'U' || kind == '*') ++rdr->nuni;
  if (kind == 'b' || kind == 'B' || kind == '*') ++rdr->nbi;
  return 0;
}

TAMR_ERROR hlp_AllocPatterns(CrfRdr *rdr, TAMR_U32 count) {
  hlp_FreePatterns(rdr);
  // With no patterns npats stays 0, which makes hlp_Observations take the columns themselves as
  // observations.
  if (count == 0) return 0;
  rdr->pats = tts_kx_heap_New<CrfPat *>(rdr->rsrc->pHeap, count);
  return rdr->pats != nullptr ? 0 : KX_CRF_ERR_NO_MEMORY;
}

TAMR_ERROR hlp_ReaderFast(CrfRdr *rdr, const char *data, TAMR_U32 size) {
  if (size < 12) return KX_CRF_ERR_DATA;
  const TAMR_U32 declared = hlp_U32(data, 0);
  rdr->ntoks = hlp_U32(data, 4);
  rdr->autouni = hlp_U32(data, 8);
  // Only terminated strings count; there are no more patterns than those.
  TAMR_U32 strings = 0;
  for (TAMR_U32 i = 12; i < size; ++i) strings += data[i] == 0 ? 1 : 0;
  // Taking the smaller number keeps each strlen below inside the chunk. A header announcing 5
  // patterns before 3 terminated strings yields 3.
  const TAMR_U32 count = declared < strings ? declared : strings;
  TAMR_ERROR e = hlp_AllocPatterns(rdr, count);
  const char *p = data + 12;
  for (TAMR_U32 i = 0; e == 0 && i < count; ++i) {
    const size_t n = tts_kx_cstdlib_strlen(p);
    if (n >= kLineBuffer) return KX_CRF_ERR_DATA;
    e = hlp_AddPattern(rdr, p);
    p += n + 1;
  }
  return e;
}

TAMR_ERROR hlp_ReaderText(CrfRdr *rdr, const void *data, TAMR_U32 size) {
  hlp_Lines lines(data, size);
  TAMR_S32 declared = 0, columns = 0, autouni = 0;
  if (!lines.Next() || tts_kx_wapiti_scanf_fmt_3(lines.line, "#rdr#", &declared, &columns, &autouni) != 3) {
    tts_kx_wapiti_fatal(rdr->rsrc, "crf riff data error, reader chunk format error");
    return KX_CRF_ERR_DATA;
  }
  rdr->ntoks = (TAMR_U32)columns;
  rdr->autouni = (TAMR_U32)autouni;
  const TAMR_U32 present = lines.Remaining();
  // A negative count reads as none, and a count beyond the lines present is cut, so the allocation
  // is bounded by the size of the chunk.
  TAMR_U32 count = declared > 0 ? (TAMR_U32)declared : 0;
  count = count < present ? count : present;
  TAMR_ERROR e = hlp_AllocPatterns(rdr, count);
  for (TAMR_U32 i = 0; e == 0 && i < count && lines.Next(); ++i) e = hlp_AddPattern(rdr, lines.line);
  return e;
}

// Fast keys: leaf i is the i-th string of the detached chunk data.
TAMR_ERROR hlp_KeysFast(hlp_Load *L, bool labels, TAMR_U32 size) {
  CrfQrk **slot = labels ? &L->rdr->lbl : &L->rdr->obs;
  zmitriff_chunkdata **keep = labels ? &L->model->lblKeys : &L->model->obsKeys;
  // After locking, the feature layout depends on the present ids, so the keys may no longer
  // change.
  if ((*slot)->lock) return KX_CRF_ERR_DATA;
  zmitriff_chunkdata *handle = nullptr;
  const void *detached = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_DetachChunkData(L->reader, &handle, &detached);
  if (e != 0) return e;
  CrfQrk *q = nullptr;
  // Created before the old quark goes, so the reader still owns a valid one if this fails. The
  // detached data has no owner yet at that point and is released by hand.
  e = tts_kx_qrk_new(L->rsrc, &q);
  if (e != 0) {
    tts_kx_zmitriff_reader_ReleaseChunkData(handle);
    return e;
  }
  // The old quark goes first, then the old key data that its leaves may point into.
  tts_kx_qrk_free(*slot, 1);
  *slot = q;
  if (*keep != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(*keep);
  *keep = handle;
  const char *data = static_cast<const char *>(detached);
  // Only terminated strings become keys: "a\0b\0c" gives 2, and the open tail is ignored.
  TAMR_U32 m = 0;
  for (TAMR_U32 i = 0; i < size; ++i) m += data[i] == 0 ? 1 : 0;
  if (m == 0) return 0;
  KxHeap *heap = L->rsrc->pHeap;
  if (m > q->capacity) {
    CrfQrkLeaf **leafs =
        static_cast<CrfQrkLeaf **>(tts_kx_heap_Realloc(heap, q->leafs, (size_t)m * sizeof(CrfQrkLeaf *)));
    if (leafs == nullptr) return KX_CRF_ERR_NO_MEMORY;
    q->leafs = leafs;
    q->capacity = m;
  }
  // One block for all leaves; leafs[i] points to entry i, so an id is also the index into the
  // block.
  q->leafBlock = tts_kx_heap_New<CrfQrkLeaf>(heap, m);
  if (q->leafBlock == nullptr) return KX_CRF_ERR_NO_MEMORY;
  const char *p = data;
  for (TAMR_U32 i = 0; i < m; ++i) {
    q->leafBlock[i].id = (TAMR_S32)i;
    q->leafBlock[i].key = p;
    q->leafs[i] = &q->leafBlock[i];
    p += tts_kx_cstdlib_strlen(p) + 1;
  }
  // Set only after all leaves are filled, since hlp_NodesFast checks leaf ids against it.
  q->count = m;
  // One key has no node record: it is the root itself.
  if (m == 1) q->root = tts_kx_qrk_TagLeaf(&q->leafBlock[0]);
  return 0;
}

// Fast nodes: records {child0, child1, position, mask}; the last is the root.
TAMR_ERROR hlp_NodesFast(hlp_Load *L, bool labels, const void *data, TAMR_U32 size) {
  CrfQrk *q = labels ? L->rdr->lbl : L->rdr->obs;
  if (q->lock) return KX_CRF_ERR_DATA;
  KxHeap *heap = L->rsrc->pHeap;
  tts_kx_heap_Free(heap, q->nodeBlock);
  // Cleared at once, so that an early return does not leave a pointer to released memory. The root
  // is reset below for the same reason.
  q->nodeBlock = nullptr;
  q->nodeCount = 0;
  q->root = (q->count == 1 && q->leafBlock != nullptr) ? tts_kx_qrk_TagLeaf(&q->leafBlock[0]) : nullptr;
  // Trailing bytes short of a full record are ignored. Without records, a quark of two or more
  // keys keeps a null root and hlp_CheckModel refuses the model.
  const TAMR_U32 n = size / 16;
  if (n == 0) return 0;
  if (q->leafBlock == nullptr) return KX_CRF_ERR_DATA;
  q->nodeBlock = tts_kx_heap_New<CrfQrkNode>(heap, n);
  if (q->nodeBlock == nullptr) return KX_CRF_ERR_NO_MEMORY;
  q->nodeCount = n;
  for (TAMR_U32 r = 0; r < n; ++r) {
    CrfQrkNode *node = &q->nodeBlock[r];
    node->pos = hlp_U32(data, 16 * r + 8);
    const TAMR_U32 mask = hlp_U32(data, 16 * r + 12) & 0xFF;
    // The mask has every bit set except the critical one. 0xDF gives bit 0x20 and passes, as 0x20
    // & 0x1F is 0; 0xFC gives 0x03 and fails, as 3 & 2 is 2; 0xFF leaves no bit and fails too.
    const TAMR_U32 bit = ~mask & 0xFF;
    if (bit == 0 || (bit & (bit - 1)) != 0) return KX_CRF_ERR_DATA;
    node->mask = (uint8_t)mask;
    for (int c = 0; c < 2; ++c) {
      // Widened to 64 bits so that negating the smallest 32-bit value cannot overflow and the
      // comparisons with unsigned counts go by value. Child 2 is leaf 2, child -1 is the first
      // record.
      const int64_t child = (TAMR_S32)hlp_U32(data, 16 * r + 4 * c);
      if (child >= 0) {
        if (child >= q->count) return KX_CRF_ERR_DATA;
        node->child[c] = tts_kx_qrk_TagLeaf(&q->leafBlock[child]);
      } else {
        if (-child > n) return KX_CRF_ERR_DATA;
        // This record may not have been filled yet, which is why the order of positions is checked
        // in a loop of its own.
        node->child[c] = &q->nodeBlock[-child - 1];
      }
    }
  }
  // Along every edge the critical bit moves later, as in a trie built by
  // insertion; so every walk ends at a leaf.
  for (TAMR_U32 r = 0; r < n; ++r) {
    const CrfQrkNode *node = &q->nodeBlock[r];
    for (int c = 0; c < 2; ++c) {
      if (tts_kx_qrk_IsLeaf(node->child[c])) continue;
      const CrfQrkNode *child = static_cast<const CrfQrkNode *>(node->child[c]);
      // Within one byte a larger mask means a lower critical bit: 0xDF clears 0x20 and 0xFE clears
      // 0x01, so a child with 0xFE may follow a parent with 0xDF but not the reverse.
      if (!(child->pos > node->pos || (child->pos == node->pos && child->mask > node->mask)))
        return KX_CRF_ERR_DATA;
    }
  }
  // Set only after both passes succeeded, so no walk can start in records that were refused.
  q->root = &q->nodeBlock[n - 1];
  return 0;
}

TAMR_ERROR hlp_QuarkText(hlp_Load *L, bool labels, const void *data, TAMR_U32 size) {
  CrfQrk *q = labels ? L->rdr->lbl : L->rdr->obs;
  hlp_Lines lines(data, size);
  TAMR_S32 count = 0;
  if (!lines.Next() || tts_kx_wapiti_scanf_fmt_1(lines.line, "#qrk#", &count) != 1) {
    tts_kx_wapiti_fatal(L->rsrc, "crf riff data error, quark chunk format error");
    return KX_CRF_ERR_DATA;
  }
  tts_kx_wapiti_info(L->rsrc, labels ? "Quark L Size:%d" : "Quark O Size:%d", count);
  // Ends at the announced count or at the end of the data, whichever comes first. Unreadable lines
  // use up a turn without adding a key.
  for (TAMR_S32 i = 0; i < count && lines.Next(); ++i) {
    TAMR_U32 offset = 0, length = 0;
    if (!tts_kx_wapiti_ns_readline(L->rsrc, lines.line, &offset, &length)) continue;
    TAMR_S32 id = -1;
    // The call is made for its effect on the quark, which is not locked before "OBSW"; the
    // returned id is not needed.
    TAMR_ERROR e = tts_kx_qrk_str2id(q, length > 0 ? lines.line + offset : "", length, &id);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR hlp_Store(CrfMdl *mdl, TAMR_U32 index, fix16 weight) {
  // A weight outside the layout is dropped without an error. This also catches a negative index
  // from the text form: -1 becomes 4294967295, and nftr cannot be larger than that.
  if (index >= mdl->nftr) return 0;
  if (mdl->sparse) return tts_kx_sparray_set(mdl->theta_sparse, index, weight);
  mdl->theta[index] = weight;
  return 0;
}

TAMR_ERROR hlp_Weights(hlp_Load *L, const void *data, TAMR_U32 size) {
  CrfMdl *mdl = L->mdl;
  // The layout must come first: it sets nftr, the bound hlp_Store checks, and creates the store
  // that the weights go into. A second "OBSW" chunk finds the layout unchanged and just overwrites
  // weights.
  TAMR_ERROR e = mdl->sparse ? tts_kx_mdl_sync_sparse(mdl) : tts_kx_mdl_sync(mdl);
  if (e != 0) return e;
  if (L->model->fast) {
    // The sum is 64-bit so that a size close to 2^32 ends the loop instead of wrapping around. A
    // tail shorter than one pair is ignored.
    for (TAMR_U32 off = 0; e == 0 && (uint64_t)off + 8 <= size; off += 8) {
      e = hlp_Store(mdl, hlp_U32(data, off), (fix16)hlp_U32(data, off + 4));
    }
    return e;
  }
  hlp_Lines lines(data, size);
  while (e == 0 && lines.Next()) {
    TAMR_S32 index = 0, weight = 0;
    if (tts_kx_wapiti_scanf_fmt_pair(lines.line, "=", &index, &weight) != 2) {
      tts_kx_wapiti_warning(L->rsrc, "Bad format of OBSW chunk");
      weight = 0;
    }
    // Counts badly formed lines too.
    ++L->obswLines;
    e = hlp_Store(mdl, (TAMR_U32)index, weight);
  }
  return e;
}

// The type is read when labelling starts, not during layout, so this chunk may come before or
// after "OBSW".
TAMR_ERROR hlp_Mode(hlp_Load *L, const void *data, TAMR_U32 size) {
  if (L->model->fast) {
    if (size >= 4) L->mdl->type = (TAMR_S32)hlp_U32(data, 0);
    return 0;
  }
  hlp_Lines lines(data, size);
  TAMR_S32 a = 0, b = 0;
  const int n = lines.Next() ? tts_kx_wapiti_scanf_fmt_2(lines.line, "#mdl#", &a, &b) : 0;
  if (n == 2) {
    L->mdl->type = a;
    L->modeCount = (TAMR_U32)b;
  } else if (n == 1) {
    // A single number is the count; the model is then decoded additively.
    L->mdl->type = 0;
    L->modeCount = (TAMR_U32)a;
  } else {
    tts_kx_wapiti_fatal(L->rsrc, "crf riff data error, mode chunk format error");
    return KX_CRF_ERR_DATA;
  }
  return 0;
}

// Sends one open chunk to its handler. An unknown id is passed over and returns 0, so extra chunks
// do not stop loading.
TAMR_ERROR hlp_Chunk(hlp_Load *L, const char *id, const void *data, TAMR_U32 size) {
  const bool fast = L->model->fast != 0;
  if (!fast && !hlp_Is(id, "LIST") && !hlp_Is(id, "PARA") && !hlp_Is(id, "RULE") && !hlp_Is(id, "SPRS")) {
    tts_kx_wapiti_info(L->rsrc, "ChunkID:%s, cChunk:%d", id, (int)size);
  }
  if (hlp_Is(id, "PARA")) return _crf_parse_params(L->model, data, size);
  if (hlp_Is(id, "RULE")) {
    tts_kx_wapiti_rules_unload(L->rsrc, L->rdr->rules);
    // Nulled before loading, so that a failure cannot leave the reader with rules that were
    // already released.
    L->rdr->rules = nullptr;
    return tts_kx_wapiti_rules_load(L->rsrc, static_cast<const char *>(data), size, &L->rdr->rules);
  }
  if (hlp_Is(id, "SPRS")) {
    // The weight store is chosen when "OBSW" lays the features out.
    if (L->mdl->synced) return KX_CRF_ERR_DATA;
    L->mdl->sparse = 1;
    tts_kx_wapiti_info(L->rsrc, "sparse theta ENABLED");
    return 0;
  }
  if (hlp_Is(id, "MODE")) return hlp_Mode(L, data, size);
  if (hlp_Is(id, "RDER")) {
    return fast ? hlp_ReaderFast(L->rdr, static_cast<const char *>(data), size) : hlp_ReaderText(L->rdr, data, size);
  }
  // The fourth letter selects the quark, 'L' for labels and otherwise observations. In the text
  // form these chunks are ignored, as its keys come with the quark chunks.
  if (hlp_Is(id, "KEYL") || hlp_Is(id, "KEYO")) return fast ? hlp_KeysFast(L, id[3] == 'L', size) : 0;
  if (hlp_Is(id, "QRKL") || hlp_Is(id, "QRKO")) {
    return fast ? hlp_NodesFast(L, id[3] == 'L', data, size) : hlp_QuarkText(L, id[3] == 'L', data, size);
  }
  if (hlp_Is(id, "OBSW")) return hlp_Weights(L, data, size);
  if (hlp_Is(id, "LIST") && !fast) {
    // The list's data is shown as text: a bounded, terminated copy.
    char shown[65];
    const TAMR_U32 n = size < 64 ? size : 64;
    if (n > 0) tts_kx_cstdlib_memcpy(shown, data, n);
    shown[n] = 0;
    tts_kx_wapiti_info(L->rsrc, "ChunkID:%s, cChunk:%d, pChunk:%s", id, (int)size, shown);
  }
  return 0;
}

// A model is usable when its layout was computed and every quark of two or
// more keys has a root.
TAMR_ERROR hlp_CheckModel(const CrfMdl *mdl) {
  if (!mdl->synced) return KX_CRF_ERR_DATA;
  const CrfQrk *quarks[] = {mdl->reader->lbl, mdl->reader->obs};
  for (const CrfQrk *q : quarks) {
    if (q->count >= 2 && q->root == nullptr) return KX_CRF_ERR_DATA;
    // The layout has offsets only for the ids it counted. A quark of another size would hand out
    // ids without weights or leave labels out.
    if (q->count != (q == mdl->reader->lbl ? mdl->nlbl : mdl->nobs)) return KX_CRF_ERR_DATA;
  }
  return 0;
}

// Lays out the observations from `from` on behind the existing weights.
TAMR_ERROR hlp_Sync(CrfMdl *mdl, bool sparse) {
  CrfRdr *rdr = mdl->reader;
  KxHeap *heap = mdl->rsrc->pHeap;
  const TAMR_U32 Y = tts_kx_qrk_count(rdr->lbl);
  const TAMR_U32 O = tts_kx_qrk_count(rdr->obs);
  if (mdl->synced && Y == mdl->nlbl && O == mdl->nobs) return 0;
  // Only reported: the layout still goes ahead, with few or no weights.
  if (Y == 0 || O == 0) tts_kx_wapiti_info(mdl->rsrc, "cannot synchronize an empty model");
  // The block sizes Y and Y * Y depend on the label count, so each offset and weight is void once
  // it changes. Setting nobs and nftr to 0 makes the code below lay everything out anew.
  if (mdl->synced && Y != mdl->nlbl) {
    tts_kx_wapiti_info(mdl->rsrc, "labels count changed, discarding the model");
    tts_kx_heap_Free(heap, mdl->kind);
    tts_kx_heap_Free(heap, mdl->uoff);
    tts_kx_heap_Free(heap, mdl->boff);
    tts_kx_xvm_free(mdl->rsrc, mdl->theta);
    tts_kx_xvm_free_sparse(mdl->theta_sparse);
    mdl->kind = nullptr;
    mdl->uoff = mdl->boff = nullptr;
    mdl->theta = nullptr;
    mdl->theta_sparse = nullptr;
    mdl->nobs = mdl->nftr = 0;
  }
  if (O > mdl->nobs) {
    uint8_t *kind = static_cast<uint8_t *>(tts_kx_heap_Realloc(heap, mdl->kind, O));
    if (kind == nullptr) return KX_CRF_ERR_NO_MEMORY;
    // Each grown array is stored before the next is tried, so after a failure the model owns
    // exactly what exists.
    mdl->kind = kind;
    TAMR_U32 *uoff = static_cast<TAMR_U32 *>(tts_kx_heap_Realloc(heap, mdl->uoff, (size_t)O * 4));
    if (uoff == nullptr) return KX_CRF_ERR_NO_MEMORY;
    mdl->uoff = uoff;
    TAMR_U32 *boff = static_cast<TAMR_U32 *>(tts_kx_heap_Realloc(heap, mdl->boff, (size_t)O * 4));
    if (boff == nullptr) return KX_CRF_ERR_NO_MEMORY;
    mdl->boff = boff;
  }
  uint64_t F = mdl->nftr;
  for (TAMR_U32 o = mdl->nobs; o < O; ++o) {
    const char *key = tts_kx_qrk_id2str(rdr->obs, (TAMR_S32)o);
    const char c = key != nullptr ? key[0] : 0;
    // Bit 0 stands for unigram and bit 1 for bigram weights, so '*' is 3. Other keys keep their id
    // but get no weights.
    const uint8_t k = c == 'u' ? 1 : c == 'b' ? 2 : c == '*' ? 3 : 0;
    mdl->kind[o] = k;
    mdl->uoff[o] = mdl->boff[o] = 0;
    // With Y = 3 the keys "ua", "bx" and "*z" get uoff 0, then boff 3, then uoff 12 and boff 15,
    // and F ends at 24.
    if (k & 1) {
      mdl->uoff[o] = (TAMR_U32)F;
      F += Y;
    }
    if (k & 2) {
      mdl->boff[o] = (TAMR_U32)F;
      F += (uint64_t)Y * Y;
    }
    // Checked after each observation, so an offset that was cut to 32 bits above cannot survive in
    // an accepted layout.
    if (F > 0xFFFFFFFFull) return KX_CRF_ERR_DATA;
  }
  if (sparse) {
    // Nothing is reserved per feature here; entries come with tts_kx_sparray_set.
    if (mdl->theta_sparse == nullptr) {
      TAMR_ERROR e = tts_kx_sparray_init(mdl->rsrc, &mdl->theta_sparse);
      if (e != 0) return e;
    }
  } else if (F > mdl->nftr) {
    fix16 *theta = static_cast<fix16 *>(tts_kx_heap_Realloc(heap, mdl->theta, (size_t)F * sizeof(fix16)));
    if (theta == nullptr) return KX_CRF_ERR_NO_MEMORY;
    // Features that "OBSW" does not mention must add 0 to the sums. Weights before the old nftr
    // are kept.
    tts_kx_cstdlib_memset(theta + mdl->nftr, 0, (size_t)(F - mdl->nftr) * sizeof(fix16));
    mdl->theta = theta;
  }
  // From here on the ids are fixed. The counts are stored last, when the arrays they describe have
  // reached that size.
  tts_kx_qrk_lock(rdr->lbl, 1);
  tts_kx_qrk_lock(rdr->obs, 1);
  mdl->nlbl = Y;
  mdl->nobs = O;
  mdl->nftr = (TAMR_U32)F;
  mdl->synced = 1;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_rdr_new(RsrcRecord *rsrc, CrfRdr **reader) {
  *reader = nullptr;
  KxHeap *heap = rsrc != nullptr ? rsrc->pHeap : nullptr;
  CrfRdr *r = tts_kx_heap_New<CrfRdr>(heap);
  if (r == nullptr) return KX_CRF_ERR_NO_MEMORY;
  // Set before anything can fail, because tts_kx_rdr_free finds the heap through it, also for a
  // half-built reader.
  r->rsrc = rsrc;
  TAMR_ERROR e = tts_kx_qrk_new(rsrc, &r->lbl);
  if (e == 0) e = tts_kx_qrk_new(rsrc, &r->obs);
  if (e != 0) {
    tts_kx_rdr_free(r, 0);
    return e;
  }
  *reader = r;
  return 0;
}

// The reader owns its patterns, both quarks and the rules. Its own record goes last, since the
// steps before read from it.
void tts_kx_rdr_free(CrfRdr *reader, int blocks) {
  if (reader == nullptr) return;
  hlp_FreePatterns(reader);
  tts_kx_qrk_free(reader->lbl, blocks);
  tts_kx_qrk_free(reader->obs, blocks);
  tts_kx_wapiti_rules_unload(reader->rsrc, reader->rules);
  tts_kx_heap_Free(reader->rsrc->pHeap, reader);
}

void tts_kx_seq_free(RsrcRecord *rsrc, CrfSeq *seq) {
  if (seq == nullptr) return;
  KxHeap *heap = rsrc->pHeap;
  // The uobs and bobs of all positions are slices of this one array and go with it.
  tts_kx_heap_Free(heap, seq->raw);
  tts_kx_heap_Free(heap, seq->allowed);
  tts_kx_heap_Free(heap, seq->pos);
  tts_kx_heap_Free(heap, seq);
}

void tts_kx_rdr_freedat(CrfRdr *reader, CrfDat *dat) {
  if (reader == nullptr || dat == nullptr) return;
  for (TAMR_U32 i = 0; dat->seq != nullptr && i < dat->nseq; ++i) tts_kx_seq_free(reader->rsrc, dat->seq[i]);
  tts_kx_heap_Free(reader->rsrc->pHeap, dat->seq);
  tts_kx_heap_Free(reader->rsrc->pHeap, dat);
}

// On success the model takes the reader over, and tts_kx_mdl_free releases both. On failure the
// reader stays with the caller.
TAMR_ERROR tts_kx_mdl_new(RsrcRecord *rsrc, CrfRdr *reader, CrfMdl **mdl) {
  *mdl = tts_kx_heap_New<CrfMdl>(rsrc != nullptr ? rsrc->pHeap : nullptr);
  if (*mdl == nullptr) return KX_CRF_ERR_NO_MEMORY;
  (*mdl)->rsrc = rsrc;
  (*mdl)->reader = reader;
  return 0;
}

void tts_kx_mdl_free(CrfMdl *mdl, int blocks) {
  if (mdl == nullptr) return;
  KxHeap *heap = mdl->rsrc->pHeap;
  tts_kx_heap_Free(heap, mdl->kind);
  tts_kx_heap_Free(heap, mdl->uoff);
  tts_kx_heap_Free(heap, mdl->boff);
  tts_kx_xvm_free(mdl->rsrc, mdl->theta);
  tts_kx_xvm_free_sparse(mdl->theta_sparse);
  tts_kx_rdr_free(mdl->reader, blocks);
  tts_kx_heap_Free(heap, mdl);
}

TAMR_ERROR tts_kx_mdl_sync(CrfMdl *mdl) { return hlp_Sync(mdl, false); }
TAMR_ERROR tts_kx_mdl_sync_sparse(CrfMdl *mdl) { return hlp_Sync(mdl, true); }

TAMR_ERROR _crf_parse_params(CrfModel *model, const void *data, TAMR_U32 size) {
  KxHeap *heap = model->mdl->rsrc->pHeap;
  // A later "PARA" chunk replaces the earlier pairs. The fields are cleared at once, so a failure
  // below leaves an empty list.
  tts_kx_heap_Free(heap, model->params);
  tts_kx_heap_Free(heap, model->paramText);
  model->params = nullptr;
  model->paramText = nullptr;
  model->paramCount = 0;
  if (size == 0) return 0;
  char *text = static_cast<char *>(tts_kx_heap_Alloc(heap, size));
  if (text == nullptr) return KX_CRF_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(text, data, size);
  // Makes sure the last string ends inside the copy; if the chunk does not end in a zero byte, its
  // last byte gives way to one.
  text[size - 1] = 0;
  model->paramText = text;
  TAMR_U32 strings = 0;
  for (TAMR_U32 i = 0; i < size; ++i) strings += text[i] == 0 ? 1 : 0;
  // Rounded up for a last key without value: "a", "1" and "b" are 3 strings and make 2 pairs.
  const TAMR_U32 pairs = (strings + 1) / 2;
  model->params = tts_kx_heap_New<CrfParam>(heap, pairs);
  if (model->params == nullptr) return KX_CRF_ERR_NO_MEMORY;
  char *p = text;
  char *const end = text + size;
  for (TAMR_U32 i = 0; i < pairs; ++i) {
    model->params[i].key = p;
    p += tts_kx_cstdlib_strlen(p) + 1;
    // False only for such a last key, whose value then keeps the null it has from the allocation.
    if (p < end) {
      model->params[i].value = p;
      p += tts_kx_cstdlib_strlen(p) + 1;
    }
  }
  model->paramCount = pairs;
  return 0;
}

TAMR_ERROR tts_kx_crf_Init(KX_HRESOURCE hRsrc, zmitriff_reader *reader, CrfModel *model) {
  if (model == nullptr || reader == nullptr) return KX_CRF_ERR_INVALID_ARG;
  TAMR_U32 size = 0;
  // Looks for the marker that tells the two forms apart. Closing it leaves the reader behind the
  // marker, where the chunk loop picks up.
  TAMR_ERROR e = tts_kx_zmitriff_reader_FindChunk(
      reader, "FAST", model->nested ? KX_RIFF_FIND_CHILDREN : KX_RIFF_FIND_FROM_FIRST, &size, nullptr);
  if (e == 0) {
    model->fast = 1;
    e = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e != 0) return e;
  } else if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) {
    return e;
  } else {
    model->fast = 0;
  }
  RsrcRecord *rsrc = nullptr;
  e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  CrfRdr *rdr = nullptr;
  e = tts_kx_rdr_new(rsrc, &rdr);
  if (e != 0) return e;
  CrfMdl *mdl = nullptr;
  e = tts_kx_mdl_new(rsrc, rdr, &mdl);
  if (e != 0) {
    tts_kx_rdr_free(rdr, 0);
    return e;
  }
  // From here on tts_kx_crf_Deinit can release everything; before this line each failure has to
  // clean up by hand.
  model->mdl = mdl;
  if (!model->fast) tts_kx_wapiti_info(rsrc, "CRF COMP Init...");
  hlp_Load L{model, mdl, rdr, rsrc, reader, 0, 0};
  for (;;) {
    char id[5];
    const void *data = nullptr;
    e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, &data);
    if (e != 0) {
      // Running out of chunks is the normal end of the loop; any other error makes the load fail.
      if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) e = 0;
      break;
    }
    TAMR_ERROR rc = hlp_Chunk(&L, id, data, size);
    // Closed even when the handler failed, so the reader is not left inside the chunk. The
    // handler's error takes precedence over one from closing.
    TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    e = rc != 0 ? rc : closed;
    if (e != 0) break;
  }
  if (e == 0) e = hlp_CheckModel(mdl);
  if (e != 0) {
    tts_kx_crf_Deinit(model);
    return e;
  }
  if (!model->fast) {
    tts_kx_wapiti_info(rsrc, "OBS Count from model:%u, OBSW count:%d", L.modeCount, L.obswLines);
  }
  return 0;
}

TAMR_ERROR tts_kx_crf_Deinit(CrfModel *model) {
  if (model == nullptr) return 0;
  // The pairs are released through the heap of the model record, so they must go before that
  // record does.
  if (model->mdl != nullptr) {
    KxHeap *heap = model->mdl->rsrc->pHeap;
    tts_kx_heap_Free(heap, model->params);
    tts_kx_heap_Free(heap, model->paramText);
    // `fast` tells the quark release whether leaves and nodes were built as blocks.
    tts_kx_mdl_free(model->mdl, model->fast);
  }
  // Released after the quarks, whose leaves point into this data.
  if (model->lblKeys != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(model->lblKeys);
  if (model->obsKeys != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(model->obsKeys);
  // With the pointers cleared, a second call finds nothing to release.
  model->lblKeys = model->obsKeys = nullptr;
  model->mdl = nullptr;
  model->params = nullptr;
  model->paramText = nullptr;
  model->paramCount = 0;
  return 0;
}
