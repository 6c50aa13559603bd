// The chunk walk of the voice loader: every chunk of a "USEL" form into the
// voice record, each checked against the bytes it has.
//
// Chunks read here (numbers little-endian; "nested": the data holds chunks;
// "detached": the data stays with the voice and the record points into it):
//
//   VINF  z-string pairs name, value (255)      VBOP  up to 50 i32 options
//   STAT  z-string pairs name, value (63)       TPMX, TPMN  2 i32 per tag, detached
//   VCAT  nested ALPH VOIC COVO PLOS SAFE SONO (z-strings, 256) DIFF (63)
//         TAGA 1BSL 1BSR 2BSL 2BSR (string tables: u16 count, {u16 n, n bytes})
//   PREF  i32 n, nested FEAT (12 bytes: u16 type, u16 value, i32 weight,
//         u8 fuzzy table or 255, u8 column, u8 shift, u8 width)
//   TRAF  i32 n, nested FEAT (8 bytes: u16 id, u16 value, i32 weight)
//   FUZZ  i32 n, nested FTBL (u16 rows, u16 columns, u16 values), FTBA (bytes)
//   CTXR  nested RULF RULT (string tables), FSWR PREW TRWD TRWP (u16 rows,
//         u16 columns, bytes)
//   GCTR  i32 version 0, nested GCRC (u8 kind, u8 feature, u8 value, 32-byte
//         set), GCRA (u8 type, u8 target, i16 value)
//   GENF  u16 count, per feature: z-string name, u16 k, k z-strings, k codes
//   PCAR, DCAR  detached, nested CAQF (u8), CAQI (u16), CAQV (u8), CATN (6-byte nodes)
//   PHIS  100 bytes                             CDBK  detached codebooks (u16)
//   STDI, STSS  detached, nested STVI (u16), STVA (16- or 12-byte entries)
//   CCOS  detached, nested CTXT per phone index, each nested LIST "L L ",
//         "L R ", "L LL", "L RR", "R L ", "R R ", "R LL", "R RR" holding
//         TABL (u16), "IDX " (u8), IDX2 (u16)
//   CTUN  i32 unit count; then, detached into the part: CNT0 (u16 per
//         block), TAB0 (u32 per block), XTNU ({u32 unit, u32 k, k u32}),
//         SYMB SYLC UNIT (one row per unit), PREU (i32 per unit), "TRI "
//         (LISTs TRIL and TRIR with HAIN, OFCT, TABL, all u32)
#include "backend/unitselection/uselvoice_local.h"
#include "platform/cstdlib.h"

namespace {

// Stands in as the data of an empty chunk, so handlers get a readable address even then. They
// still have to test the size before taking values from it.
const uint8_t kEmpty[4] = {0, 0, 0, 0};

// Handlers answer this for an id they do not know: the walk skips it.
constexpr TAMR_ERROR kUnknownChunk = 1;

TAMR_ERROR hlp_Format(UselParse *p) {
  uselect_loc_Public(p->log, KX_USEL_MSG_FORMAT, nullptr);
  return KX_USEL_ERR_DATA;
}

bool hlp_Is(const char *id, const char *name) { return tts_kx_cstdlib_strcmp(id, name) == 0; }

// The chunk's data: in the detached copy when there is one, else mapped by
// the reader (valid until the next mapping).
TAMR_ERROR hlp_Bytes(UselParse *p, const uint8_t *base, TAMR_U32 basePos, TAMR_U32 size, const uint8_t **out) {
  *out = kEmpty;
  // An empty chunk never reaches the reader's mapping call.
  if (size == 0) return 0;
  // The copy is addressed by file position: with basePos 1000 and the reader at 1040, the data
  // starts at byte 40 of the copy. This holds at every depth inside the detached chunk, so nested
  // levels pass base and basePos on unchanged.
  if (base != nullptr) {
    *out = base + (tts_kx_zmitriff_reader_GetPosition(p->reader) - basePos);
    return 0;
  }
  const void *v = nullptr;
  // Without a detached copy the bytes are on loan, so a handler that runs this way has to copy
  // whatever the voice keeps.
  TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(p->reader, size, &v);
  if (e == 0) *out = static_cast<const uint8_t *>(v);
  return e;
}

// Detaches the current chunk into one of `slots`; *data gets the copy and
// *basePos the file position of its first byte.
TAMR_ERROR hlp_Detach(UselParse *p, zmitriff_chunkdata **slots, TAMR_U32 *count, TAMR_U32 capacity,
                      const uint8_t **data, TAMR_U32 *basePos) {
  // The slot is checked before detaching, so that a detached chunk always has a place to be
  // recorded. The count moves on only after the reader has succeeded.
  if (*count >= capacity) return KX_USEL_ERR_DATA;
  *basePos = tts_kx_zmitriff_reader_GetPosition(p->reader);
  zmitriff_chunkdata *h = nullptr;
  const void *v = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_DetachChunkData(p->reader, &h, &v);
  if (e != 0) return e;
  slots[(*count)++] = h;
  *data = static_cast<const uint8_t *>(v);
  return 0;
}

// Uses the voice's own slots. They serve the trees, the statistics, CCOS, TPMX, TPMN and the
// codebooks.
TAMR_ERROR hlp_DetachVoice(UselParse *p, const uint8_t **data, TAMR_U32 *basePos) {
  UselVoice *v = p->voice;
  return hlp_Detach(p, v->apDetached, &v->u32DetachedCount, USEL_VOICE_MAX_DETACHED, data, basePos);
}

// Uses the slots of the part, which serve "TRI " and the ids in hlp_IsPartChunk. The two slot
// lists have separate limits.
TAMR_ERROR hlp_DetachPart(UselParse *p, const uint8_t **data, TAMR_U32 *basePos) {
  UselVoicePart *part = &p->voice->Part;
  return hlp_Detach(p, part->apDetached, &part->u32DetachedCount, USEL_PART_MAX_DETACHED, data, basePos);
}

// A leading 32-bit value of a nested chunk; the read position moves past it.
TAMR_ERROR hlp_Lead32(UselParse *p, const uint8_t *base, TAMR_U32 basePos, TAMR_U32 size, TAMR_S32 *value) {
  // The value is read at the current position, and the seek then leaves the reader on the first
  // sub-chunk. Without the seek the walk would take the value for a chunk id.
  if (size < 4) return KX_USEL_ERR_DATA;
  const uint8_t *d = nullptr;
  TAMR_ERROR e = hlp_Bytes(p, base, basePos, 4, &d);
  if (e != 0) return e;
  *value = tts_kx_uselect_S32(d, 0);
  return tts_kx_zmitriff_reader_Seek(p->reader, 4, KX_RIFF_SEEK_CUR);
}

// A z-string of at most capacity - 1 characters at *offset; *offset moves past it.
TAMR_ERROR hlp_StringZ(UselParse *p, const uint8_t *d, TAMR_U32 size, TAMR_U32 *offset, char *buffer,
                       TAMR_U32 capacity) {
  // The length goes in as the room in the buffer and comes back as the number of bytes to advance,
  // so calls in a row read one string after another.
  TAMR_U32 length = capacity;
  TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringZ(p->reader, d, size, *offset, buffer, &length);
  if (e != 0) return e;
  *offset += length;
  return 0;
}

// A version text of at most 11 characters.
TAMR_ERROR hlp_Version(char *field, const char *value) {
  const size_t n = tts_kx_cstdlib_strlen(value);
  // A version that does not fit stops the load; it is not shortened.
  if (n >= USEL_VERSION_SIZE) return KX_USEL_ERR_DATA;
  tts_kx_cstdlib_memcpy(field, value, n + 1);
  return 0;
}

// Limits a decimal text to one byte: "300" gives 255, "-5" gives 0, and a text without a leading
// number also gives 0.
uint8_t hlp_Clamp255(const char *text) {
  const long v = tts_kx_cstdlib_strtol(text, nullptr, 10);
  return v < 0 ? 0 : v > 255 ? 255 : (uint8_t)v;
}

// The name/value pairs of VINF (255 characters each) and STAT (63).
TAMR_ERROR hlp_Pairs(UselParse *p, const uint8_t *d, TAMR_U32 size, bool stat) {
  char name[256];
  char value[256];
  // Both kinds share the 256-byte buffers, but STAT may fill only 64 bytes of each. An empty chunk
  // holds no pairs and succeeds.
  const TAMR_U32 capacity = stat ? 64 : 256;
  TAMR_U32 off = 0;
  while (off < size) {
    TAMR_ERROR e = hlp_StringZ(p, d, size, &off, name, capacity);
    if (e == 0) e = hlp_StringZ(p, d, size, &off, value, capacity);
    if (e != 0) return e;
    UselVoice *v = p->voice;
    if (stat) {
      if (hlp_Is(name, "p95:pitch")) {
        v->u8P95Pitch = hlp_Clamp255(value);
      } else if (hlp_Is(name, "p95:logdur")) {
        v->u8P95LogDur = hlp_Clamp255(value);
      }
      uselect_loc_Text(p->log, KX_LOG_LEVEL_DETAIL, "Statistics %s=%s", name, value);
      // Statistics pairs stop here, so a STAT pair called "Version" cannot change the version
      // fields below.
      continue;
    }
    uselect_loc_Text(p->log, KX_LOG_LEVEL_DETAIL, "Voice attribute %s=%s", name, value);
    // Only these two names are stored. Other attributes are logged and otherwise have no effect.
    if (hlp_Is(name, "Version")) {
      e = hlp_Version(v->szRawDataVersion, value);
    } else if (hlp_Is(name, "ReductionVersion")) {
      e = hlp_Version(v->szReductionVersion, value);
    }
    if (e != 0) return e;
  }
  return 0;
}

// The alphabet and its phone map; a phone given twice has no single index.
TAMR_ERROR hlp_Alphabet(UselParse *p) {
  UselVoice *v = p->voice;
  tts_kx_cstdlib_memset(v->au8PhoneMap, USEL_NO_PHONE, sizeof v->au8PhoneMap);
  const size_t n = tts_kx_cstdlib_strlen(v->Alphabet);
  // The index is stored in a byte, and with at most 255 phones the highest one is 254.
  if (n > 255) return KX_USEL_ERR_DATA;
  uint8_t lo = 255, hi = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t c = (uint8_t)v->Alphabet[k];
    if (v->au8PhoneMap[c] != USEL_NO_PHONE) return KX_USEL_ERR_DATA;
    v->au8PhoneMap[c] = (uint8_t)k;
    if (c < lo) lo = c;
    if (c > hi) hi = c;
  }
  // With no phones the loop leaves lo at 255 and hi at 0, which is no range, so both are set to 0
  // and the span becomes 0.
  if (n == 0) lo = hi = 0;
  v->minPhone = lo;
  v->maxPhone = hi;
  v->phoneSpan = n == 0 ? 0 : (TAMR_U32)(hi - lo) + 1;
  v->phoneSpanPlus1 = v->phoneSpan + 1;
  return 0;
}

