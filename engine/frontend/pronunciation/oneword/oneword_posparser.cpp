// The one-word component's Arabic part-of-speech parser: active only for
// voices whose "fecfg" sets "arwpospredictiononly" to "1" and whose
// language has a POS dictionary (or sets "araparsermwspan"). It runs the
// parser over each sentence in POS-prediction-only mode, so that the words
// carry their diacritised spellings and SET_POSSTR markers, and the user
// text-normalisation tokens their corrected positions.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "frontend/tagging/posparser_stages.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"

namespace {

// Null whenever no parser is open, so the entry points below test the result before using it.
PosParser *hlp_Parser(const FeOneword *o) { return static_cast<PosParser *>(o->posParser); }

// Logs the message and hands back the code, so a caller that can go on, such as hlp_TokenMarkers,
// may drop the code and keep the log entry.
TAMR_ERROR hlp_NoMemory(const FeOneword *o) {
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFeOneword, KX_ONEWORD_MSG_NO_MEMORY, nullptr);
  return KX_ONEWORD_ERR_NO_MEMORY;
}

// fecfg "arwpospredictiononly" reads "1".
TAMR_ERROR hlp_PredictionOnly(const FeOneword *o, bool *on) {
  *on = false;
  // No dictionary counts as "off", not as an error.
  if (o->dct == nullptr) return 0;
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  // A value ends at a NUL or at the separator byte that the lookup returns. With ',' as separator,
  // "1" and "1,x" switch the parser on and "10" leaves it off. A missing key returns 0 with *on
  // false.
  const TAMR_ERROR e = o->dct->LookupUtf(o->hDct, "fecfg", "arwpospredictiononly", &values, &count, &separator);
  if (e != 0 || count == 0 || values == nullptr || values[0] == nullptr) return e;
  *on = values[0][0] == '1' && (values[0][1] == 0 || (uint8_t)values[0][1] == separator);
  return 0;
}

// The "langcode" parameter wins; o->langCode stands in when there is no parameter store, the read
// fails or the value is null.
TAMR_ERROR hlp_SetLangcode(FeOneword *o, PosParser *p) {
  const char *langcode = nullptr;
  if (o->rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "langcode", &langcode) != 0 ||
      langcode == nullptr)
    return tts_kx_posparser_SetPosDictName(p, o->langCode);
  const TAMR_ERROR e = tts_kx_posparser_SetPosDictName(p, langcode);
  // The string is on loan from the parameter store, so it is given back after the name was set,
  // whether or not that succeeded.
  tts_kx_paramc_ParamRelease(o->rsrc->pParamc, langcode);
  return e;
}

// Copies the sentence's markers with room for `extra` more records.
TAMR_ERROR hlp_CopyMarkers(FeOneword *o, KX_HSAFE hDb, TAMR_U16 sentence, MarkerT **copy, TAMR_U32 *count) {
  *copy = nullptr;
  *count = 0;
  TAMR_U16 isSet = 0;
  TAMR_ERROR e = o->ld->LD_enquireField(hDb, sentence, LD_SE_MARKERS, &isSet);
  if (e != 0) return e;
  void *data = nullptr;
  TAMR_U16 n = 0;
  if (isSet != 0 && (e = o->ld->LD_readDirectField(hDb, sentence, LD_SE_MARKERS, &data, &n)) != 0) return e;
  // A field can be set and still yield no data. The array then holds no markers but is still
  // allocated with one record, so a null *copy below means out of memory. The caller frees the
  // array.
  if (data == nullptr) n = 0;
  *copy = tts_kx_heap_New<MarkerT>(o->rsrc->pHeap, (size_t)n + 1);
  if (*copy == nullptr) return hlp_NoMemory(o);
  if (n != 0) tts_kx_cstdlib_memcpy(*copy, data, sizeof(MarkerT) * n);
  *count = n;
  return 0;
}

