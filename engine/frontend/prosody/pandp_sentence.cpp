// The PandP sentence builder: the words of the current sentence copied out
// of the linguistic database with their NLU items, compound tags, tokens,
// normalisation domains and phonetic regions, the repair of their PHR labels
// into chunks, and the rule passes that run on the result.
#include "frontend/prosody/pandp_sentence.h"

#include <stdint.h>

#include "frontend/prosody/pandp_phrasing.h"
#include "frontend/prosody/phrasing_local.h"
#include "platform/cstdlib.h"

namespace {

// The rule module descriptor that supplies the module's generic failure code, errFailed, and is
// passed on when memory errors are reported and trace text is appended.
const RuleFileModule *const kMod = &tts_kx_ruleFileFePhrasing;
// The word array grows by this many entries at a time. Starting from zero it reaches 65500 entries
// at most, because the next step, 65550, no longer fits the 16-bit word count and tts_kx_addWord
// refuses it.
constexpr TAMR_U16 kWordStep = 50;
constexpr TAMR_U32 kTraceSize = 1024;
// Room left after a compound tag for the start tag appended to it later.
constexpr TAMR_U32 kCompoundSpare = 51;

// Asks the log whether it accepts level 5 before any formatting, so the many calls cost little
// when tracing is off. The finished line is handed on as an argument of "%s", which keeps percent
// signs in sentence text from being read as format directives.
void hlp_Log(const RsrcRecord *rsrc, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Log(const RsrcRecord *rsrc, const char *format, ...) {
  if (!tts_kx_log_Accepts(rsrc->pLog, 5)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "%s", line);
}

TAMR_ERROR hlp_NoMemory(const RsrcRecord *rsrc) { return tts_kx_rulefile_NoMemory(kMod, rsrc->pLog); }

// A null on either side gives false, even when both are null. Callers rely on this to compare
// optional strings without checking them first.
bool hlp_Eq(const char *a, const char *b) { return a != nullptr && b != nullptr && tts_kx_cstdlib_strcmp(a, b) == 0; }
// A null text has no prefix and gives false. The prefix itself must not be null, as its length is
// taken before the text is checked.
bool hlp_Starts(const char *text, const char *prefix) {
  const size_t n = tts_kx_cstdlib_strlen(prefix);
  return text != nullptr && tts_kx_cstdlib_strncmp(text, prefix, n) == 0;
}
const char *hlp_Or(const char *s) { return s != nullptr ? s : "(null)"; }

// *slot replaced by a copy of `text` (n bytes).
TAMR_ERROR hlp_Set(RsrcRecord *rsrc, char **slot, const char *text, TAMR_U32 n) {
  // The copy is made before the old string is freed, so the text may point into the string being
  // replaced, and an allocation failure leaves the slot as it was.
  char *copy = tts_kx_pandp_Dup(rsrc, text, n);
  if (copy == nullptr) return hlp_NoMemory(rsrc);
  tts_kx_heap_Free(rsrc->pHeap, *slot);
  *slot = copy;
  return 0;
}
TAMR_ERROR hlp_SetStr(RsrcRecord *rsrc, char **slot, const char *text) {
  return hlp_Set(rsrc, slot, text, (TAMR_U32)tts_kx_cstdlib_strlen(text));
}

// The NLU items of one word.
struct ParsedNLU {
  // These pointers own nothing: they point into the caller's scratch copy of the NLU text, at
  // string literals, or, for COMP in wide scope, at compBuf. They hold only until the scratch
  // buffer is reused for the next word. A null means the item was absent.
  const char *POS, *PHR, *BND, *BNDSHAPE, *PRM, *CLASS, *COMP, *POIClass, *POIPosi;
  char *PUNC;  // heap, ';'-joined
  char *compBuf;  // heap, "B-" / "I-" + value
};

// Frees the two heap strings and resets the whole struct, so COMP does not keep pointing at the
// freed compBuf. Call it after tts_kx_insert_NLU_info, which copies the strings it keeps into the
// word.
void hlp_FreeParsed(RsrcRecord *rsrc, ParsedNLU *p) {
  tts_kx_heap_Free(rsrc->pHeap, p->PUNC);
  tts_kx_heap_Free(rsrc->pHeap, p->compBuf);
  *p = ParsedNLU{};
}

// "key" from its second character equals `suffix`.
bool hlp_KeyTail(const char *key, const char *suffix) { return key[0] != 0 && hlp_Eq(key + 1, suffix); }

// Records a marker as a span from word first to word last. Definitions are indexed with the word
// definitions first and the mapped ones behind them, so with 6 word definitions and 9 in all, the
// mapping at m = 2 uses span slot 8. Both word indices must already exist in the sentence.
TAMR_ERROR tts_kx_addMarkerType(RsrcRecord *rsrc, const char *key, const char *value, TAMR_U16 first, TAMR_U16 last,
                                const PandPRules *rules, PandPSentence *sent) {
  for (TAMR_U16 m = 0; m + rules->numWordDefs < rules->numDefs; ++m) {
    if (!hlp_Eq(tts_kx_pandp_Str(rules, rules->defMappings[m].key), key)) continue;
    const TAMR_U16 def = (TAMR_U16)(rules->numWordDefs + m);
    PandPWord &a = sent->words[first];
    PandPWord &b = sent->words[last];
    // The span arrays are allocated on demand. When first and last are the same word, the second
    // call finds the array in place and does nothing.
    TAMR_ERROR e = checkSpan(rsrc, rules, &a);
    if (e == 0) e = checkSpan(rsrc, rules, &b);
    if (e == 0) e = hlp_SetStr(rsrc, &a.spans[def].label, value);
    if (e != 0) return e;
    // A span is split over its two ends: the start word holds the label and both indices, while
    // the end word holds only bEnd and the index back to the start. Readers that meet an end flag
    // must follow fromWordIdx to find the label.
    a.spans[def].bStart = 1;
    a.spans[def].fromWordIdx = first;
    a.spans[def].toWordIdx = last;
    b.spans[def].bEnd = 1;
    b.spans[def].fromWordIdx = first;
    return 0;
  }
  // A key without a mapping is logged and counts as success, so an unknown NLU item does not stop
  // the sentence.
  hlp_Log(rsrc, "Ignoring marker :%s, as not in DEFMAPPING list", key);
  return 0;
}

// Parses the NLU text of word `word` into *p (items point into `copy`).
TAMR_ERROR hlp_ParseNLU(RsrcRecord *rsrc, const PandPRules *rules, PandPSentence *sent, TAMR_U16 word, char *copy,
                        ParsedNLU *p) {
  // Trailing blanks, line ends and semicolons are cut first, so a closing ';' does not produce an
  // extra item with an empty key.
  size_t n = tts_kx_cstdlib_strlen(copy);
  while (n > 0 && (copy[n - 1] == ' ' || copy[n - 1] == '\t' || copy[n - 1] == '\n' || copy[n - 1] == '\r' ||
                   copy[n - 1] == ';'))
    copy[--n] = 0;
  // Walks the items by writing a zero over each ';' and over the first ':' of an item, which is
  // why the text must be a writable copy. Later colons stay part of the value. An empty item in
  // the middle, as in "A:1;;B:2", does not end the walk; it goes through the chain with an empty
  // key.
  for (char *item = copy; item != nullptr && *item != 0;) {
    char *next = tts_kx_cstdlib_strchr(item, ';');
    if (next != nullptr) *next++ = 0;
    char *colon = tts_kx_cstdlib_strchr(item, ':');
    const char *key = item;
    // An item without a colon carries the literal text "null" as its value, not a null pointer, so
    // it still counts as present.
    const char *value = "null";
    if (colon != nullptr) {
      *colon = 0;
      value = colon + 1;
    }
    TAMR_ERROR e = 0;
    // A repeated key overwrites the earlier value. The POI position depends on item order: S_POI
    // gives "B", I_POI gives "I", and E_POI gives "E" unless a position was already set on this
    // word, when it gives "S". Thus "S_POI:x;E_POI:x" marks a word that both opens and closes the
    // item.
    if (hlp_Eq(key, "POS")) p->POS = value;
    else if (hlp_Eq(key, "PHR")) p->PHR = value;
    else if (hlp_Eq(key, "BND")) p->BND = value;
    else if (hlp_Eq(key, "BNDSHAPE")) p->BNDSHAPE = value;
    else if (hlp_Eq(key, "PRM")) p->PRM = value;
    else if (hlp_Eq(key, "S_POI")) p->POIClass = value, p->POIPosi = "B";
    else if (hlp_Eq(key, "I_POI")) p->POIClass = value, p->POIPosi = "I";
    else if (hlp_Eq(key, "E_POI")) p->POIPosi = p->POIPosi != nullptr ? "S" : "E", p->POIClass = value;
    else if (rules->compoundWideScope == 0 && hlp_Eq(key, "COMP")) p->COMP = value;
    else if (rules->compoundWideScope != 0 && hlp_KeyTail(key, "_COMP")) {
      // In wide scope the key's prefix is folded into the value: "S_COMP:abc" becomes "B-abc",
      // while any other first character gives "I-abc". The 3 extra bytes hold the two-character
      // prefix and the terminator, so "abc" needs 6.
      const size_t k = tts_kx_cstdlib_strlen(value);
      char *c = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, k + 3));
      if (c == nullptr) return hlp_NoMemory(rsrc);
      c[0] = hlp_Eq(key, "S_COMP") ? 'B' : 'I';
      c[1] = '-';
      tts_kx_cstdlib_memcpy(c + 2, value, k + 1);
      // With several such items the last one wins. The earlier buffer is freed and COMP is moved
      // to the new one at once, so it does not dangle.
      tts_kx_heap_Free(rsrc->pHeap, p->compBuf);
      p->compBuf = c;
      p->COMP = c;
    } else if (colon != nullptr && tts_kx_cstdlib_strlen(key) >= 2 && hlp_KeyTail(key, "_CLASS")) {
      p->CLASS = value;
    } else if (colon != nullptr && tts_kx_cstdlib_strlen(key) >= 2 && hlp_KeyTail(key, "_PUNC")) {
      // Punctuation items are collected with their keys, not overwritten, because
      // tts_kx_insert_NLU_info later searches the joined text for S_PUNC and E_PUNC. "S_PUNC:,"
      // followed by "E_PUNC:." gives "S_PUNC:,;E_PUNC:."; the second step asks for 8 + 6 + 1 + 3 =
      // 18 bytes, which are 17 characters and the terminator.
      const size_t old = p->PUNC != nullptr ? tts_kx_cstdlib_strlen(p->PUNC) : 0;
      const size_t k = tts_kx_cstdlib_strlen(key), v = tts_kx_cstdlib_strlen(value);
      char *grown = static_cast<char *>(tts_kx_heap_Realloc(rsrc->pHeap, p->PUNC, old + k + v + 3));
      // p->PUNC is reassigned only after success, so on failure it still holds the earlier block
      // for the caller's hlp_FreeParsed.
      if (grown == nullptr) return hlp_NoMemory(rsrc);
      size_t at = old;
      if (old != 0) grown[at++] = ';';
      tts_kx_cstdlib_memcpy(grown + at, key, k);
      at += k;
      grown[at++] = ':';
      tts_kx_cstdlib_memcpy(grown + at, value, v + 1);
      p->PUNC = grown;
    } else {
      // Any key not handled above is taken as a user marker covering just this word.
      e = tts_kx_addMarkerType(rsrc, key, value, word, word, rules, sent);
    }
    if (e != 0) return e;
    item = next;
  }
  return 0;
}

