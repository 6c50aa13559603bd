// Completion of a loaded voice: option defaults, checks of what chunks say
// about one another (units, blocks, successors, trees, context matrices),
// the generic context rules derived from the four rule matrices, and the
// feature-need table.
#include "backend/unitselection/uselvoice_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

namespace {

// Copies the chunk path into the caller's buffer and hands back the data error, so a check can
// name the chunk and leave in one return statement.
TAMR_ERROR hlp_Fault(UselParse *p, const char *path) {
  tts_kx_auxil_strlcpy(p->path, path, p->pathSize);
  return KX_USEL_ERR_DATA;
}

// Defaults of a short (or missing) VBOP and the parameter override.
void hlp_FinishOptions(UselParse *p, KxParamc *params) {
  TAMR_S32 *vb = p->voice->VBPARAM;
  // A negative size, which VoiceRead sets before parsing, counts as 0 bytes, so all the defaults
  // below apply.
  const TAMR_S32 size = p->vbopSize < 0 ? 0 : p->vbopSize;
  // Sizes are in bytes with four to an entry: entry 35 needs 144, entry 48 needs 196 and entry 49
  // needs 200. With 196 bytes, for example, entry 48 is complete and keeps its value, and only
  // entry 49 is zeroed.
  if (size <= 143) {
    vb[35] = 400000;
    vb[48] = vb[49] = 0;
  } else if (size <= 195) {
    vb[48] = vb[49] = 0;
  } else if (size <= 199) {
    vb[49] = 0;
  }
  if (vb[43] == 0 && vb[41] == 0 && vb[38] == 0) vb[43] = vb[44] = (TAMR_S32)0xFFFFFFFF;
  const char *text = nullptr;
  // A failed lookup or a text that yields 0 leaves entry 13 as the voice has it.
  if (params != nullptr && tts_kx_paramc_ParamGetStr(params, "uselectmaxcandspruning", &text) == 0) {
    const TAMR_U32 cands = tts_kx_uselect_MaxCandsValue(text);
    if (cands != 0) vb[13] = (TAMR_S32)cands;
  }
}

// Bytes a unit record needs in the voice's record mode.
TAMR_U32 hlp_UnitRecordNeed(const TAMR_S32 *vb) {
  if (vb[26] == 1) return vb[22] == 1 ? 19 : 18;
  // In mode 2 each of the two options adds one byte to the record, so with both set the need is 8
  // + 1 + 1 = 10.
  if (vb[26] == 2) return 8 + (vb[39] != 0 ? 1 : 0) + (vb[36] != 0 ? 1 : 0);
  return 8;
}

// Key k owns the entries of pTabl from its own offset up to the next key's offset. Offsets 0, 3, 5
// with 7 entries give slices of 3, 2 and 2. Keys must rise strictly, so a duplicate key is a
// fault, and every entry must be a unit number of this part.
TAMR_ERROR hlp_CheckTri(UselParse *p, const UselTriCache *t, TAMR_U32 units, const char *path) {
  if (t->u32KeyCount == 0 && t->u32TablCount == 0 && t->u32OfctCount == 0) return 0;
  if (t->u32OfctCount != t->u32KeyCount) return hlp_Fault(p, path);
  for (TAMR_U32 k = 0; k < t->u32KeyCount; ++k) {
    if (k > 0 && tts_kx_uselect_U32(t->pHain, k) <= tts_kx_uselect_U32(t->pHain, k - 1)) return hlp_Fault(p, path);
    const TAMR_U32 off = tts_kx_uselect_U32(t->pOfct, k);
    // The last key has no following offset; its slice runs to the end of the table.
    const TAMR_U32 next = k + 1 < t->u32KeyCount ? tts_kx_uselect_U32(t->pOfct, k + 1) : t->u32TablCount;
    if (off > next || next > t->u32TablCount) return hlp_Fault(p, path);
  }
  for (TAMR_U32 i = 0; i < t->u32TablCount; ++i)
    if (tts_kx_uselect_U32(t->pTabl, i) >= units) return hlp_Fault(p, path);
  return 0;
}

TAMR_ERROR hlp_CheckPart(UselParse *p) {
  const UselVoice *v = p->voice;
  const UselVoicePart *part = &v->Part;
  const TAMR_U32 units = part->u32UnitCount;
  // The loop over the blocks reads one pTab0 entry for each block, so both counts have to agree
  // before it starts.
  if (part->u32BlockCount != part->u32Tab0Count) return hlp_Fault(p, "/TAB0");
  if (units > 0) {
    if (part->pUnit == nullptr) return hlp_Fault(p, "/UNIT");
    if (part->pCnt0 == nullptr) return hlp_Fault(p, "/CNT0");
    if (v->u32PreselCount > 0 && part->pSymb == nullptr) return hlp_Fault(p, "/SYMB");
  }
  for (TAMR_U32 b = 0; b < part->u32BlockCount; ++b) {
    const TAMR_U32 count = tts_kx_uselect_U16(part->pCnt0, b);
    // The sum is made in 64 bits: a start of 0xFFFFFFFF with a count of 2 would wrap to 1 in 32
    // bits and pass. The start of an empty block is not examined.
    if (count > 0 && (uint64_t)tts_kx_uselect_U32(part->pTab0, b) + count > units) return hlp_Fault(p, "/TAB0");
  }
  if (part->pUnit != nullptr) {
    // The record size is checked before the loop, which steps through pUnit by that size and reads
    // the first word of each record.
    if (part->u32UnitRecordSize < hlp_UnitRecordNeed(v->VBPARAM)) return hlp_Fault(p, "/UNIT");
    // Successors name units of the same part (or none).
    const bool flagged = v->VBPARAM[49] != 0;
    for (TAMR_U32 u = 0; u < units; ++u) {
      const TAMR_U32 word = tts_kx_uselect_U32(part->pUnit + (size_t)u * part->u32UnitRecordSize, 0);
      // With VBPARAM[49] set, the two top bits are not part of the successor number: 0x40000005
      // names unit 5.
      const TAMR_U32 next = flagged ? word & 0x3FFFFFFFu : word;
      // "No successor" is all ones in the bits that count, so 30 bits in flagged voices and the
      // full word in others.
      const bool none = flagged ? (next == 0x3FFFFFFFu || word == 0xFFFFFFFFu) : word == 0xFFFFFFFFu;
      if (!none && next >= units) return hlp_Fault(p, "/UNIT");
    }
  }
  if (part->pSymb != nullptr) {
    for (TAMR_U32 i = 0; i < v->u32PreselCount; ++i)
      if (v->PreselFeats[i].u8Column >= part->u32SymbRowSize) return hlp_Fault(p, "/SYMB");
  }
  if (part->pSylc != nullptr && part->u32SylcRowSize < 7) return hlp_Fault(p, "/SYLC");
  if (part->pPreu != nullptr) {
    for (TAMR_U32 u = 0; u < units; ++u) {
      // -1 stands for no unit; lower values are faults, and values from 0 up must be unit numbers
      // of the part.
      const TAMR_S32 before = tts_kx_uselect_S32(part->pPreu, u);
      if (before < -1 || (before >= 0 && (TAMR_U32)before >= units)) return hlp_Fault(p, "/PREU");
    }
  }
  TAMR_ERROR e = hlp_CheckTri(p, &part->aTri[0], units, "/TRI /TRIL");
  if (e == 0) e = hlp_CheckTri(p, &part->aTri[1], units, "/TRI /TRIR");
  return e;
}

bool hlp_QuestionKnown(uint8_t feature) {
  return feature < USEL_FEATURE_COUNT || feature == USEL_CART_SPECIAL || feature == USEL_CART_LEFT_PHONE ||
         feature == USEL_CART_RIGHT_PHONE;
}

// A node is three 16-bit words: the yes node, the no node and the question. 0xFFFF in the first
// word marks a leaf, whose other words are not examined. Node numbers count within their own tree,
// while questions, index and values are shared by the whole set.
TAMR_ERROR hlp_CheckTrees(UselParse *p, const UselCartSet *set, const char *path) {
  for (TAMR_U32 t = 0; t < set->u32TreeCount; ++t) {
    const UselCartTree *tree = &set->pTrees[t];
    for (TAMR_U32 n = 0; n < tree->u32NodeCount; ++n) {
      const uint8_t *node = tree->pNodes + (size_t)n * 6;
      const TAMR_U32 yes = tts_kx_uselect_U16(node, 0);
      if (yes == 0xFFFF) continue;
      const TAMR_U32 no = tts_kx_uselect_U16(node, 1), q = tts_kx_uselect_U16(node, 2);
      if (yes >= tree->u32NodeCount || no >= tree->u32NodeCount) return hlp_Fault(p, path);
      // Question q takes its values from index entry q up to entry q + 1, so the index needs one
      // entry more than there are questions: 3 questions need 4 entries.
      if (q >= set->u32QuestionCount || q + 1 >= set->u32IndexCount || !hlp_QuestionKnown(set->pQuestions[q]))
        return hlp_Fault(p, path);
      const TAMR_U32 from = tts_kx_uselect_U16(set->pIndex, q), to = tts_kx_uselect_U16(set->pIndex, q + 1);
      // Equal bounds pass and mean an empty value list.
      if (from > to || to > set->u32ValueCount) return hlp_Fault(p, path);
    }
  }
  return 0;
}

// Every class the map gives must have its row, holding the largest class.
TAMR_ERROR hlp_CheckContexts(UselParse *p) {
  const UselVoice *v = p->voice;
  for (TAMR_U32 s = 0; s < v->u32CtxCount; ++s) {
    for (const auto &half : v->pCtx[s].m) {
      for (const UselCtxMatrix &m : half) {
        // A matrix with none of its three tables is simply absent; one with only some of them is a
        // fault.
        if (m.pIdx == nullptr && m.pIdx2 == nullptr && m.pTabl == nullptr) continue;
        if (m.pIdx == nullptr || m.pIdx2 == nullptr || m.pTabl == nullptr) return hlp_Fault(p, "/CCOS/CTXT");
        // One bit for each possible class, 32 × 8 = 256, so that only classes the map really gives
        // are checked below.
        uint8_t used[32] = {0};
        TAMR_U32 top = 0;
        for (TAMR_U32 i = 0; i < m.u32IdxCount; ++i) {
          const uint8_t c = m.pIdx[i];
          used[c / 8] |= (uint8_t)(1u << (c % 8));
          if (c > top) top = c;
        }
        // A row starts at pIdx2[c] and must reach column `top`. If the map gives classes 0 and 3,
        // `top` is 3, and a row starting at 8 takes entries 8 to 11, so the table needs at least
        // 12. Classes 1 and 2 are skipped, whatever their row start says.
        for (TAMR_U32 c = 0; c <= top; ++c) {
          if ((used[c / 8] & (1u << (c % 8))) == 0) continue;
          if (c >= m.u32Idx2Count || (uint64_t)tts_kx_uselect_U16(m.pIdx2, c) + top >= m.u32TablCount)
            return hlp_Fault(p, "/CCOS/CTXT");
        }
      }
    }
  }
  return 0;
}

// Sentence-type ranges must stay inside the table they select in.
TAMR_ERROR hlp_CheckStat(UselParse *p) {
  const UselVoice *v = p->voice;
  if (v->pStvi == nullptr) return 0;
  const bool stss = v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] >= 0;
  const uint8_t *table = stss ? v->pStvaStss : v->pStvaStdi;
  const TAMR_U32 entries = stss ? v->u32StssCount : v->u32StdiCount;
  if (table == nullptr) return 0;
  // A value equal to the entry count passes, as it can be the end of a range: with 12 entries, 12
  // is accepted and 13 is a fault.
  for (TAMR_U32 i = 0; i < v->u32StviCount; ++i)
    if (tts_kx_uselect_U16(v->pStvi, i) > entries) return hlp_Fault(p, stss ? "/STSS/STVI" : "/STDI/STVI");
  return 0;
}

