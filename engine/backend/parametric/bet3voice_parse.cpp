// The chunk walk of the parametric voice loader: every chunk of a "FIX3"
// form into the voice record, each read against the bytes it has.
//
//   VCFG  z-string pairs key (63), value (255)   EQUA  ORDER + 1 i32, kept
//   FEEX  nested: VCAT (nested ALPH VOIC COVO PLOS SAFE (z-strings, 256),
//         DIFF (63), GENF, TAGA and BTOA (u16 count, {u16 n, n bytes})),
//         VBOP (200 bytes), PRE3 and TRA3 (u16 ids), PHM3 (256 bytes)
//   STM3  kept, nested, one per stream (at most 10): STC3, TRE3, PDF3 and
//         WIN3 (at most 5 each), CBK3
//   SYNT  nested SYNC: z-string key, z-string value (255 each)
//
// "STC3": i32 kind, i32 pairs P, u8 multi-space flag, i32 voicing threshold
// (Q10.22, unaligned), z-string name, P × {breaker z-string, solver z-string}.
// "PDF3": z-string name, padding to a multiple of 4 from the payload's start,
// then the model blob.
#include "backend/parametric/bet3voice.h"
#include "backend/unitselection/uselvoice_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

namespace {

// Walks the chunk tree of an open reader and fills the voice record. select_bet3_ParseRiff opens
// the chunks of one level in turn, hlp_Chunk picks a handler from the level, the parent's id and
// the chunk's own id, and containers recurse into select_bet3_ParseRiff. STM3 and EQUA payloads
// are kept, and the record points into them, while other payloads are mapped only while their
// handler runs. param.s32Streams is shared state: during an STM3 walk it is the index of the
// stream being filled, and it moves on only when that walk ends. Unknown chunks are logged and
// skipped; other errors end the load.
const uint8_t kEmpty[4] = {0, 0, 0, 0};
constexpr TAMR_U32 kKeySize = 64, kValueSize = 256, kClassSize = USEL_CLASS_SIZE;
// The prefix has 18 characters and a key at most 63, so 83 bytes hold the longest name of 81
// characters and its terminator.
constexpr TAMR_U32 kOverrideSize = 19 + kKeySize;  // "bet3voiceoverride." + key

// Handlers answer this for a chunk they do not know: the walk skips it.
constexpr TAMR_ERROR kUnknown = 1;

// Borrowed pointers handed to each handler. The struct is passed as const, yet handlers change the
// voice and move the reader through it.
struct Walk {
  RsrcRecord *rsrc;
  Bet3Voice *voice;
  zmitriff_reader *reader;
};

bool hlp_Is(const char *id, const char *name) { return tts_kx_cstdlib_strcmp(id, name) == 0; }

// The payload of the open chunk: in the kept parent when there is one, else
// mapped by the reader (valid until the next mapping).
TAMR_ERROR hlp_Payload(const Walk &w, const uint8_t *parent, TAMR_U32 parentPos, TAMR_U32 size,
                       const uint8_t **out) {
  *out = kEmpty;
  // An empty payload still gets a valid address, so handlers receive no null pointer and rely on
  // the size alone.
  if (size == 0) return 0;
  // Inside a kept parent the data is found by offset: with the parent's first byte at position
  // 1000 and the reader at 1024, the payload starts at parent + 24. The views stored by hlp_Stm3
  // need this, because they must last as long as the voice and not just until the next mapping.
  if (parent != nullptr) {
    *out = parent + (tts_kx_zmitriff_reader_GetPosition(w.reader) - parentPos);
    return 0;
  }
  const void *v = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(w.reader, size, &v);
  if (e == 0) *out = static_cast<const uint8_t *>(v);
  return e;
}

// Keeps the open chunk's payload for the voice's lifetime.
TAMR_ERROR hlp_Keep(const Walk &w, const uint8_t **data, TAMR_U32 *pos) {
  Bet3Voice *v = w.voice;
  // Tested before the payload is detached, so that a detached handle has a slot from which
  // select_bet3_loc_VoiceClose can release it.
  if (v->u32Kept >= BET3_MAX_KEPT) return KX_BET3_ERR_DATA;
  *pos = tts_kx_zmitriff_reader_GetPosition(w.reader);
  zmitriff_chunkdata *h = nullptr;
  const void *d = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_DetachChunkData(w.reader, &h, &d);
  if (e != 0) return e;
  // Recorded before the nested chunks are read, so a failure in them still releases the payload
  // with the voice.
  v->apKept[v->u32Kept++] = h;
  *data = d != nullptr ? static_cast<const uint8_t *>(d) : kEmpty;
  return 0;
}

// A z-string of at most capacity - 1 characters at *offset; *offset moves
// past its terminator.
TAMR_ERROR hlp_String(const Walk &w, const uint8_t *d, TAMR_U32 size, TAMR_U32 *offset, char *buffer,
                      TAMR_U32 capacity) {
  // Goes in as the buffer's capacity and comes back as the bytes used, terminator included: "abc"
  // at offset 10 moves the offset to 14. On failure the offset stays where it was.
  TAMR_U32 length = capacity;
  // A string too long for its field or running past the chunk is bad data.
  if (tts_kx_zmitriff_reader_ReadStringZ(w.reader, d, size, *offset, buffer, &length) != 0)
    return KX_BET3_ERR_DATA;
  *offset += length;
  return 0;
}

TAMR_ERROR hlp_Dup(KxHeap *heap, const char *text, char **out) {
  // The copy is made before the old string is freed, so running out of memory keeps the old value.
  // *out must be null or a string from this heap. A key given twice therefore ends with its last
  // value and loses no memory.
  char *copy = tts_kx_heap_StrDup(heap, text);
  if (copy == nullptr) return KX_BET3_ERR_NO_MEMORY;
  tts_kx_heap_Free(heap, *out);
  *out = copy;
  return 0;
}

// The value of "bet3voiceoverride." + key when it is set and not empty.
const char *hlp_Override(const Walk &w, const char *key) {
  char name[kOverrideSize];
  name[0] = 0;
  tts_kx_auxil_strlcat(name, "bet3voiceoverride.", sizeof name);
  tts_kx_auxil_strlcat(name, key, sizeof name);
  const char *value = nullptr;
  // A failed lookup counts as "not set", so the value from the file is used. The returned string
  // belongs to the parameter store, and callers convert or copy it at once.
  if (w.rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(w.rsrc->pParamc, name, &value) != 0 ||
      value == nullptr || value[0] == 0)
    return nullptr;
  return value;
}

TAMR_ERROR hlp_Setting(const Walk &w, const char *key, const char *value) {
  VParam &p = w.voice->param;
  struct IntKey {
    const char *key;
    TAMR_S32 *field;
  };
  // Maps each plain integer key to its field. A key found neither here nor in the comparisons
  // below changes nothing and is no error.
  const IntKey ints[] = {{"ALPHA", &p.s32Alpha},
                         {"BETA", &p.s32Beta},
                         {"FS", &p.s32Fs},
                         {"VUV_REL_AMP", &p.s32VuvRelAmp},
                         {"ORDER", &p.s32Order},
                         {"FRAME_SIZE", &p.s32FrameSize},
                         {"VOL", &p.s32Vol},
                         {"MVF_BOOST", &p.s32MvfBoost},
                         {"SPEECH_F0_MEAN", &p.s32SpeechF0Mean},
                         {"BRK_LENGTH", &p.s32BrkLength},
                         {"BRK_TC", &p.s32BrkTc},
                         {"BRK_ZPAD", &p.s32BrkZpad}};
  for (const IntKey &k : ints)
    if (hlp_Is(key, k.key)) *k.field = tts_kx_cstdlib_atoi(value);
  // Switches are stored as 0 or 1, so "2" becomes 1.
  if (hlp_Is(key, "ALGN_ST")) p.s32AlignStates = tts_kx_cstdlib_atoi(value) != 0 ? 1 : 0;
  if (hlp_Is(key, "ALGN_PH")) p.s32AlignPhonemes = tts_kx_cstdlib_atoi(value) != 0 ? 1 : 0;
  KxHeap *heap = w.rsrc->pHeap;
  TAMR_ERROR e = 0;
  if (hlp_Is(key, "BREAKER")) e = hlp_Dup(heap, value, &p.pszBreaker);
  if (hlp_Is(key, "VSYNTH")) e = hlp_Dup(heap, value, &w.voice->pszVSynth);
  // The slot number is the key's position in the table, so "SAMPLE_RATE" fills as32Mrcc[4]. Slots
  // without a key hold null and must be skipped before the string comparison.
  for (unsigned i = 0; i < BET3_MRCC_SLOTS; ++i)
    if (tts_kx_bet3_MrccKeys[i] != nullptr && hlp_Is(key, tts_kx_bet3_MrccKeys[i]))
      w.voice->as32Mrcc[i] = tts_kx_cstdlib_atoi(value);
  return e;
}

TAMR_ERROR hlp_Vcfg(const Walk &w, const uint8_t *d, TAMR_U32 size) {
  char key[kKeySize], value[kValueSize];
  TAMR_U32 off = 0;
  // Each string takes at least its terminator, so the offset grows on every pass and the loop
  // ends. A key without a value is refused.
  while (off < size) {
    TAMR_ERROR e = hlp_String(w, d, size, &off, key, sizeof key);
    if (e == 0) e = hlp_String(w, d, size, &off, value, sizeof value);
    if (e != 0) return e;
    // An override replaces a value only when the file names the key: with "VOL" at "100" in the
    // file and an override of "80", 80 is stored.
    const char *over = hlp_Override(w, key);
    if ((e = hlp_Setting(w, key, over != nullptr ? over : value)) != 0) return e;
  }
  VParam &p = w.voice->param;
  p.s16Rho = 0;
  // These two apply whether or not the file names them.
  if (const char *over = hlp_Override(w, "BREAKER"))
    if (hlp_Dup(w.rsrc->pHeap, over, &p.pszBreaker) != 0) return KX_BET3_ERR_NO_MEMORY;
  if (const char *over = hlp_Override(w, "BRK_LENGTH")) p.s32BrkLength = tts_kx_cstdlib_atoi(over);
  return 0;
}

TAMR_ERROR hlp_Alphabet(const Walk &w, const uint8_t *d, TAMR_U32 size) {
  UselVoice *f = w.voice->pFeat;
  TAMR_U32 off = 0;
  TAMR_ERROR e = hlp_String(w, d, size, &off, f->Alphabet, kClassSize);
  if (e != 0) return e;
  // The limits start reversed so that the first character sets both. For "abz" they end at 97 and
  // 122 and 'z' maps to 2; an empty alphabet leaves the minimum above the maximum.
  f->minPhone = 0xFF;
  f->maxPhone = 0;
  for (TAMR_U32 i = 0; f->Alphabet[i] != 0; ++i) {
    // Read as unsigned, so a character above 127 cannot become a negative index.
    const uint8_t c = (uint8_t)f->Alphabet[i];
    if (c < f->minPhone) f->minPhone = c;
    if (c > f->maxPhone) f->maxPhone = c;
    f->au8PhoneMap[c] = (uint8_t)i;  // the last occurrence wins
  }
  return 0;
}

TAMR_ERROR hlp_Vcat(const Walk &w, const char *id, const uint8_t *d, TAMR_U32 size) {
  UselVoice *f = w.voice->pFeat;
  TAMR_U32 off = 0;
  if (hlp_Is(id, "ALPH")) return hlp_Alphabet(w, d, size);
  if (hlp_Is(id, "VOIC")) return hlp_String(w, d, size, &off, f->VoicingType, kClassSize);
  if (hlp_Is(id, "COVO")) return hlp_String(w, d, size, &off, f->ConsonantVowel, kClassSize);
  if (hlp_Is(id, "PLOS")) return hlp_String(w, d, size, &off, f->PlosiveType, kClassSize);
  if (hlp_Is(id, "SAFE")) return hlp_String(w, d, size, &off, f->SafeType, kClassSize);
  if (hlp_Is(id, "DIFF")) return hlp_String(w, d, size, &off, f->Diff, USEL_DIFF_SIZE);
  if (hlp_Is(id, "GENF")) {
    char path[4] = "";
    // The generic-feature parser of unit selection expects its own context. This one is built for
    // a single call and points at the same heap, log, reader and description.
    UselParse p{w.rsrc->pHeap, w.rsrc->pLog, w.reader, f, path, sizeof path, -1, 0, 0, 0};
    return uselect_LoadGenericFeatures(&p, d, size);
  }
  if (hlp_Is(id, "TAGA"))
    return select_bet3_LoadRiffStringTable(w.rsrc->pHeap, w.reader, d, size, &f->TagAlphabet);
  if (hlp_Is(id, "BTOA"))
    return select_bet3_LoadRiffStringTable(w.rsrc->pHeap, w.reader, d, size, &w.voice->btoa);
  return kUnknown;
}

TAMR_ERROR hlp_FeatureList(const Walk &w, const uint8_t *d, TAMR_U32 size, bool presel) {
  UselVoice *f = w.voice->pFeat;
  const TAMR_U32 limit = presel ? USEL_PRESEL_TYPES : USEL_TRANS_IDS;
  // A trailing odd byte is ignored: 5 bytes give two ids.
  for (TAMR_U32 off = 0; off + 2 <= size; off += 2) {
    const TAMR_U32 id = tts_kx_bet3_U16(d + off);
    // Ids outside the table are logged and skipped instead of failing the load, and the test keeps
    // the writes below inside the maps.
    if (id >= limit) {
      tts_kx_log_select_Diag(
          w.rsrc, 1,
          presel ? "Unknown preselection feature: %u for %s" : "Unknown transition feature: %u for %s",
          (unsigned)id, w.voice->szVoiceName);
    } else if (presel) {
      f->as8PreselTypeMap[id] = 1;
    } else {
      f->as8TransIdMap[id] = 1;
    }
  }
  return 0;
}

TAMR_ERROR hlp_Feex(const Walk &w, const char *id, const uint8_t *d, TAMR_U32 size) {
  UselVoice *f = w.voice->pFeat;
  if (hlp_Is(id, "VBOP")) {
    // A longer chunk is cut at the block's size; a shorter one leaves the remaining values as they
    // were, including the default hlp_Load puts in VBPARAM[6].
    tts_kx_cstdlib_memcpy(f->VBPARAM, d, size < BET3_VBOP_SIZE ? size : BET3_VBOP_SIZE);
    return 0;
  }
  if (hlp_Is(id, "PRE3")) return hlp_FeatureList(w, d, size, true);
  if (hlp_Is(id, "TRA3")) return hlp_FeatureList(w, d, size, false);
  if (hlp_Is(id, "PHM3")) {
    // Bytes past 256 are ignored. hlp_Load later requires a code for '#', index 35.
    tts_kx_cstdlib_memcpy(w.voice->param.au8PhonemeMap, d, size < 256 ? size : 256);
    return 0;
  }
  return kUnknown;
}

TAMR_ERROR hlp_Sync(const Walk &w, const uint8_t *d, TAMR_U32 size) {
  char key[kValueSize], value[kValueSize];
  TAMR_U32 off = 0;
  TAMR_ERROR e = hlp_String(w, d, size, &off, key, sizeof key);
  if (e == 0) e = hlp_String(w, d, size, &off, value, sizeof value);
  // Only the first pair of the chunk is read, and a pair with another key is accepted without
  // effect.
  if (e != 0 || !hlp_Is(key, "SYNTH_TYPE")) return e;
  // A name that does not fit is refused, not cut, since a shortened name would select a different
  // synthesiser type.
  if (tts_kx_cstdlib_strlen(value) >= BET3_SYNTH_TYPE_SIZE) return KX_BET3_ERR_DATA;
  tts_kx_auxil_strlcpy(w.voice->szSynthType, value, BET3_SYNTH_TYPE_SIZE);
  return 0;
}

TAMR_ERROR hlp_Stc3(const Walk &w, VParamStream *s, const uint8_t *d, TAMR_U32 size) {
  // The fixed part is 4 + 4 + 1 + 4 = 13 bytes. A second STC3 in the same stream is refused
  // because its arrays would overwrite the pointers to the first ones.
  if (s->hasDescription || size < 13) return KX_BET3_ERR_DATA;
  s->hasDescription = true;
  s->s32Kind = tts_kx_bet3_S32(d);
  s->s32Pairs = tts_kx_bet3_S32(d + 4);
  s->u8Msd = d[8];
  // Starts at byte 9, hence the bytewise read. In this format 0x00200000 stands for 0.5.
  s->s32VoicingThreshold = tts_kx_bet3_S32(d + 9);
  // Every pair takes at least two terminators.
  if (s->s32Pairs < 0 || (uint64_t)s->s32Pairs * 2 > size - 13) return KX_BET3_ERR_DATA;
  KxHeap *heap = w.rsrc->pHeap;
  // The count now lies between 0 and (size - 13) / 2, so a damaged one cannot cause a huge
  // allocation: a chunk of 21 bytes allows at most 4 pairs.
  const TAMR_U32 pairs = (TAMR_U32)s->s32Pairs;
  if (pairs > 0) {
    s->ppszBreaker = tts_kx_heap_New<char *>(heap, pairs);
    s->ppszSolver = tts_kx_heap_New<char *>(heap, pairs);
    if (s->ppszBreaker == nullptr || s->ppszSolver == nullptr) return KX_BET3_ERR_NO_MEMORY;
  }
  char text[kValueSize];
  TAMR_U32 off = 13;
  TAMR_ERROR e = hlp_String(w, d, size, &off, text, sizeof text);
  if (e == 0) e = hlp_Dup(heap, text, &s->pszName);
  // Stops at the first bad string or failed copy. What was stored so far stays in the stream for
  // tts_kx_DeInitVParam to free.
  for (TAMR_U32 i = 0; i < pairs && e == 0; ++i) {
    e = hlp_String(w, d, size, &off, text, sizeof text);
    if (e == 0) e = hlp_Dup(heap, text, &s->ppszBreaker[i]);
    if (e == 0) e = hlp_String(w, d, size, &off, text, sizeof text);
    if (e == 0) e = hlp_Dup(heap, text, &s->ppszSolver[i]);
  }
  return e;
}

TAMR_ERROR hlp_Stm3(const Walk &w, const char *id, const uint8_t *d, TAMR_U32 size) {
  VParam &p = w.voice->param;
  // The index is in range because hlp_Chunk compares the count with BET3_MAX_STREAMS before it
  // walks an STM3 chunk.
  VParamStream *s = &p.stream[p.s32Streams];
  // A view of the kept payload, not a copy. A repeated TRE3 or CBK3 replaces the earlier view,
  // while WIN3 and PDF3 chunks add up to their limits.
  const Bet3MemFile whole{0, d, size};
  if (hlp_Is(id, "STC3")) return hlp_Stc3(w, s, d, size);
  if (hlp_Is(id, "TRE3")) {
    s->tree = whole;
    return 0;
  }
  if (hlp_Is(id, "CBK3")) {
    s->codebook = whole;
    return 0;
  }
  if (hlp_Is(id, "WIN3")) {
    if (s->u32WindowCount >= BET3_MAX_WINDOWS) return KX_BET3_ERR_DATA;
    s->window[s->u32WindowCount++] = whole;
    return 0;
  }
  if (!hlp_Is(id, "PDF3")) return kUnknown;
  if (s->u32ModelCount >= BET3_MAX_MODELS) return KX_BET3_ERR_DATA;
  const TAMR_U32 k = s->u32ModelCount++;
  char name[kValueSize];
  TAMR_U32 off = 0;
  TAMR_ERROR e = hlp_String(w, d, size, &off, name, sizeof name);
  if (e == 0) e = hlp_Dup(w.rsrc->pHeap, name, &s->apszModelName[k]);
  if (e != 0) return e;
  // Rounds up to a multiple of 4: the name "mcep" takes 5 bytes, so the model starts at byte 8. If
  // the payload had only 6 bytes, the test below would refuse it before size - off could wrap
  // round.
  off = (off + 3) & ~3u;
  if (off > size) return KX_BET3_ERR_DATA;
  s->model[k] = Bet3MemFile{0, d + off, size - off};
  return 0;
}

// One chunk by level, parent and id.
TAMR_ERROR hlp_Chunk(const Walk &w, TAMR_U32 level, char (*path)[5], const char *id, TAMR_U32 size,
                     const uint8_t *parent, TAMR_U32 parentPos) {
  const uint8_t *d = nullptr;
  if (level == 0) {
    if (hlp_Is(id, "FEEX") || hlp_Is(id, "SYNT"))
      return select_bet3_ParseRiff(w.rsrc, w.voice, w.reader, 1, path, nullptr, 0);
    if (hlp_Is(id, "STM3")) {
      // Checked before the payload is kept and before a handler indexes the stream array with this
      // count.
      if (w.voice->param.s32Streams >= (TAMR_S32)BET3_MAX_STREAMS) return KX_BET3_ERR_DATA;
      TAMR_U32 pos = 0;
      TAMR_ERROR e = hlp_Keep(w, &d, &pos);
      if (e == 0) e = select_bet3_ParseRiff(w.rsrc, w.voice, w.reader, 1, path, d, pos);
      // The stream index of every sub-chunk is the count of streams before it.
      ++w.voice->param.s32Streams;
      return e;
    }
    // The size is only recorded here. The chunk may come before the VCFG that gives ORDER, so
    // hlp_CheckLimits compares the two after the walk.
    if (hlp_Is(id, "EQUA")) {
      TAMR_U32 pos = 0;
      TAMR_ERROR e = hlp_Keep(w, &d, &pos);
      if (e == 0) {
        w.voice->pEqua = d;
        w.voice->u32EquaSize = size;
      }
      return e;
    }
    if (!hlp_Is(id, "VCFG")) return kUnknown;
    TAMR_ERROR e = hlp_Payload(w, parent, parentPos, size, &d);
    return e != 0 ? e : hlp_Vcfg(w, d, size);
  }
  const char *up = path[level - 1];
  // Handlers exist for the direct children of FEEX, SYNT and STM3 and for the children of
  // FEEX/VCAT. Anything else is answered before its payload is mapped.
  const bool known = level == 1 ? hlp_Is(up, "FEEX") || hlp_Is(up, "SYNT") || hlp_Is(up, "STM3")
                                : level == 2 && hlp_Is(path[0], "FEEX") && hlp_Is(up, "VCAT");
  if (!known) return kUnknown;
  // VCAT is a container, so it is walked before the mapping below; its children are then mapped
  // one by one.
  if (level == 1 && hlp_Is(up, "FEEX") && hlp_Is(id, "VCAT"))
    return select_bet3_ParseRiff(w.rsrc, w.voice, w.reader, 2, path, nullptr, 0);
  TAMR_ERROR e = hlp_Payload(w, parent, parentPos, size, &d);
  if (e != 0) return e;
  if (level == 2) return hlp_Vcat(w, id, d, size);
  if (hlp_Is(up, "FEEX")) return hlp_Feex(w, id, d, size);
  if (hlp_Is(up, "STM3")) return hlp_Stm3(w, id, d, size);
  return hlp_Is(id, "SYNC") ? hlp_Sync(w, d, size) : kUnknown;
}

}  // namespace

