// The word and sentence grammars: loaders over the RIFF reader, checks of
// every count and start, and the lookups (see mosyntgram.h).
#include "frontend/morphosyntax/mosyntgram.h"

#include "frontend/morphosyntax/kbaux.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

namespace {

// Builds a little-endian value byte by byte, so the data needs no alignment and the host byte
// order does not matter: bytes 2C 01 00 00 give 300. Widening to unsigned first keeps the shift by
// 24 defined for bytes from 128 up.
TAMR_S32 gram_loc_S32(const uint8_t *p) {
  return (TAMR_S32)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// Compares exactly four characters, so neither id needs a terminator.
bool gram_loc_Is(const char *id, const char *want) {
  return id[0] == want[0] && id[1] == want[1] && id[2] == want[2] && id[3] == want[3];
}

// The data of the chunk just opened, detached (nothing for size 0).
TAMR_ERROR gram_loc_Detach(zmitriff_reader *r, TAMR_U32 size, zmitriff_chunkdata **chunk, const uint8_t **data) {
  *chunk = nullptr;
  *data = nullptr;
  // An empty chunk leaves both pointers null with success; the lookups read null data as a table
  // that is not there. A detached chunk belongs to the grammar and goes back through
  // gram_loc_Release.
  if (size == 0) return 0;
  const void *raw = nullptr;
  const TAMR_ERROR e = tts_kx_zmitriff_reader_DetachChunkData(r, chunk, &raw);
  *data = static_cast<const uint8_t *>(raw);
  return e;
}

// The next chunk; `want` non-null: another id gives *match false.
TAMR_ERROR gram_loc_Open(zmitriff_reader *r, const char *want, TAMR_U32 *size, bool *match) {
  // Another id is not an error at this level. The chunk has been opened either way, so the caller
  // either closes it to skip it or gives up with its own error.
  char id[8] = {0};
  const TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(r, id, size, nullptr);
  *match = e == 0 && gram_loc_Is(id, want);
  return e;
}

// Passes an earlier error through and records a new one only if there was none, so a row of
// releases runs to its end and reports the first failure. A null chunk is skipped.
TAMR_ERROR gram_loc_Release(zmitriff_chunkdata **chunk, TAMR_ERROR first) {
  if (*chunk != nullptr) {
    const TAMR_ERROR e = tts_kx_zmitriff_reader_ReleaseChunkData(*chunk);
    if (first == 0) first = e;
    *chunk = nullptr;
  }
  return first;
}

// Opens the form of a grammar under its broker base name.
TAMR_ERROR gram_loc_OpenForm(KX_HRESOURCE hOwner, const char *base, const char *type, TAMR_U32 version,
                             RsrcRecord **rsrc, zmitriff_reader **reader) {
  // Turns the base name into a broker name with the help of the owner's resource record, then
  // opens a reader on the form of the given type and version. Closing the reader is up to the
  // caller.
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, rsrc);
  if (e != 0) return e;
  char name[256];
  if ((e = tts_kx_kbaux_BuildBrokerString(*rsrc, base, name, sizeof name)) != 0) return e;
  // The type is copied as four characters with a terminator behind them.
  char form[8] = {type[0], type[1], type[2], type[3], 0};
  return tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER, name, form, version, reader);
}

// ---- word grammar ----

// One "THTB": "THTD", "THTS", "THTE" in this order; another id in a place
// leaves that part empty.
TAMR_ERROR wgram_loc_ReadTable(zmitriff_reader *r, WGramTable *t) {
  TAMR_U32 size = 0;
  bool match = false;
  TAMR_ERROR e = gram_loc_Open(r, "THTD", &size, &match);
  if (e != 0) return e;
  // A header shorter than 8 bytes is passed over; the bucket test further down then decides
  // whether the table can be used.
  if (match && size >= 8) {
    const void *p = nullptr;
    if ((e = tts_kx_zmitriff_reader_GetChunkData(r, 8, &p)) != 0) return e;
    t->buckets = gram_loc_S32(static_cast<const uint8_t *>(p));
    t->second = gram_loc_S32(static_cast<const uint8_t *>(p) + 4);
  }
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r)) != 0) return e;
  TAMR_U32 startsSize = 0;
  if ((e = gram_loc_Open(r, "THTS", &startsSize, &match)) != 0) return e;
  if (match && (e = gram_loc_Detach(r, startsSize, &t->startsChunk, &t->starts)) != 0) return e;
  if (!match) startsSize = 0;
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r)) != 0) return e;
  if ((e = gram_loc_Open(r, "THTE", &size, &match)) != 0) return e;
  if (match && (e = gram_loc_Detach(r, size, &t->entriesChunk, &t->entries)) != 0) return e;
  // An entry has 16 bytes, four 32-bit fields: source state, target state, label and cost. Bytes
  // beyond the last full entry are ignored, so a size of 40 gives 2 entries.
  if (match) t->entryCount = (TAMR_S32)(size / 16);
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r)) != 0) return e;
  // Without starts the table counts as empty, and wgram_loc_Bucket hands out empty ranges for it.
  if (t->starts == nullptr) return 0;
  // Bucket starts are divisors' targets: B must be positive and every
  // bucket must lie inside the entries.
  if (t->buckets <= 0 || (uint64_t)startsSize < 4 * ((uint64_t)t->buckets + 1)) return KX_MOSYNT_ERR_NO_CHUNK;
  TAMR_S32 previous = 0;
  // The starts must not fall and must not pass the entry count. With 5 entries, 0, 2, 2, 5 is
  // accepted and makes bucket 1 empty. wgram_loc_Scan relies on this and does not test its index
  // again.
  for (TAMR_S32 b = 0; b <= t->buckets; ++b) {
    const TAMR_S32 s = gram_loc_S32(t->starts + 4 * (size_t)b);
    if (s < previous || s > t->entryCount) return KX_MOSYNT_ERR_NO_CHUNK;
    previous = s;
  }
  return 0;
}