// Copies the parsed items onto the words from first up to but not including end. Most items go on
// each word of the range, but the boundary and its shape go only on the last, since they describe
// what follows the range. The strings are duplicated, so the parsed struct can be freed
// afterwards.
TAMR_ERROR tts_kx_insert_NLU_info(RsrcRecord *rsrc, TAMR_U16 first, TAMR_U16 end, const ParsedNLU *p,
                                  const PandPRules *rules, PandPSentence *sent) {
  // An empty range is accepted only when it names the last word of the sentence and is then
  // widened to that word; any other empty range does nothing.
  if (first == end) {
    if (first + 1 != sent->numWords) return 0;
    end = (TAMR_U16)(first + 1);
  }
  for (TAMR_U32 i = first; i < end && i < sent->numWords; ++i) {
    PandPWord &w = sent->words[i];
    const bool last = i + 1 == end;
    TAMR_ERROR e = 0;
    if (p->POS != nullptr) e = hlp_SetStr(rsrc, &w.defStrings[rules->defPos], p->POS);
    if (e == 0 && p->PHR != nullptr) {
      // Words labelled together share first as their start index. tts_kx_resolvePHR uses equal
      // start indices as one of its signs that words belong to the same chunk.
      e = hlp_SetStr(rsrc, &w.tmphr, p->PHR);
      w.phrStartIdx = first;
    }
    if (e == 0 && last && p->BND != nullptr)
      w.nluBnd = hlp_Eq(p->BND, "W") ? PANDP_BND_WEAK : hlp_Eq(p->BND, "S") ? PANDP_BND_STRONG
                 : hlp_Eq(p->BND, "N")                                      ? PANDP_BND_NOBND
                                                                            : PANDP_BND_OPEN;
    if (e == 0 && last && p->BNDSHAPE != nullptr) e = hlp_SetStr(rsrc, &w.nluBndShape, p->BNDSHAPE);
    // Values other than "1" and "2" set the prominence to 0.
    if (p->PRM != nullptr) w.nluPrm = hlp_Eq(p->PRM, "1") ? 1 : hlp_Eq(p->PRM, "2") ? 2 : 0;
    if (e == 0 && p->COMP != nullptr) e = hlp_SetStr(rsrc, &w.compoundTag, p->COMP);
    if (e == 0 && p->CLASS != nullptr) e = hlp_SetStr(rsrc, &w.nluClass, p->CLASS);
    if (e == 0 && p->PUNC != nullptr) {
      // Punctuation opening a word counts as a comma on the word before it, and punctuation
      // closing a word as a comma on the word itself. The previous word already exists at this
      // point, so its flag is not reset later by tts_kx_addWord. For the first word S_PUNC has
      // nothing to mark.
      e = hlp_SetStr(rsrc, &w.nluPunc, p->PUNC);
      if (tts_kx_cstdlib_strstr(p->PUNC, "S_PUNC") != nullptr && i > 0) sent->words[i - 1].bHasComma = 1;
      if (tts_kx_cstdlib_strstr(p->PUNC, "E_PUNC") != nullptr) w.bHasComma = 1;
    }
    // Points at a string literal set by hlp_ParseNLU, so it is not duplicated here and
    // hlp_FreeWord leaves it alone.
    if (p->POIPosi != nullptr) w.poiPosi = p->POIPosi;
    if (e == 0 && p->POIClass != nullptr) e = hlp_SetStr(rsrc, &w.poiClass, p->POIClass);
    if (e != 0) return e;
  }
  return 0;
}

