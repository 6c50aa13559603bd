// Sentence analysis, accent phrasing and the syntax-tree text of the
// morpho-syntax entry points (see mosynt.h).
#include "frontend/morphosyntax/mosynt.h"

#include "frontend/morphosyntax/mosyntaccphr.h"
#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntknowl.h"
#include "platform/cstdlib.h"

namespace {

// Used when the configured limit is negative, which includes the "-1" supplied as the default.
constexpr TAMR_S32 kDefaultEdgeLimit = 200;
// Highest phonLast a terminal may get; it is an inclusive index, so at most 4999 characters are
// covered.
constexpr TAMR_S32 kPhonLastMax = 4998;
// Takes the place of a null or empty constituent text, so that such a word goes through the same
// conversion as the others.
constexpr const char kDummyConsFeat[] = "MosyntDummyConsFeat";

// Reads leading blanks, one sign and digits, and stops at the first other character. Text without
// digits gives 0, so a malformed setting is not reported as an error.
TAMR_S32 hlp_Int(const char *text) {
  bool negative = false;
  const char *p = text;
  while (*p == ' ') ++p;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  TAMR_S32 value = 0;
  // Once value has reached 100000000 further digits are ignored, which keeps it within 32 bits:
  // "1234567890" gives 123456789.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value < 100000000) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

// Searches depth first and returns the first match in tree order. Siblings are walked by the loop
// and children by recursion, so stack use grows with the depth of the tree, not with its width.
const SyntNode *hlp_FindTerminal(const SyntNode *node, TAMR_U16 id) {
  for (; node != nullptr; node = node->next) {
    if (node->isTerminal != 0 && node->termInfo != nullptr && (TAMR_U16)node->termInfo->termId == id) return node;
    const SyntNode *hit = hlp_FindTerminal(node->firstChild, id);
    if (hit != nullptr) return hit;
  }
  return nullptr;
}

}  // namespace

// ---- sentence analysis ----

TAMR_ERROR tts_kx_mosynt_StartSentenceAnalysis(MosyntContext *context, KX_HSAFE hDct, const IFeDctLkp *dct,
                                               KbSymTab *symtab, const SGram *sgram, MosyntSentAnaDesc *desc) {
  if (desc == nullptr) return 0;
  desc->symtab = symtab;
  desc->sgram = sgram;
  // Both pointers are overwritten without being released. A desc that still holds a parse or a
  // tree must go through tts_kx_mosynt_FinishSentenceAnalysis first.
  desc->parse = nullptr;
  desc->tree = nullptr;
  char value[32];
  TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(hDct, dct, "mosynt_maxvertexedges", "-1", value, sizeof value);
  // On this path parse stays null, and inserting or parsing afterwards does nothing and returns 0.
  // The error of this call is therefore the one sign of the failure.
  if (e != 0) return e;
  TAMR_S32 limit = hlp_Int(value);
  // Zero is not replaced: "-1" becomes 200, while "0" is passed on as 0.
  if (limit < 0) limit = kDefaultEdgeLimit;
  e = tts_kx_mosyntsentana_CreateAndInitParseDesc(context, 0, symtab, sgram, limit, &desc->parse);
  return e;
}

// Enters one word as one edge per alternative in consFeat, separated by backslashes. The edges
// share start, end, word id and cost, and differ in constituent and features, so that the parse
// can choose between the readings.
TAMR_ERROR tts_kx_mosynt_InsertTerminals(MosyntContext *context, MosyntSentAnaDesc *desc, TAMR_U32 start,
                                         TAMR_U32 end, const char *consFeat, TAMR_S32 cost, TAMR_U16 wordId,
                                         const char *sentence, const char *phon) {
  if (desc == nullptr || desc->parse == nullptr) return 0;
  const char *text = consFeat != nullptr && consFeat[0] != 0 ? consFeat : kDummyConsFeat;
  const TAMR_S32 length = (TAMR_S32)tts_kx_cstdlib_strlen(text);
  TAMR_S32 position = 0;
  // The conversion advances position past the alternative it has read. For "A\B" it should stop at
  // 1, the backslash is stepped over to 2, and the next round reads B.
  for (;;) {
    TAMR_S32 cons = 0;
    FeatList feats{};
    TAMR_ERROR e =
        tts_kx_mosyntkbsymtab_GetConsFeatFromString(context, desc->symtab, 1, text, length, &position, &cons, &feats);
    if (e != 0) return e;
    // An alternative that gives no constituent is logged and left out, but the loop goes on, so
    // the word can still enter through its other alternatives.
    if (cons <= 0) {
      e = tts_kx_mosyntbase_WriteMessage(context, "[SANA] error converting cons/feat \"%s\"\\n", text);
      if (e != 0) return e;
    } else {
      // Each edge gets a term info of its own, even though the contents are the same for all
      // alternatives of the word.
      TermInfo *info = nullptr;
      if ((e = tts_kx_mosyntdata_NewTermInfo(context, nullptr, &info)) != 0) return e;
      info->termId = wordId;
      info->orthText = sentence;
      info->orthFirst = (TAMR_S32)start;
      // The index is inclusive and lies two below end: start 3 and end 8 give 3 to 6. The cast
      // comes before the subtraction, so an end of 1 gives -1 and does not wrap round.
      info->orthLast = (TAMR_S32)end - 2;
      info->phonText = phon;
      info->phonFirst = 0;
      // A null and an empty transcription both give -1, which together with phonFirst 0 describes
      // an empty range.
      TAMR_S32 last = phon != nullptr ? (TAMR_S32)tts_kx_cstdlib_strlen(phon) - 1 : -1;
      if (last > kPhonLastMax) last = kPhonLastMax;
      info->phonLast = last;
      e = tts_kx_mosyntsentana_InsertTerminalEdge(context, desc->parse, (TAMR_S32)start, (TAMR_S32)end, cons, &feats,
                                                  info, cost);
      if (e != 0) return e;
    }
    // Anything but a backslash after an alternative ends the word with success, and the rest of
    // the text is not read.
    if (position >= length || text[position] != '\\') return 0;
    ++position;
  }
}

// Call it after the terminals have been inserted; the tree it leaves in the desc is what the
// terminal lookup and the tree text read.
TAMR_ERROR tts_kx_mosynt_ParseSentence(MosyntContext *context, MosyntSentAnaDesc *desc) {
  if (desc == nullptr || desc->parse == nullptr) return 0;
  TAMR_ERROR e = tts_kx_mosyntsentana_DoParse(context, desc->parse);
  // A tree from an earlier parse is released before its pointer is filled again, as it would leak
  // otherwise. If the parse fails, the earlier tree stays in place.
  if (e == 0 && desc->tree != nullptr) tts_kx_mosyntdata_DisposeSyntTree(context, &desc->tree);
  if (e == 0) e = tts_kx_mosyntsentana_GetOptimalTree(context, desc->parse, &desc->tree);
  return e;
}

TAMR_ERROR tts_kx_mosynt_GetTerminalInfoById(MosyntContext *context, MosyntSentAnaDesc *desc, TAMR_U16 wordId,
                                             TAMR_U32 *found, char *buffer, TAMR_U32 size) {
  if (found != nullptr) *found = 0;
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (desc == nullptr) return 0;
  // Before a successful parse the tree is null, and the lookup then reports not found without an
  // error.
  const SyntNode *node = hlp_FindTerminal(desc->tree, wordId);
  if (node == nullptr) return 0;
  // Set before the buffer is checked, so a caller may pass no buffer and ask just whether the word
  // is in the tree.
  if (found != nullptr) *found = 1;
  if (buffer == nullptr || size == 0) return 0;
  TAMR_S32 position = 0;
  return tts_kx_mosyntkbsymtab_AppConsFeatToString(context, desc->symtab, node->consId, &node->feats, buffer,
                                                   (TAMR_S32)size, &position);
}

TAMR_ERROR tts_kx_mosynt_SyntTreeToString(MosyntContext *context, MosyntSentAnaDesc *desc, char *buffer,
                                          TAMR_U32 size) {
  if (buffer == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  buffer[0] = 0;
  // A missing tree is not an error: the caller gets the empty string and 0.
  if (desc == nullptr || desc->tree == nullptr) return 0;
  return tts_kx_mosyntdata_SyntTreeToString(context, desc->symtab, desc->tree, buffer, (TAMR_S32)size);
}

// Releases the tree and the parse held by the desc. The symbol table and the grammar were passed
// in at the start and are left alone.
TAMR_ERROR tts_kx_mosynt_FinishSentenceAnalysis(MosyntContext *context, MosyntSentAnaDesc *desc) {
  if (desc == nullptr) return 0;
  tts_kx_mosyntdata_DisposeSyntTree(context, &desc->tree);
  if (desc->parse == nullptr) return 0;
  return tts_kx_mosyntsentana_DisposeParseDesc(context, &desc->parse);
}

TAMR_ERROR tts_kx_mosynt_StringToSyntTree(MosyntContext *context, KbSymTab *symtab, const char *text,
                                          SyntNode **tree) {
  if (tree == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *tree = nullptr;
  // Null text succeeds with a null tree, which tts_kx_mosynt_DoAccentPhrasing relies on when it is
  // called without syntax.
  if (text == nullptr) return 0;
  return tts_kx_mosyntdata_StringToSyntTree(context, symtab, text, tree);
}

// ---- accent phrasing ----

TAMR_ERROR tts_kx_mosynt_StartAccentPhrasing(MosyntContext *context, KX_HSAFE hDct, const IFeDctLkp *dct,
                                             KbSymTab *symtab, const AccPhrKB *kb, MosyntAccPhrDesc *desc) {
  if (desc == nullptr) return 0;
  desc->symtab = symtab;
  // A knowledge base whose type is 0 is treated as if none had been given, so the phrasing run
  // receives null in both cases.
  desc->kb = kb != nullptr && tts_kx_mosyntkbaccphr_AccPhrType(kb) != 0 ? kb : nullptr;
  char value[KX_KBSYMTAB_NAME + 1];
  TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(hDct, dct, "mosynt_phrpar", "1", value, sizeof value);
  if (e != 0) return e;
  desc->phrPar = hlp_Int(value);
  if ((e = tts_kx_com_mosynt_GetCfgParamVal(hDct, dct, "mosynt_accphrdefdomain", "DEFAULT", value, sizeof value)) != 0)
    return e;
  desc->defaultDomain = symtab != nullptr ? tts_kx_kbsymtab_KnownAtomId(symtab, value) : 0;
  // Data of the previous sentence is released here, so the desc must be zeroed before its first
  // start; an uninitialised pointer would be taken for live data. This differs from the sentence
  // analysis, whose start overwrites its pointers.
  if (desc->termData != nullptr) tts_kx_mosyntdata_DisposeSentTermData(context, &desc->termData);
  return tts_kx_mosyntdata_CreateAndInitSentTermData(context, &desc->termData);
}

// Turns the transcription into a phone list and gives it to the term data. An unreadable
// transcription costs the sentence this word but does not fail the call.
TAMR_ERROR tts_kx_mosynt_InsertAccPhrTermWord(MosyntContext *context, MosyntAccPhrDesc *desc, TAMR_U32 wordIndex,
                                              TAMR_U32 endPos, TAMR_U16 wordId, const char *phon) {
  if (desc == nullptr || desc->termData == nullptr || phon == nullptr) return 0;
  PhonEle *head = nullptr, *tail = nullptr;
  const TAMR_S32 length = (TAMR_S32)tts_kx_cstdlib_strlen(phon);
  TAMR_ERROR e = tts_kx_mosyntdata_StringToLexPhonList(context, desc->symtab, phon, length, &head, &tail);
  // Running out of memory is the one conversion error passed on to the caller; the others fall
  // into the case below and return 0.
  if (e == KX_MOSYNT_ERR_NO_MEMORY) {
    tts_kx_mosyntdata_DisposePhonEleList(context, &head);
    return e;
  }
  // A null list is accepted only for an empty transcription; from a longer text it means that
  // nothing could be read.
  if (e != 0 || (head == nullptr && length > 0)) {  // does not parse: the word stays out
    tts_kx_mosyntdata_DisposePhonEleList(context, &head);
    return 0;
  }
  e = tts_kx_mosyntdata_InsertSentTermWord(context, desc->termData, (TAMR_S32)wordIndex, (TAMR_S32)endPos, wordId,
                                           head);
  // Once the word holds the list (even when a later step of the insertion
  // failed) the term data frees it.
  const SentTermWord *word = tts_kx_mosyntdata_SentTermWordData(desc->termData, (TAMR_S32)wordIndex);
  // Comparing the pointers decides who owns the list. If the slot does not hold this very list, it
  // is still ours and is freed here; freeing it in the other case would release it twice.
  if (word == nullptr || word->phones != head) tts_kx_mosyntdata_DisposePhonEleList(context, &head);
  return e;
}

// Uses the same classification as tts_kx_mosynt_InsertAccPhrPunct, so a character refused here
// would not be entered there either.
bool tts_kx_mosynt_IsPunctChar(MosyntContext *context, const MosyntAccPhrDesc *desc, char c) {
  return desc != nullptr && tts_kx_mosyntknowl_OrthPunctType(context, c) != 0;
}

TAMR_ERROR tts_kx_mosynt_InsertAccPhrPunct(MosyntContext *context, MosyntAccPhrDesc *desc, TAMR_U32 wordIndex,
                                           char c) {
  if (desc == nullptr || desc->termData == nullptr) return 0;
  const TAMR_S32 cls = tts_kx_mosyntknowl_OrthPunctType(context, c);
  if (cls == 0) return 0;
  // The class is stored, not the character, so characters of one class cannot be told apart
  // afterwards.
  return tts_kx_mosyntdata_InsertSentTermPunct(context, desc->termData, (TAMR_S32)wordIndex, cls);
}

// Runs after the words and punctuation of the sentence are in. The tree and the term data go into
// the phrasing together, and the getters below read accent levels and boundaries from that same
// term data.
TAMR_ERROR tts_kx_mosynt_DoAccentPhrasing(MosyntContext *context, MosyntAccPhrDesc *desc, const char *syntax) {
  if (desc == nullptr || desc->termData == nullptr) return 0;
  SyntNode *tree = nullptr;
  TAMR_ERROR e = tts_kx_mosynt_StringToSyntTree(context, desc->symtab, syntax, &tree);
  // Without syntax there is no tree, so the phrasing is skipped and the call still returns 0.
  if (e == 0 && tree != nullptr)
    e = tts_kx_mosyntaccphr_TreatSyntTree(context, 0, desc->symtab, desc->kb, desc->phrPar, desc->defaultDomain,
                                          desc->termData, tree);
  // The tree belongs to this call and is released on success and on error alike.
  tts_kx_mosyntdata_DisposeSyntTree(context, &tree);
  return e;
}

TAMR_ERROR tts_kx_mosynt_GetWordProminence(MosyntContext *, MosyntAccPhrDesc *desc, TAMR_U32 wordIndex,
                                           TAMR_U16 *prominence) {
  if (prominence == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *prominence = 0;
  // The range is tested while the index is still unsigned; a very large one could turn negative in
  // the cast below and slip past an upper bound.
  if (desc == nullptr || desc->termData == nullptr || wordIndex >= (TAMR_U32)KX_SENT_TERM_SLOTS) return 0;
  const SentTermWord *word = tts_kx_mosyntdata_SentTermWordData(desc->termData, (TAMR_S32)wordIndex);
  if (word == nullptr) return 0;
  // Levels 1 and 2 both become prominence 2 and level 3 becomes 1, so a lower level number means a
  // stronger accent. Other levels leave the 0 set above.
  if (word->accLevel == 1 || word->accLevel == 2) *prominence = 2;
  else if (word->accLevel == 3) *prominence = 1;
  return 0;
}

TAMR_ERROR tts_kx_mosynt_GetPhraseInfo(MosyntContext *, MosyntAccPhrDesc *desc, TAMR_U32 wordIndex,
                                       TAMR_U16 *strength, char *buffer, TAMR_U32 size) {
  if (strength != nullptr) *strength = 0;
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (desc == nullptr || desc->termData == nullptr || wordIndex >= (TAMR_U32)KX_SENT_TERM_SLOTS) return 0;
  const SentTermBound *bound = tts_kx_mosyntdata_SentTermBoundData(desc->termData, (TAMR_S32)wordIndex);
  // A negative strength means no boundary. Leaving here keeps strength 0 and the empty type; cast
  // to 16 bits, -1 would read as 65535.
  if (bound == nullptr || bound->strength < 0) return 0;
  if (strength != nullptr) *strength = (TAMR_U16)bound->strength;
  // The position in this table is the simplified phrase type, for example 4 gives "Y" and 6 gives
  // "AI". The order must therefore follow the numbers that
  // tts_kx_mosyntkbaccphr_SimplifiedPhraseType returns.
  static const char *const kNames[] = {"", "P", "T", "S", "Y", "W", "AI", "AM", "AF", "E"};
  const TAMR_S32 type = tts_kx_mosyntkbaccphr_SimplifiedPhraseType(bound->phraseType);
  // Types outside 1 to 9 get an empty name, while the strength set above is still reported.
  const char *name = type > 0 && type < (TAMR_S32)(sizeof kNames / sizeof kNames[0]) ? kNames[type] : "";
  if (buffer != nullptr && size > 0) {
    size_t n = tts_kx_cstdlib_strlen(name);
    // A name that does not fit is cut without an error: "AI" with size 2 comes back as "A".
    if (n > size - 1) n = size - 1;
    tts_kx_cstdlib_memcpy(buffer, name, n);
    buffer[n] = 0;
  }
  return 0;
}

// Releases the term data, so prominences and boundaries have to be read before this call. The
// symbol table and the knowledge base stay with the caller.
TAMR_ERROR tts_kx_mosynt_FinishAccentPhrasing(MosyntContext *context, MosyntAccPhrDesc *desc) {
  if (desc == nullptr) return 0;
  if (desc->termData != nullptr) tts_kx_mosyntdata_DisposeSentTermData(context, &desc->termData);
  return 0;
}
