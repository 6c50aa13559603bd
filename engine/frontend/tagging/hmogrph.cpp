// The homograph component: its life cycle, the per-sentence choice
// between the statistical and the rule-based method, and the rule-based
// method (validation of each reading's tag by the grammar, then selection
// by priority).
#include "frontend/tagging/hmogrph.h"

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/morphosyntax/kbaux.h"
#include "frontend/rules/depes.h"
#include "frontend/tagging/hmgr.h"
#include "frontend/tagging/tagcfg.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "platform/utf8.h"
#include "streams/marker.h"

// Settles which of several word records starting at the same position in a sentence is kept,
// reading and writing them through the linguistic database. ObjOpen borrows the shared services
// and tries to load the statistical models; statActive then decides which path Process takes. The
// model path collects the sentence, disambiguates it and writes the outcome back. The rule path
// runs two passes in a fixed order: the first lowers the priority of readings the grammar refuses,
// the second compares priorities and removes or retypes the losers. Both passes share one Sentence
// and the object's layer buffers, which are freed before Process returns.
const ModInfo tts_kx_modInfoFeHmogrph = {"FE_HMOGRPH", "5.0", KX_MOD_FE_HMOGRPH};

namespace {

constexpr const char *kModule = "disambiguate_homographs";
// Frames the checked word in both layers. The literal's array also holds a NUL, so callers pass
// the length 2 explicitly.
constexpr const char kSection[] = "\xC2\xA7";  // "§", two bytes

// One per engine instance; the three services are borrowed from the
// object registry. The two layer texts live only inside one Process call.
struct FeHmogrphObject {
  RsrcRecord *rsrc;
  KX_HRESOURCE hOwner;
  const iLingDB *ld;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const IFeDctLkp *dct;
  KX_HSAFE hDct;
  char *layer1;  // context text
  char *layer2;  // the tag under its word, blanks elsewhere
  // One size for both layers, NUL included. Being 16 bits wide, it is the reason hlp_Disambiguate
  // refuses a need above 0xFFFF.
  TAMR_U16 capacity;
  TAMR_U16 numberOutputTranscriptions;
  TAMR_U32 mlSet;
  TAMR_U32 statActive;  // the homograph models were found and loaded
  // Mixes two lifetimes: the model stays from load to release, while the sentence data is filled
  // and freed within each Process call.
  HmgrSentenceData stat;
};

TAMR_ERROR hlp_NoMemory(const RsrcRecord *r) {
  tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeHmogrph, KX_HMOGRPH_MSG_NO_MEMORY, nullptr);
  return KX_HMOGRPH_ERR_NO_MEMORY;
}

void hlp_Trace(const FeHmogrphObject *o, const char *format, const char *a = nullptr, const char *b = nullptr) {
  tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFeHmogrph, 5, 0, format, a, b);
}

// Turns a handle into the object only if it carries the check value that ObjOpen stamped on it.
// Callers map the null result to the invalid-handle error.
FeHmogrphObject *hlp_Object(KX_HSAFE h) {
  if (tts_kx_safeh_HandleCheck(h, KX_HMOGRPH_CHECK, 1) != 0) return nullptr;
  return static_cast<FeHmogrphObject *>(h.pHandleData);
}

// The order matters twice: ObjOpen reads tables and handles by these indexes, and
// hlp_ReleaseShared gives back a prefix of the list.
constexpr const char *kShared[] = {"LINGDB", "FE_DCTLKP", "FE_DEPES"};

void hlp_ReleaseShared(RsrcRecord *r, TAMR_U32 held) {
  for (TAMR_U32 i = 0; i < held; ++i) tts_kx_objc_ReleaseObject(r->pObjc, kShared[i]);
}

void hlp_FreeLayers(FeHmogrphObject *o) {
  tts_kx_heap_Free(o->rsrc->pHeap, o->layer1);
  tts_kx_heap_Free(o->rsrc->pHeap, o->layer2);
  o->layer1 = o->layer2 = nullptr;
  o->capacity = 0;
}