void select_bet3_PathText(char (*path)[5], char *text, size_t size) {
  text[0] = 0;
  // Stops at the first empty level, giving for example "/FEEX/VCAT/ALPH". It relies on the walk
  // ending the path behind the current chunk.
  for (TAMR_U32 i = 0; i < BET3_PATH_LEVELS && path[i][0] != 0; ++i) {
    tts_kx_auxil_strlcat(text, "/", size);
    tts_kx_auxil_strlcat(text, path[i], size);
  }
}

TAMR_ERROR select_bet3_ParseRiff(RsrcRecord *rsrc, Bet3Voice *voice, zmitriff_reader *reader, TAMR_U32 level,
                                 char (*path)[5], const uint8_t *parent, TAMR_U32 parentPos) {
  // The loop also clears path[level + 1], so that entry must exist as well.
  if (level + 1 >= BET3_PATH_LEVELS) return KX_BET3_ERR_DATA;
  const Walk w{rsrc, voice, reader};
  for (;;) {
    char id[5];
    TAMR_U32 size = 0;
    TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    if (e != 0) {
      // "Not found" from the reader means that the level has no more chunks. Its path entry is
      // cleared so that later messages name only the enclosing chunk.
      if (tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND) return e;
      path[level][0] = 0;
      return 0;
    }
    tts_kx_cstdlib_memcpy(path[level], id, 5);
    // Drops an id left by a deeper level of the previous chunk, which would otherwise show up in
    // this chunk's path.
    path[level + 1][0] = 0;
    e = hlp_Chunk(w, level, path, id, size, parent, parentPos);
    if (e == kUnknown) {
      char text[BET3_PATH_LEVELS * 5 + 1];
      select_bet3_PathText(path, text, sizeof text);
      tts_kx_log_select_Diag(rsrc, 1, "Unknown data: %s for %s", text, voice->szVoiceName);
      e = 0;
    }
    // Every chunk handled or skipped must be closed before the next one is opened. After an error
    // it stays open, and hlp_LoadAndClose closes the whole reader.
    if (e == 0) e = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e != 0) {
      // A handler or close answering "not found" ends the level quietly;
      // otherwise the path still names the chunk at fault.
      if (tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND) return e;
      path[level][0] = 0;
      return 0;
    }
  }
}