TAMR_ERROR hlp_VcatChild(UselParse *p, const char *id, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  struct Field {
    const char *id;
    char *field;
    TAMR_U32 capacity;
  };
  const Field fields[] = {{"ALPH", v->Alphabet, USEL_CLASS_SIZE},     {"VOIC", v->VoicingType, USEL_CLASS_SIZE},
                          {"COVO", v->ConsonantVowel, USEL_CLASS_SIZE}, {"PLOS", v->PlosiveType, USEL_CLASS_SIZE},
                          {"SAFE", v->SafeType, USEL_CLASS_SIZE},     {"SONO", v->SonorantType, USEL_CLASS_SIZE},
                          {"DIFF", v->Diff, USEL_DIFF_SIZE}};
  // The text fields differ only in target and room, so one loop serves them. Each field is cleared
  // before it is read, which keeps the tail of an earlier, longer text from staying behind. A
  // chunk of size 0 is refused because even an empty z-string has a terminator.
  for (const Field &f : fields) {
    if (!hlp_Is(id, f.id)) continue;
    tts_kx_cstdlib_memset(f.field, 0, f.capacity);
    TAMR_U32 off = 0;
    TAMR_ERROR e = size == 0 ? KX_USEL_ERR_DATA : hlp_StringZ(p, d, size, &off, f.field, f.capacity);
    // The phone map is rebuilt together with the alphabet, so the two cannot drift apart when ALPH
    // is read again.
    if (e == 0 && f.field == v->Alphabet) e = hlp_Alphabet(p);
    return e;
  }
  UselStringTable *table = nullptr;
  if (hlp_Is(id, "TAGA")) {
    table = &v->TagAlphabet;
  } else if (hlp_Is(id, "1BSL")) {
    table = &v->aBackoff[USEL_BACKOFF_1BSL];
  } else if (hlp_Is(id, "1BSR")) {
    table = &v->aBackoff[USEL_BACKOFF_1BSR];
  } else if (hlp_Is(id, "2BSL")) {
    table = &v->aBackoff[USEL_BACKOFF_2BSL];
  } else if (hlp_Is(id, "2BSR")) {
    table = &v->aBackoff[USEL_BACKOFF_2BSR];
  }
  if (table == nullptr) return kUnknownChunk;
  // Freeing the old table first lets a repeated chunk replace the earlier one without losing its
  // memory.
  uselect_FreeRiffStringTable(p->heap, table);
  return uselect_LoadRiffStringTable(p, d, size, table);
}

// Options that are absent from the chunk are set to 0, so a short VBOP is accepted. With 10 bytes,
// 10 / 4 gives two options, the last two bytes are ignored and the others become 0. hlp_Cdbk reads
// options 26 and 27, so VBOP has to come before CDBK to have an effect on it.
TAMR_ERROR hlp_Vbop(UselParse *p, const uint8_t *d, TAMR_U32 size) {
  if (size > 4 * USEL_VBPARAM_COUNT) return hlp_Format(p);
  TAMR_S32 *vb = p->voice->VBPARAM;
  for (unsigned k = 0; k < USEL_VBPARAM_COUNT; ++k) vb[k] = k < size / 4 ? tts_kx_uselect_S32(d, k) : 0;
  p->vbopSize = (TAMR_S32)size;
  return 0;
}