// The statistical models replace the rules wherever their data exists.
TAMR_ERROR hlp_loadOptionalHmogrphModels(FeHmogrphObject *o) {
  o->statActive = 0;
  TAMR_ERROR e = tts_kx_com_useStatHmogrph(o->rsrc, &o->statActive);
  if (e != 0 || o->statActive == 0) return e;
  o->stat.owner = o->rsrc;
  e = tts_kx_stat_hmogrph_ModelInit(o->hOwner, o->rsrc, o->dct, o->hDct, &o->stat.model);
  // With the flag cleared, hlp_releaseHmogrphModels will not deinitialise a model whose
  // initialisation failed.
  if (e != 0) o->statActive = 0;
  return e;
}

void hlp_releaseHmogrphModels(FeHmogrphObject *o) {
  if (o->statActive != 0) tts_kx_stat_hmogrph_ModelDeinit(o->rsrc, &o->stat.model);
  o->statActive = 0;
}

TAMR_ERROR tts_kx_fe_hmogrph_Process_StatHmogrph(FeHmogrphObject *o, KX_HSAFE hDb) {
  hlp_Trace(o, "BEGIN fe_hmogrph_Process_StatHmogrph()");
  TAMR_ERROR e = tts_kx_stat_hmogrph_getSentenceData(o->ld, hDb, &o->stat);
  if (e == 0) e = tts_kx_stat_hmogrph_disambiguatePhons(&o->stat);
  if (e == 0) e = tts_kx_stat_hmogrph_updateLingdb(o->ld, hDb, &o->stat);
  // Runs after a failure of any of the three steps as well, so that data gathered before the error
  // does not outlive the call.
  tts_kx_stat_hmogrph_freeSentenceData(&o->stat);
  hlp_Trace(o, "END fe_hmogrph_Process_StatHmogrph()");
  return e;
}

TAMR_ERROR hlp_ReadParams(FeHmogrphObject *o) {
  TAMR_U32 number = 0;
  TAMR_ERROR e = tts_kx_tagging_UIntParam(o->rsrc, "numberoutputtranscriptions", &number);
  if (e != 0) return e;
  o->numberOutputTranscriptions = (TAMR_U16)number;
  o->mlSet = 0;
  const char *text = nullptr;
  // A missing mlset is not an error and leaves the flag at 0. The length is counted in characters,
  // not bytes: three accented letters may take six bytes and still fall short of four.
  if (o->rsrc->pParamc != nullptr && tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "mlset", &text) == 0 &&
      text != nullptr && tts_kx_Utf8_LengthInUtf8chars(text, tts_kx_cstdlib_strlen(text)) >= 4)
    o->mlSet = 1;
  return 0;
}

// ---- the sentence ----

struct Sentence {
  FeHmogrphObject *o;
  KX_HSAFE hDb;
  TAMR_U16 record;
  const char *text;
  TAMR_U32 length;  // bytes without the NUL
  // With both set, hlp_Select complements the priorities and admits cross-token records. useMosynt
  // alone never reaches the rules, because Process returns first.
  bool compound, useMosynt;
};

bool hlp_IsSeparator(char c) { return c == '_' || c == ' '; }

// The context of a reading over [from, to): from the third word before it
// to the end of the third word after it.
void hlp_Window(const Sentence &s, TAMR_U32 from, TAMR_U32 to, TAMR_U32 *start, TAMR_U32 *end) {
  const char *t = s.text;
  TAMR_U32 pos = from, count = 0;
  // Four separators are needed for three words, since the first one met is the one right before
  // the reading. In "a_b_c_d_e" with from = 8 the hits are at 7, 5, 3 and 1, and the step forward
  // below gives 2, the start of "b". Testing the following byte makes a run of separators count
  // once.
  while (pos > 0 && count < 4) {
    const TAMR_U32 before = tts_kx_utf8_GetPreviousUtf8Offset(t, pos);
    // Guarantees progress: should the helper return the same offset, the loop still moves by one
    // byte.
    pos = before < pos ? before : pos - 1;
    if (hlp_IsSeparator(t[pos]) && !hlp_IsSeparator(t[pos + 1])) ++count;
  }
  if (pos > 0) pos = tts_kx_utf8_GetNextUtf8OffsetLimit(t, pos, s.length);
  *start = pos;
  pos = to;
  count = 0;
  // The step comes before the test, so a separator standing at `to` itself is not counted. For
  // "_x_y_z_w" after the reading, the hits are at 2, 4 and 6, and the exclusive end is 6, just
  // behind "z".
  while (pos < s.length && count < 3) {
    const TAMR_U32 after = tts_kx_utf8_GetNextUtf8OffsetLimit(t, pos, s.length);
    pos = after > pos ? after : pos + 1;
    if (pos < s.length && hlp_IsSeparator(t[pos]) && !hlp_IsSeparator(t[pos - 1])) ++count;
  }
  *end = pos < s.length ? pos : s.length;
}

