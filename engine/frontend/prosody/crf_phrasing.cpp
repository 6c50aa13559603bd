// The CRF phrasing method: loading the labeller, the simple rules and the
// style table; weak boundaries from the labeller over character-level
// observation lines with point-of-interest constraints; and the
// punctuation phrasing that turns punctuation and marks into strong
// boundaries, splits long weak phrases, hands long strong phrases with
// several weak boundaries to the A* split and weakens short tails.
#include "frontend/prosody/crf_phrasing.h"

#include "frontend/morphosyntax/kbaux.h"
#include "frontend/prosody/phrasing.h"
#include "frontend/rules/crf_support.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"

namespace {

// Rewrites the bndType of a sentence's words in two passes that share the PandPSentence and a
// CrfPhrasingModel. tts_kx_pandpCrfInit fills the model, tts_kx_crfWeakPhrasing turns words into
// observation lines and maps the returned labels to weak or open boundaries, and
// tts_kx_puncPhrasing then makes some boundaries strong and weakens others. The second pass reads
// the weak boundaries and the poiRunLength values left by the first, so that order matters. Its
// limits and rule count come from the style row picked through the words' nluClass. Without a
// labeller the first pass still prepares the words and the second still runs on whatever
// boundaries they carry.
constexpr TAMR_U32 kVersion = 0x00020306;  // 6.3.2
constexpr TAMR_U32 kLineSize = 1024;
// Seven bytes and the terminator, which holds two characters of three UTF-8 bytes each.
constexpr TAMR_U32 kAffixSize = 8;
constexpr TAMR_U32 kContourMax = 7;

void hlp_Log(const RsrcRecord *rsrc, TAMR_U32 level, const char *format, ...) __attribute__((format(printf, 3, 4)));
void hlp_Log(const RsrcRecord *rsrc, TAMR_U32 level, const char *format, ...) {
  if (rsrc == nullptr || !tts_kx_log_Accepts(rsrc->pLog, level)) return;
  char line[kLineSize + 64];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  // The finished text goes out through "%s", so a percent sign inside a word of the sentence is
  // not read as a format again.
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePhrasing, level, 0, "%s", line);
}

size_t hlp_Print(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
size_t hlp_Print(char *out, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = tts_kx_log_VFormat(out, size, format, args, false);
  va_end(args);
  return n;
}

TAMR_ERROR hlp_NoMemory(const RsrcRecord *rsrc) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFePhrasing, KX_PHRASING_MSG_NO_MEMORY, nullptr);
  return KX_PHRASING_ERR_NO_MEMORY;
}

const char *hlp_Ort(const PandPWord &w) { return w.defStrings != nullptr ? w.defStrings[0] : nullptr; }

// Bytes of the first n UTF-8 characters of text (or of the last n).
size_t hlp_HeadBytes(const char *text, size_t len, TAMR_U32 n) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so one step takes a lead byte and all
  // its continuations. For a three-byte character followed by "a", n = 1 gives 3 and n = 2 gives
  // 4; a text with fewer than n characters gives len.
  size_t i = 0;
  for (TAMR_U32 c = 0; c < n && i < len; ++c) {
    ++i;
    while (i < len && ((uint8_t)text[i] & 0xC0) == 0x80) ++i;
  }
  return i;
}
size_t hlp_TailStart(const char *text, size_t len, TAMR_U32 n) {
  // The same walk from the end: it steps back over continuation bytes until a lead byte is
  // reached. For "a" followed by a three-byte character (len 4), n = 1 gives 1, the offset where
  // the last character starts.
  size_t i = len;
  for (TAMR_U32 c = 0; c < n && i > 0; ++c) {
    --i;
    while (i > 0 && ((uint8_t)text[i] & 0xC0) == 0x80) --i;
  }
  return i;
}
void hlp_Slice(char *out, size_t size, const char *text, size_t from, size_t to) {
  // Needs from <= to and size >= 1. A slice that does not fit is cut by bytes, not by characters.
  size_t n = to - from;
  if (n >= size) n = size - 1;
  tts_kx_cstdlib_memcpy(out, text + from, n);
  out[n] = 0;
}

// The decimal value of a text (digits only, at most 65535); 0 otherwise.
TAMR_U16 hlp_Decimal(const char *text) {
  // Reading stops at the first other character, so "12x" gives 12 while "x12" and an empty text
  // give 0. The limit is tested after each digit, so v cannot overflow: "70000" returns 65535.
  TAMR_U32 v = 0;
  for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (TAMR_U32)(*p - '0');
    if (v > 0xFFFF) return 0xFFFF;
  }
  return (TAMR_U16)v;
}