// One SET_TOK marker per token of the sentence; a failure ends the pass
// and leaves the markers inserted so far.
TAMR_ERROR hlp_TokenMarkers(FeOneword *o, KX_HSAFE hDb, TAMR_U16 sentence, MarkerT **markers, TAMR_U32 *count) {
  const iLingDB *ld = o->ld;
  TAMR_U16 first = 0;
  TAMR_ERROR e = ld->LD_enquireChild(hDb, LD_TOKEN_REC, sentence, &first);
  if (e != 0 || first == 0) return e;
  // The first walk only counts, to size the array. The cap of 0xFFFF also ends the walk if the
  // chain of records should loop.
  TAMR_U32 tokens = 0;
  for (TAMR_U16 t = first; t != 0 && tokens < 0xFFFF;) {
    ++tokens;
    if (ld->LD_nextInSent(hDb, t, &t) != 0) break;
  }
  // Room for one insert per counted token. The result goes to its own pointer first, so that on
  // failure *markers is still valid and the caller can free it.
  MarkerT *grown = static_cast<MarkerT *>(
      tts_kx_heap_Realloc(o->rsrc->pHeap, *markers, sizeof(MarkerT) * ((size_t)*count + tokens + 1)));
  if (grown == nullptr) {
    hlp_NoMemory(o);
    return 0;  // the sentence goes on without token markers
  }
  *markers = grown;
  // Token positions count from the sentence start while curPos is absolute, so the first marker's
  // curPos is added. With base 100, a token from 3 to 7 gets refPos 3, refLen 7, curPos 103 and
  // curLen 4.
  const TAMR_U32 base = *count != 0 ? grown[0].curPos : 0;
  TAMR_U16 t = first;
  // Bounded by the first count as well as by the chain, so the inserts stay within the room
  // reserved above.
  for (TAMR_U32 i = 0; i < tokens && t != 0; ++i) {
    TAMR_U16 from = 0, to = 0, n = 0;
    TAMR_U32 type = 0;
    if (ld->LD_readField(hDb, t, LD_T_FROMPOS, 1, &from, &n) != 0) break;
    if (ld->LD_readField(hDb, t, LD_T_TOPOS, 1, &to, &n) != 0) break;
    if (ld->LD_readField(hDb, t, LD_T_TYPE, 1, &type, &n) != 0) break;
    MarkerT m{};
    m.type = MARKER_SET_TOK;
    m.refPos = from;
    m.refLen = to;
    m.curPos = base + from;
    // Both ends are unsigned; a token with its end before its start gets length 0 instead of a
    // huge wrapped value.
    m.curLen = to >= from ? (TAMR_U32)(to - from) : 0;
    m.arg.number = type;
    if (tts_kx_posPInsertTOKMarker(*markers, count, &m) != 0) break;
    if (ld->LD_nextInSent(hDb, t, &t) != 0) break;
  }
  return 0;
}

// Compares pointers, not text: an equal string at another address is not borrowed.
bool hlp_Borrowed(const MarkerT *original, TAMR_U32 n, const char *s) {
  for (TAMR_U32 i = 0; i < n; ++i)
    if (original[i].type == MARKER_SET_POSSTR && original[i].arg.str == s) return true;
  return false;
}

}  // namespace

// The parser is detached from the record before anything is released, so a second call finds null
// and does nothing. The map and the trees hang off the parser and must go before it.
TAMR_ERROR tts_kx_oneword_posparser_Close(FeOneword *o) {
  PosParser *p = hlp_Parser(o);
  o->posActive = 0;
  o->posParser = nullptr;
  if (p == nullptr) return 0;
  if (p->posMap != nullptr) {
    const TAMR_ERROR e = tts_kx_zmitmap_ObjClose(p->posMap);
    p->posMap = nullptr;
    // The first error is the one reported; the trees and the parser are released all the same.
    if (e != 0) {
      tts_kx_freePosparserIGTrees(o->rsrc, &p->oovTree, &p->knownTree);
      tts_kx_posparser_Close(p);
      return e;
    }
  }
  const TAMR_ERROR e = tts_kx_freePosparserIGTrees(o->rsrc, &p->oovTree, &p->knownTree);
  tts_kx_posparser_Close(p);
  return e;
}

// posActive stays 0 until the trees and the dictionary are loaded, and hlp_Sentence skips the
// parser while it is 0.
TAMR_ERROR tts_kx_oneword_posparser_Open(FeOneword *o) {
  o->posActive = 0;
  bool on = false;
  TAMR_ERROR e = hlp_PredictionOnly(o, &on);
  if (e != 0) return e;
  // A parser left from an earlier open is released first.
  if ((e = tts_kx_oneword_posparser_Close(o)) != 0 || !on) return e;
  PosParser *p = nullptr;
  if ((e = tts_kx_posparser_Open(o->rsrc, &p)) != 0) return e;
  // Attached at once, so that the failure paths below can release everything through the close
  // call.
  o->posParser = p;
  p->hDctLkp = o->hDct;
  p->pDctLkp = o->dct;
  p->pLingDB = o->ld;
  p->hDepes = o->hDepes;
  p->pDepes = o->depes;
  // Must come before the trees are loaded, because that call takes posDictName.
  if ((e = hlp_SetLangcode(o, p)) != 0) {
    tts_kx_oneword_posparser_Close(o);
    return e;
  }
  TAMR_U32 active = 0;
  e = tts_kx_getPosparserIGTreesAndDict(o->rsrc, o->hOwner, o->hDct, o->dct, &p->posDictActive, &p->oovTree,
                                        &p->knownTree, &p->getFv, p->posDictName, &active);
  // A language without an active dictionary is no error: the parser is closed and the call returns
  // 0.
  if (e != 0 || active == 0) {
    tts_kx_oneword_posparser_Close(o);
    return e;
  }
  o->posActive = 1;
  // A string-to-string map that copies and frees both its keys and its values.
  IElem elem{tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString, tts_kx_zmitmap_ElemCompareKeysString,
             tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString};
  if ((e = tts_kx_zmitmap_ObjOpen(o->rsrc->pHeap, 0, &p->posMap, elem)) != 0) return e;
  return tts_kx_posparser_getPosMap(p);
}