TAMR_ERROR hlp_PrefFeat(UselParse *p, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  // A FEAT beyond the announced number is an error, since the array was sized from that number
  // when PREF was opened.
  if (size < 12 || v->PreselFeats == nullptr || v->u32PreselCount >= p->preselRoom) return KX_USEL_ERR_DATA;
  const TAMR_U16 type = tts_kx_uselect_U16(d, 0);
  if (type >= USEL_PRESEL_TYPES) return hlp_Format(p);
  const TAMR_U32 ordinal = v->u32PreselCount;
  UselPreselFeat *f = &v->PreselFeats[ordinal];
  f->u16Type = type;
  // The second argument of the number helpers counts elements, not bytes: value 1 as a u16 is
  // bytes 2 and 3, value 1 as an i32 is bytes 4 to 7.
  f->u16Value = tts_kx_uselect_U16(d, 1);
  f->s32DefaultWeight = tts_kx_uselect_S32(d, 1);
  f->u8DefaultFuzzyTable = (uint8_t)(d[8] + 1);  // 255 (none) becomes 0
  f->u8Column = d[9];
  f->u8Shift = d[10];
  f->u8Width = d[11];
  f->u8Ordinal = (uint8_t)ordinal;
  // The count is raised only after this call succeeds. On failure the entry is emptied and the
  // slot does not count as used.
  TAMR_ERROR e = tts_kx_uselect_InitForPreselDistFunc(f);
  if (e != 0) {
    *f = UselPreselFeat{};
    return e;
  }
  v->u32PreselCount = ordinal + 1;
  // A negative map entry means that the type has not been seen. The first feature of a type claims
  // the map and the shortcut; a later one of the same type is stored in the array but changes
  // neither.
  if (v->as8PreselTypeMap[type] < 0) {
    v->as8PreselTypeMap[type] = (int8_t)ordinal;
    const UselPreselFeat **shortcut = type == 1    ? &v->pPresel1
                                      : type == 2  ? &v->pPresel2
                                      : type == 5  ? &v->pPresel5
                                      : type == 7  ? &v->pPresel7
                                      : type == 10 ? &v->pPresel10
                                      : type == 11 ? &v->pPresel11
                                      : type == 14 ? &v->pPresel14
                                      : type == 26 ? &v->pPresel26
                                      : type == 27 ? &v->pPresel27
                                                   : nullptr;
    // The shortcut points into the array itself. That works because the array is allocated once at
    // full size and hlp_Nested refuses a second PREF.
    if (shortcut != nullptr) *shortcut = f;
  }
  return 0;
}

// Transition slots: id 1 takes slot 0 and id 3 slot 2; any other id the
// counter's slot, passing over slot 2 (kept for id 3).
TAMR_ERROR hlp_TrafFeat(UselParse *p, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  if (size < 8 || p->transRoom == 0) return KX_USEL_ERR_DATA;
  const TAMR_U16 id = tts_kx_uselect_U16(d, 0);
  if (id >= USEL_TRANS_IDS) return hlp_Format(p);
  // The announced number only limits how many entries may follow. The slots themselves are fixed
  // in the voice record, so nothing is allocated here.
  --p->transRoom;
  TAMR_U32 slot;
  if (id == USEL_TRANS_ADJACENT || id == USEL_TRANS_CEPSTRUM) {
    slot = id == USEL_TRANS_ADJACENT ? 0 : 2;
    // The counter moves on only if it stood on the slot just taken. If id 3 comes first, with the
    // counter at 0, it takes slot 2 and the counter stays at 0; three other ids after it then get
    // slots 0, 1 and 3.
    if (slot == p->transNext) p->transNext = slot + 1;
  } else {
    slot = p->transNext == 2 ? 3 : p->transNext;
    p->transNext = slot + 1;
  }
  if (slot >= USEL_TRANS_SLOTS) return KX_USEL_ERR_DATA;  // a feature record has 8 slots
  UselTransFeat *t = &v->TransFeats[slot];
  t->s32Id = id;
  t->s16Value = (TAMR_S16)tts_kx_uselect_U16(d, 1);
  t->s32DefaultWeight = tts_kx_uselect_S32(d, 1);
  v->as8TransIdMap[id] = (int8_t)slot;
  // This is the highest used slot plus one, not the number of features: a TRAF with id 3 alone
  // gives 3, with slots 0 and 1 unfilled.
  if (slot + 1 > v->u32TransCount) v->u32TransCount = slot + 1;
  return 0;
}

TAMR_ERROR hlp_Ftbl(UselParse *p, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  // One is added to the count because tables are stored from slot 1 on. Slot 0 stays free,
  // matching the fuzzy number in a FEAT, where 0 stands for no table and table 0 of the data
  // becomes 1.
  if (size < 4 || v->pFuzzyTables == nullptr || v->u32FuzzyCount + 1 >= v->u32FuzzyCapacity)
    return KX_USEL_ERR_DATA;
  const TAMR_U32 rows = tts_kx_uselect_U16(d, 0), cols = tts_kx_uselect_U16(d, 1);
  // The product is kept in 64 bits so that doubling it below cannot wrap. A table of 3 rows and 4
  // columns has 12 cells and needs 4 + 24 = 28 bytes.
  const uint64_t cells = (uint64_t)rows * cols;
  if (4 + 2 * cells > size) return KX_USEL_ERR_DATA;
  UselFuzzyTable *t = &v->pFuzzyTables[v->u32FuzzyCount + 1];
  if (cells > 0) {
    t->pu16Values = tts_kx_heap_New<TAMR_U16>(p->heap, (size_t)cells);
    if (t->pu16Values == nullptr) return KX_USEL_ERR_NO_MEMORY;
    for (TAMR_U32 i = 0; i < cells; ++i) t->pu16Values[i] = tts_kx_uselect_U16(d + 4, i);
  }
  t->u16Rows = (TAMR_U16)rows;
  t->u16Columns = (TAMR_U16)cols;
  // Counted last, so a table that failed on the way is not one an FTBA could attach to.
  ++v->u32FuzzyCount;
  return 0;
}

TAMR_ERROR hlp_Ftba(UselParse *p, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  if (v->u32FuzzyCount == 0) return KX_USEL_ERR_DATA;  // no table to attach to
  // FTBA names no table; it belongs to the FTBL read just before it. A second FTBA for the same
  // table replaces the first, and an empty one leaves the table without a map.
  UselFuzzyTable *t = &v->pFuzzyTables[v->u32FuzzyCount];
  tts_kx_heap_Free(p->heap, t->pu8Map);
  t->pu8Map = nullptr;
  t->u32MapSize = 0;
  if (size == 0) return 0;
  t->pu8Map = static_cast<uint8_t *>(tts_kx_heap_Alloc(p->heap, size));
  if (t->pu8Map == nullptr) return KX_USEL_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(t->pu8Map, d, size);
  t->u32MapSize = size;
  return 0;
}