// Only conditions of a nonzero kind are held to the generic feature count. Kind 0 is the one
// uselect_loc_DeriveRules makes, with ordinary feature numbers; it runs after this check, so the
// rules seen here are those already in the voice after parsing.
TAMR_ERROR hlp_CheckRules(UselParse *p) {
  const UselVoice *v = p->voice;
  for (const UselGcRule *r = v->pRules; r != nullptr; r = r->pNext)
    for (const UselGcrCondition *c = r->pConditions; c != nullptr; c = c->pNext)
      if (c->u8Kind != 0 && c->u8Feature >= v->u16GenericCount) return hlp_Fault(p, "/GCTR/GCRC");
  return 0;
}

// The 256-bit set of a class string; whether it holds every member.
bool hlp_ClassSet(const char *cls, bool tags, const UselVoice *v, uint8_t set[32]) {
  tts_kx_cstdlib_memset(set, 0, 32);
  for (const char *c = cls; *c != 0; ++c) {
    // Tag classes write tag n as the character '0' + n, so '3' is tag 3 and ':' is tag 10. Phone
    // classes use the character code itself.
    const uint8_t value = tags ? (uint8_t)(*c - '0') : (uint8_t)*c;
    set[value / 8] |= (uint8_t)(1u << (value % 8));
  }
  const TAMR_U32 members = tags ? v->TagAlphabet.u32Count : (TAMR_U32)tts_kx_cstdlib_strlen(v->Alphabet);
  // With the alphabet "abc", the class "cab" gives true and "ab" gives false. The set is filled in
  // either case.
  for (TAMR_U32 i = 0; i < members; ++i) {
    const uint8_t value = tags ? (uint8_t)i : (uint8_t)v->Alphabet[i];
    if ((set[value / 8] & (1u << (value % 8))) == 0) return false;
  }
  return true;
}

}  // namespace