// The CRF labeller, or none.
TAMR_ERROR hlp_LoadModel(KX_HRESOURCE hOwner, RsrcRecord *rsrc, CrfPhrasingModel *m) {
  char item[128], name[128];
  TAMR_ERROR e = tts_kx_crf_BrokerString(rsrc, "crfphrase", item, sizeof item, name, sizeof name);
  if (e != 0) {
    hlp_Log(rsrc, 0, "Could not assemble broker string for CRF phrasing model %s", item);
    return e;
  }
  hlp_Log(rsrc, 5, "looking for CRF phrasing model %s at %s", item, name);
  char form[8] = "CRPH";
  zmitriff_reader *reader = nullptr;
  if (tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER_QUIET, name, form, kVersion, &reader) != 0) {
    // Success with m->crf still null: the caller takes a missing labeller as a normal state, and
    // only a failed broker string or lack of memory stops the initialisation.
    hlp_Log(rsrc, 0, "%s", "failed to read CRF phrasing model data - going on without");
    return 0;
  }
  m->crf = tts_kx_heap_New<CrfModel>(rsrc->pHeap);
  if (m->crf == nullptr) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    hlp_Log(rsrc, 0, "no memory for CRF phrasing model %s", item);
    return hlp_NoMemory(rsrc);
  }
  e = tts_kx_crf_Init(hOwner, reader, m->crf);
  // The reader is closed before either result is examined, so no path below has to release it. A
  // failed close discards the model just as a failed initialisation does.
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  if (e == KX_CRF_ERR_NO_MEMORY) {
    tts_kx_heap_Free(rsrc->pHeap, m->crf);
    m->crf = nullptr;
    hlp_Log(rsrc, 0, "no memory for CRF phrasing model %s", item);
    return hlp_NoMemory(rsrc);
  }
  if (e != 0 || closed != 0) {
    if (e != 0)
      hlp_Log(rsrc, 0, "error initializing CRF phrasing model %s - going on without", item);
    else
      hlp_Log(rsrc, 5, "cannot complete reading CRF phrasing model %s - going on without", item);
    tts_kx_crf_Deinit(m->crf);
    tts_kx_heap_Free(rsrc->pHeap, m->crf);
    m->crf = nullptr;
    return 0;
  }
  hlp_Log(rsrc, 5, "CRF phrasing model %s successfully read", item);
  return 0;
}

// Rows JOY, DID, NEU, COM from "statbnd_<row>_KEYS" and "statbnd_<key>".
TAMR_ERROR hlp_LoadStyleTable(KX_HSAFE hDct, const IFeDctLkp *dct, CrfPhrasingModel *m) {
  // Zero means "use the default" to hlp_Limits, so clearing first lets rows and columns that are
  // never reached fall back to the built-in limits.
  tts_kx_cstdlib_memset(m->styleTable, 0, sizeof m->styleTable);
  static const char *const kRows[CRF_STYLE_ROWS] = {"JOY_KEYS", "DID_KEYS", "NEU_KEYS", "COM_KEYS"};
  for (TAMR_U32 row = 0; row < CRF_STYLE_ROWS; ++row) {
    char key[160] = "statbnd_", list[512];
    tts_kx_auxil_strlcat(key, kRows[row], sizeof key);
    TAMR_ERROR e = tts_kx_com_crf_GetCfgParamVal(hDct, dct, key, "", list, sizeof list);
    if (e != 0) return e;
    // The first missing row ends the table.
    if (list[0] == 0) return 0;
    TAMR_U32 column = 0;
    for (const char *p = list; column < CRF_STYLE_COLUMNS; ++column) {
      const char *comma = tts_kx_cstdlib_strchr(p, ',');
      const size_t n = comma != nullptr ? (size_t)(comma - p) : tts_kx_cstdlib_strlen(p);
      // The 9 covers the eight bytes of "statbnd_" and the terminator. An empty or overlong name
      // is passed over but still uses up its column: "a,,b" fills columns 0 and 2 and leaves
      // column 1 at its default.
      if (n > 0 && n < sizeof key - 9) {
        char name[160] = "statbnd_", value[32];
        tts_kx_cstdlib_memcpy(name + 8, p, n);
        name[8 + n] = 0;
        if ((e = tts_kx_com_crf_GetCfgParamVal(hDct, dct, name, "", value, sizeof value)) != 0) return e;
        m->styleTable[row][column] = hlp_Decimal(value);
      }
      // Keys beyond the tenth have no column.
      if (comma == nullptr) break;
      p = comma + 1;
    }
  }
  return 0;
}

const char *const kLabelB[] = {"B"};
const char *const kLabelE[] = {"E"};
const char *const kLabelS[] = {"S"};

}  // namespace

TAMR_ERROR tts_kx_com_crf_GetCfgParamVal(KX_HSAFE hDct, const IFeDctLkp *dct, const char *key, const char *fallback,
                                         char *value, TAMR_U32 size) {
  return tts_kx_com_mosynt_GetCfgParamVal(hDct, dct, key, fallback, value, size);
}