// The first compound rule matching the word's POS: its target tag.
TAMR_ERROR tts_kx_checkMSPOSForCompound(PandPData *d, TAMR_U16 word, const char *pos, TAMR_U32 posLen) {
  // Matches the POS text against the compound rules and stores the rule's target as the word's
  // compound tag, replacing one that came from the NLU text. A start tag additionally gets the
  // accent found in the POS text. Without a match, or without a usable accent for a start tag, the
  // word keeps the tag it had.
  const PandPRules *r = &d->rules;
  RsrcRecord *rsrc = d->rsrc;
  if (pos == nullptr || posLen == 0 || r->compoundStartTag == nullptr) return 0;
  TAMR_S32 index = -1;
  const char *target = nullptr;
  // A matcher failure ends the search without a tag.
  if (tts_kx_pandp_MatchMap(r, &r->compounds, pos, posLen, &index, &target) != 0 || index < 0 || target == nullptr)
    return 0;
  if (r->compounds.items[index].type == 1)
    hlp_Log(rsrc, "COMPOUND regex rule %d FIRED : SET \"%.*s\" -> \"%s\"", index, (int)posLen, pos, target);
  else
    hlp_Log(rsrc, "COMPOUND normal rule FIRED : SET \"%.*s\" -> \"%s\"", (int)posLen, pos, target);
  PandPWord &w = d->sent.words[word];
  const size_t t = tts_kx_cstdlib_strlen(target);
  // Only the start tag carries an accent. Other targets are stored bare and receive the accent of
  // their start word in tts_kx_expandAndValidateCompounds.
  if (!hlp_Eq(target, r->compoundStartTag)) {
    char *tag = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, t + 1 + kCompoundSpare));
    if (tag == nullptr) return hlp_NoMemory(rsrc);
    tts_kx_cstdlib_memcpy(tag, target, t + 1);
    tts_kx_heap_Free(rsrc->pHeap, w.compoundTag);
    w.compoundTag = tag;
    return 0;
  }
  TAMR_U32 found = 0;
  TAMR_U16 start = 0, end = 0;
  // The accent is looked for in the whole LD_W_POS text.
  char *posText = tts_kx_pandp_Dup(rsrc, pos, posLen);
  // The POS text comes with a length, whereas the accent search takes no length, so it is given a
  // terminated copy.
  if (posText == nullptr) return hlp_NoMemory(rsrc);
  const TAMR_ERROR e = tts_kx_getCompoundAccent(r, posText, &found, &start, &end);
  tts_kx_heap_Free(rsrc->pHeap, posText);
  if (e != 0) return e;
  // The accent range is checked against the POS length before it is used to copy, because start
  // and end are offsets into that text.
  if (!found || end < start || end > posLen) {
    hlp_Log(rsrc, "no stress information on first word of compound word : word index=%d pos=%.*s", word, (int)posLen,
            pos);
    return 0;
  }
  // Builds target, '-', accent. For a two-character target and an accent at offsets 5 to 7, the
  // tag is 2 + 1 + 2 = 5 characters long, and t + 2 + 2 = 6 bytes hold it with its terminator,
  // before the spare room.
  char *tag = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, t + 2 + (end - start) + kCompoundSpare));
  if (tag == nullptr) return hlp_NoMemory(rsrc);
  tts_kx_cstdlib_memcpy(tag, target, t);
  tag[t] = '-';
  tts_kx_cstdlib_memcpy(tag + t + 1, pos + start, end - start);
  tag[t + 1 + (end - start)] = 0;
  tts_kx_heap_Free(rsrc->pHeap, w.compoundTag);
  w.compoundTag = tag;
  return 0;
}

void hlp_DropCompound(RsrcRecord *rsrc, PandPWord &w) {
  // The pointer is cleared as well as freed, since a null tag means "not part of a compound" to
  // the checks and the word is freed again with the sentence.
  tts_kx_heap_Free(rsrc->pHeap, w.compoundTag);
  w.compoundTag = nullptr;
}

// Checks the compound tags set word by word and completes those inside a compound with the accent
// of its start word. It needs the whole sentence, as it looks one word ahead and any distance
// back. An invalid tag is removed and logged, and the function returns 0 on every path.
TAMR_ERROR tts_kx_expandAndValidateCompounds(PandPData *d) {
  const PandPRules *r = &d->rules;
  RsrcRecord *rsrc = d->rsrc;
  PandPSentence *s = &d->sent;
  if (r->compoundWideScope != 0 || r->compoundStartTag == nullptr) return 0;
  const char *startTag = r->compoundStartTag;
  for (TAMR_U32 i = 0; i < s->numWords; ++i) {
    PandPWord &w = s->words[i];
    // Tags beginning with "B-" or "I-" are already complete and are left as they are.
    if (w.compoundTag == nullptr || hlp_Starts(w.compoundTag, "B-") || hlp_Starts(w.compoundTag, "I-")) continue;
    if (hlp_Starts(w.compoundTag, startTag)) {
      // A start word is kept only if the next word has a compound tag that is not itself a start,
      // so a compound has at least two words. The prefix test is used here because the accent may
      // already follow the start tag.
      const bool ok = i + 1 < s->numWords && s->words[i + 1].compoundTag != nullptr &&
                      !hlp_Starts(s->words[i + 1].compoundTag, startTag);
      if (!ok) {
        hlp_Log(rsrc, "single word cannot be a compound word : word index=%d compound tag=%s", i, w.compoundTag);
        hlp_DropCompound(rsrc, w);
      }
      continue;
    }
    // Looks back for the nearest start word. Each word in between must still have a tag, so an
    // untagged word, including one whose tag was dropped earlier in this pass, breaks the
    // compound.
    TAMR_S32 k = (TAMR_S32)i - 1;
    const char *fail = nullptr;
    for (; k >= 0; --k) {
      const char *tag = s->words[k].compoundTag;
      if (tag == nullptr) {
        fail = "no start word for internal compound word : word index=%d compound tag=%s";
        break;
      }
      if (hlp_Starts(tag, startTag)) break;
    }
    if (fail == nullptr && k < 0) fail = "compound word has no beginning tag : word index=%d compound tag=%s";
    if (fail != nullptr) {
      hlp_Log(rsrc, fail, i, w.compoundTag);
      hlp_DropCompound(rsrc, w);
      continue;
    }
    // Grown to fit: the spare bytes of the tag are not relied on.
    const char *add = s->words[k].compoundTag + 1;
    // Appends the start word's tag from its second character on. With a one-letter start tag,
    // "X-ab" contributes "-ab", so an inner tag "Y" becomes "Y-ab" and needs 1 + 3 + 1 = 5 bytes.
    const size_t a = tts_kx_cstdlib_strlen(w.compoundTag), b = tts_kx_cstdlib_strlen(add);
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(rsrc->pHeap, w.compoundTag, a + b + 1));
    // Running out of memory here costs only this word's tag; the sentence goes on.
    if (grown == nullptr) {
      hlp_DropCompound(rsrc, w);
      continue;
    }
    tts_kx_cstdlib_memcpy(grown + a, add, b + 1);
    w.compoundTag = grown;
  }
  return 0;
}

// Words with fromPos >= from and toPos <= to; the scan stops at the first
// word starting beyond `to`.
template <typename F>
void hlp_ForRange(PandPSentence *s, TAMR_U32 from, TAMR_U32 to, F f) {
  // The early stop depends on the words being in text order. Both limits are inclusive and a word
  // must lie wholly inside: for 5 to 10, a word at 5-10 is taken and one at 8-12 is not.
  for (TAMR_U16 i = 0; i < s->numWords && s->words[i].fromPos <= to; ++i)
    if (s->words[i].fromPos >= from && s->words[i].toPos <= to) f(s->words[i]);
}