// Bounded appends to a layer of `capacity` bytes (with its NUL).
struct Writer {
  char *text;
  TAMR_U32 length, capacity;
  void Add(const char *bytes, TAMR_U32 n) {
    // Relies on length never exceeding capacity - 1, otherwise the unsigned subtraction would
    // wrap. Excess bytes are dropped silently and the text stays terminated.
    if (n > capacity - 1 - length) n = capacity - 1 - length;
    tts_kx_cstdlib_memcpy(text + length, bytes, n);
    length += n;
    text[length] = 0;
  }
  void Fill(char c, TAMR_U32 n) {
    if (n > capacity - 1 - length) n = capacity - 1 - length;
    tts_kx_cstdlib_memset(text + length, c, n);
    length += n;
    text[length] = 0;
  }
};

// Compares by length because the searched text need not be terminated. A text shorter than the
// pattern gives false without being read.
bool hlp_Contains(const char *text, TAMR_U32 length, const char *what, TAMR_U32 n) {
  for (TAMR_U32 i = 0; i + n <= length; ++i)
    if (tts_kx_cstdlib_memcmp(text + i, what, n) == 0) return true;
  return false;
}

// Asks the grammar whether the tag of one reading fits its context. Word and tag are laid out in
// two parallel layers, the rule module runs over them, and a section mark left in the first layer
// means refusal. A refused reading gets priority 0; it is not deleted here, that is up to
// hlp_Select. A reading without a tag is left as it is.
TAMR_ERROR hlp_Disambiguate(Sentence &s, TAMR_U16 word, TAMR_U32 ctxStart, TAMR_U32 ctxEnd, TAMR_U32 from,
                            TAMR_U32 to) {
  FeHmogrphObject *o = s.o;
  const char *tag = "";
  TAMR_ERROR e = tts_kx_tagging_Text(o->ld, s.hDb, word, LD_W_TNTAG, &tag);
  if (e != 0 || tag[0] == 0) return e;
  // Clip the reading to the sentence first, then widen the context to cover it. This keeps
  // ctxStart <= from and to <= ctxEnd, on which the unsigned differences below depend.
  from = from < s.length ? from : s.length;
  to = to < s.length ? to : s.length;
  ctxEnd = ctxEnd > to ? ctxEnd : to;
  ctxStart = ctxStart < from ? ctxStart : from;
  // The 14 extra bytes are the worst case: four for the two section marks, nine for the padding
  // when the tag is longer than the word, and one for the NUL.
  const TAMR_U32 need = ctxEnd - ctxStart + 14;
  if (need > 0xFFFF) return KX_HMOGRPH_ERR_INVALID_ARG;
  if (o->capacity < need) {
    char *grown1 = static_cast<char *>(tts_kx_heap_Realloc(o->rsrc->pHeap, o->layer1, need));
    // Stored at once, because the old pointer is gone after a successful realloc. If the second
    // layer then fails, capacity keeps its old value, which still holds for both buffers.
    if (grown1 != nullptr) o->layer1 = grown1;
    char *grown2 = grown1 != nullptr ? static_cast<char *>(tts_kx_heap_Realloc(o->rsrc->pHeap, o->layer2, need))
                                     : nullptr;
    if (grown2 == nullptr) return hlp_NoMemory(o->rsrc);
    o->layer2 = grown2;
    o->capacity = (TAMR_U16)need;
  }
  Writer l1{o->layer1, 0, o->capacity}, l2{o->layer2, 0, o->capacity};
  l1.text[0] = l2.text[0] = 0;
  // The word without its outer punctuation.
  const char *t = s.text;
  TAMR_U32 ws = from, we = to;
  while (ws < to && o->dct->IsPunctUtf(o->hDct, t + ws) != 0) ws = tts_kx_utf8_GetNextUtf8OffsetLimit(t, ws, to);
  while (we > from) {
    const TAMR_U32 before = tts_kx_utf8_GetPreviousUtf8Offset(t, we);
    const TAMR_U32 p = before < we ? before : we - 1;
    if (p < from || o->dct->IsPunctUtf(o->hDct, t + p) == 0) break;
    we = p;
  }
  // A reading of punctuation alone has no word to check: it keeps its priority.
  if (ws >= we) return 0;
  const TAMR_U32 chars = tts_kx_Utf8_LengthInUtf8chars(t + ws, we - ws);
  const TAMR_U32 tagLen = tts_kx_cstdlib_strlen(tag);
  bool valid = false;
  // A tag ten or more longer than the word is refused without running the grammar: for a
  // four-letter word, a tag of 14 bytes or more. This limit is also what bounds the padding
  // counted in `need`.
  if (tagLen < chars + 10) {
    // Blanks are counted in characters, so that a multi-byte letter in layer 1 has a single blank
    // under it in layer 2.
    const TAMR_U32 before = tts_kx_Utf8_LengthInUtf8chars(t + ctxStart, ws - ctxStart);
    const TAMR_U32 after = tts_kx_Utf8_LengthInUtf8chars(t + we, ctxEnd - we);
    l1.Add(t + ctxStart, ws - ctxStart);
    l2.Fill(' ', before);
    l1.Add(kSection, 2);
    l1.Add(t + ws, we - ws);
    // The shorter of word and tag is padded with '~' so the closing marks line up. The word "read"
    // with a two-byte tag "VB" gives "§read§" over "§VB~~§"; a six-byte tag would give "§read~~§"
    // instead.
    l1.Fill('~', tagLen > chars ? tagLen - chars : 0);
    l1.Add(kSection, 2);
    l2.Add(kSection, 2);
    l2.Add(tag, tagLen);
    l2.Fill('~', chars > tagLen ? chars - tagLen : 0);
    l2.Add(kSection, 2);
    l1.Add(t + we, ctxEnd - we);
    l2.Fill(' ', after);
    hlp_Trace(o, "%s L1: %s", kModule, l1.text);
    hlp_Trace(o, "%s L2: %s", kModule, l2.text);
    if ((e = o->depes->pfSetLayerUtf8(o->hDepes, 0, l1.text, l1.length)) != 0 ||
        (e = o->depes->pfSetLayerUtf8(o->hDepes, 1, l2.text, l2.length)) != 0 ||
        (e = o->depes->pfExecModule(o->hDepes, kModule)) != 0)
      return e;
    char *out = nullptr;
    TAMR_S16 n = 0;
    if ((e = o->depes->pfGetLayerUtf8(o->hDepes, 0, &out, &n)) != 0) return e;
    const TAMR_U32 bytes = out != nullptr && n > 0 ? (TAMR_U32)n : 0;
    // Traced from a copy: the service's text is not terminated.
    l1.length = 0;
    l1.Add(out, bytes);
    hlp_Trace(o, "%s O1: %s", kModule, l1.text);
    // An empty result contains no mark and therefore counts as accepted.
    valid = !hlp_Contains(out, bytes, kSection, 2);
  }
  if (valid) return 0;
  hlp_Trace(o, "Homograph validation not OK");
  const TAMR_U16 zero = 0;
  TAMR_U16 written = 0;
  return o->ld->LD_writeField(s.hDb, word, LD_W_PRIORITY, 1, &zero, &written);
}