TAMR_ERROR hlp_CtxrChild(UselParse *p, const char *id, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  UselStringTable *table = hlp_Is(id, "RULF") ? &v->RULF : hlp_Is(id, "RULT") ? &v->RULT : nullptr;
  if (table != nullptr) {
    uselect_FreeRiffStringTable(p->heap, table);
    return uselect_LoadRiffStringTable(p, d, size, table);
  }
  UselMatrix2D *m = hlp_Is(id, "FSWR")   ? &v->FSWR
                    : hlp_Is(id, "PREW") ? &v->PREW
                    : hlp_Is(id, "TRWD") ? &v->TRWD
                    : hlp_Is(id, "TRWP") ? &v->TRWP
                                         : nullptr;
  // Unlike most nested levels, CTXR does not skip an id it does not know but fails with the format
  // message.
  if (m == nullptr) return hlp_Format(p);
  uselect_FreeRiffMatrix2D_U8(p->heap, m);
  return uselect_LoadRiffMatrix2D_U8(p->heap, d, size, m);
}

TAMR_ERROR hlp_GctrChild(UselParse *p, const char *id, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  // hlp_Nested appended this rule before it walked the chunk, so conditions and actions go to the
  // rule of the GCTR being read.
  UselGcRule *rule = v->pRulesTail;
  if (hlp_Is(id, "GCRC")) {
    // 35 bytes are the three single bytes and the 32-byte set. Further bytes are ignored.
    if (size < 35) return KX_USEL_ERR_DATA;
    UselGcrCondition *c = uselect_AddGCRCondition(p->heap, rule);
    if (c == nullptr) return KX_USEL_ERR_NO_MEMORY;
    c->u8Kind = d[0];
    c->u8Feature = d[1];
    c->u8Value = d[2];
    tts_kx_cstdlib_memcpy(c->au8Set, d + 3, sizeof c->au8Set);
    // Only kind 0 conditions mark their feature as needed. The range test comes first because the
    // feature number is the index into au8FeatureNeed.
    if (c->u8Kind == 0) {
      if (c->u8Feature >= USEL_FEATURE_COUNT) return KX_USEL_ERR_DATA;
      v->au8FeatureNeed[c->u8Feature] = 1;
    }
    return 0;
  }
  if (!hlp_Is(id, "GCRA")) return hlp_Format(p);
  if (size < 4) return KX_USEL_ERR_DATA;
  const uint8_t type = d[0], target = d[1];
  uint8_t mapped;
  // The file names a target by type or id, while the stored action holds its position in the
  // voice's tables. If preselection type 7 was the third FEAT, target 7 is stored as 2. PREF and
  // TRAF therefore have to be read before a GCTR that refers to them, or the load fails here.
  if (type == 1 || type == 4) {
    const int8_t ordinal = target < USEL_PRESEL_TYPES ? v->as8PreselTypeMap[target] : -1;
    if (ordinal < 0) {
      uselect_loc_Public(p->log, KX_USEL_MSG_NO_PRESEL, nullptr);
      return KX_USEL_ERR_DATA;
    }
    mapped = (uint8_t)ordinal;
  } else if (type == 2 || type == 3) {
    const int8_t slot = target < USEL_TRANS_IDS ? v->as8TransIdMap[target] : -1;
    if (slot < 0) {
      uselect_loc_Public(p->log, KX_USEL_MSG_NO_TRANS, nullptr);
      return KX_USEL_ERR_DATA;
    }
    mapped = (uint8_t)slot;
  } else {
    return hlp_Format(p);
  }
  // Appended only once the target is resolved, so a refused action leaves no empty entry in the
  // rule.
  UselGcrAction *a = uselect_AddGCRAction(p->heap, rule);
  if (a == nullptr) return KX_USEL_ERR_NO_MEMORY;
  a->u8Type = type;
  a->u8Target = mapped;
  a->s16Value = tts_kx_uselect_S16(d + 2, 0);
  return 0;
}

// Reads names, values and codes in one pass, with off always at the next unread byte. One feature
// "pos" with the values "a" and "b" takes 2 + 4 + 2 + 4 + 2 = 14 bytes: count, name, k, two
// strings, two codes.
TAMR_ERROR hlp_Genf(UselParse *p, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  if (v->ppszGenericNames != nullptr || size < 2) return KX_USEL_ERR_DATA;
  const TAMR_U16 count = tts_kx_uselect_U16(d, 0);
  // A count of 0 allocates nothing, so the voice still counts as having no table.
  if (count == 0) return 0;
  KxHeap *heap = p->heap;
  v->ppszGenericNames = tts_kx_heap_New<char *>(heap, count);
  v->pppszGenericValues = tts_kx_heap_New<char **>(heap, count);
  v->ppu8GenericCodes = tts_kx_heap_New<uint8_t *>(heap, count);
  v->pu16GenericValueCounts = tts_kx_heap_New<TAMR_U16>(heap, count);
  v->u16GenericCount = count;
  if (v->ppszGenericNames == nullptr || v->pppszGenericValues == nullptr || v->ppu8GenericCodes == nullptr ||
      v->pu16GenericValueCounts == nullptr)
    return KX_USEL_ERR_NO_MEMORY;
  char text[256];
  TAMR_U32 off = 2;
  for (TAMR_U32 i = 0; i < count; ++i) {
    TAMR_ERROR e = hlp_StringZ(p, d, size, &off, text, sizeof text);
    if (e != 0) return e;
    if ((v->ppszGenericNames[i] = uselect_strdup(heap, text)) == nullptr) return KX_USEL_ERR_NO_MEMORY;
    // The sum is made in 64 bits, so an offset near the top of the 32-bit range cannot wrap and
    // pass the test.
    if ((uint64_t)off + 2 > size) return KX_USEL_ERR_DATA;
    const TAMR_U16 k = tts_kx_uselect_U16(d + off, 0);
    off += 2;
    // One entry more than k is requested, so a feature without values still asks for a list of
    // non-zero length.
    char **values = tts_kx_heap_New<char *>(heap, (size_t)k + 1);
    if (values == nullptr) return KX_USEL_ERR_NO_MEMORY;
    v->pppszGenericValues[i] = values;
    for (TAMR_U32 j = 0; j < k; ++j) {
      if ((e = hlp_StringZ(p, d, size, &off, text, sizeof text)) != 0) return e;
      if ((values[j] = uselect_strdup(heap, text)) == nullptr) return KX_USEL_ERR_NO_MEMORY;
    }
    if ((uint64_t)off + k > size) return KX_USEL_ERR_DATA;
    if (k > 0) {
      uint8_t *codes = static_cast<uint8_t *>(tts_kx_heap_Alloc(heap, k));
      if (codes == nullptr) return KX_USEL_ERR_NO_MEMORY;
      // The codes are single bytes in the same order as the value strings, code j belonging to
      // value j.
      tts_kx_cstdlib_memcpy(codes, d + off, k);
      v->ppu8GenericCodes[i] = codes;
    }
    v->pu16GenericValueCounts[i] = k;
    off += k;
  }
  return 0;
}