// Turns the sentence's markers into per-word data in two separate passes, one for normalisation
// domains and one for phonetic regions. There must be at least one marker, since the sentence
// length is read from the first; the caller checks this.
void hlp_Markers(PandPData *d, const PhrasingSentence *ps) {
  PandPSentence *s = &d->sent;
  const TAMR_U32 n = ps->markerCount;
  const TAMR_U32 length = ps->markers[0].curLen;
  for (TAMR_U32 i = 0; i < n;) {
    const MarkerT &m = ps->markers[i];
    TAMR_U32 index = 0;
    if (m.type != MARKER_SET_TN || m.arg.str == nullptr ||
        !tts_kx_getDomainFromPausingDefs(&d->rules, m.arg.str, &index)) {
      ++i;
      continue;
    }
    TAMR_U32 close = i + 1;
    // A domain lasts until the next MARKER_SET_TN with a different string. Markers of other types
    // and repeats of the same string stay inside it, and a null string ends it because hlp_Eq
    // gives false for null.
    while (close < n && !(ps->markers[close].type == MARKER_SET_TN &&
                          !hlp_Eq(ps->markers[close].arg.str, m.arg.str)))
      ++close;
    const TAMR_U32 end = close < n ? phrasing_loc_RelPos(ps, close) : length;
    hlp_ForRange(s, phrasing_loc_RelPos(ps, i), end, [index](PandPWord &w) { w.domain = index; });
    // Resumes at the closing marker, not behind it, because that marker may open a domain of its
    // own. Without a closing marker the domain runs to the end of the sentence.
    i = close < n ? close : i + 1;
  }
  for (TAMR_U32 i = 0; i < n;) {
    if (ps->markers[i].type != MARKER_SET_PHON) {
      ++i;
      continue;
    }
    // A phonetic region ends at the next MARKER_SET_TN, whatever its string; further
    // MARKER_SET_PHON entries before that belong to the same region. The closing marker opens
    // nothing in this pass, so the scan continues behind it.
    TAMR_U32 close = i + 1;
    while (close < n && ps->markers[close].type != MARKER_SET_TN) ++close;
    const TAMR_U32 end = close < n ? phrasing_loc_RelPos(ps, close) : length;
    hlp_ForRange(s, phrasing_loc_RelPos(ps, i), end, [](PandPWord &w) { w.bPhonetic = 1; });
    if (close >= n) break;
    i = close + 1;
  }
}

// Gives each word a phrase label, repairs the labels into a consistent B-/I- sequence, and writes
// the resulting chunks as spans. The order matters: gaps are filled before the I- repair, and
// grouping relies on both. The tmphr labels are working data and are freed at the end.
TAMR_ERROR tts_kx_resolvePHR(PandPData *d, const char *text) {
  RsrcRecord *rsrc = d->rsrc;
  const PandPRules *r = &d->rules;
  PandPSentence *s = &d->sent;
  const TAMR_U16 pos = r->defPos;
  // Going left to right lets a label spread over several unlabelled words, since each filled word
  // serves as the source for the next. Words before the first labelled one are not reached here.
  for (TAMR_U32 i = 1; i < s->numWords; ++i) {
    PandPWord &w = s->words[i];
    const PandPWord &prev = s->words[i - 1];
    if (w.tmphr != nullptr || prev.tmphr == nullptr) continue;
    const char *label = prev.tmphr;
    int kind = 0;
    if (w.fromPos >= 2 && text[w.fromPos - 1] == '_') kind = 1;
    else if (label[0] == 'B') kind = 3;
    else if (label[0] == 'I' || label[0] == 'O') kind = 2;
    else continue;
    TAMR_ERROR e = hlp_SetStr(rsrc, &w.tmphr, label);
    if (e == 0 && prev.defStrings[pos] != nullptr) e = hlp_SetStr(rsrc, &w.defStrings[pos], prev.defStrings[pos]);
    if (e != 0) return e;
    if ((kind == 1 && !hlp_Eq(label, "O")) || kind == 3) w.tmphr[0] = 'I';
    // Taking over the start index places the word in its predecessor's chunk during grouping.
    w.phrStartIdx = prev.phrStartIdx;
    hlp_Log(rsrc, "[%d] set missing PHR on word : word index=%d to %s (also copy POS %s)", kind, i, w.tmphr,
            hlp_Or(w.defStrings[pos]));
  }
  // Words still without a label become B-NIL with their own index as start, so neighbouring NIL
  // words remain separate chunks.
  for (TAMR_U16 i = 0; i < s->numWords; ++i) {
    PandPWord &w = s->words[i];
    if (w.tmphr != nullptr) continue;
    ParsedNLU p{};
    p.PHR = "B-NIL";
    const TAMR_ERROR e = tts_kx_insert_NLU_info(rsrc, i, (TAMR_U16)(i + 1), &p, r, s);
    if (e != 0) {
      hlp_Log(rsrc, "Failed to fill out PHR=B-NIL on word : word index=%d", i);
      // Only lack of memory is passed on as it is; other causes become the module's generic
      // failure.
      return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? e : kMod->errFailed;
    }
    if (w.tmphr == nullptr) {
      hlp_Log(rsrc, "could not work out PHR on word : word index=%d", i);
      return kMod->errFailed;
    }
  }
  // An I- label needs the same I- label or the matching B- label just before it, otherwise it
  // becomes B-. Repairs feed the next step: "I-NP I-NP" at the start of a sentence becomes "B-NP
  // I-NP", as the second word then finds a valid predecessor.
  for (TAMR_U32 i = 0; i < s->numWords; ++i) {
    PandPWord &w = s->words[i];
    if (!hlp_Starts(w.tmphr, "I-")) continue;
    bool fine = false;
    if (i > 0) {
      const char *p = s->words[i - 1].tmphr;
      fine = hlp_Eq(p, w.tmphr) || (hlp_Starts(p, "B-") && hlp_Eq(p + 2, w.tmphr + 2));
    }
    if (fine) continue;
    w.tmphr[0] = 'B';
    hlp_Log(rsrc, "Error : no B- preceding I- PHR : change PHR on word %d to %s", i, w.tmphr);
  }
  // Collects runs of words into chunks, starting each search right behind the last. The label is
  // used without its B- prefix, so "B-NP I-NP I-NP O O" gives NP over words 0 to 2 and O over
  // words 3 to 4.
  for (TAMR_U32 first = 0; first < s->numWords;) {
    const PandPWord &head = s->words[first];
    const char *label = hlp_Starts(head.tmphr, "B-") ? head.tmphr + 2 : head.tmphr;
    const size_t labelLen = tts_kx_cstdlib_strlen(label);
    TAMR_U32 last = first;
    while (last + 1 < s->numWords) {
      const PandPWord &x = s->words[last + 1];
      // A word joins the chunk if its label equals the bare label, as with repeated "O", if it is
      // "I-" plus that label, or if it shares the head's start index.
      const bool same = hlp_Eq(x.tmphr, label) ||
                        (hlp_Starts(x.tmphr, "I-") && tts_kx_cstdlib_strlen(x.tmphr) == labelLen + 2 &&
                         tts_kx_cstdlib_strncmp(x.tmphr + 2, label, labelLen) == 0) ||
                        x.phrStartIdx == head.phrStartIdx;
      if (!same) break;
      ++last;
    }
    // The label lives in the head word's tmphr, which the span copies.
    TAMR_U32 from = first;
    TAMR_ERROR e = 0;
    if (last > first) {
      bool split = false;
      // Commas inside a chunk cut it into pieces labelled with "-P". For a chunk over words 0 to 5
      // with a comma on word 2, the loop adds 0 to 2 and the code behind it adds 3 to 5. A comma
      // on the last word does not split, as k stops before it.
      for (TAMR_U32 k = first; k < last && e == 0; ++k) {
        if (!s->words[k].bHasComma) continue;
        hlp_Log(rsrc, "[1] add syn chunk %s%s from %d to %d", label, "-P", from, k);
        e = tts_kx_addSynChunk(rsrc, label, "-P", (TAMR_U16)from, (TAMR_U16)k, r, s);
        from = k + 1;
        split = true;
      }
      if (e == 0 && split) {
        hlp_Log(rsrc, "[2] add syn chunk %s%s from %d to %d", label, "-P", from, last);
        e = tts_kx_addSynChunk(rsrc, label, "-P", (TAMR_U16)from, (TAMR_U16)last, r, s);
      } else if (e == 0) {
        hlp_Log(rsrc, "[3] add syn chunk %s from %d to %d", label, first, last);
        e = tts_kx_addSynChunk(rsrc, label, nullptr, (TAMR_U16)first, (TAMR_U16)last, r, s);
      }
    } else {
      hlp_Log(rsrc, "[3] add syn chunk %s from %d to %d", label, first, last);
      e = tts_kx_addSynChunk(rsrc, label, nullptr, (TAMR_U16)first, (TAMR_U16)last, r, s);
    }
    if (e != 0) return e;
    // These flags describe the whole phrase, not its comma pieces. Whether the phrase ends in a
    // comma is noted on its first word, so it can be read there without looking for the end.
    s->words[first].bIsFirstInPhr = 1;
    s->words[last].bIsLastInPhr = 1;
    if (s->words[last].bHasComma) s->words[first].bPhrEndsInComma = 1;
    first = last + 1;
  }
  for (TAMR_U32 i = 0; i < s->numWords; ++i) {
    tts_kx_heap_Free(rsrc->pHeap, s->words[i].tmphr);
    s->words[i].tmphr = nullptr;
  }
  return 0;
}