TAMR_ERROR tts_kx_com_IncludeCRF(KX_HSAFE hDct, const IFeDctLkp *dct, TAMR_U32 *flag) {
  *flag = 0;
  // Only the two exact spellings count, so "Crf" leaves the flag at 0, as does a failed lookup.
  char value[8];
  const TAMR_ERROR e = tts_kx_com_crf_GetCfgParamVal(hDct, dct, "statbnd_include", "NO", value, sizeof value);
  if (e == 0) *flag = tts_kx_cstdlib_strcmp(value, "CRF") == 0 || tts_kx_cstdlib_strcmp(value, "crf") == 0;
  return e;
}

TAMR_ERROR tts_kx_pandpCrfInit(KX_HRESOURCE hOwner, RsrcRecord *rsrc, KX_HSAFE hDct, const IFeDctLkp *dct,
                               CrfPhrasingModel *model) {
  // hlp_LoadModel does not touch the pointer when it goes on without a labeller, so it must be
  // null beforehand for the later null tests to work.
  model->crf = nullptr;
  TAMR_ERROR e = hlp_LoadModel(hOwner, rsrc, model);
  if (e != 0) return e;
  // Rules that cannot be read, for lack of memory too, leave none.
  if (tryLoadingSPRules(hOwner, rsrc, &model->spRules) != 0) tts_kx_releasePhrasingRuleStruct(rsrc, &model->spRules);
  // An error here leaves the labeller and the rules loaded, so tts_kx_pandpCrfDeinit is still
  // needed to free them.
  return hlp_LoadStyleTable(hDct, dct, model);
}

void tts_kx_pandpCrfDeinit(RsrcRecord *rsrc, CrfPhrasingModel *model) {
  if (model == nullptr || rsrc == nullptr) return;
  if (model->crf != nullptr) {
    tts_kx_crf_Deinit(model->crf);
    tts_kx_heap_Free(rsrc->pHeap, model->crf);
    model->crf = nullptr;
  }
  tts_kx_releasePhrasingRuleStruct(rsrc, &model->spRules);
}

// ---- small helpers ----

TAMR_U32 tts_kx_doesWordEndInCommaCrf(const char *text) {
  if (text == nullptr || text[0] == 0) return 0;
  // Only the last byte is compared. A full-width comma in UTF-8 ends in a continuation byte and
  // therefore does not match, and neither do '?' and '!'.
  const char c = text[tts_kx_cstdlib_strlen(text) - 1];
  return c == ',' || c == ':' || c == ';' || c == '.' ? 1 : 0;
}

TAMR_U32 tts_kx_respectPOIMarker(TAMR_U32 flag) { return flag != 0 ? 1 : 0; }

// The first word whose nluClass names a style decides for the whole sentence; later words are not
// looked at. If one word names several, joyful wins over didactic and didactic over neutral.
TAMR_U32 tts_kx_getDocumentClass(const PandPSentence *sent) {
  for (TAMR_U16 i = 0; sent != nullptr && i < sent->numWords; ++i) {
    const char *c = sent->words[i].nluClass;
    if (c == nullptr) continue;
    if (tts_kx_cstdlib_strstr(c, "joyfulstyle") != nullptr) return 1;
    if (tts_kx_cstdlib_strstr(c, "didacticstyle") != nullptr) return 2;
    if (tts_kx_cstdlib_strstr(c, "neutralstyle") != nullptr) return 3;
  }
  return 0;
}

void printPhrases(RsrcRecord *rsrc, const PandPSentence *sent) {
  static const char *const kNames[] = {"_BNDUNDEFINED", "", "_NOBND", "_WEAK", "_STRONG"};
  for (TAMR_U16 i = 0; i < sent->numWords; ++i) {
    const TAMR_U32 b = sent->words[i].bndType;
    const char *ort = hlp_Ort(sent->words[i]);
    hlp_Log(rsrc, 5, "%s\t\t%s\n", ort != nullptr ? ort : "", b < 5 ? kNames[b] : "");
  }
}