// Reads the start and final state, then the two transition tables. A first chunk with another id
// ends the load with success and an unfilled grammar, whereas the sentence grammar treats that as
// an error.
TAMR_ERROR wgram_loc_Read(zmitriff_reader *r, WGram *g) {
  TAMR_U32 size = 0;
  bool match = false;
  TAMR_ERROR e = gram_loc_Open(r, "NFAG", &size, &match);
  if (e != 0 || !match) return e;
  if ((e = gram_loc_Open(r, "NFAS", &size, &match)) != 0) return e;
  if (match && size >= 8) {
    const void *p = nullptr;
    if ((e = tts_kx_zmitriff_reader_GetChunkData(r, 8, &p)) != 0) return e;
    g->start = gram_loc_S32(static_cast<const uint8_t *>(p));
    g->final = gram_loc_S32(static_cast<const uint8_t *>(p) + 4);
  }
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r)) != 0) return e;
  // Both tables have the same chunk id, so only their order tells them apart: labelled transitions
  // first, epsilon transitions second.
  WGramTable *tables[2] = {&g->trans, &g->eps};
  for (WGramTable *t : tables) {
    if ((e = gram_loc_Open(r, "THTB", &size, &match)) != 0) return e;
    // A chunk of another id in this place is closed unread, which leaves its table empty.
    if (match && (e = wgram_loc_ReadTable(r, t)) != 0) return e;
    if ((e = tts_kx_zmitriff_reader_CloseChunk(r)) != 0) return e;
  }
  return tts_kx_zmitriff_reader_CloseChunk(r);
}

// The next entry of the iterator's bucket whose field `key` equals `value`.
const uint8_t *wgram_loc_Scan(const WGramTable *t, TAMR_S32 key, TAMR_S32 value, WGramIter *it) {
  // The index moves past an entry before it is compared, so the next call resumes behind the last
  // match. The comparison is needed because different values can share a bucket.
  while (it->index < it->end) {
    const uint8_t *entry = t->entries + 16 * (size_t)it->index++;
    if (gram_loc_S32(entry + 4 * key) == value) return entry;
  }
  return nullptr;
}

// Sets the iterator to the bucket that `value` falls into. Label 17 with 5 buckets gives bucket 2,
// which runs from start 2 up to start 3. A negative value or a missing table gives an empty range.
void wgram_loc_Bucket(const WGramTable *t, TAMR_S32 value, WGramIter *it) {
  it->index = it->end = 0;
  if (value < 0 || t->starts == nullptr || t->entries == nullptr || t->buckets <= 0) return;
  const TAMR_S32 b = value % t->buckets;
  it->index = gram_loc_S32(t->starts + 4 * (size_t)b);
  it->end = gram_loc_S32(t->starts + 4 * (size_t)b + 4);
}

// Common body of the first and next lookups by label. The outputs are set to -1 before the
// arguments are checked, so they are defined on every return; -1 together with a result of 0 means
// there are no more transitions. The iterator does not store the label, so each following call
// must pass the same one.
TAMR_ERROR wgram_loc_Trans(const WGram *g, TAMR_S32 label, WGramIter *it, TAMR_S32 *from, TAMR_S32 *to,
                           TAMR_S32 *cost, bool first) {
  if (from != nullptr) *from = -1;
  if (to != nullptr) *to = -1;
  if (cost != nullptr) *cost = -1;
  if (g == nullptr || it == nullptr || from == nullptr || to == nullptr || cost == nullptr)
    return KX_MOSYNT_ERR_INVALID_ARG;
  // Only the first lookup chooses the bucket; a next lookup without it would work on whatever
  // range the iterator holds.
  if (first) wgram_loc_Bucket(&g->trans, label, it);
  if (label < 0) return 0;
  // Field 2 is the label.
  const uint8_t *entry = wgram_loc_Scan(&g->trans, 2, label, it);
  if (entry != nullptr) {
    *from = gram_loc_S32(entry);
    *to = gram_loc_S32(entry + 4);
    *cost = gram_loc_S32(entry + 12);
  }
  return 0;
}