void hlp_FreeWord(KxHeap *heap, const PandPRules *rules, PandPWord &w) {
  // The arrays were allocated with numDefs entries, so the rules must still hold the same count
  // when a word is freed. Either array may be missing if building stopped early.
  const TAMR_U16 n = rules->numDefs;
  for (TAMR_U16 k = 0; k < n; ++k) {
    if (w.defStrings != nullptr) tts_kx_heap_Free(heap, w.defStrings[k]);
    if (w.spans != nullptr) tts_kx_heap_Free(heap, w.spans[k].label);
  }
  tts_kx_heap_Free(heap, w.defStrings);
  tts_kx_heap_Free(heap, w.spans);
  char *owned[] = {w.phon, w.tmphr, w.retag, w.compoundTag, w.bndShape, w.nluBndShape, w.poiClass, w.nluClass, w.nluPunc};
  for (char *p : owned) tts_kx_heap_Free(heap, p);
}

// Appends to the trace line; a failure leaves the line as it was.
void hlp_Add(PandPData *d, RuleTraceBuf *line, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Formats one piece into 320 bytes on the stack and appends it to the line, whose buffer and size
// may change in the process; callers must store both back afterwards.
void hlp_Add(PandPData *d, RuleTraceBuf *line, const char *format, ...) {
  char part[320];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(part, sizeof part, format, args, false);
  va_end(args);
  tts_kx_rulefile_Append(kMod, d->rsrc->pHeap, d->rsrc->pLog, line, part);
}

// Logs the collected line and empties it in place, keeping the buffer for the next word.
void hlp_Flush(PandPData *d, RuleTraceBuf *line) {
  if (line->text != nullptr) hlp_Log(d->rsrc, "%s", line->text);
  if (line->text != nullptr) line->text[0] = 0;
}

void hlp_Trace(PandPData *d, const char *title) {
  if (d->bDetailTrace) pandp::tts_kx_printSent(d, title);
}

}  // namespace

// Logs one line per word with its strings, flags and spans. It borrows the trace buffer from d for
// the duration and returns it at the end, so nothing in between may use d->traceBuf.
void pandp::tts_kx_printSent(PandPData *d, const char *title) {
  const PandPRules *r = &d->rules;
  hlp_Log(d->rsrc, "Sentence :%s", title);
  RuleTraceBuf line{d->traceBuf, d->traceBufSize};
  if (line.text != nullptr) line.text[0] = 0;
  for (TAMR_U16 i = 0; i < d->sent.numWords; ++i) {
    const PandPWord &w = d->sent.words[i];
    hlp_Add(d, &line, "[%2d] %-20s %4s ", i, hlp_Or(w.defStrings[r->defOrt]), hlp_Or(w.defStrings[r->defPos]));
    if (w.tmphr != nullptr) hlp_Add(d, &line, "tmphr=%4s ", w.tmphr);
    if (w.retag != nullptr) hlp_Add(d, &line, "retag=%4s ", w.retag);
    hlp_Add(d, &line, "%6s %-20s ", w.defStrings[r->defTok] != nullptr ? w.defStrings[r->defTok] : "",
            w.phon != nullptr ? w.phon : "");
    if (w.nsyll != 0) hlp_Add(d, &line, "(nsyll=%d) ", w.nsyll);
    if (w.bHasComma) hlp_Add(d, &line, "_HASCOMMA ");
    if (w.bIsFirstInPhr) hlp_Add(d, &line, "_ISFIRSTINPHR ");
    if (w.bIsLastInPhr) hlp_Add(d, &line, "_ISLASTINPHR ");
    if (w.bPhrEndsInComma) hlp_Add(d, &line, "_PHRENDSINCOMMA ");
    if (w.compoundTag != nullptr) hlp_Add(d, &line, "compoundTag=%s ", w.compoundTag);
    if (w.domain != 0 && w.domain < r->numPausingDefs)
      hlp_Add(d, &line, "domain=%s ", hlp_Or(tts_kx_pandp_Str(r, r->pausingDefs[w.domain].name)));
    if (w.bPhonetic) hlp_Add(d, &line, " bPHONETIC ");
    for (TAMR_U16 k = 0; w.spans != nullptr && k < r->numDefs; ++k) {
      const PandPSpan &x = w.spans[k];
      const char *name = hlp_Or(tts_kx_pandp_DefName(r, k));
      if (x.bStart) hlp_Add(d, &line, x.bExt ? "<%s_%s_ext " : "<%s_%s ", name, hlp_Or(x.label));
      if (x.bEnd) {
        // The label is stored on the span's start word, so the end mark is printed from there. An
        // index outside the sentence falls back to the current word.
        const PandPSpan &s0 = d->sent.words[x.fromWordIdx < d->sent.numWords ? x.fromWordIdx : i].spans[k];
        hlp_Add(d, &line, x.bExt ? "%s_ext_%s> " : "%s_%s> ", name, hlp_Or(s0.label));
      }
    }
    for (TAMR_U16 k = 0; w.defLists != nullptr && k < r->numDefs; ++k)
      if (w.defLists[k] != nullptr && w.defLists[k][0] != 0)
        hlp_Add(d, &line, "[%s %s] ", hlp_Or(tts_kx_pandp_DefName(r, k)), w.defLists[k]);
    hlp_Flush(d, &line);
  }
  // Appending may have replaced the buffer, so pointer and size are written back. The size field
  // has 16 bits, hence the limit of 65535.
  d->traceBuf = line.text;
  d->traceBufSize = (TAMR_U16)(line.capacity > 0xFFFF ? 0xFFFF : line.capacity);
}

void tts_kx_printAsChunks(PandPData *d) {
  if (!d->bDetailTrace) return;
  const PandPRules *r = &d->rules;
  hlp_Log(d->rsrc, "CHUNKS");
  RuleTraceBuf line{d->traceBuf, d->traceBufSize};
  if (line.text != nullptr) line.text[0] = 0;
  for (TAMR_U32 i = 0; i < d->sent.numWords;) {
    const PandPWord &w = d->sent.words[i];
    const PandPSpan *span = w.spans != nullptr && w.spans[r->defPhr].bStart ? &w.spans[r->defPhr] : nullptr;
    // The span's end is used only if it lies at or after this word and inside the sentence;
    // otherwise the word is printed alone. The loop therefore moves on by at least one word.
    const TAMR_U32 last = span != nullptr && span->toWordIdx >= i && span->toWordIdx < d->sent.numWords ? span->toWordIdx : i;
    hlp_Add(d, &line, "[%s", span != nullptr ? hlp_Or(span->label) : "");
    for (TAMR_U32 k = i; k <= last; ++k)
      hlp_Add(d, &line, " %s_%s", hlp_Or(d->sent.words[k].defStrings[r->defOrt]),
              hlp_Or(d->sent.words[k].defStrings[r->defPos]));
    hlp_Add(d, &line, "] ");
    hlp_Flush(d, &line);
    i = last + 1;
  }
  d->traceBuf = line.text;
  d->traceBufSize = (TAMR_U16)(line.capacity > 0xFFFF ? 0xFFFF : line.capacity);
}