// Reads a decimal number and limits it to 255. 0 means "no usable value": "300" gives 255, while
// "0", "-4" and "abc" give 0.
TAMR_U32 tts_kx_uselect_MaxCandsValue(const char *text) {
  if (text == nullptr) return 0;
  const long v = tts_kx_cstdlib_strtol(text, nullptr, 10);
  return v <= 0 ? 0 : v > 255 ? 255 : (TAMR_U32)v;
}

// Stops at the first fault, so the reported path belongs to that one. The alphabet comes first
// because with an empty one hlp_ClassSet would find every phone class complete, and the derived
// rules would lose their phone conditions.
TAMR_ERROR uselect_loc_CheckVoice(UselParse *p) {
  const UselVoice *v = p->voice;
  if (v->Alphabet[0] == 0) return hlp_Fault(p, "/VCAT/ALPH");
  TAMR_ERROR e = hlp_CheckPart(p);
  if (e == 0) e = hlp_CheckTrees(p, &v->PitchTrees, "/PCAR");
  if (e == 0) e = hlp_CheckTrees(p, &v->DurationTrees, "/DCAR");
  if (e == 0) e = hlp_CheckContexts(p);
  if (e == 0) e = hlp_CheckStat(p);
  if (e == 0) e = hlp_CheckRules(p);
  return e;
}