// Same scheme as wgram_loc_Trans, but searched by source state. isFinal is derived by comparing
// the target with the grammar's final state; it is not stored in the entry. A target of -1 with a
// result of 0 marks the end.
TAMR_ERROR wgram_loc_Eps(const WGram *g, TAMR_S32 from, WGramIter *it, TAMR_S32 *to, uint8_t *isFinal,
                         TAMR_S32 *cost, bool first) {
  if (to != nullptr) *to = -1;
  if (isFinal != nullptr) *isFinal = 0;
  if (cost != nullptr) *cost = -1;
  if (g == nullptr || it == nullptr || to == nullptr || isFinal == nullptr || cost == nullptr)
    return KX_MOSYNT_ERR_INVALID_ARG;
  if (first) wgram_loc_Bucket(&g->eps, from, it);
  if (from < 0) return 0;
  // Field 0 is the source state.
  const uint8_t *entry = wgram_loc_Scan(&g->eps, 0, from, it);
  if (entry != nullptr) {
    *to = gram_loc_S32(entry + 4);
    *isFinal = *to == g->final ? 1 : 0;
    *cost = gram_loc_S32(entry + 12);
  }
  return 0;
}

// ---- sentence grammar ----

TAMR_ERROR sgram_loc_Table(zmitriff_reader *r, const char *id, SGramTable *t) {
  // Loads one table of 32-bit words. The chunk has to be present, but it may be empty, which
  // leaves null data and count 0.
  TAMR_U32 size = 0;
  bool match = false;
  TAMR_ERROR e = gram_loc_Open(r, id, &size, &match);
  if (e != 0) return e;
  if (!match) return KX_MOSYNT_ERR_NO_CHUNK;
  if ((e = gram_loc_Detach(r, size, &t->chunk, &t->data)) != 0) return e;
  // Counts whole words; up to three trailing bytes are ignored.
  t->count = (TAMR_S32)(size / 4);
  if (t->data == nullptr) t->count = 0;
  return tts_kx_zmitriff_reader_CloseChunk(r);
}

// Opens a container and reads its tables in a fixed order, one "GRHE" followed by one or two
// "GRHS". As the two "GRHS" chunks share an id, their position alone decides which goes to `b` and
// which to `c`.
TAMR_ERROR sgram_loc_Container(zmitriff_reader *r, const char *id, SGramTable *a, SGramTable *b, SGramTable *c) {
  TAMR_U32 size = 0;
  bool match = false;
  TAMR_ERROR e = gram_loc_Open(r, id, &size, &match);
  if (e != 0) return e;
  if (!match) return KX_MOSYNT_ERR_NO_CHUNK;
  if ((e = sgram_loc_Table(r, "GRHE", a)) != 0) return e;
  if ((e = sgram_loc_Table(r, "GRHS", b)) != 0) return e;
  if (c != nullptr && (e = sgram_loc_Table(r, "GRHS", c)) != 0) return e;
  return tts_kx_zmitriff_reader_CloseChunk(r);
}

// Does no range check: an index must be covered by sgram_loc_Check or tested by the caller first.
TAMR_S32 sgram_loc_At(const SGramTable *t, TAMR_S32 index) { return gram_loc_S32(t->data + 4 * (size_t)index); }

// A rule takes ten words: 0 visibility, 1 head, 2 and 3 the constituents on its right side, 4 to 6
// feature list indexes, 7 cost, 8 the next rule for a lookup by last constituent, 9 the next for a
// lookup by first constituent. Empty rules have the first eight only.
TAMR_S32 sgram_loc_Word(const SGram *g, TAMR_S32 rule, TAMR_S32 word) {
  return sgram_loc_At(&g->rules, 10 * rule + word);
}

// Every value of a table inside [low, high).
bool sgram_loc_AllIn(const SGramTable *t, TAMR_S32 count, TAMR_S32 low, TAMR_S32 high) {
  // The caller must make sure that `count` does not exceed the table's own count.
  for (TAMR_S32 i = 0; i < count; ++i) {
    const TAMR_S32 v = sgram_loc_At(t, i);
    if (v < low || v >= high) return false;
  }
  return true;
}

// Bucket starts: `buckets` + 1 of them, ascending, inside [0, entries].
bool sgram_loc_Starts(const SGramTable *t, TAMR_S32 buckets, TAMR_S32 entries) {
  // The count is compared in 64 bits so that adding 1 to the largest bucket count cannot overflow.
  if (buckets <= 0 || (int64_t)t->count < (int64_t)buckets + 1) return false;
  TAMR_S32 previous = 0;
  for (TAMR_S32 b = 0; b <= buckets; ++b) {
    const TAMR_S32 s = sgram_loc_At(t, b);
    if (s < previous || s > entries) return false;
    previous = s;
  }
  return true;
}