// Copies n bytes and adds the terminator, so the source need not be terminated. For n = 0 the
// source is not read and the result is an empty string. The caller owns the copy; null means the
// allocation failed.
char *tts_kx_pandp_Dup(RsrcRecord *rsrc, const char *text, TAMR_U32 n) {
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, n + 1));
  if (copy == nullptr) return nullptr;
  if (n != 0) tts_kx_cstdlib_memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// Allocates the word's span array on first use, one zeroed entry per definition, so a word that
// starts or ends no span has none. Code reading spans must allow for null.
TAMR_ERROR checkSpan(RsrcRecord *rsrc, const PandPRules *rules, PandPWord *word) {
  if (word->spans != nullptr) return 0;
  word->spans = static_cast<PandPSpan *>(tts_kx_heap_Calloc(rsrc->pHeap, rules->numDefs, sizeof(PandPSpan)));
  return word->spans != nullptr ? 0 : hlp_NoMemory(rsrc);
}

TAMR_U32 tts_kx_doesWordEndInComma(const char *text) {
  // Looks only at the last byte and accepts a colon and a semicolon as well, so "Rome:" counts
  // like "Rome,". Null and empty text give 0.
  if (text == nullptr || text[0] == 0) return 0;
  const char c = text[tts_kx_cstdlib_strlen(text) - 1];
  return c == ',' || c == ':' || c == ';';
}

// Appends a word with its text, pronunciation and positions. Growing may move the word array, so
// references to earlier words must not be held across this call.
TAMR_ERROR tts_kx_addWord(RsrcRecord *rsrc, const char *ort, TAMR_U32 ortLen, TAMR_U16 fromPos, TAMR_U16 toPos,
                          const char *phon, TAMR_U32 phonLen, const PandPRules *rules, PandPSentence *sent) {
  if (sent->numWords == sent->wordsAllocated) {
    const TAMR_U32 bigger = (TAMR_U32)sent->wordsAllocated + kWordStep;
    if (bigger > 0xFFFF) return hlp_NoMemory(rsrc);
    PandPWord *grown = static_cast<PandPWord *>(tts_kx_heap_Realloc(rsrc->pHeap, sent->words, bigger * sizeof(PandPWord)));
    if (grown == nullptr) return hlp_NoMemory(rsrc);
    // Only the newly added entries are cleared; the existing words keep their contents.
    tts_kx_cstdlib_memset(grown + sent->wordsAllocated, 0, kWordStep * sizeof(PandPWord));
    sent->words = grown;
    sent->wordsAllocated = (TAMR_U16)bigger;
  }
  PandPWord &w = sent->words[sent->numWords];
  w = PandPWord{};
  w.defStrings = static_cast<char **>(tts_kx_heap_Calloc(rsrc->pHeap, rules->numDefs, sizeof(char *)));
  if (w.defStrings == nullptr) return hlp_NoMemory(rsrc);
  ++sent->numWords;  // from here the word is freed with the sentence
  w.fromPos = fromPos;
  w.toPos = toPos;
  // The spelling is stored first because the comma flag below is derived from it. A missing
  // pronunciation leaves phon null, which later counts as no syllables.
  if ((w.defStrings[rules->defOrt] = tts_kx_pandp_Dup(rsrc, ort, ortLen)) == nullptr) return hlp_NoMemory(rsrc);
  if (phon != nullptr && (w.phon = tts_kx_pandp_Dup(rsrc, phon, phonLen)) == nullptr)
    return hlp_NoMemory(rsrc);
  w.bHasComma = tts_kx_doesWordEndInComma(w.defStrings[rules->defOrt]);
  return 0;
}

// Attaches a token to the words it covers, as a span in the token definition. Word positions must
// already be in place, so it runs after the words have been added.
TAMR_ERROR tts_kx_addToken(RsrcRecord *rsrc, TAMR_U16 fromPos, TAMR_U16 toPos, const char *tag, TAMR_U32 tagLen,
                           const PandPRules *rules, PandPSentence *sent) {
  TAMR_S32 start = -1, end = -1;
  for (TAMR_U16 i = 0; i < sent->numWords; ++i) {
    const PandPWord &w = sent->words[i];
    // The start must match a word's start exactly, while the end may also fall inside a word. With
    // words at 0-5 and 6-12, a token at 0-9 covers both. The start is tested first in each step,
    // so one found is at or before the end word.
    if (w.fromPos == fromPos) start = i;
    if (w.toPos == toPos || (w.fromPos <= toPos && toPos < w.toPos)) {
      end = i;
      break;
    }
  }
  if (end < 0 || start < 0) {
    hlp_Log(rsrc, "could not resolve token positions (find start and end) : token=%.*s from=%d to=%d", (int)tagLen,
            tag, fromPos, toPos);
    for (TAMR_U16 i = 0; i < sent->numWords; ++i)
      hlp_Log(rsrc, "word[%d] %d,%d", i, sent->words[i].fromPos, sent->words[i].toPos);
    return kMod->errFailed;
  }
  const TAMR_U16 def = rules->defTokt;
  PandPWord &a = sent->words[start];
  PandPWord &b = sent->words[end];
  TAMR_ERROR e = checkSpan(rsrc, rules, &a);
  if (e == 0) e = checkSpan(rsrc, rules, &b);
  // The tag without its first and last character; a shorter one gives "".
  if (e == 0) e = hlp_Set(rsrc, &a.spans[def].label, tagLen >= 2 ? tag + 1 : "", tagLen >= 2 ? tagLen - 2 : 0);
  if (e != 0) return e;
  a.spans[def].bStart = 1;
  a.spans[def].fromWordIdx = (TAMR_U16)start;
  a.spans[def].toWordIdx = (TAMR_U16)end;
  b.spans[def].bEnd = 1;
  b.spans[def].fromWordIdx = (TAMR_U16)start;
  return 0;
}

// Writes a chunk as a span in the phrase definition, with the label joined to an optional suffix
// such as "-P". A range that is reversed or runs past the last word is a failure.
TAMR_ERROR tts_kx_addSynChunk(RsrcRecord *rsrc, const char *label, const char *suffix, TAMR_U16 first, TAMR_U16 last,
                              const PandPRules *rules, PandPSentence *sent) {
  if (first > last || last >= sent->numWords) {
    hlp_Log(rsrc, "syntactic chunks out of order : fromWordIdx=%d toWordIdx=%d numWords=%d", first, last,
            sent->numWords);
    return kMod->errFailed;
  }
  const TAMR_U16 def = rules->defPhr;
  PandPWord &a = sent->words[first];
  PandPWord &b = sent->words[last];
  TAMR_ERROR e = checkSpan(rsrc, rules, &a);
  if (e == 0) e = checkSpan(rsrc, rules, &b);
  if (e != 0) return e;
  const size_t n = tts_kx_cstdlib_strlen(label), k = suffix != nullptr ? tts_kx_cstdlib_strlen(suffix) : 0;
  // The new label is put together before the old one is freed, so a failed allocation leaves the
  // existing label in place.
  char *text = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, n + k + 1));
  if (text == nullptr) return hlp_NoMemory(rsrc);
  tts_kx_cstdlib_memcpy(text, label, n);
  if (k != 0) tts_kx_cstdlib_memcpy(text + n, suffix, k);
  text[n + k] = 0;
  tts_kx_heap_Free(rsrc->pHeap, a.spans[def].label);
  a.spans[def].label = text;
  a.spans[def].bStart = 1;
  a.spans[def].fromWordIdx = first;
  a.spans[def].toWordIdx = last;
  b.spans[def].bEnd = 1;
  b.spans[def].fromWordIdx = first;
  return 0;
}