TAMR_ERROR hlp_Type(const Sentence &s, TAMR_U16 word, TAMR_U32 *type) {
  TAMR_U16 count = 0;
  return s.o->ld->LD_readField(s.hDb, word, LD_W_TYPE, 1, type, &count);
}

// Pass 1: every reading of a word with companions is checked once.
TAMR_ERROR hlp_Validate(Sentence &s, TAMR_U16 first) {
  const iLingDB *ld = s.o->ld;
  TAMR_U16 groupFirst = 0, previousFrom = 0;
  TAMR_U32 inGroup = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 word = first; e == 0 && word != 0;) {
    TAMR_U32 type = 0;
    if ((e = hlp_Type(s, word, &type)) != 0) break;
    if (type == WORD_DCT) {
      TAMR_U16 from = 0;
      if ((e = tts_kx_tagging_U16(ld, s.hDb, word, LD_W_FROMPOS, &from)) != 0) break;
      // Records of another type in between do not end a group, since only dictionary words update
      // previousFrom.
      if (inGroup > 0 && from == previousFrom) {
        ++inGroup;
        TAMR_U16 to = 0;
        if ((e = tts_kx_tagging_U16(ld, s.hDb, word, LD_W_TOPOS, &to)) != 0) break;
        TAMR_U32 start = 0, end = 0;
        hlp_Window(s, from, to, &start, &end);
        // The first reading is checked only when a second one turns up. A word with a single
        // reading thus costs no grammar run and keeps its priority.
        if (inGroup == 2 && (e = hlp_Disambiguate(s, groupFirst, start, end, from, to)) != 0) break;
        if ((e = hlp_Disambiguate(s, word, start, end, from, to)) != 0) break;
      } else {
        inGroup = 1;
        groupFirst = word;
        previousFrom = from;
      }
    }
    e = ld->LD_nextInSent(s.hDb, word, &word);
  }
  return e;
}