// Runs once all tables are loaded and sets ruleCount, which the lookups depend on. The lookups
// then follow links, buckets and rows without testing most of them again, so a new index in the
// data needs its check here.
TAMR_ERROR sgram_loc_Check(SGram *g) {
  // An incomplete rule at the end is not counted: 47 words give 4 rules.
  g->ruleCount = g->rules.count / 10;
  for (TAMR_S32 r = 0; r < g->ruleCount; ++r)
    for (TAMR_S32 w = 8; w <= 9; ++w) {
      // Both links must name an existing rule. A cycle is still possible, which is why
      // sgram_loc_Walk limits its steps.
      const TAMR_S32 next = sgram_loc_Word(g, r, w);
      if (next < 0 || next >= g->ruleCount) return KX_MOSYNT_ERR_NO_CHUNK;
    }
  const SGramTable *index[2] = {&g->sameLast, &g->sameFirst};
  for (TAMR_S32 k = 0; k < 2; ++k) {
    // An index without data is allowed; a lookup through it simply finds no rule.
    if (index[k]->data == nullptr) continue;
    // Header words 4 and 5 hold the bucket counts of the last and first constituent index, in the
    // order of the array above. sgram_loc_Rule picks them the same way.
    const TAMR_S32 buckets = g->grds[4 + k];
    if (buckets <= 0 || index[k]->count < buckets || !sgram_loc_AllIn(index[k], buckets, 0, g->ruleCount))
      return KX_MOSYNT_ERR_NO_CHUNK;
  }
  // Header word 2 is the used length of the empty rules, counted in words and not in rules.
  if (g->empty.data != nullptr && (g->grds[2] < 0 || g->grds[2] > g->empty.count)) return KX_MOSYNT_ERR_NO_CHUNK;
  // Without pairs there is no follow relation, and tts_kx_sgram_IsFollowerCons returns early on
  // the same condition, so the remaining tables are not examined.
  if (g->pairs.data == nullptr) return 0;
  // A pair is two words, a constituent and its row number. `rows` is the modulus for the members
  // of a row, so it must be above 0.
  const TAMR_S32 pairCount = g->pairs.count / 2, rows = g->grds[7];
  if (!sgram_loc_Starts(&g->pairStarts, g->grds[9], pairCount) || rows <= 0) return KX_MOSYNT_ERR_NO_CHUNK;
  // The upper limit is exclusive, hence the 1: a start equal to the member count is valid as the
  // end of the last bucket.
  if (!sgram_loc_AllIn(&g->followStarts, g->followStarts.count, 0, g->followMembers.count + 1))
    return KX_MOSYNT_ERR_NO_CHUNK;
  for (TAMR_S32 p = 0; p < pairCount; ++p) {
    const TAMR_S32 row = sgram_loc_At(&g->pairs, 2 * p + 1);
    // Each row owns rows + 1 starts. With rows = 4, row 2 uses words 10 to 14, so at least 15
    // words are needed. The product is taken in 64 bits to rule out overflow.
    if (row < 0 || ((int64_t)rows + 1) * row + rows >= g->followStarts.count) return KX_MOSYNT_ERR_NO_CHUNK;
  }
  return 0;
}

// Reads the chunks strictly in sequence, each of them required. An error returns at once, and
// whatever was detached by then stays in the grammar for the unload function.
TAMR_ERROR sgram_loc_Read(zmitriff_reader *r, SGram *g) {
  TAMR_U32 size = 0;
  bool match = false;
  TAMR_ERROR e = gram_loc_Open(r, "GRAM", &size, &match);
  if (e != 0) return e;
  if (!match) return KX_MOSYNT_ERR_NO_CHUNK;
  if ((e = gram_loc_Open(r, "GRDS", &size, &match)) != 0) return e;
  // The header is eleven 32-bit words, and no other size is accepted.
  if (!match || size != 44) return KX_MOSYNT_ERR_NO_CHUNK;
  const void *p = nullptr;
  if ((e = tts_kx_zmitriff_reader_GetChunkData(r, 44, &p)) != 0) return e;
  // The code uses word 0 as the start constituent, 2 as the length of the empty rules, 4 and 5 as
  // the rule index bucket counts, 7 as the modulus of the follow rows and 9 as the bucket count of
  // the pairs.
  for (TAMR_S32 i = 0; i < 11; ++i) g->grds[i] = gram_loc_S32(static_cast<const uint8_t *>(p) + 4 * i);
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r)) != 0) return e;
  if ((e = gram_loc_Open(r, "GRFL", &size, &match)) != 0) return e;
  if (!match) return KX_MOSYNT_ERR_NO_CHUNK;
  if ((e = gram_loc_Detach(r, size, &g->featChunk, &g->featPool)) != 0) return e;
  // The feature pool is made of 16-bit values, so the count is half the byte size.
  g->featCount = g->featPool != nullptr ? (TAMR_S32)(size / 2) : 0;
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r)) != 0) return e;
  if ((e = sgram_loc_Table(r, "GRER", &g->empty)) != 0) return e;
  if ((e = sgram_loc_Container(r, "GRRU", &g->rules, &g->sameLast, &g->sameFirst)) != 0) return e;
  if ((e = sgram_loc_Container(r, "GRSE", &g->followMembers, &g->followStarts, nullptr)) != 0) return e;
  if ((e = sgram_loc_Container(r, "GRRE", &g->pairs, &g->pairStarts, nullptr)) != 0) return e;
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r)) != 0) return e;
  // Has to come last, since the checks compare the tables with each other and with the header.
  return sgram_loc_Check(g);
}

// Shared by both grammars: allocates the object, opens its form and lets `read` fill it. Once the
// object is allocated, *out points to it even if a later step fails, so the matching unload
// function must be called to free it and its chunks.
template <class G>
TAMR_ERROR gram_loc_Load(KX_HRESOURCE hOwner, G **out, const char *base, const char *type, TAMR_U32 version,
                         TAMR_ERROR (*read)(zmitriff_reader *, G *)) {
  if (out == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *out = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &rsrc);
  if (e != 0) return e;
  G *g = tts_kx_heap_New<G>(rsrc->pHeap);
  if (g == nullptr) return KX_MOSYNT_ERR_NO_MEMORY;
  // The heap is kept in the object because the unload functions free it from there and ignore
  // their owner argument.
  g->heap = rsrc->pHeap;
  *out = g;
  zmitriff_reader *reader = nullptr;
  if ((e = gram_loc_OpenForm(hOwner, base, type, version, &rsrc, &reader)) != 0) return e;
  e = read(reader, g);
  // The reader is closed whether or not reading worked, and an error from reading takes precedence
  // over one from closing. The grammar goes on using the detached chunks.
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  return e != 0 ? e : closed;
}