// Joins the words' POS tags with single spaces and notes where each begins: DT, NN, VB give "DT NN
// VB" with offsets 0, 3 and 6. A word without a POS adds nothing but keeps its separator, so DT,
// none, VB give offsets 0, 3 and 4. An older string is freed first.
TAMR_ERROR tts_kx_createPOSString(RsrcRecord *rsrc, const PandPRules *rules, PandPSentence *sent) {
  tts_kx_freePOSString(rsrc, sent);
  size_t total = 1;
  for (TAMR_U16 i = 0; i < sent->numWords; ++i) {
    const char *p = sent->words[i].defStrings[rules->defPos];
    total += (p != nullptr ? tts_kx_cstdlib_strlen(p) : 0) + 1;
  }
  // The extra entry keeps the request above zero bytes for a sentence without words.
  sent->posOffsets = static_cast<TAMR_U16 *>(tts_kx_heap_Calloc(rsrc->pHeap, sent->numWords + 1u, 2));
  sent->posString = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, total));
  if (sent->posOffsets == nullptr || sent->posString == nullptr) {
    tts_kx_freePOSString(rsrc, sent);
    return hlp_NoMemory(rsrc);
  }
  size_t at = 0;
  for (TAMR_U16 i = 0; i < sent->numWords; ++i) {
    if (i != 0) sent->posString[at++] = ' ';
    // Offsets have 16 bits, so positions beyond 65535 are all stored as 65535.
    sent->posOffsets[i] = (TAMR_U16)(at > 0xFFFF ? 0xFFFF : at);
    const char *p = sent->words[i].defStrings[rules->defPos];
    const size_t n = p != nullptr ? tts_kx_cstdlib_strlen(p) : 0;
    if (n != 0) tts_kx_cstdlib_memcpy(sent->posString + at, p, n);
    at += n;
  }
  sent->posString[at] = 0;
  return 0;
}

void tts_kx_freePOSString(RsrcRecord *rsrc, PandPSentence *sent) {
  tts_kx_heap_Free(rsrc->pHeap, sent->posString);
  tts_kx_heap_Free(rsrc->pHeap, sent->posOffsets);
  // Clearing the pointers lets this be called repeatedly, as happens when the string is rebuilt
  // and again when the sentence is freed.
  sent->posString = nullptr;
  sent->posOffsets = nullptr;
}

TAMR_U16 tts_kx_getSyllCount(const char *phon) {
  // Syllables are separated by dots, so the count is the dots plus one: "a.b.c" gives 3. Missing,
  // empty or lone "." text has none, and the result is capped at 65535.
  if (phon == nullptr || phon[0] == 0 || hlp_Eq(phon, ".")) return 0;
  TAMR_U32 n = 1;
  for (const char *p = phon; *p != 0; ++p) n += *p == '.';
  return (TAMR_U16)(n > 0xFFFF ? 0xFFFF : n);
}

void tts_kx_getPhonWeights(PandPSentence *sent) {
  for (TAMR_U16 i = 0; i < sent->numWords; ++i) sent->words[i].nsyll = tts_kx_getSyllCount(sent->words[i].phon);
}

// Frees everything gathered for one sentence, including what a failed tts_kx_getSentenceData left
// behind. The rules must still be loaded, because their definition count governs freeing the
// words. The fields are reset, so a second call finds nothing to free.
TAMR_ERROR tts_kx_freeSentenceData(PandPData *d) {
  if (d->rsrc == nullptr) return 0;
  KxHeap *heap = d->rsrc->pHeap;
  tts_kx_heap_Free(heap, d->traceBuf);
  tts_kx_heap_Free(heap, d->workBuf);
  tts_kx_heap_Free(heap, d->nluBuf);
  d->traceBuf = d->workBuf = d->nluBuf = nullptr;
  d->traceBufSize = 0;
  d->nluBufSize = 0;
  PandPSentence *s = &d->sent;
  for (TAMR_U16 i = 0; i < s->numWords; ++i) hlp_FreeWord(heap, &d->rules, s->words[i]);
  tts_kx_heap_Free(heap, s->words);
  tts_kx_freePOSString(d->rsrc, s);
  tts_kx_heap_Free(heap, s->phraseType);
  tts_kx_heap_Free(heap, s->listBlock);
  *s = PandPSentence{};
  return 0;
}