// Keeps pointers into the data, not copies. That is possible because PCAR and DCAR are detached
// before their children are walked, so the bytes outlive the walk.
TAMR_ERROR hlp_TreeChild(UselCartSet *set, const char *id, const uint8_t *d, TAMR_U32 size) {
  if (hlp_Is(id, "CAQF")) {
    set->pQuestions = d;
    set->u32QuestionCount = size;
  } else if (hlp_Is(id, "CAQI")) {
    if (size % 2 != 0) return KX_USEL_ERR_DATA;
    set->pIndex = d;
    set->u32IndexCount = size / 2;
  } else if (hlp_Is(id, "CAQV")) {
    set->pValues = d;
    set->u32ValueCount = size;
  } else if (hlp_Is(id, "CATN")) {
    // The capacity was fixed when the parent was opened: one tree for PCAR and one per phone for
    // DCAR. Nodes of 6 bytes must fill the chunk exactly.
    if (size % 6 != 0 || set->u32TreeCount >= set->u32TreeCapacity) return KX_USEL_ERR_DATA;
    UselCartTree *t = &set->pTrees[set->u32TreeCount++];
    // An empty CATN still takes up a tree number, with null nodes, so the trees after it keep
    // their places.
    t->pNodes = size > 0 ? d : nullptr;
    t->u32NodeCount = size / 6;
  } else {
    return kUnknownChunk;
  }
  return 0;
}

TAMR_ERROR hlp_StatChild(UselParse *p, bool stss, const char *id, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  if (hlp_Is(id, "STVI")) {
    if (size % 2 != 0) return KX_USEL_ERR_DATA;
    v->pStvi = d;
    v->u32StviCount = size / 2;
  } else if (hlp_Is(id, "STVA")) {
    // The entry size depends on the parent: 48 bytes are 4 entries in STSS but 3 in STDI.
    const TAMR_U32 entry = stss ? 12 : 16;
    if (size % entry != 0) return KX_USEL_ERR_DATA;
    (stss ? v->pStvaStss : v->pStvaStdi) = d;
    (stss ? v->u32StssCount : v->u32StdiCount) = size / entry;
  } else {
    return kUnknownChunk;
  }
  return 0;
}

// Option 27 gives the side of the square tables and option 26 helps to give their number. Side 128
// with three tables needs 3 * 128 * 128 * 2 = 98304 bytes, and side 256 with two needs 262144. A
// larger chunk is accepted, a smaller one refused.
TAMR_ERROR hlp_Cdbk(UselParse *p, const uint8_t *d, TAMR_U32 size) {
  UselVoice *v = p->voice;
  const TAMR_S32 m = v->VBPARAM[27];
  const bool mode2 = v->VBPARAM[26] == 2;
  TAMR_U32 dim, tables;
  if (m == 0 || m == 128) {
    dim = 128;
    tables = mode2 ? 1 : 3;
  } else if (m == 256) {
    dim = 256;
    tables = mode2 ? 2 : 3;
  } else {
    return KX_USEL_ERR_DATA;
  }
  if ((uint64_t)tables * dim * dim * 2 > size) return KX_USEL_ERR_DATA;
  // One of the two pointers is set and the other is null, so the pointer in use also tells the
  // side of the tables.
  v->CodeBook128 = dim == 128 ? d : nullptr;
  v->CodeBook256 = dim == 256 ? d : nullptr;
  v->u32CodeBookTables = tables;
  return 0;
}

// "L L " ... "R RR": half * 4 + context position, or -1.
int hlp_CtxList(const char *type) {
  // Blanks are part of the type, so "L L " and "L LL" are different lists. The order matters,
  // since the position is later split into half and context: "R LL" is 6, which is half 1,
  // position 2.
  static const char *const names[8] = {"L L ", "L R ", "L LL", "L RR", "R L ", "R R ", "R LL", "R RR"};
  for (int i = 0; i < 8; ++i)
    if (hlp_Is(type, names[i])) return i;
  return -1;
}

TAMR_ERROR hlp_CtxMatrixChild(UselParse *p, TAMR_U32 listIndex, const char *id, const uint8_t *d, TAMR_U32 size) {
  // Undoes the packing of hlp_List, which is the CTXT number times 8 plus the list. Number 46
  // splits into CTXT 5, half 1 and position 2, the "R LL" list of the sixth CTXT.
  UselCtxMatrix *m = &p->voice->pCtx[listIndex / 8].m[(listIndex / 4) % 2][listIndex % 4];
  if (hlp_Is(id, "TABL") || hlp_Is(id, "IDX2")) {
    if (size % 2 != 0) return KX_USEL_ERR_DATA;
    (hlp_Is(id, "TABL") ? m->pTabl : m->pIdx2) = d;
    (hlp_Is(id, "TABL") ? m->u32TablCount : m->u32Idx2Count) = size / 2;
  } else if (hlp_Is(id, "IDX ")) {
    m->pIdx = d;
    m->u32IdxCount = size;
  } else {
    return kUnknownChunk;
  }
  return 0;
}

TAMR_ERROR hlp_U32Array(TAMR_U32 size, const uint8_t *d, const uint8_t **field, TAMR_U32 *count) {
  // The outputs are written only for a whole number of u32 values. An empty chunk passes with a
  // count of 0.
  if (size % 4 != 0) return KX_USEL_ERR_DATA;
  *field = d;
  *count = size / 4;
  return 0;
}

TAMR_ERROR hlp_TriChild(UselParse *p, bool right, const char *id, const uint8_t *d, TAMR_U32 size) {
  // TRIL fills cache 0 and TRIR cache 1. The size of HAIN sets the number of keys.
  UselTriCache *t = &p->voice->Part.aTri[right ? 1 : 0];
  if (hlp_Is(id, "HAIN")) return hlp_U32Array(size, d, &t->pHain, &t->u32KeyCount);
  if (hlp_Is(id, "TABL")) return hlp_U32Array(size, d, &t->pTabl, &t->u32TablCount);
  if (hlp_Is(id, "OFCT")) return hlp_U32Array(size, d, &t->pOfct, &t->u32OfctCount);
  return kUnknownChunk;
}