TAMR_ERROR tts_kx_extractAndConvertTones(RsrcRecord *rsrc, const char *pron, char *out, TAMR_U32 size) {
  if (pron == nullptr) {
    hlp_Log(rsrc, 0, "invalid input parameter: %s\n", "szSourcePron");
    return KX_PHRASING_ERR_NULL_ARG;
  }
  if (out == nullptr || size == 0) {
    hlp_Log(rsrc, 0, "invalid input prone: %s\n", "szTargetTone");
    return KX_PHRASING_ERR_NULL_ARG;
  }
  static const struct {
    const char *contour, *tone;
  } kTones[] = {{"55", "1-"}, {"35", "2-"}, {"214", "3-"}, {"51", "4-"}, {"11", "5-"}, {"34", "6-"}};
  TAMR_U32 n = 0;
  out[0] = 0;
  // Scans for runs of pitch digits and ignores everything else. For "ma214 5}" the letters are
  // skipped, "214" becomes "3-", and the 5 is dropped because a brace follows it, so out holds
  // "3-".
  for (const char *p = pron; *p != 0;) {
    if (*p < '1' || *p > '9') {
      ++p;
      continue;
    }
    if (p[1] == '}') {
      p += 2;
      continue;
    }
    // A contour needs at least two digits, so a lone digit is not a tone.
    if (p[1] < '1' || p[1] > '5') {
      ++p;
      continue;
    }
    const char *start = p++;
    while (*p >= '1' && *p <= '5') ++p;
    const size_t len = (size_t)(p - start);
    char contour[kContourMax + 1];
    hlp_Slice(contour, sizeof contour, start, 0, len);
    const char *tone = nullptr;
    // The length test matters because hlp_Slice has cut longer runs, and a cut copy must not be
    // taken for a contour.
    for (const auto &t : kTones)
      if (len <= kContourMax && tts_kx_cstdlib_strcmp(contour, t.contour) == 0) tone = t.tone;
    if (tone == nullptr) {
      hlp_Log(rsrc, 5, "invalid input prone: %s\n", contour);
      continue;
    }
    // Two bytes and the terminator must fit. When they do not, the tones written so far stay as a
    // terminated text and the call still succeeds.
    if (n + 2 >= size) break;
    out[n++] = tone[0];
    out[n++] = tone[1];
    out[n] = 0;
  }
  return 0;
}

// Halves a phrase again and again: the left part grows until it reaches half the total, and the
// cut is kept only if both sides have at least minPartLen characters. With lengths 6, 5, 11 (total
// 22) and minPartLen 9, the sum reaches 11 at index 1 and 11 remain, so 1 is stored; the left half
// stops at 6, which is below 9. total must be the sum of lengths[first..last].
void tts_kx_recursiveFindSplit(const TAMR_U16 *lengths, TAMR_U32 first, TAMR_U32 last, TAMR_U32 total,
                               TAMR_U16 *splits, TAMR_U16 *count, TAMR_U16 capacity, TAMR_U32 minPartLen) {
  if (first > last) return;
  const TAMR_U32 half = total / 2;
  TAMR_U32 sum = 0, k = first;
  for (; k <= last; ++k) {
    sum += lengths[k];
    if (sum >= half) break;
  }
  if (k > last) k = last;
  // When the half is reached only at the last element nothing remains on the right, so the range
  // is refused. This is what ends the recursion, and it needs minPartLen to be at least 1.
  if (sum < minPartLen || total < sum || total - sum < minPartLen) return;
  tts_kx_recursiveFindSplit(lengths, first, k, sum, splits, count, capacity, minPartLen);
  tts_kx_recursiveFindSplit(lengths, k + 1, last, total - sum, splits, count, capacity, minPartLen);
  if (*count < capacity) splits[(*count)++] = (TAMR_U16)k;
}

// ---- weak phrasing ----