// Open returns early when its "fecfg" lookup fails, before its own close. Closing here first makes
// sure the old parser is gone in that case too.
TAMR_ERROR tts_kx_oneword_posparser_Reopen(FeOneword *o) {
  const TAMR_ERROR e = tts_kx_oneword_posparser_Close(o);
  return e != 0 ? e : tts_kx_oneword_posparser_Open(o);
}

TAMR_ERROR tts_kx_oneword_posparser_Start(FeOneword *o) {
  PosParser *p = hlp_Parser(o);
  if (p == nullptr) return 0;
  const TAMR_ERROR e = tts_kx_posparser_ProcessStart(p);
  if (e != 0) return e;
  // A parser that did not come up in prediction-only mode is of no use here. Its run is ended and
  // posActive cleared; the parser itself stays allocated until the close call.
  if (p->posPredictionOnly == 0) {
    tts_kx_posparser_ProcessEnd(p);
    o->posActive = 0;
  }
  return 0;
}

// Goes by the parser's presence, not by posActive, and reports no failure.
TAMR_ERROR tts_kx_oneword_posparser_End(FeOneword *o) {
  PosParser *p = hlp_Parser(o);
  if (p != nullptr) tts_kx_posparser_ProcessEnd(p);
  return 0;
}

// Handles the first sentence only. Text and markers are worked on as heap copies and written back
// once the parser has succeeded, so an earlier error leaves both fields as they were.
TAMR_ERROR tts_kx_oneword_posparser_Process(FeOneword *o, KX_HSAFE hDb) {
  PosParser *p = hlp_Parser(o);
  if (p == nullptr || o->ld == nullptr) return 0;
  const iLingDB *ld = o->ld;
  KxHeap *heap = o->rsrc->pHeap;
  TAMR_U16 sentence = 0, isSet = 0;
  TAMR_ERROR e = ld->LD_enquireChild(hDb, LD_SENTENCE_REC, 0, &sentence);
  if (e != 0 || sentence == 0) return e;
  if ((e = ld->LD_enquireField(hDb, sentence, LD_SE_TEXT, &isSet)) != 0 || isSet == 0) return e;
  void *data = nullptr;
  TAMR_U16 n = 0;
  if ((e = ld->LD_readDirectField(hDb, sentence, LD_SE_TEXT, &data, &n)) != 0) return e;
  const char *stored = static_cast<const char *>(data);
  TAMR_U32 len = 0;
  while (stored != nullptr && len < n && stored[len] != 0) ++len;
  // A text of fewer than two bytes is left as it is.
  if (len < 2) return 0;
  // The parser takes this buffer by address and may exchange it, so it has to be a heap block of
  // our own.
  char *text = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)len + 1));
  if (text == nullptr) return hlp_NoMemory(o);
  tts_kx_cstdlib_memcpy(text, stored, len);
  text[len] = 0;
  // Two shallow copies that share their string pointers: one for the parser to change, one to tell
  // later which strings were there before.
  MarkerT *markers = nullptr, *original = nullptr;
  TAMR_U32 count = 0, originalCount = 0;
  PosParserWord *words = nullptr;
  TAMR_U32 nWords = 0;
  e = hlp_CopyMarkers(o, hDb, sentence, &markers, &count);
  // The SET_POSSTR strings that came from the database stay theirs.
  if (e == 0 && (e = hlp_CopyMarkers(o, hDb, sentence, &original, &originalCount)) == 0) {
    TAMR_U16 eos = 0;
    if ((e = ld->LD_enquireField(hDb, sentence, LD_SE_EOS, &eos)) == 0 && eos != 0)
      e = hlp_TokenMarkers(o, hDb, sentence, &markers, &count);
  }
  if (e == 0) e = tts_kx_posparser_ExtractWords(p, markers, count, text, len, &words, &nWords);
  if (e == 0) e = tts_kx_posparser_Process(p, hDb, words, nWords, 0, sentence, &text, &markers, &count);
  TAMR_U16 written = 0;
  if (e == 0) {
    // The field size is 16 bits and includes the NUL, so 65534 bytes is the longest text accepted.
    const TAMR_U32 newLen = (TAMR_U32)tts_kx_cstdlib_strlen(text);
    e = newLen + 1 > 0xFFFF ? KX_ONEWORD_ERR_INVALID_ARG
                            : ld->LD_writeField(hDb, sentence, LD_SE_TEXT, (TAMR_U16)(newLen + 1), text, &written);
  }
  if (e == 0 && count <= 0xFFFF) e = ld->LD_writeField(hDb, sentence, LD_SE_MARKERS, (TAMR_U16)count, markers, &written);
  tts_kx_heap_Free(heap, text);
  // Strings that the parser added are freed here, after the markers were written and while both
  // arrays still exist for the comparison.
  for (TAMR_U32 i = 0; markers != nullptr && i < count; ++i) {
    if (markers[i].type == MARKER_SET_POSSTR && !hlp_Borrowed(original, originalCount, markers[i].arg.str))
      tts_kx_heap_Free(heap, markers[i].arg.str);
  }
  tts_kx_heap_Free(heap, markers);
  tts_kx_heap_Free(heap, original);
  tts_kx_posparser_FreeWords(p, words, nWords);
  return e;
}