// Builds the sentence in two walks over the database records, words first and tokens second, then
// runs the rule passes in a fixed order. Early returns leave the finished part in d for
// tts_kx_freeSentenceData. The buffers and words in d should be empty on entry, since the trace
// and work buffers are overwritten without being freed.
TAMR_ERROR tts_kx_getSentenceData(MosyntContext *context, const iLingDB *ld, KX_HSAFE hDb, PandPData *d,
                                  KbSymTab *symTab) {
  RsrcRecord *rsrc = d->rsrc;
  PandPRules *r = &d->rules;
  PandPSentence *s = &d->sent;
  d->bDetailTrace = rsrc->pLog != nullptr && tts_kx_log_GetLogLevel(rsrc->pLog) > 4;
  PhrasingObject o{};
  o.rsrc = rsrc;
  o.ld = ld;
  PhrasingSentence ps;
  TAMR_ERROR e = phrasing_loc_ReadSentence(&o, hDb, &ps);
  // A sentence without text ends here with the read's own result, before any buffer is allocated,
  // so success can mean zero words.
  if (e != 0 || ps.text == nullptr) return e;
  hlp_Log(rsrc, "Method PandP : processing=\"%s\"", ps.text);
  if ((d->traceBuf = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, kTraceSize))) == nullptr ||
      (d->workBuf = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, kTraceSize))) == nullptr)
    return hlp_NoMemory(rsrc);
  d->traceBuf[0] = d->workBuf[0] = 0;
  d->traceBufSize = kTraceSize;
  // Reset for each accepted word, so inside the loop it tells whether this word's POS came from
  // the NLU text, and after the loop it describes the last such word only.
  bool lastFromNlu = false;
  for (TAMR_U16 rec = ps.first; rec != 0 && e == 0; e = ld->LD_nextInSent(hDb, rec, &rec)) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(&ps, rec, &type)) != 0) return e;
    if (!phrasing_loc_IsRealWord(type)) continue;
    TAMR_U16 from = 0, to = 0;
    if ((e = phrasing_loc_Span(&ps, rec, &from, &to)) != 0) return e;
    if (to < from) return KX_PHRASING_ERR_WORD_SPAN;
    // The end is cut to the text length before the empty check, so with 20 bytes of text a word at
    // 18-25 becomes 18-20, and one starting at 20 or later is skipped.
    if (to > ps.textLen) to = (TAMR_U16)ps.textLen;
    if (from >= to) {
      hlp_Log(rsrc, "WARNING! : IGNORE EMPTY WORD lingdb position %d,%d", from, to);
      continue;
    }
    const char *phon = nullptr, *nlu = nullptr, *pos = nullptr;
    TAMR_U32 phonLen = 0, nluLen = 0, posLen = 0;
    if ((e = phrasing_loc_ReadText(&ps, rec, LD_W_PHON, &phon, &phonLen)) != 0) return e;
    e = tts_kx_addWord(rsrc, ps.text + from, to - from, from, to, phon, phonLen, r, s);
    if (e != 0) return e;
    const TAMR_U16 word = (TAMR_U16)(s->numWords - 1);
    lastFromNlu = false;
    // A failing NLU read counts as a word without NLU text.
    if (phrasing_loc_ReadText(&ps, rec, LD_W_NLU, &nlu, &nluLen) != 0) nlu = nullptr;
    if (nlu != nullptr) {
      // The buffer is shared by all words and grows only when needed. Using >= keeps one byte for
      // the terminator, and the 65 extra bytes save growing again for slightly longer texts: 100
      // bytes give a buffer of 165.
      if (nluLen >= d->nluBufSize) {
        char *bigger = static_cast<char *>(tts_kx_heap_Realloc(rsrc->pHeap, d->nluBuf, (size_t)nluLen + 65));
        if (bigger == nullptr) return hlp_NoMemory(rsrc);
        d->nluBuf = bigger;
        d->nluBufSize = nluLen + 65;
      }
      // Parsing writes zeros into the text, so it works on a copy; the original stays whole for
      // the log lines below.
      char *copy = d->nluBuf;
      if (nluLen != 0) tts_kx_cstdlib_memcpy(copy, nlu, nluLen);
      copy[nluLen] = 0;
      ParsedNLU p{};
      e = hlp_ParseNLU(rsrc, r, s, word, copy, &p);
      if (e == 0) {
        hlp_Log(rsrc,
                "parsed NLU %.*s[%d,%d] -> POS=%s, PHR=%s, BND=%s, BNDSHAPE=%s, PRM=%s, CLASS=%s, PUNC=%s, COMP=%s, "
                "POIClass=%s, POIPosi=%s",
                (int)nluLen, nlu, word, s->numWords, hlp_Or(p.POS), hlp_Or(p.PHR), hlp_Or(p.BND), hlp_Or(p.BNDSHAPE),
                hlp_Or(p.PRM), hlp_Or(p.CLASS), hlp_Or(p.PUNC), hlp_Or(p.COMP), hlp_Or(p.POIClass),
                hlp_Or(p.POIPosi));
        e = tts_kx_insert_NLU_info(rsrc, word, (TAMR_U16)(word + 1), &p, r, s);
        lastFromNlu = p.POS != nullptr;
        if (p.POS == nullptr) hlp_Log(rsrc, "missing POS in NLU string: arg=%.*s", (int)nluLen, nlu);
      }
      // Runs after failure too, as parsing may already have allocated one of the strings.
      hlp_FreeParsed(rsrc, &p);
      if (e != 0) return e;
    }
    // The database POS fills in only where the NLU text gave none, but the compound rules are
    // matched against the database POS in either case.
    if ((e = phrasing_loc_ReadText(&ps, rec, LD_W_POS, &pos, &posLen)) != 0) return e;
    if (!lastFromNlu && pos != nullptr && (e = hlp_Set(rsrc, &s->words[word].defStrings[r->defPos], pos, posLen)) != 0)
      return e;
    if ((e = tts_kx_checkMSPOSForCompound(d, word, pos, posLen)) != 0) return e;
  }
  if (e != 0) return e;
  // Must wait until all words are in, because a compound start is judged by the word after it.
  tts_kx_expandAndValidateCompounds(d);
  // Tokens need a second walk, since tts_kx_addToken finds their ends by searching the complete
  // word list.
  for (TAMR_U16 rec = ps.first; rec != 0 && e == 0; e = ld->LD_nextInSent(hDb, rec, &rec)) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(&ps, rec, &type)) != 0) return e;
    if (type != WORD_INT_TN) continue;
    TAMR_U16 from = 0, to = 0;
    if ((e = phrasing_loc_Span(&ps, rec, &from, &to)) != 0) return e;
    if (to < from) return KX_PHRASING_ERR_WORD_SPAN;
    const char *tag = nullptr;
    TAMR_U32 tagLen = 0;
    if ((e = phrasing_loc_ReadText(&ps, rec, LD_W_TNTAG, &tag, &tagLen)) != 0) return e;
    e = tts_kx_addToken(rsrc, from, to, tag != nullptr ? tag : "", tagLen, r, s);
    // A token that cannot be placed is dropped.
    if (e == kMod->errFailed) e = 0;
    if (e != 0) return e;
  }
  if (e != 0) return e;
  hlp_Log(rsrc, "Added words from lingdb");
  // The phrase labels are taken from the sentence's syntax tree only when the rules ask for it and
  // the last word's POS did not come from NLU text.
  if (!lastFromNlu && r->msFlag == 1) {
    hlp_Log(rsrc, "USE MS - get PHR from MS tree");
    const char *syntax = nullptr;
    TAMR_U32 syntaxLen = 0;
    if ((e = phrasing_loc_ReadText(&ps, ps.sentence, LD_SE_SYNTAX, &syntax, &syntaxLen)) != 0) return e;
    char *tree = tts_kx_pandp_Dup(rsrc, syntax != nullptr ? syntax : "", syntaxLen);
    if (tree == nullptr) return hlp_NoMemory(rsrc);
    e = tts_kx_pandp_MsChunks(d, context, symTab, tree, ps.text, ps.textLen);
    tts_kx_heap_Free(rsrc->pHeap, tree);
    if (e != 0) return e;
  }
  if (ps.markerCount > 0) hlp_Markers(d, &ps);
  // Without an owner in the rules the sentence is returned as gathered so far: labels are not made
  // into chunks and none of the rule passes run.
  if (r->owner == nullptr) return 0;
  hlp_Trace(d, "At Start");
  if ((e = tts_kx_resolvePHR(d, ps.text)) != 0) return e;
  hlp_Trace(d, "Initialized data");
  // The POS string must exist before retagging and is a snapshot of the words' tags, so it is
  // built again further down, before the phrase type is set.
  if ((e = tts_kx_createPOSString(rsrc, r, s)) != 0) return e;
  hlp_Log(rsrc, "Created POS string for retagging : \"%s\"", s->posString);
  hlp_Log(rsrc, "do retagging");
  if ((e = tts_kx_doRetagging(d)) != 0) return e;
  tts_kx_printAsChunks(d);
  hlp_Log(rsrc, "do subtagging");
  if ((e = tts_kx_doSubtagging(d)) != 0) return e;
  if ((e = tts_kx_createPOSString(rsrc, r, s)) != 0) return e;
  hlp_Log(rsrc, "set phrase type");
  e = tts_kx_setPhraseType(d, ps.text);
  // Freed before the result is checked, so the string is released on failure as well.
  tts_kx_freePOSString(rsrc, s);
  if (e != 0) return e;
  // Without boundary models tokens widen to their chunks.
  if (d->igtrees.igtree1p.model != nullptr || d->igtrees.igtree2ps.model != nullptr) {
    hlp_Log(rsrc, "skip extending PHR containing token tags");
  } else {
    hlp_Log(rsrc, "extend PHR containing token tags");
    if ((e = tts_kx_extendPHRContainingTokenTags(d)) != 0 || (e = tts_kx_annotateTokenTypeOnEachWord(d)) != 0)
      return e;
    hlp_Trace(d, "After token tag extension");
  }
  hlp_Log(rsrc, "assign token tags");
  if ((e = tts_kx_assignTokenTags(d)) != 0) return e;
  hlp_Log(rsrc, "assign token POS");
  if ((e = tts_kx_assignTokenPOS(d)) != 0) return e;
  hlp_Log(rsrc, "creating working lists (regex domains)");
  if ((e = tts_kx_createLists(d)) != 0) return e;
  hlp_Log(rsrc, "get phon weights (nsyll)");
  // Needs only the pronunciations stored with the words, and its syllable counts appear in the
  // trace that follows.
  tts_kx_getPhonWeights(s);
  hlp_Trace(d, "AFTER GET PHON WEIGHTS");
  return 0;
}