TAMR_ERROR select_bet3_LoadRiffStringTable(KxHeap *heap, zmitriff_reader *reader, const uint8_t *payload,
                                           TAMR_U32 length, UselStringTable *table) {
  // Releases an earlier table first, so a repeated chunk replaces it without losing memory.
  select_bet3_FreeRiffStringTable(heap, table);
  if (length < 2) return KX_BET3_ERR_DATA;
  const TAMR_U32 count = tts_kx_bet3_U16(payload);
  if (count == 0) return 0;
  if ((table->ppszEntries = tts_kx_heap_New<char *>(heap, (size_t)count + 1)) == nullptr)
    return KX_BET3_ERR_NO_MEMORY;
  TAMR_U32 off = 2;
  for (TAMR_U32 i = 0; i < count; ++i) {
    // Asked without a buffer, the reader answers the size it needs.
    TAMR_U32 need = 0;
    TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringW(reader, payload, length, off, nullptr, &need);
    if (e != 0 && e != KX_RIFF_ERR_BUFFER_TOO_SMALL) return e;
    char *entry = static_cast<char *>(tts_kx_heap_Alloc(heap, need > 0 ? need : 1));
    if (entry == nullptr) return KX_BET3_ERR_NO_MEMORY;
    // The entry is stored and counted before it is filled, so if the read below fails, releasing
    // the table frees this string too.
    table->ppszEntries[i] = entry;
    table->u32Count = i + 1;
    if ((e = tts_kx_zmitriff_reader_ReadStringW(reader, payload, length, off, entry, &need)) != 0) return e;
    // Steps over the u16 length and its bytes: an entry "ab" at offset 2 moves the offset to 2 + 2
    // + 2 = 6.
    off += 2 + tts_kx_bet3_U16(payload + off);
  }
  return 0;
}

void select_bet3_FreeRiffStringTable(KxHeap *heap, UselStringTable *table) {
  // Also called for tables that were never filled: the loader releases before it loads, and a
  // voice may have no BTOA chunk.
  uselect_FreeRiffStringTable(heap, table);
}