TAMR_ERROR tts_kx_crfWeakPhrasing(RsrcRecord *rsrc, TAMR_U32 level0, PandPSentence *sent, TAMR_U32 rules,
                                  CrfPhrasingModel *model) {
  if (level0 != 0 || rules != 0) hlp_Log(rsrc, 5, "Parameter errors: %s %s\n", "level0", "rules");
  if (sent == nullptr || sent->numWords == 0) return 0;
  const TAMR_U32 n = sent->numWords;
  KxHeap *heap = rsrc->pHeap;
  // Zeroed arrays matter: a null entry in allowed with a count of 0 is a word without a label
  // constraint, and rows not yet built stay null if the loop stops early.
  char **lines = static_cast<char **>(tts_kx_heap_Calloc(heap, n, sizeof(char *)));
  const char *const **allowed =
      static_cast<const char *const **>(tts_kx_heap_Calloc(heap, n, sizeof(const char *const *)));
  TAMR_U32 *counts = static_cast<TAMR_U32 *>(tts_kx_heap_Calloc(heap, n, sizeof(TAMR_U32)));
  char **labels = nullptr;
  TAMR_U32 labelCount = 0;
  TAMR_ERROR e = lines == nullptr || allowed == nullptr || counts == nullptr ? hlp_NoMemory(rsrc) : 0;
  TAMR_U32 run = 0;
  for (TAMR_U32 i = 0; e == 0 && i < n; ++i) {
    PandPWord &w = sent->words[i];
    const size_t phonLen = w.phon != nullptr ? tts_kx_cstdlib_strlen(w.phon) : 0;
    char *tones = static_cast<char *>(tts_kx_heap_Alloc(heap, phonLen + 2));
    lines[i] = static_cast<char *>(tts_kx_heap_Alloc(heap, kLineSize));
    if (tones == nullptr || lines[i] == nullptr) {
      tts_kx_heap_Free(heap, tones);
      e = hlp_NoMemory(rsrc);
      break;
    }
    tones[0] = 0;
    if (w.phon != nullptr) tts_kx_extractAndConvertTones(rsrc, w.phon, tones, (TAMR_U32)phonLen + 2);
    char **pos = w.defStrings != nullptr ? &w.defStrings[1] : nullptr;
    if (pos != nullptr && *pos != nullptr && tts_kx_cstdlib_strcmp(*pos, "{T:comma}") == 0) {
      // The copy is made before the old tag is freed, so a failed allocation leaves the word with
      // its valid "{T:comma}".
      char *g = tts_kx_pandp_Dup(rsrc, "g", 1);
      if (g == nullptr) {
        tts_kx_heap_Free(heap, tones);
        e = hlp_NoMemory(rsrc);
        break;
      }
      tts_kx_heap_Free(heap, *pos);
      *pos = g;
    }
    const char *posText = pos != nullptr && *pos != nullptr ? *pos : "NULL";
    char *ort = w.defStrings != nullptr ? w.defStrings[0] : nullptr;
    if (ort != nullptr && tts_kx_cstdlib_strcmp(ort, "-") == 0) {
      // A word that is only "-" would be emptied by the hyphen removal below, so it gets a fixed
      // line of its own. It also skips the point-of-interest handling: no constraint, and the
      // running length does not change.
      hlp_Print(lines[i], kLineSize, "%s %d %s %s %d %s %s %s %s", "-", 1, posText, tones, 1, "-", "-", "NULL",
                "NULL");
      tts_kx_heap_Free(heap, tones);
      continue;
    }
    TAMR_U32 pieces = 1;
    size_t len = 0;
    if (ort != nullptr) {
      // The orthography loses its '-'; the pieces they separated are counted.
      for (const char *p = ort; *p != 0; ++p) {
        if (*p == '-') ++pieces;
        else ort[len++] = *p;
      }
      // The sentence itself is changed here, in place, so later lengths and the punctuation pass
      // see the word without hyphens. "ab-cd" becomes "abcd" with pieces = 2.
      ort[len] = 0;
    }
    const char *text = ort != nullptr ? ort : "";
    // Must come after the hyphens are gone, or they would be counted as characters.
    const TAMR_U32 chars = tts_kx_crf_WordLength(w);
    char first[kAffixSize], last[kAffixSize], prefix[kAffixSize], suffix[kAffixSize];
    hlp_Slice(first, sizeof first, text, 0, hlp_HeadBytes(text, len, 1));
    hlp_Slice(last, sizeof last, text, hlp_TailStart(text, len, 1), len);
    if (chars < 2) {
      tts_kx_auxil_strlcpy(prefix, "NULL", sizeof prefix);
      tts_kx_auxil_strlcpy(suffix, "NULL", sizeof suffix);
    } else {
      hlp_Slice(prefix, sizeof prefix, text, 0, hlp_HeadBytes(text, len, 2));
      hlp_Slice(suffix, sizeof suffix, text, hlp_TailStart(text, len, 2), len);
    }
    hlp_Print(lines[i], kLineSize, "%s %d %s %s %d %s %s %s %s", text, (int)chars, posText, tones, (int)pieces, first,
              last, prefix, suffix);
    hlp_Log(rsrc, 5, "Crf Phrasing Obversation: %s %d %s %s %d %s %s %s %s", text, (int)chars, posText, tones,
            (int)pieces, first, last, prefix, suffix);
    tts_kx_heap_Free(heap, tones);
    // An unmarked word neither extends nor resets the running length; only "B" and "S" start a new
    // count.
    if (w.poiPosi == nullptr) continue;
    if (tts_kx_cstdlib_strcmp(w.poiPosi, "B") == 0) {
      allowed[i] = kLabelB;
      // run adds up the characters of a point of interest so that its "E" word carries the full
      // length. Words of 2, 3 and 2 characters marked "B", some inner mark and "E" store 2, 5 and
      // 7 in poiRunLength, which tts_kx_puncPhrasing compares with minPartLen.
      run = chars;
    } else if (tts_kx_cstdlib_strcmp(w.poiPosi, "E") == 0) {
      allowed[i] = kLabelE;
      run += chars;
    } else if (tts_kx_cstdlib_strcmp(w.poiPosi, "S") == 0) {
      allowed[i] = kLabelS;
      run = chars;
    } else {
      run += chars;
    }
    counts[i] = allowed[i] != nullptr ? 1 : 0;
    w.poiRunLength = run;
  }
  // Without a labeller the loop above has still done work that lasts: hyphens removed, comma tags
  // replaced and run lengths stored. Only the boundaries are left as they were.
  if (e == 0 && model != nullptr && model->crf != nullptr) {
    e = tts_kx_crf_Process_Constrained(model->crf, lines, n, &labels, &labelCount, allowed, counts);
    for (TAMR_U32 i = 0; e == 0 && labels != nullptr && i < labelCount && i < n; ++i) {
      const char *label = labels[i] != nullptr ? labels[i] : "";
      hlp_Log(rsrc, 5, "returned labels: %s\n", label);
      // "B" and "M" mean the phrase goes on after the word, "E" and "S" that it ends there. Any
      // other label leaves bndType alone.
      if (label[0] == 'B' || label[0] == 'M') sent->words[i].bndType = PANDP_BND_OPEN;
      else if (label[0] == 'E' || label[0] == 'S') sent->words[i].bndType = PANDP_BND_WEAK;
    }
  }
  // Shared by success and failure, so everything taken from the heap above has to be reachable
  // from these arrays; tones is freed inside the loop for that reason.
  for (TAMR_U32 i = 0; labels != nullptr && i < labelCount; ++i) tts_kx_heap_Free(heap, labels[i]);
  tts_kx_heap_Free(heap, labels);
  for (TAMR_U32 i = 0; lines != nullptr && i < n; ++i) tts_kx_heap_Free(heap, lines[i]);
  tts_kx_heap_Free(heap, lines);
  tts_kx_heap_Free(heap, allowed);
  tts_kx_heap_Free(heap, counts);
  return e;
}