// Word 1 (head) of the current rule of an iterator, 0 without one.
bool sgram_loc_Current(const SGramRuleIter *it, const SGramTable **table, TAMR_S32 *offset) {
  // Finds the table and word offset of the rule an iterator stands on, and returns false if there
  // is none. The offset counts words, so both kinds of rule can be read with the same field
  // numbers 0 to 7.
  if (it == nullptr || it->grammar == nullptr || it->offset < 0) return false;
  const SGram *g = it->grammar;
  if (it->kind == 0) {
    // A head of 0 means no rule. sgram_loc_Walk leaves offset 0 when nothing matched, and that
    // reads as the end when rule 0 has head 0.
    if (it->offset / 10 >= g->ruleCount || sgram_loc_At(&g->rules, it->offset + 1) == 0) return false;
    *table = &g->rules;
  } else {
    // An empty rule must fit completely into the used length: with 24 words the offsets 0, 8 and
    // 16 are valid, and 24 is the end.
    if (g->empty.data == nullptr || it->offset + 8 > g->grds[2]) return false;
    *table = &g->empty;
  }
  *offset = it->offset;
  return true;
}

// Sets all three outputs to 0 when there is no current rule, so callers recognise the end by head
// 0.
void sgram_loc_Outs(const SGramRuleIter *it, TAMR_S32 *head, TAMR_S32 *first, TAMR_S32 *second) {
  const SGramTable *t = nullptr;
  TAMR_S32 at = 0;
  *head = *first = *second = 0;
  if (!sgram_loc_Current(it, &t, &at)) return;
  *head = sgram_loc_At(t, at + 1);
  *first = sgram_loc_At(t, at + 2);
  *second = sgram_loc_At(t, at + 3);
}

// From rule r on along `link` (word 8 or 9) to the first rule that `wants`;
// at most as many steps as there are rules.
template <class Match>
void sgram_loc_Walk(const SGram *g, TAMR_S32 r, TAMR_S32 link, SGramRuleIter *it, Match wants) {
  // Offset 0 is set up front as the result for no match and replaced only when a rule fits.
  it->grammar = g;
  it->kind = 0;
  it->offset = 0;
  // The step count lives in the iterator and is reset only by a first lookup, so one limit covers
  // the whole series of calls and a cycle in the links cannot run forever.
  for (; it->steps < g->ruleCount && r >= 0 && r < g->ruleCount; ++it->steps) {
    if (sgram_loc_Word(g, r, 1) == 0) break;
    // A chain can hold rules for other constituents that fell into the same bucket, so each rule
    // is tested.
    if (wants(sgram_loc_Word(g, r, 2), sgram_loc_Word(g, r, 3))) {
      it->offset = 10 * r;
      return;
    }
    r = sgram_loc_Word(g, r, link);
  }
}

// Common body of the four rule lookups. A first lookup enters the chain through the hash index, a
// next lookup continues from the rule the iterator stands on; both then walk to the next match.
// The constituent is not stored in the iterator, so it must be the same in every call of a series.
TAMR_ERROR sgram_loc_Rule(const SGram *g, TAMR_S32 cons, SGramRuleIter *it, TAMR_S32 *head, TAMR_S32 *first,
                          TAMR_S32 *second, bool byLast, bool start) {
  if (head != nullptr) *head = 0;
  if (g == nullptr || it == nullptr || head == nullptr || first == nullptr || second == nullptr)
    return KX_MOSYNT_ERR_INVALID_ARG;
  const SGramTable *index = byLast ? &g->sameLast : &g->sameFirst;
  const TAMR_S32 link = byLast ? 8 : 9;
  TAMR_S32 r = -1;
  if (start) it->steps = 0;
  if (start) {
    const TAMR_S32 buckets = g->grds[byLast ? 4 : 5];
    // The remainder selects the bucket, whose value is the first rule of the chain. With no index
    // or a negative constituent r stays -1, and the walk ends at once.
    if (cons >= 0 && index->data != nullptr && buckets > 0) r = sgram_loc_At(index, cons % buckets);
  } else if (it->grammar == g && it->kind == 0 && it->offset >= 0 && it->offset / 10 < g->ruleCount &&
             it->offset != 0) {
    // Continues only for an iterator of this grammar that stands on an ordinary rule; at offset 0
    // r stays -1, so a series that has ended stays ended.
    r = sgram_loc_Word(g, it->offset / 10, link);
    ++it->steps;
  }
  // A rule with one constituent has 0 as its second, so its first is also its last. In a search by
  // last constituent for C, a right side of B C matches and so does C 0, but C B does not.
  auto wants = [&](TAMR_S32 a, TAMR_S32 b) { return byLast ? (b == cons || (b == 0 && a == cons)) : a == cons; };
  sgram_loc_Walk(g, r, link, it, wants);
  sgram_loc_Outs(it, head, first, second);
  return 0;
}

}  // namespace