// Each row of a rule matrix gives one rule: phone classes at positions 0
// to 3 (and tag classes at 4 and 5 for voices with tags as preselection
// type 11), the target in the last but one byte, the value in the last.
TAMR_ERROR uselect_loc_DeriveRules(UselParse *p) {
  UselVoice *v = p->voice;
  struct Source {
    const UselMatrix2D *m;
    uint8_t type;
    const char *path;
  };
  const Source sources[] = {{&v->PREW, 1, "/CTXR/PREW"},
                            {&v->TRWD, 2, "/CTXR/TRWD"},
                            {&v->TRWP, 3, "/CTXR/TRWP"},
                            {&v->FSWR, 4, "/CTXR/FSWR"}};
  // Feature and value for each position of a row: the four phone positions use feature 2, the two
  // tag positions feature 29. 255 has the bit pattern of -1 in eight bits.
  static const uint8_t kFeature[6] = {2, 2, 2, 2, 29, 29};
  static const uint8_t kOffset[6] = {0, 1, 255, 2, 0, 1};
  const TAMR_U32 positions = v->as8PreselTypeMap[11] >= 0 ? 6 : 4;
  for (const Source &s : sources) {
    const UselMatrix2D *m = s.m;
    if (m->pu8Data == nullptr) continue;
    const TAMR_U32 cols = m->u16Columns;
    // Besides the positions a row needs its target and value bytes, so at least 6 columns, or 8
    // with tags. Further columns in between are not read.
    if (cols < positions + 2) return hlp_Fault(p, s.path);
    for (TAMR_U32 r = 0; r < m->u16Rows; ++r) {
      const uint8_t *row = m->pu8Data + (size_t)r * cols;
      const uint8_t target = row[cols - 2], raw = row[cols - 1];
      // Later passes index per-ordinal and per-slot weights with the target.
      if ((s.type == 1 || s.type == 4) && target >= v->u32PreselCount) {
        uselect_loc_Public(p->log, KX_USEL_MSG_NO_PRESEL, nullptr);
        return hlp_Fault(p, s.path);
      }
      if ((s.type == 2 || s.type == 3) && target >= v->u32TransCount) {
        uselect_loc_Public(p->log, KX_USEL_MSG_NO_TRANS, nullptr);
        return hlp_Fault(p, s.path);
      }
      UselGcRule *rule = uselect_AddGenericContextRule(p->heap, v);
      UselGcrAction *a = uselect_AddGCRAction(p->heap, rule);
      if (a == nullptr) return KX_USEL_ERR_NO_MEMORY;
      a->u8Type = s.type;
      a->u8Target = target;
      // For types 1 to 3 the raw byte becomes a factor of ten, with 0 and 1 as exceptions: 0 gives
      // 10, 1 gives 0 and 3 gives 30. The largest result, 2550, fits 16 bits. Type 4 keeps the
      // byte as it is.
      a->s16Value = s.type == 4 ? raw : raw == 0 ? 10 : raw == 1 ? 0 : (TAMR_S16)(10 * raw);
      for (TAMR_U32 j = 0; j < positions; ++j) {
        const bool tags = j >= 4;
        if (tags && v->TagAlphabet.u32Count == 0) continue;
        const UselStringTable *classes = tags ? &v->RULT : &v->RULF;
        // The rule is already part of the voice here, so after an error the voice holds some of
        // its rules and has to be closed as a whole, as tts_kx_uselect_VoiceOpenMemory does.
        if (row[j] >= classes->u32Count) return hlp_Fault(p, s.path);
        uint8_t set[32];
        // A class with every member excludes nothing, so it needs no condition. A row of such
        // classes gives a rule with an action alone.
        if (hlp_ClassSet(classes->ppszEntries[row[j]], tags, v, set)) continue;
        UselGcrCondition *c = uselect_AddGCRCondition(p->heap, rule);
        if (c == nullptr) return KX_USEL_ERR_NO_MEMORY;
        c->u8Kind = 0;
        c->u8Feature = kFeature[j];
        c->u8Value = kOffset[j];
        tts_kx_cstdlib_memcpy(c->au8Set, set, sizeof set);
      }
    }
  }
  return 0;
}