// ---- punctuation phrasing ----

namespace {

struct PuncLimits {
  // Character counts, in the order of the first six style columns; hlp_Limits fills them by
  // position, so the two orders must stay the same.
  TAMR_U32 minWeakLen, forceSplitLen, maxTailLen, minPartLen, minAstarLen, minNextLen;
};

PuncLimits hlp_Limits(const CrfPhrasingModel *model, TAMR_U32 row) {
  static constexpr TAMR_U16 kDefaults[6] = {9, 20, 6, 9, 21, 6};
  TAMR_U32 v[6];
  for (TAMR_U32 c = 0; c < 6; ++c) {
    // A table value of 0 selects the default, so no limit is ever 0. The recursive split relies on
    // this for minPartLen.
    const TAMR_U16 set = model != nullptr ? model->styleTable[row][c] : 0;
    v[c] = set != 0 ? set : kDefaults[c];
  }
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

bool hlp_EndsInPunc(const PandPWord &w) { return tts_kx_doesWordEndInCommaCrf(hlp_Ort(w)) != 0; }

// Step 3: the weak phrases, merged by the rules, split when long.
void hlp_WeakPhrases(RsrcRecord *rsrc, PandPSentence *sent, const SpRuleSet *rules, const PuncLimits &lim,
                     TAMR_U16 *parts, TAMR_U16 *splits) {
  const TAMR_U32 n = sent->numWords;
  // s is the first word of the phrase being measured, acc the length taken over from phrases where
  // a rule fired, and mi the word where the last of them ended.
  TAMR_U32 s = 0, acc = 0, mi = 0;
  for (TAMR_U32 i = 0; i < n;) {
    PandPWord &w = sent->words[i];
    if (w.bndType == PANDP_BND_STRONG) {
      s = i + 1;
      ++i;
      continue;
    }
    if (w.bndType != PANDP_BND_WEAK) {
      ++i;
      continue;
    }
    // h is the phrase length without comma words, and parts holds the same lengths word by word
    // for the split. np can stay 0 only when h is 0, and then the short-phrase branch is taken, so
    // np - 1 below does not wrap.
    TAMR_U32 h = 0, np = 0;
    char joined[256];
    size_t at = 0;
    joined[0] = 0;
    for (TAMR_U32 k = s; k <= i; ++k) {
      if (tts_kx_crf_IsCommaWord(sent->words[k])) continue;
      const TAMR_U32 len = tts_kx_crf_WordLength(sent->words[k]);
      parts[np++] = (TAMR_U16)(len > 0xFFFF ? 0xFFFF : len);
      h += len;
      const char *o = hlp_Ort(sent->words[k]);
      // The test keeps the remaining size from wrapping below zero once the log text has filled
      // the buffer. The text is for the log only and does not affect the phrasing.
      if (at + 1 < sizeof joined) at += hlp_Print(joined + at, sizeof joined - at, "%s%s", at != 0 ? " " : "", o != nullptr ? o : "");
    }
    hlp_Log(rsrc, 5, "WEAK PHRASE:%s %d\n", joined, (int)h);
    const bool fires = tts_kx_applyRules(rsrc, sent, i, rules) != 0;
    if (h > 0 && fires) {
      // The next weak phrase takes this one in.
      mi = i;
      // s is left where it is, so the next weak boundary measures from the same start and h then
      // includes this phrase.
      acc += h;
    } else if (h < lim.minWeakLen) {
      // The phrase is too short to be closed by a strong boundary; its boundary stays weak and
      // measuring starts again after it.
      s = i + 1;
    } else if (acc > 0) {
      // With acc = 6 and the default tail limit 6, h = 11 leaves a tail of 5 and the whole stretch
      // ends in a strong boundary. With h = 20 the tail of 14 is too long: the merge is given up,
      // the boundary at mi stays weak, and the words after it are measured on their own.
      if (h > acc && h - acc > lim.maxTailLen) {
        // The tail after the merge point is too long: start again after it.
        s = mi + 1;
        i = mi + 2;
        acc = mi = 0;
        continue;
      }
      w.bndType = PANDP_BND_STRONG;
      s = i + 1;
      acc = mi = 0;
    } else if (h < lim.forceSplitLen && !fires) {
      // With the defaults, a phrase of 9 to 19 characters is closed whole; from 20 on it is
      // divided inside instead.
      w.bndType = PANDP_BND_STRONG;
      s = i + 1;
    } else {
      TAMR_U16 count = 0;
      tts_kx_recursiveFindSplit(parts, 0, np - 1, h, splits, &count, (TAMR_U16)n, lim.minPartLen);
      TAMR_U32 part = 0;
      for (TAMR_U32 k = s; k <= i; ++k) {
        if (k > s && !tts_kx_crf_IsCommaWord(sent->words[k])) ++part;
        bool split = false;
        for (TAMR_U16 j = 0; j < count && !split; ++j) split = splits[j] == part;
        // A rule that fires at the word vetoes the cut there, and no other place is tried in its
        // stead.
        if (split && tts_kx_applyRules(rsrc, sent, k, rules) == 0) sent->words[k].bndType = PANDP_BND_STRONG;
      }
      s = i + 1;
    }
    ++i;
  }
}

// Step 4: strong phrases with more than one weak boundary go to the A* split.
void hlp_StrongPhrases(RsrcRecord *rsrc, PandPSentence *sent, const SpRuleSet *rules, const PuncLimits &lim) {
  const TAMR_U32 n = sent->numWords;
  PandPWord *words = sent->words;
  for (TAMR_U32 c = 0; c < n;) {
    while (c < n && words[c].bndType != PANDP_BND_WEAK) ++c;
    if (c >= n) return;
    if (c + 1 >= n || words[c + 1].bndType == PANDP_BND_STRONG) {
      ++c;
      continue;
    }
    TAMR_U32 e = c + 1, g = 1;
    // g starts at 1 for c itself and counts the other weak boundaries up to the next strong one or
    // the end of the sentence.
    for (; e < n && words[e].bndType != PANDP_BND_STRONG; ++e) g += words[e].bndType == PANDP_BND_WEAK;
    if (g == 1) {
      c = e;
      continue;
    }
    // c is the first weak boundary, not the first word. The span has to reach back over the open
    // words before it, or their characters would be missing from length.
    TAMR_U32 start = c + 1;
    while (start > 0 && words[start - 1].bndType != PANDP_BND_STRONG) --start;
    if (g > KX_ASTAR_MAX_WEAK) {
      // The eighth weak boundary after c becomes strong and ends the span.
      TAMR_U32 seen = 0;
      for (TAMR_U32 k = c + 1; k < n; ++k) {
        if (words[k].bndType != PANDP_BND_WEAK || ++seen < KX_ASTAR_MAX_WEAK) continue;
        words[k].bndType = PANDP_BND_STRONG;
        e = k;
        break;
      }
      // c and the seven weak boundaries after it remain, since the eighth has just become strong.
      // The search then gets at most KX_ASTAR_MAX_WEAK choices, and the rest of the sentence is
      // handled by later rounds of the loop.
      g = KX_ASTAR_MAX_WEAK;
    }
    const TAMR_U32 end = e < n ? e : n - 1;
    TAMR_U32 length = 0;
    for (TAMR_U32 k = start; k <= end; ++k)
      if (!tts_kx_crf_IsCommaWord(words[k])) length += tts_kx_crf_WordLength(words[k]);
    if (length >= lim.minAstarLen) {
      const SplitSpan span{(TAMR_U16)(length > 0xFFFF ? 0xFFFF : length), (TAMR_U16)g};
      // Without memory the span keeps its boundaries.
      tts_kx_astar_search(rsrc, sent, (TAMR_U16)start, (TAMR_U16)end, span, rules);
    }
    // Continues behind the span whether or not it was searched, so no span is handed over twice.
    c = end + 1;
  }
}

// Step 5: a strong boundary before a phrase shorter than minNextLen
// becomes weak unless the word ends in punctuation.
void hlp_ShortTails(PandPSentence *sent, const PuncLimits &lim) {
  const TAMR_U32 n = sent->numWords;
  for (TAMR_U32 j = 0; j < n;) {
    PandPWord &w = sent->words[j];
    if (w.bndType != PANDP_BND_STRONG || hlp_EndsInPunc(w)) {
      ++j;
      continue;
    }
    // Adds up the words behind the boundary up to and including the next strong one. With the
    // default of 6, following words of 2 and 3 characters give 5 and the boundary turns weak. On
    // the last word the sum is 0, so a strong mark there turns weak too.
    TAMR_U32 sum = 0, k = j + 1;
    for (; k < n; ++k) {
      sum += tts_kx_crf_WordLength(sent->words[k]);
      if (sent->words[k].bndType == PANDP_BND_STRONG) break;
    }
    if (sum < lim.minNextLen) w.bndType = PANDP_BND_WEAK;
    // k is the next strong boundary, which is tested in turn; the words between hold none.
    j = k;
  }
}

}  // namespace

TAMR_ERROR tts_kx_puncPhrasing(RsrcRecord *rsrc, PandPSentence *sent, CrfPhrasingModel *model) {
  if (sent == nullptr) {
    hlp_Log(rsrc, 0, "%s\n", "input parameter: sent is NULL");
    return 0;
  }
  const TAMR_U32 cls = tts_kx_getDocumentClass(sent);
  // Class 0, no style named, uses the COM row.
  const TAMR_U32 row = cls == 1 ? CRF_STYLE_JOY : cls == 2 ? CRF_STYLE_DID : cls == 3 ? CRF_STYLE_NEU : CRF_STYLE_COM;
  const PuncLimits lim = hlp_Limits(model, row);
  SpRuleSet *rules = model != nullptr ? &model->spRules : nullptr;
  // The rule set belongs to the model and outlives this sentence. The style's rule count replaces
  // it only for this call, so every return after this point has to put the saved value back.
  const TAMR_U16 savedCount = rules != nullptr ? rules->ruleCount : 0;
  if (rules != nullptr && model->styleTable[row][CRF_COL_RULE_COUNT] != 0)
    rules->ruleCount = model->styleTable[row][CRF_COL_RULE_COUNT];
  const TAMR_U32 n = sent->numWords;
  PandPWord *words = sent->words;
  for (TAMR_U32 i = 0; i < n; ++i) {
    const char *posi = words[i].poiPosi;
    // Punctuation on the last word sets nothing, because no phrase follows it.
    if (hlp_EndsInPunc(words[i]) && i + 1 < n) words[i].bndType = PANDP_BND_STRONG;
    if (posi != nullptr && (tts_kx_cstdlib_strcmp(posi, "B") == 0 || tts_kx_cstdlib_strcmp(posi, "S") == 0)) {
      // A point of interest starts a phrase of its own, so the break goes on the word before it.
      // This can overwrite a weak or open boundary from the labeller.
      if (i > 0) words[i - 1].bndType = PANDP_BND_STRONG;
    } else if (posi != nullptr && tts_kx_cstdlib_strcmp(posi, "E") == 0 && words[i].poiRunLength >= lim.minPartLen) {
      // A short point of interest gets no break behind it. With the default of 9, a run of 7
      // characters stays joined to what follows and a run of 9 is closed.
      words[i].bndType = PANDP_BND_STRONG;
    }
  }
  printPhrases(rsrc, sent);
  // One block for two arrays of n entries: the first half takes the word lengths of a weak phrase,
  // the second the split indices. Neither can outgrow n, as a phrase has at most n words.
  TAMR_U16 *parts = n > 0 ? static_cast<TAMR_U16 *>(tts_kx_heap_Calloc(rsrc->pHeap, 2 * (size_t)n, sizeof(TAMR_U16)))
                          : nullptr;
  if (n > 0 && parts == nullptr) {
    if (rules != nullptr) rules->ruleCount = savedCount;
    return KX_PHRASING_ERR_NO_MEMORY;
  }
  hlp_WeakPhrases(rsrc, sent, rules, lim, parts, parts + n);
  tts_kx_heap_Free(rsrc->pHeap, parts);
  printPhrases(rsrc, sent);
  // Runs after the weak phrases because it works between strong boundaries, including those just
  // set. The short tails come last so that they can also weaken what the search made strong.
  hlp_StrongPhrases(rsrc, sent, rules, lim);
  printPhrases(rsrc, sent);
  hlp_ShortTails(sent, lim);
  printPhrases(rsrc, sent);
  if (rules != nullptr) rules->ruleCount = savedCount;
  return 0;
}