// Pass 2: the best reading of each group stays.
TAMR_ERROR hlp_Select(Sentence &s, TAMR_U16 first, const MarkerT *markers, TAMR_U32 markerCount) {
  FeHmogrphObject *o = s.o;
  const iLingDB *ld = o->ld;
  const TAMR_U32 base = markerCount > 0 ? markers[0].curPos : 0;
  TAMR_U32 markerIndex = 0;
  bool markerFlag = false, firstWord = true, sameLetter = false;
  // The value 1 stands for "no letter yet" and differs from the 0 of a record without a language,
  // so two missing letters never match. `letter` outlives the iteration: a record without the
  // language field takes the last one read.
  char groupLetter = 1, previousGroupLetter = 0, letter = 0;
  TAMR_U16 lastFrom = 0, best = 0, bestPriority = 0;
  const bool complemented = s.compound && s.useMosynt;
  TAMR_ERROR e = 0;
  for (TAMR_U16 word = first; e == 0 && word != 0;) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0;
    if ((e = hlp_Type(s, word, &type)) != 0 || (e = tts_kx_tagging_U16(ld, s.hDb, word, LD_W_FROMPOS, &from)) != 0)
      break;
    // The flag belongs to one start position, so it is cleared before the markers up to the new
    // position are taken in.
    if (!firstWord && from != lastFrom) markerFlag = false;
    // Consumes each marker once, up to and including the word's start. With a first marker at 100
    // and another at 112, the second has offset 12: it waits at a word starting at 11 and is taken
    // at 12.
    while (markerIndex < markerCount &&
           (TAMR_S16)(markers[markerIndex].curPos - base) < (TAMR_S16)(from + 1)) {
      if (markers[markerIndex].type == MARKER_SET_PARTOFSPEECH && markers[markerIndex].arg.number == 64)
        markerFlag = true;
      ++markerIndex;
    }
    TAMR_U16 loser = 0;
    if (type == WORD_DCT || (type == WORD_CROSSTOKEN && complemented)) {
      TAMR_U16 priority = 0;
      if ((e = tts_kx_tagging_U16(ld, s.hDb, word, LD_W_PRIORITY, &priority)) != 0) break;
      if (complemented) {
        TAMR_U16 oov = 0;
        if ((e = tts_kx_tagging_U16(ld, s.hDb, word, LD_W_OOV, &oov)) != 0) break;
        // Complementing turns the order round, so the smaller stored number wins: 10 becomes 65525
        // and beats 20, which becomes 65515. A record marked in LD_W_OOV gets 0, the lowest rank.
        priority = oov != 0 ? 0 : (TAMR_U16)(0xFFFF - priority);
      }
      const char *lng = nullptr;
      TAMR_U16 set = 0;
      if ((e = ld->LD_enquireField(s.hDb, word, LD_W_LNG, &set)) != 0) break;
      if (set != 0) {
        if ((e = tts_kx_tagging_Text(ld, s.hDb, word, LD_W_LNG, &lng)) != 0) break;
        letter = lng[0];
      }
      if (firstWord || from != lastFrom) {
        sameLetter = letter == groupLetter;
        previousGroupLetter = groupLetter;
        if (letter != 0) groupLetter = letter;
        best = word;
        bestPriority = priority;
      } else {
        bool wins;
        if (priority != bestPriority) {
          // A flagged position reverses the choice, for unequal priorities here and for ties
          // below.
          wins = markerFlag ? priority < bestPriority : priority > bestPriority;
        } else {
          // On a tie, the holder stays if its letter matches that of the previous group's winner;
          // otherwise the newcomer wins, except that 'e' needs a previous 'e'. After a 'd' word, a
          // holder 'e' yields to an equal 'd', which then stays against further ties. Without any
          // letters the later reading wins.
          wins = !sameLetter && (letter != 'e' || previousGroupLetter == 'e');
          if (markerFlag) wins = !wins;
        }
        if (wins) {
          sameLetter = letter == previousGroupLetter;
          groupLetter = letter != 0 ? letter : 1;
          loser = best;
          best = word;
          bestPriority = priority;
        } else {
          loser = word;
        }
      }
      firstWord = false;
      lastFrom = from;
    }
    // The successor is fetched before the loser is handled, because the loser may be the current
    // record, and deleting it first would lose the place in the sentence.
    if ((e = ld->LD_nextInSent(s.hDb, word, &word)) != 0) break;
    if (loser != 0) {
      // When several transcriptions are wanted and mlSet is on, the loser stays in the database as
      // a variant instead of being deleted.
      if (o->numberOutputTranscriptions > 1 && o->mlSet != 0) {
        const TAMR_U32 var = WORD_VAR;
        TAMR_U16 written = 0;
        e = ld->LD_writeField(s.hDb, loser, LD_W_TYPE, 1, &var, &written);
      } else {
        e = ld->LD_deleteRec(s.hDb, loser);
      }
    }
  }
  return e;
}