// Extra-successor lists and their membership bitmap.
TAMR_ERROR hlp_Xtnu(UselParse *p, const uint8_t *d, TAMR_U32 size) {
  UselVoicePart *part = &p->voice->Part;
  const TAMR_U32 units = part->u32UnitCount;
  // The unit count must be known, so CTUN has to come first. The bitmap also serves as the sign
  // that an XTNU was already read, and a second one is refused.
  if (units == 0 || size % 4 != 0 || part->pu8XtnuBitmap != nullptr) return KX_USEL_ERR_DATA;
  part->pu8XtnuBitmap = static_cast<uint8_t *>(tts_kx_heap_Calloc(p->heap, units / 8 + 2, 1));
  if (part->pu8XtnuBitmap == nullptr) return KX_USEL_ERR_NO_MEMORY;
  const TAMR_U32 words = size / 4;
  // Starts below any unit number so that unit 0 is accepted as the first record. Units must rise
  // from record to record, which rules out duplicates and leaves the index ordered by unit.
  int64_t previous = -1;
  TAMR_U32 records = 0;
  // The first pass checks the records and sets one bit per unit. The words 2, 1, 9, 5, 0 are unit
  // 2 with one successor, 9, and unit 5 with none: two records, and bits 2 and 5 of the first
  // bitmap byte, 0x24.
  for (TAMR_U32 i = 0; i < words;) {
    if (words - i < 2) return KX_USEL_ERR_DATA;
    const TAMR_U32 unit = tts_kx_uselect_U32(d, i), k = tts_kx_uselect_U32(d, i + 1);
    // The count is compared with the words left after the record's head. The test above guarantees
    // at least two, so the subtraction cannot go below 0, and no sum with a large k is formed that
    // could wrap.
    if (k > words - i - 2 || unit >= units || (int64_t)unit <= previous) return KX_USEL_ERR_DATA;
    part->pu8XtnuBitmap[unit / 8] |= (uint8_t)(1u << (unit % 8));
    previous = unit;
    ++records;
    i += 2 + k;
  }
  if (records > 0) {
    part->pu32XtnuIndex = static_cast<TAMR_U32 *>(tts_kx_heap_Alloc(p->heap, (size_t)records * sizeof(TAMR_U32)));
    if (part->pu32XtnuIndex == nullptr) return KX_USEL_ERR_NO_MEMORY;
    TAMR_U32 r = 0;
    // The second pass repeats the steps already checked and stores the word at which each record
    // starts, 0 and 3 in the example. It runs separately because the number of records is known
    // only after the first pass.
    for (TAMR_U32 i = 0; i < words; i += 2 + tts_kx_uselect_U32(d, i + 1)) part->pu32XtnuIndex[r++] = i;
  }
  part->u32XtnuRecords = records;
  part->pXtnu = d;
  part->u32XtnuCount = words;
  return 0;
}

// SYMB, SYLC and UNIT: one row per unit.
TAMR_ERROR hlp_Rows(UselParse *p, TAMR_U32 size, const uint8_t *d, const uint8_t **field, TAMR_U32 *row) {
  const TAMR_U32 units = p->voice->Part.u32UnitCount;
  // The row size is not in the file but follows from the unit count: 600 bytes for 200 units are
  // rows of 3 bytes. A remainder means that the chunk does not match the count.
  if (units == 0 || size % units != 0) return KX_USEL_ERR_DATA;
  *field = d;
  *row = size / units;
  return 0;
}

TAMR_ERROR hlp_PartChunk(UselParse *p, const char *id, const uint8_t *d, TAMR_U32 size) {
  UselVoicePart *part = &p->voice->Part;
  if (hlp_Is(id, "CNT0")) {
    if (size % 2 != 0) return KX_USEL_ERR_DATA;
    part->pCnt0 = d;
    part->u32BlockCount = size / 2;
    return 0;
  }
  if (hlp_Is(id, "TAB0")) return hlp_U32Array(size, d, &part->pTab0, &part->u32Tab0Count);
  if (hlp_Is(id, "XTNU")) return hlp_Xtnu(p, d, size);
  if (hlp_Is(id, "SYMB")) return hlp_Rows(p, size, d, &part->pSymb, &part->u32SymbRowSize);
  if (hlp_Is(id, "SYLC")) return hlp_Rows(p, size, d, &part->pSylc, &part->u32SylcRowSize);
  if (hlp_Is(id, "UNIT")) return hlp_Rows(p, size, d, &part->pUnit, &part->u32UnitRecordSize);
  if (hlp_Is(id, "PREU")) {
    // Multiplied in 64 bits, since 2^30 units times 4 would wrap to 0 in 32 bits and match an
    // empty chunk.
    if (part->u32UnitCount == 0 || (uint64_t)part->u32UnitCount * 4 != size) return KX_USEL_ERR_DATA;
    part->pPreu = d;
    return 0;
  }
  return kUnknownChunk;
}

// Has to list the ids that hlp_PartChunk handles, because hlp_Top asks here first. An id added
// only there would be skipped as unknown. "TRI " is absent because hlp_Nested takes it earlier.
bool hlp_IsPartChunk(const char *id) {
  static const char *const ids[] = {"CNT0", "TAB0", "XTNU", "SYMB", "SYLC", "UNIT", "PREU"};
  for (const char *x : ids)
    if (hlp_Is(id, x)) return true;
  return false;
}