// ---- loading ----

TAMR_ERROR tts_kx_wgram_LoadData(KX_HRESOURCE hOwner, WGram **wgram) {
  // Success does not guarantee any transitions, because wgram_loc_Read accepts a form without the
  // expected first chunk.
  return gram_loc_Load<WGram>(hOwner, wgram, "wgram", "WGRM", KX_WGRM_VERSION, wgram_loc_Read);
}

// Releases the four chunks and then the object, also for a grammar that was only partly loaded. An
// error in one release does not stop the others, and the pointer is cleared in any case.
TAMR_ERROR tts_kx_wgram_UnloadData(KX_HRESOURCE, WGram **wgram) {
  if (wgram == nullptr || *wgram == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  WGram *g = *wgram;
  TAMR_ERROR e = 0;
  WGramTable *tables[2] = {&g->trans, &g->eps};
  for (WGramTable *t : tables) {
    e = gram_loc_Release(&t->startsChunk, e);
    e = gram_loc_Release(&t->entriesChunk, e);
  }
  tts_kx_heap_Free(g->heap, g);
  *wgram = nullptr;
  return e;
}

TAMR_ERROR tts_kx_sgram_LoadData(KX_HRESOURCE hOwner, SGram **sgram) {
  return gram_loc_Load<SGram>(hOwner, sgram, "sgram", "SGRM", KX_SGRM_VERSION, sgram_loc_Read);
}

TAMR_ERROR tts_kx_sgram_UnloadData(KX_HRESOURCE, SGram **sgram) {
  if (sgram == nullptr || *sgram == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  SGram *g = *sgram;
  TAMR_ERROR e = gram_loc_Release(&g->featChunk, 0);
  // Every table that can own a chunk must be listed here; one left out would never be released.
  SGramTable *tables[8] = {&g->empty,         &g->rules,        &g->sameLast, &g->sameFirst,
                           &g->followMembers, &g->followStarts, &g->pairs,    &g->pairStarts};
  for (SGramTable *t : tables) e = gram_loc_Release(&t->chunk, e);
  tts_kx_heap_Free(g->heap, g);
  *sgram = nullptr;
  return e;
}

// ---- word grammar ----

TAMR_ERROR tts_kx_wgram_GetStartState(const WGram *g, TAMR_S32 *state) {
  if (g == nullptr || state == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *state = g->start;
  return 0;
}

TAMR_ERROR tts_kx_wgram_GetFinalState(const WGram *g, TAMR_S32 *state) {
  if (g == nullptr || state == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *state = g->final;
  return 0;
}

// Restarts the iterator and must come before tts_kx_wgram_GetNextTrans; the epsilon pair below
// follows the same order.
TAMR_ERROR tts_kx_wgram_GetFirstTrans(const WGram *g, TAMR_S32 label, WGramIter *it, TAMR_S32 *from, TAMR_S32 *to,
                                      TAMR_S32 *cost) {
  return wgram_loc_Trans(g, label, it, from, to, cost, true);
}

TAMR_ERROR tts_kx_wgram_GetNextTrans(const WGram *g, TAMR_S32 label, WGramIter *it, TAMR_S32 *from, TAMR_S32 *to,
                                     TAMR_S32 *cost) {
  return wgram_loc_Trans(g, label, it, from, to, cost, false);
}

TAMR_ERROR tts_kx_wgram_GetFirstEpsTrans(const WGram *g, TAMR_S32 from, WGramIter *it, TAMR_S32 *to,
                                         uint8_t *isFinal, TAMR_S32 *cost) {
  return wgram_loc_Eps(g, from, it, to, isFinal, cost, true);
}

TAMR_ERROR tts_kx_wgram_GetNextEpsTrans(const WGram *g, TAMR_S32 from, WGramIter *it, TAMR_S32 *to,
                                        uint8_t *isFinal, TAMR_S32 *cost) {
  return wgram_loc_Eps(g, from, it, to, isFinal, cost, false);
}

// The functions with this prefix use the same helpers as the tts_kx_wgram_ ones, so an iterator
// started by one set can be continued by the other. The nil grammar is a null pointer, which the
// lookups answer with an argument error.
const WGram *tts_kx_mosyntkbwgram_NilNFAGram() { return nullptr; }
TAMR_ERROR tts_kx_mosyntkbwgram_GetNFAStartState(const WGram *g, TAMR_S32 *state) {
  return tts_kx_wgram_GetStartState(g, state);
}
TAMR_ERROR tts_kx_mosyntkbwgram_GetFirstNFATrans(const WGram *g, TAMR_S32 label, WGramIter *it, TAMR_S32 *from,
                                                 TAMR_S32 *to, TAMR_S32 *cost) {
  return wgram_loc_Trans(g, label, it, from, to, cost, true);
}
TAMR_ERROR tts_kx_mosyntkbwgram_GetNextNFATrans(const WGram *g, TAMR_S32 label, WGramIter *it, TAMR_S32 *from,
                                                TAMR_S32 *to, TAMR_S32 *cost) {
  return wgram_loc_Trans(g, label, it, from, to, cost, false);
}
TAMR_ERROR tts_kx_mosyntkbwgram_GetFirstEpsTrans(const WGram *g, TAMR_S32 from, WGramIter *it, TAMR_S32 *to,
                                                 uint8_t *isFinal, TAMR_S32 *cost) {
  return wgram_loc_Eps(g, from, it, to, isFinal, cost, true);
}
TAMR_ERROR tts_kx_mosyntkbwgram_GetNextEpsTrans(const WGram *g, TAMR_S32 from, WGramIter *it, TAMR_S32 *to,
                                                uint8_t *isFinal, TAMR_S32 *cost) {
  return wgram_loc_Eps(g, from, it, to, isFinal, cost, false);
}

// ---- sentence grammar ----

TAMR_ERROR tts_kx_sgram_GetStartCons(const SGram *g, TAMR_S32 *cons) {
  if (g == nullptr || cons == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *cons = g->grds[0];
  return 0;
}

// A table whose chunk was empty has null data and counts as absent.
TAMR_ERROR tts_kx_sgram_HasEmptyRules(const SGram *g, uint8_t *has) {
  if (g == nullptr || has == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *has = g->empty.data != nullptr ? 1 : 0;
  return 0;
}

// Reports 0 when there are no pairs; tts_kx_sgram_IsFollowerCons then answers 0 for every
// question, which does not mean that a constituent was ruled out.
TAMR_ERROR tts_kx_sgram_HasSimpleFollowRel(const SGram *g, uint8_t *has) {
  if (g == nullptr || has == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *has = g->pairs.data != nullptr ? 1 : 0;
  return 0;
}

// The two flags select the search by last constituent and a fresh start. As in the three wrappers
// below, head 0 with a result of 0 means there is no further rule.
TAMR_ERROR tts_kx_sgram_GetFirstRuleSameLast(const SGram *g, TAMR_S32 cons, SGramRuleIter *it, TAMR_S32 *head,
                                             TAMR_S32 *first, TAMR_S32 *second) {
  return sgram_loc_Rule(g, cons, it, head, first, second, true, true);
}
TAMR_ERROR tts_kx_sgram_GetNextRuleSameLast(const SGram *g, TAMR_S32 cons, SGramRuleIter *it, TAMR_S32 *head,
                                            TAMR_S32 *first, TAMR_S32 *second) {
  return sgram_loc_Rule(g, cons, it, head, first, second, true, false);
}
TAMR_ERROR tts_kx_sgram_GetFirstRuleSameFirst(const SGram *g, TAMR_S32 cons, SGramRuleIter *it, TAMR_S32 *head,
                                              TAMR_S32 *first, TAMR_S32 *second) {
  return sgram_loc_Rule(g, cons, it, head, first, second, false, true);
}
TAMR_ERROR tts_kx_sgram_GetNextRuleSameFirst(const SGram *g, TAMR_S32 cons, SGramRuleIter *it, TAMR_S32 *head,
                                             TAMR_S32 *first, TAMR_S32 *second) {
  return sgram_loc_Rule(g, cons, it, head, first, second, false, false);
}

// Steps through all empty rules in table order, without an index. Kind 1 makes sgram_loc_Current
// read the table of eight-word rules.
TAMR_ERROR tts_kx_sgram_GetFirstEmptyRule(const SGram *g, SGramRuleIter *it, TAMR_S32 *head, TAMR_S32 *first,
                                          TAMR_S32 *second) {
  if (g == nullptr || it == nullptr || head == nullptr || first == nullptr || second == nullptr)
    return KX_MOSYNT_ERR_INVALID_ARG;
  *it = SGramRuleIter{g, 1, 0, 0};
  sgram_loc_Outs(it, head, first, second);
  return 0;
}

TAMR_ERROR tts_kx_sgram_GetNextEmptyRule(SGramRuleIter *it, TAMR_S32 *head, TAMR_S32 *first, TAMR_S32 *second) {
  if (it == nullptr || it->grammar == nullptr || head == nullptr || first == nullptr || second == nullptr)
    return KX_MOSYNT_ERR_INVALID_ARG;
  // Moves on by one eight-word rule and stops moving at the used length, so further calls after
  // the end keep returning head 0.
  if (it->offset >= 0 && it->offset < it->grammar->grds[2]) it->offset += 8;
  sgram_loc_Outs(it, head, first, second);
  return 0;
}

// Copies the feature lists of the head and the two constituents of the current rule. All three are
// emptied first, so without a rule, or with an index that does not fit, the list concerned is
// empty and the result is still 0.
TAMR_ERROR tts_kx_sgram_GetRuleFeatLists(const SGramRuleIter *it, FeatList *head, FeatList *first,
                                         FeatList *second) {
  if (it == nullptr || it->grammar == nullptr || head == nullptr || first == nullptr || second == nullptr)
    return KX_MOSYNT_ERR_INVALID_ARG;
  FeatList *lists[3] = {head, first, second};
  for (FeatList *l : lists) *l = FeatList{};
  const SGramTable *t = nullptr;
  TAMR_S32 at = 0;
  if (!sgram_loc_Current(it, &t, &at)) return 0;
  const SGram *g = it->grammar;
  for (TAMR_S32 k = 0; k < 3; ++k) {
    // Words 4 to 6 hold pool indexes. The pool has the length at that index and the values behind
    // it: with index 5 and a length of 2, the values are at 6 and 7.
    const TAMR_S32 index = sgram_loc_At(t, at + 4 + k);
    if (index < 0 || index >= g->featCount) continue;
    const auto value = [&](TAMR_S32 i) {
      return (TAMR_S16)((uint16_t)g->featPool[2 * (size_t)i] | (uint16_t)g->featPool[2 * (size_t)i + 1] << 8);
    };
    const TAMR_S32 n = value(index);
    // The length must fit the fixed room of a FeatList, and the last value, at index + n, must lie
    // inside the pool. Otherwise only this list is skipped.
    if (n < 0 || n > KX_FEATLIST_ROOM || (int64_t)index + n >= g->featCount) continue;
    lists[k]->count = (TAMR_S16)n;
    for (TAMR_S32 i = 0; i < n; ++i) lists[k]->v[i] = value(index + 1 + i);
  }
  return 0;
}

// Reads words 0 and 7, which have the same meaning in both rule tables. Visibility is reduced to 0
// or 1; without a current rule both outputs are 0.
TAMR_ERROR tts_kx_sgram_GetRuleVisAndCost(const SGramRuleIter *it, TAMR_S32 *visible, TAMR_S32 *cost) {
  if (it == nullptr || it->grammar == nullptr || visible == nullptr || cost == nullptr)
    return KX_MOSYNT_ERR_INVALID_ARG;
  *visible = *cost = 0;
  const SGramTable *t = nullptr;
  TAMR_S32 at = 0;
  if (!sgram_loc_Current(it, &t, &at)) return 0;
  *visible = sgram_loc_At(t, at) != 0 ? 1 : 0;
  *cost = sgram_loc_At(t, at + 7);
  return 0;
}

// Answers in two steps: the pair table, searched by y, gives a row, and the members of that row
// are searched for x. A y without a pair has no followers, so the answer is 0.
TAMR_ERROR tts_kx_sgram_IsFollowerCons(const SGram *g, TAMR_S32 x, TAMR_S32 y, uint8_t *follows) {
  if (g == nullptr || follows == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *follows = 0;
  if (g->pairs.data == nullptr || x < 0 || y < 0) return 0;
  const TAMR_S32 buckets = g->grds[9], rows = g->grds[7];
  // Both divisors were found to be above 0 in sgram_loc_Check, which tests them whenever there are
  // pairs.
  const TAMR_S32 b = y % buckets;
  TAMR_S32 i = sgram_loc_At(&g->pairStarts, b);
  // The scan stops at the first key that is not below y, so the pairs of a bucket have to be in
  // ascending order.
  const TAMR_S32 end = sgram_loc_At(&g->pairStarts, b + 1);
  while (i < end && sgram_loc_At(&g->pairs, 2 * i) < y) ++i;
  if (i >= end || sgram_loc_At(&g->pairs, 2 * i) != y) return 0;
  const TAMR_S32 row = sgram_loc_At(&g->pairs, 2 * i + 1);
  // Each row has rows + 1 starts, one per remainder and a final end. With rows = 4, row 2 and x =
  // 7, the bucket is 5 * 2 + 3 = 13, and its members run from start 13 up to start 14.
  const TAMR_S32 bucket = (rows + 1) * row + x % rows;
  TAMR_S32 m = sgram_loc_At(&g->followStarts, bucket);
  // Reading one start further stays inside the table, because the load check covered rows + 1
  // starts for each row. The members of a bucket must be ascending as well.
  const TAMR_S32 mEnd = sgram_loc_At(&g->followStarts, bucket + 1);
  while (m < mEnd && sgram_loc_At(&g->followMembers, m) < x) ++m;
  *follows = m < mEnd && sgram_loc_At(&g->followMembers, m) == x ? 1 : 0;
  return 0;
}

const SGram *tts_kx_mosyntkbsgram_NilGrammar() { return nullptr; }
void tts_kx_mosyntkbsgram_NilIter(SGramRuleIter *it) {
  // With a null grammar the iterator has no current rule, so a next lookup finds nothing or
  // returns an argument error.
  if (it != nullptr) *it = SGramRuleIter{nullptr, -1, -1, 0};
}
// Only the grammar pointer counts: an iterator that has run past its last rule is not nil, and the
// end has to be recognised by head 0.
bool tts_kx_mosyntkbsgram_IsNilIter(const SGramRuleIter *it) { return it == nullptr || it->grammar == nullptr; }
// Gives 0 for a null grammar, where tts_kx_sgram_GetStartCons returns an error.
TAMR_S32 tts_kx_mosyntkbsgram_StartCons(const SGram *g) { return g != nullptr ? g->grds[0] : 0; }
TAMR_ERROR tts_kx_mosyntkbsgram_GetFirstEmptyRule(const SGram *g, SGramRuleIter *it, TAMR_S32 *head) {
  // The two locals only satisfy the argument check of the full lookup, which rejects null outputs;
  // their values are dropped.
  TAMR_S32 first = 0, second = 0;
  return tts_kx_sgram_GetFirstEmptyRule(g, it, head, &first, &second);
}
TAMR_ERROR tts_kx_mosyntkbsgram_GetNextEmptyRule(SGramRuleIter *it, TAMR_S32 *head) {
  TAMR_S32 first = 0, second = 0;
  return tts_kx_sgram_GetNextEmptyRule(it, head, &first, &second);
}