TAMR_ERROR hlp_RuleBased(Sentence &s) {
  FeHmogrphObject *o = s.o;
  const iLingDB *ld = o->ld;
  TAMR_U16 length = 0;
  TAMR_ERROR e = tts_kx_tagging_SentenceText(ld, s.hDb, &s.record, &s.text, &length);
  if (e != 0 || s.text == nullptr) return e;
  s.length = (TAMR_U32)length - 1;
  o->capacity = 0;
  const MarkerT *markers = nullptr;
  TAMR_U32 markerCount = 0;
  TAMR_U16 set = 0;
  if ((e = ld->LD_enquireField(s.hDb, s.record, LD_SE_MARKERS, &set)) != 0) return e;
  if (set != 0) {
    void *data = nullptr;
    TAMR_U16 count = 0;
    if ((e = ld->LD_readDirectField(s.hDb, s.record, LD_SE_MARKERS, &data, &count)) != 0) return e;
    markers = static_cast<const MarkerT *>(data);
    markerCount = markers != nullptr ? count : 0;
  }
  TAMR_U16 first = 0;
  if ((e = ld->LD_findChild(s.hDb, LD_WORD_REC, s.record, &first)) != 0) return e;
  // Must be complete before selection starts, as it writes the priorities that hlp_Select
  // compares.
  if ((e = hlp_Validate(s, first)) != 0) return e;
  return hlp_Select(s, first, markers, markerCount);
}

}  // namespace

// ---- interface ----