// Only sets entries and clears none, so entries for which no case applies keep what the voice had.
// It reads VBPARAM and the type maps, which must be final by then.
void uselect_loc_FillFeatureNeed(UselVoice *v) {
  uint8_t *need = v->au8FeatureNeed;
  static const uint8_t kAlways[] = {0, 1, 2, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 29};
  for (uint8_t f : kAlways) need[f] = 1;
  need[3] = need[5] = 2;
  need[52] = need[53] = need[54] = need[56] = 255;
  if (v->VBPARAM[4] != 0) need[55] = 1;
  if (v->VBPARAM[15] != 0) need[46] = 9;
  if (v->as8TransIdMap[4] >= 0 || v->as8TransIdMap[5] >= 0) need[24] = 8;
  // A negative map entry means that the voice lacks the type.
  const auto has = [v](int type) { return v->as8PreselTypeMap[type] >= 0; };
  if (has(5)) need[25] = need[26] = 1;
  if (has(6)) need[27] = need[28] = 1;
  if (has(14)) {
    need[31] = need[32] = 1;
    if (has(40)) need[75] = 1;
  }
  if (has(18)) need[33] = 1;
  // Types 30 to 39 go to entries 65 to 74 in order. Type 36 thus sets entry 71 here and entry 77
  // as well below.
  for (int t = 30; t <= 39; ++t)
    if (has(t)) need[t - 30 + 65] = 1;
  if (has(36)) need[77] = 1;
  if (has(41)) need[76] = 1;
  if (has(43)) need[171] = 1;
  if (has(44)) need[172] = 1;
}