// Chunks holding sub-chunks at the form level: whether to detach, and the
// leading 32-bit value to read first.
TAMR_ERROR hlp_Nested(UselParse *p, const char *id, TAMR_U32 size, const uint8_t *base, TAMR_U32 basePos,
                      bool *handled) {
  UselVoice *v = p->voice;
  *handled = true;
  TAMR_S32 lead = 0;
  TAMR_ERROR e = 0;
  if (hlp_Is(id, "VCAT") || hlp_Is(id, "CTXR")) return uselect_ParseRiff(p, 1, id, base, basePos, 0);
  if (hlp_Is(id, "PREF")) {
    if ((e = hlp_Lead32(p, base, basePos, size, &lead)) != 0) return e;
    // A second PREF is refused, as a new array would leave the shortcuts and the count referring
    // to the old one.
    if (lead < 0 || v->PreselFeats != nullptr) return KX_USEL_ERR_DATA;
    // The announced number is cut to USEL_MAX_PRESEL. An announcement above it does not fail by
    // itself; the first FEAT beyond the limit does.
    p->preselRoom = (TAMR_U32)lead < USEL_MAX_PRESEL ? (TAMR_U32)lead : USEL_MAX_PRESEL;
    // The extra entry keeps the request above zero when no features are announced, so the non-null
    // pointer can mark PREF as read.
    v->PreselFeats = tts_kx_heap_New<UselPreselFeat>(p->heap, p->preselRoom + 1);
    if (v->PreselFeats == nullptr) return KX_USEL_ERR_NO_MEMORY;
    return uselect_ParseRiff(p, 1, id, base, basePos, 0);
  }
  if (hlp_Is(id, "TRAF")) {
    if ((e = hlp_Lead32(p, base, basePos, size, &lead)) != 0) return e;
    if (lead < 0) return KX_USEL_ERR_DATA;
    p->transRoom = (TAMR_U32)lead;
    return uselect_ParseRiff(p, 1, id, base, basePos, 0);
  }
  if (hlp_Is(id, "FUZZ")) {
    if ((e = hlp_Lead32(p, base, basePos, size, &lead)) != 0) return e;
    if (lead < 0 || v->pFuzzyTables != nullptr) return KX_USEL_ERR_DATA;
    // Each table takes more than 8 bytes, so no more fit than that.
    const TAMR_U32 most = size / 8;
    // The announced count is not allowed to size the array alone. With 80 bytes of data and 1000
    // announced tables, at most 10 are allowed for, and one more for the free slot 0 makes 11.
    v->u32FuzzyCapacity = ((TAMR_U32)lead < most ? (TAMR_U32)lead : most) + 1;
    v->pFuzzyTables = tts_kx_heap_New<UselFuzzyTable>(p->heap, v->u32FuzzyCapacity);
    if (v->pFuzzyTables == nullptr) return KX_USEL_ERR_NO_MEMORY;
    return uselect_ParseRiff(p, 1, id, base, basePos, 0);
  }
  if (hlp_Is(id, "GCTR")) {
    if ((e = hlp_Lead32(p, base, basePos, size, &lead)) != 0) return e;
    if (lead != 0) {
      uselect_loc_Public(p->log, KX_USEL_MSG_GCTR_VERSION, nullptr);
      return KX_USEL_ERR_DATA;
    }
    // Each GCTR chunk makes one rule. It is appended before the walk because the children write to
    // the last rule of the list.
    if (uselect_AddGenericContextRule(p->heap, v) == nullptr) return KX_USEL_ERR_NO_MEMORY;
    return uselect_ParseRiff(p, 1, id, base, basePos, 0);
  }
  const bool pcar = hlp_Is(id, "PCAR"), dcar = hlp_Is(id, "DCAR");
  if (pcar || dcar) {
    UselCartSet *set = pcar ? &v->PitchTrees : &v->DurationTrees;
    if (set->pTrees != nullptr || set->u32TreeCapacity != 0) return KX_USEL_ERR_DATA;
    // DCAR takes its number of trees from the alphabet, so VCAT has to be read before it. With an
    // empty alphabet the capacity is 0, and the first CATN is refused.
    const TAMR_U32 capacity = pcar ? 1 : (TAMR_U32)tts_kx_cstdlib_strlen(v->Alphabet);
    if (capacity > 0 && (set->pTrees = tts_kx_heap_New<UselCartTree>(p->heap, capacity)) == nullptr)
      return KX_USEL_ERR_NO_MEMORY;
    set->u32TreeCapacity = capacity;
    const uint8_t *d = nullptr;
    TAMR_U32 pos = 0;
    // Detached before the walk because the tree records point straight into these bytes.
    if ((e = hlp_DetachVoice(p, &d, &pos)) != 0) return e;
    return uselect_ParseRiff(p, 1, id, d, pos, 0);
  }
  if (hlp_Is(id, "STDI") || hlp_Is(id, "STSS") || hlp_Is(id, "CCOS")) {
    // The matrix sets are allocated once, at the largest number of CTXT chunks, so the walk can
    // index them without growing the array.
    if (hlp_Is(id, "CCOS") && v->pCtx == nullptr &&
        (v->pCtx = tts_kx_heap_New<UselCtxMatrixSet>(p->heap, USEL_MAX_CTXT)) == nullptr)
      return KX_USEL_ERR_NO_MEMORY;
    const uint8_t *d = nullptr;
    TAMR_U32 pos = 0;
    if ((e = hlp_DetachVoice(p, &d, &pos)) != 0) return e;
    return uselect_ParseRiff(p, 1, id, d, pos, 0);
  }
  if (hlp_Is(id, "TRI ")) {
    const uint8_t *d = nullptr;
    TAMR_U32 pos = 0;
    if ((e = hlp_DetachPart(p, &d, &pos)) != 0) return e;
    return uselect_ParseRiff(p, 1, id, d, pos, 0);
  }
  *handled = false;
  return 0;
}

TAMR_ERROR hlp_Top(UselParse *p, const char *id, TAMR_U32 size, const uint8_t *base, TAMR_U32 basePos) {
  UselVoice *v = p->voice;
  bool handled = false;
  // Chunks with children are tried first. The flag tells a result apart from an id that is not
  // nested, since 0 is returned in both cases.
  TAMR_ERROR e = hlp_Nested(p, id, size, base, basePos, &handled);
  if (handled) return e;
  const uint8_t *d = nullptr;
  TAMR_U32 pos = 0;
  const bool tpmx = hlp_Is(id, "TPMX"), tpmn = hlp_Is(id, "TPMN");
  if (tpmx || tpmn) {
    const TAMR_U32 tags = v->TagAlphabet.u32Count;
    // Each tag has two i32 values, so 40 tags need exactly 320 bytes. The tags come from TAGA, so
    // VCAT has to be read before either chunk.
    if (tags == 0 || (uint64_t)tags * 8 != size) return hlp_Format(p);
    if ((e = hlp_DetachVoice(p, &d, &pos)) != 0) return e;
    (tpmx ? v->pTpmx : v->pTpmn) = d;
    return 0;
  }
  if (hlp_Is(id, "CDBK")) {
    if ((e = hlp_DetachVoice(p, &d, &pos)) != 0) return e;
    return hlp_Cdbk(p, d, size);
  }
  if (hlp_IsPartChunk(id)) {
    // Detached before the id's handler checks the size, because the part keeps pointers into these
    // chunks.
    if ((e = hlp_DetachPart(p, &d, &pos)) != 0) return e;
    return hlp_PartChunk(p, id, d, size);
  }
  const bool known = hlp_Is(id, "VINF") || hlp_Is(id, "STAT") || hlp_Is(id, "VBOP") || hlp_Is(id, "GENF") ||
                     hlp_Is(id, "PHIS") || hlp_Is(id, "CTUN");
  // Answered before the data is mapped, so an id not known here costs no read of its contents.
  if (!known) return kUnknownChunk;
  // These chunks are only mapped for the moment, so their handlers copy what they need into the
  // voice.
  if ((e = hlp_Bytes(p, base, basePos, size, &d)) != 0) return e;
  if (hlp_Is(id, "VINF") || hlp_Is(id, "STAT")) return hlp_Pairs(p, d, size, hlp_Is(id, "STAT"));
  if (hlp_Is(id, "VBOP")) return hlp_Vbop(p, d, size);
  if (hlp_Is(id, "GENF")) return hlp_Genf(p, d, size);
  if (hlp_Is(id, "PHIS")) {
    // A longer PHIS is accepted, and the bytes past USEL_PHIS_SIZE are left out.
    if (size < USEL_PHIS_SIZE) return KX_USEL_ERR_DATA;
    tts_kx_cstdlib_memcpy(v->au8Phis, d, USEL_PHIS_SIZE);
    v->u32PhisSize = USEL_PHIS_SIZE;
    return 0;
  }
  // CTUN
  if (size < 4 || tts_kx_uselect_S32(d, 0) < 0) return KX_USEL_ERR_DATA;
  // XTNU, SYMB, SYLC, UNIT and PREU measure themselves against this number and fail while it is 0,
  // so CTUN has to stand before them.
  v->Part.u32UnitCount = tts_kx_uselect_U32(d, 0);
  return 0;
}