TAMR_ERROR tts_kx_fe_hmogrph_ObjOpen(KX_HSAFE, KX_HRESOURCE hOwner, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_HMOGRPH_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_HMOGRPH_ERR_INVALID_ARG;
  const void *tables[3] = {};
  KX_HSAFE handles[3] = {};
  for (TAMR_U32 i = 0; i < 3; ++i) {
    if ((e = tts_kx_objc_GetInterface(r->pObjc, kShared[i], KX_HMOGRPH_ERR_INVALID_ARG, &tables[i], &handles[i])) !=
        0) {
      // Only the first i services were obtained, so only those are given back.
      hlp_ReleaseShared(r, i);
      return e;
    }
  }
  FeHmogrphObject *o = tts_kx_heap_New<FeHmogrphObject>(r->pHeap);
  if (o == nullptr) {
    hlp_ReleaseShared(r, 3);
    return hlp_NoMemory(r);
  }
  o->rsrc = r;
  o->hOwner = hOwner;
  o->ld = static_cast<const iLingDB *>(tables[0]);
  o->dct = static_cast<const IFeDctLkp *>(tables[1]);
  o->hDct = handles[1];
  o->depes = static_cast<const IFeDepes *>(tables[2]);
  o->hDepes = handles[2];
  e = hlp_loadOptionalHmogrphModels(o);
  if (e == 0) e = hlp_ReadParams(o);
  if (e != 0) {
    // Covers the case where the models loaded but reading the parameters failed; otherwise
    // statActive is 0 and nothing is deinitialised.
    hlp_releaseHmogrphModels(o);
    hlp_ReleaseShared(r, 3);
    tts_kx_heap_Free(r->pHeap, o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_HMOGRPH_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_hmogrph_ObjClose(KX_HSAFE hObj) {
  FeHmogrphObject *o = hlp_Object(hObj);
  if (o == nullptr) return KX_HMOGRPH_ERR_INVALID_HANDLE;
  // Kept aside because the heap is still needed to free the object that holds this pointer. The
  // models go before the services, since they were initialised with the dictionary.
  RsrcRecord *r = o->rsrc;
  hlp_releaseHmogrphModels(o);
  hlp_FreeLayers(o);
  hlp_ReleaseShared(r, 3);
  tts_kx_heap_Free(r->pHeap, o);
  return 0;
}

// Replaces the models and reads the parameters again, while the handle and the borrowed services
// stay the same.
TAMR_ERROR tts_kx_fe_hmogrph_ObjReopen(KX_HSAFE hObj) {
  FeHmogrphObject *o = hlp_Object(hObj);
  if (o == nullptr) return KX_HMOGRPH_ERR_INVALID_HANDLE;
  hlp_releaseHmogrphModels(o);
  const TAMR_ERROR e = hlp_loadOptionalHmogrphModels(o);
  return e != 0 ? e : hlp_ReadParams(o);
}

TAMR_ERROR tts_kx_fe_hmogrph_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  return hlp_Object(hObj) == nullptr ? KX_HMOGRPH_ERR_INVALID_HANDLE : 0;
}

TAMR_ERROR tts_kx_fe_hmogrph_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  FeHmogrphObject *o = hlp_Object(hObj);
  if (o == nullptr) return KX_HMOGRPH_ERR_INVALID_HANDLE;
  if (result != nullptr) *result = KX_RESULTS_FULL;
  Sentence s{};
  s.o = o;
  s.hDb = hLingDb;
  TAMR_U32 compound = 0, useMosynt = 0;
  TAMR_ERROR e = tts_kx_statcomp_useStatCOMP(o->dct, o->hDct, &compound);
  if (e == 0) e = tts_kx_com_mosynt_UseMosynt(o->hDct, o->dct, &useMosynt);
  if (e != 0) return e;
  s.compound = compound != 0;
  s.useMosynt = useMosynt != 0;
  if (o->statActive != 0) {
    hlp_Trace(o, "Stathmogrph Enabled");
    e = tts_kx_fe_hmogrph_Process_StatHmogrph(o, hLingDb);
    if (e != 0) hlp_Trace(o, "Stathmogrph Processing Failed");
    // An error on the statistical path is returned as it is; the rules are not tried as a
    // fallback.
    return e;
  }
  // Without the models the rules decide, unless the morpho-syntax already chose.
  if (s.useMosynt && !s.compound) return 0;
  e = hlp_RuleBased(s);
  // Frees the layers whether or not the rules succeeded, and resets capacity so that the next
  // sentence allocates afresh.
  hlp_FreeLayers(o);
  return e;
}

TAMR_ERROR tts_kx_fe_hmogrph_ProcessEnd(KX_HSAFE hObj) {
  return hlp_Object(hObj) == nullptr ? KX_HMOGRPH_ERR_INVALID_HANDLE : 0;
}

namespace {

// Filled by position, so the entries must follow the member order of IFeHmogrph; the null ones are
// calls this component does not provide.
constexpr IFeHmogrph kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_hmogrph_ObjOpen,
    tts_kx_fe_hmogrph_ObjClose,
    tts_kx_fe_hmogrph_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_hmogrph_ProcessStart,
    tts_kx_fe_hmogrph_Process,
    tts_kx_fe_hmogrph_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_fe_hmogrph_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_HMOGRPH_ERR_INVALID_ARG, KX_HMOGRPH_ERR_NOT_SUPPORTED);
}