TAMR_ERROR tts_kx_uselect_VoiceRead(KxHeap *heap, KxLog *log, KxParamc *params, zmitriff_reader *reader,
                                    UselVoice *voice, char *chunkPath, size_t chunkPathSize) {
  if (chunkPath == nullptr || chunkPathSize == 0 || reader == nullptr || voice == nullptr)
    return KX_USEL_ERR_INVALID_ARG;
  chunkPath[0] = 0;
  UselParse p{};
  p.heap = heap;
  p.log = log;
  p.reader = reader;
  p.voice = voice;
  p.path = chunkPath;
  p.pathSize = chunkPathSize;
  p.vbopSize = -1;
  TAMR_ERROR e = uselect_ParseRiff(&p, 0, "", nullptr, 0, 0);
  if (e != 0) return e;
  // Has to come before the checks: the record size and the successor format depend on VBPARAM
  // entries that may get their defaults only here, such as 49.
  hlp_FinishOptions(&p, params);
  if ((e = uselect_loc_CheckVoice(&p)) != 0) return e;
  if ((e = uselect_loc_DeriveRules(&p)) != 0) return e;
  uselect_loc_FillFeatureNeed(voice);
  return 0;
}

// On success the caller owns the voice. On failure *voice stays null and whatever was built is
// closed here.
TAMR_ERROR tts_kx_uselect_VoiceOpenMemory(KX_HRESOURCE hOwner, KxLog *log, const void *bytes, TAMR_U32 size,
                                          const char *name, UselVoice **voice) {
  if (voice == nullptr) return KX_USEL_ERR_INVALID_ARG;
  *voice = nullptr;
  RsrcRecord *owner = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &owner);
  if (e != 0) return e;
  char form[5] = "USEL";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpenEx(hOwner, KX_RIFF_SOURCE_MEMORY, name ? name : "", bytes, size, form,
                                       0x00020306, &reader);
  if (e != 0) return e;
  UselVoice *v = nullptr;
  e = tts_kx_uselect_VoiceNew(owner->pHeap, name, "", "", &v);
  // The path of a faulty chunk goes to this local buffer and is not passed on to the caller.
  char path[64];
  if (e == 0) e = tts_kx_uselect_VoiceRead(owner->pHeap, log, owner->pParamc, reader, v, path, sizeof path);
  // The reader is closed on success and failure alike, before the result is looked at.
  tts_kx_zmitriff_reader_ObjClose(reader);
  if (e != 0) {
    tts_kx_uselect_VoiceClose(owner->pHeap, v);
    return e;
  }
  *voice = v;
  return 0;
}