// A LIST child of CTXT or "TRI ": its type, then its own children.
TAMR_ERROR hlp_List(UselParse *p, const char *parent, TAMR_U32 size, const uint8_t *base, TAMR_U32 basePos,
                    TAMR_U32 listIndex, bool *handled) {
  *handled = false;
  // A list too short for a type, or one outside a detached copy, is reported as not handled, and
  // the walk skips it.
  if (size < 4 || base == nullptr) return 0;
  char type[5];
  const uint8_t *d = base + (tts_kx_zmitriff_reader_GetPosition(p->reader) - basePos);
  TAMR_ERROR e = tts_kx_zmitriff_reader_ReadFourCC(p->reader, d, size, 0, type);
  if (e != 0) return e;
  if (hlp_Is(parent, "CTXT")) {
    const int which = hlp_CtxList(type);
    if (which < 0) return 0;
    *handled = true;
    // Moves past the four bytes of the type, so that the next chunk opened is the list's first
    // child.
    if ((e = tts_kx_zmitriff_reader_Seek(p->reader, 4, KX_RIFF_SEEK_CUR)) != 0) return e;
    // One number carries both the CTXT and the list down to hlp_CtxMatrixChild: CTXT 5 and list 6
    // give 46. "CTXM" is a parent name made up here for the walk and does not come from the file.
    return uselect_ParseRiff(p, 3, "CTXM", base, basePos, listIndex * 8 + (TAMR_U32)which);
  }
  if (!hlp_Is(type, "TRIL") && !hlp_Is(type, "TRIR")) return 0;
  *handled = true;
  if ((e = tts_kx_zmitriff_reader_Seek(p->reader, 4, KX_RIFF_SEEK_CUR)) != 0) return e;
  return uselect_ParseRiff(p, 2, type, base, basePos, 0);
}

// One chunk of a nested level; 1 means that the id is unknown there.
TAMR_ERROR hlp_Child(UselParse *p, const char *parent, const char *id, TAMR_U32 size, const uint8_t *base,
                     TAMR_U32 basePos, TAMR_U32 listIndex) {
  UselVoice *v = p->voice;
  // LIST is handled before any bytes are fetched because its type decides which level is walked
  // next. Under other parents the id LIST has no special meaning.
  if (hlp_Is(id, "LIST") && (hlp_Is(parent, "CTXT") || hlp_Is(parent, "TRI "))) {
    bool handled = false;
    TAMR_ERROR e = hlp_List(p, parent, size, base, basePos, listIndex, &handled);
    return e != 0 ? e : handled ? 0 : kUnknownChunk;
  }
  if (hlp_Is(parent, "CCOS")) {
    if (!hlp_Is(id, "CTXT")) return kUnknownChunk;
    if (v->u32CtxCount >= USEL_MAX_CTXT) return KX_USEL_ERR_DATA;
    // The CTXT's number is the count of those read before it. The count goes up only after the
    // whole chunk was read, so the children see the index of their own CTXT, and a CTXT without
    // lists still takes a number.
    TAMR_ERROR e = uselect_ParseRiff(p, 2, id, base, basePos, v->u32CtxCount);
    if (e == 0) ++v->u32CtxCount;
    return e;
  }
  // Whatever is not a LIST inside a CTXT is skipped.
  if (hlp_Is(parent, "CTXT")) return kUnknownChunk;
  const uint8_t *d = nullptr;
  // From here on the parent holds plain data chunks, so the bytes are fetched once for all the
  // handlers below.
  TAMR_ERROR e = hlp_Bytes(p, base, basePos, size, &d);
  if (e != 0) return e;
  if (hlp_Is(parent, "VCAT")) return hlp_VcatChild(p, id, d, size);
  if (hlp_Is(parent, "PREF")) return hlp_Is(id, "FEAT") ? hlp_PrefFeat(p, d, size) : kUnknownChunk;
  if (hlp_Is(parent, "TRAF")) return hlp_Is(id, "FEAT") ? hlp_TrafFeat(p, d, size) : kUnknownChunk;
  if (hlp_Is(parent, "FUZZ")) {
    if (hlp_Is(id, "FTBL")) return hlp_Ftbl(p, d, size);
    if (hlp_Is(id, "FTBA")) return hlp_Ftba(p, d, size);
    return kUnknownChunk;
  }
  if (hlp_Is(parent, "CTXR")) return hlp_CtxrChild(p, id, d, size);
  if (hlp_Is(parent, "GCTR")) return hlp_GctrChild(p, id, d, size);
  if (hlp_Is(parent, "PCAR")) return hlp_TreeChild(&v->PitchTrees, id, d, size);
  if (hlp_Is(parent, "DCAR")) return hlp_TreeChild(&v->DurationTrees, id, d, size);
  if (hlp_Is(parent, "STDI") || hlp_Is(parent, "STSS")) return hlp_StatChild(p, hlp_Is(parent, "STSS"), id, d, size);
  if (hlp_Is(parent, "CTXM")) return hlp_CtxMatrixChild(p, listIndex, id, d, size);
  if (hlp_Is(parent, "TRIL") || hlp_Is(parent, "TRIR")) return hlp_TriChild(p, hlp_Is(parent, "TRIR"), id, d, size);
  return kUnknownChunk;
}

void hlp_PathPush(UselParse *p, const char *id) {
  size_t n = tts_kx_cstdlib_strlen(p->path);
  // Six more bytes are needed: the slash, the four characters of the id and the terminator. In a
  // 64-byte path a text of 58 characters still takes one and 59 does not. The chunk is read all
  // the same; only its name is absent from the path.
  if (n + 6 > p->pathSize) return;
  p->path[n] = '/';
  tts_kx_cstdlib_memcpy(p->path + n + 1, id, 5);
}

}  // namespace

// Makes the GENF reader callable from outside this file. The state needs its heap, voice and
// reader set, because the strings are read through the reader.
TAMR_ERROR uselect_LoadGenericFeatures(UselParse *p, const uint8_t *data, TAMR_U32 size) {
  return hlp_Genf(p, data, size);
}

// Opens, handles and closes the chunks of one level in turn. A handler for a nested chunk calls
// this function again between the open and the close, so CCOS, CTXT, LIST and TABL are four calls
// deep and share one reader and one path.
TAMR_ERROR uselect_ParseRiff(UselParse *p, int level, const char *parent, const uint8_t *data, TAMR_U32 basePos,
                             TAMR_U32 listIndex) {
  for (;;) {
    char id[5];
    TAMR_U32 size = 0;
    TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(p->reader, id, &size, nullptr);
    // Finding no further chunk is the normal end of a level. Other causes are passed up.
    if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND ? 0 : e;
    const size_t mark = tts_kx_cstdlib_strlen(p->path);
    hlp_PathPush(p, id);
    // Only level 0 is told apart here. The higher numbers all go to hlp_Child, which decides by
    // the parent's name.
    e = level == 0 ? hlp_Top(p, id, size, data, basePos) : hlp_Child(p, parent, id, size, data, basePos, listIndex);
    if (e == kUnknownChunk) {
      // Logged while the path still ends in the chunk's id, then turned into success so that the
      // walk goes on with the next chunk.
      uselect_loc_Text(p->log, KX_LOG_LEVEL_DETAIL, "Unknown data: %s for %s", p->path, p->voice->szBrokerString);
      e = 0;
    }
    if (e != 0) return e;  // the path names the chunk at fault
    // Cuts the path back to the parent's level, so that sibling ids do not pile up. This is
    // reached only on success.
    p->path[mark] = 0;
    if ((e = tts_kx_zmitriff_reader_CloseChunk(p->reader)) != 0) return e;
  }
}
