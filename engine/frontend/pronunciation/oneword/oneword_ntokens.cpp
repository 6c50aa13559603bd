// The last step of the lookup chain for one blank-delimited word: the
// word's text and the dictionary results found for its parts are joined
// into one marked-up string, the language's grammar marks acronyms and
// segments in it, each segment is transcribed (dictionary parts as found,
// acronyms spelled into the sentence text, rule segments by rule modules,
// stem/affix layers and decision trees, or by the morpho-syntax), a
// cross-token rule pass runs over the joined result, and one
// WORD_CROSSTOKEN record replaces the dictionary records it consumed.
//
// Marks of the marked-up word: "◄" opens and closes a part a dictionary
// record transcribes, "↕" opens an acronym, "§" a rule segment; "+" stands
// between two adjacent letter tokens when non-dictionary decomposition is
// on; "¡" stands for '~' (the layers' filler) inside transcriptions.
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

// The marks are raw UTF-8 bytes compared bytewise, so the length beside a mark must match its byte
// count. nt_loc_MarkLen returns the same 3 and 2 as literals; a changed mark needs both places
// changed.
constexpr char kPart[] = "\xE2\x97\x84";
constexpr size_t kPartLen = 3;
constexpr char kAcronym[] = "\xE2\x86\x95";
constexpr size_t kAcronymLen = 3;
constexpr char kRule[] = "\xC2\xA7";
constexpr size_t kRuleLen = 2;
constexpr char kTilde[] = "\xC2\xA1";  // '~' inside transcriptions
// Limit on the marked dictionary parts of one word. nt_loc_MarkUp returns an out-of-resources
// error at the 129th part rather than writing past the array.
constexpr TAMR_U32 kMaxParts = 128;
constexpr size_t kModuleSize = 128;
constexpr size_t kLangSize = 21;  // 20 bytes and the terminator
constexpr size_t kWordSize = 128;

bool nt_loc_At(const char *s, const char *mark, size_t n) { return tts_kx_cstdlib_strncmp(s, mark, n) == 0; }

size_t nt_loc_Len(const OnewordString &s) { return s.text != nullptr ? tts_kx_cstdlib_strlen(s.text) : 0; }

// Gives at least 1, even for a byte that starts no character or a character cut off by `avail`, so
// a loop stepping by this length moves on and a copy stays inside the available bytes.
size_t nt_loc_CharLen(const char *s, size_t avail) {
  size_t n = (size_t)tts_kx_utf8_determineUTF8CharLength((unsigned char)s[0]);
  if (n == 0 || n > avail) n = 1;
  return n;
}

// A segment into a 128-byte buffer, cut at a character boundary.
void nt_loc_CopySegment(const char *segment, size_t segLen, char *word) {
  // At most 127 bytes are taken, leaving one for the terminator. If a two-byte character lies at
  // bytes 126 and 127 of a longer segment, byte 127 is a continuation byte, so the cut moves back
  // to 126 and the character is dropped whole.
  size_t cut = segLen < kWordSize - 1 ? segLen : kWordSize - 1;
  while (cut > 0 && cut < segLen && ((unsigned char)segment[cut] & 0xC0) == 0x80) --cut;
  tts_kx_cstdlib_memcpy(word, segment, cut);
  word[cut] = 0;
}

// Working state of one call, passed through all steps. Word positions and `cursor` do not include
// the shift of the sentence text; nt_loc_SentenceAt adds `textShift`, which grows or shrinks while
// acronyms are spelled into the text. Code that mixes the two coordinate systems will read or
// write the wrong place once an acronym has been replaced.
struct NTokens {
  FeOneword *o;
  const iLingDB *ld;
  MosyntWS *ws;
  char **text;
  const char *tntag;
  KX_HSAFE hDb;
  MarkerT *markers;
  TAMR_U16 *markerIndex;
  TAMR_U16 *markerCount;
  TAMR_U32 markerBase;
  // `first` can change: nt_loc_Run moves it back over records with the same start, and
  // nt_loc_MarkUp replaces it when that record is deleted in favour of a better one.
  TAMR_U16 first, last;
  TAMR_U16 wordStart, wordEnd, leadPunct;
  // Records in the order their marks appear in the marked-up word. nt_loc_DictionaryPart relies on
  // this order, as the marked-up text itself holds no record numbers.
  TAMR_U16 parts[kMaxParts];
  TAMR_U32 partCount;
  // Serves as index of the next part to transcribe and, at the end, as the number of part records
  // nt_loc_WriteRecord deletes. Parts that were marked but not reached are therefore kept.
  TAMR_U32 partsUsed;
  TAMR_U16 lastPriority;
  char module[kModuleSize];
  char langTag[kLangSize];
  char langChar;
  // Set when `versioned` is on: the tag's text behind its first '_', or the whole tag if it has
  // none. It points into the caller's tag, which must outlive the call.
  const char *langSource;
  bool rewritten;
  TAMR_U16 made;  // the record a tree wrote, or 0
  // The value of `textShift` when the call began, needed to place the start of the word after
  // acronyms have changed the shift.
  TAMR_S16 shiftBefore;
  TAMR_S32 cursor;  // text position of the segment loop
  // Bytes that acronym detection added to the word besides its marks. The sentence text does not
  // hold them, so nt_loc_Acronym subtracts them from the segment's length.
  TAMR_S32 growth;
  const char *posArg;
  MosyntWordAnaDesc *analysis;
};

// ---- small helpers ----

char *nt_loc_SentenceAt(const NTokens &n, TAMR_S32 p) { return *n.text + ((TAMR_S32)n.o->textShift + p); }

TAMR_ERROR nt_loc_Reserve(NTokens &n, OnewordString &s, uint64_t needed) {
  return oneword_loc_Reserve(n.o, &s, needed) ? 0 : oneword_loc_NoMemory(n.o);
}

// The old length is measured before reserving, as it is also the offset of the copy. A string
// without a buffer counts as empty, and the extra byte holds the terminator.
TAMR_ERROR nt_loc_Append(NTokens &n, OnewordString &s, const char *bytes, size_t count) {
  const size_t have = nt_loc_Len(s);
  TAMR_ERROR e = nt_loc_Reserve(n, s, (uint64_t)have + count + 1);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(s.text + have, bytes, count);
  s.text[have + count] = 0;
  return 0;
}

void nt_loc_Clear(OnewordString &s) {
  if (s.text != nullptr) s.text[0] = 0;
}

// An empty language gives the character ' ', which nt_loc_CrossToken later takes as "not yet
// known".
void nt_loc_SetLanguage(NTokens &n, const char *lang) {
  tts_kx_auxil_strlcpy(n.langTag, lang, sizeof n.langTag);
  n.langChar = lang[0] != 0 ? lang[0] : ' ';
}

// The language a successful tag-specific step gives the word.
void nt_loc_LanguageFromTag(NTokens &n) {
  if (n.o->versioned) {
    if (n.langSource != nullptr) nt_loc_SetLanguage(n, n.langSource);
  } else {
    nt_loc_SetLanguage(n, n.tntag);
  }
}

// Room is needed for the base, one '_', the tag and the terminator. With "one_word" (8 bytes) a
// tag of 118 bytes makes 127 and fits; one of 119 does not. Without this test a shortened name
// could select a different module.
bool nt_loc_TagVariantFits(const NTokens &n, const char *base) {
  return !oneword_loc_TagIs(n.tntag, "normal") &&
         tts_kx_cstdlib_strlen(base) + 1 + tts_kx_cstdlib_strlen(n.tntag) < kModuleSize;
}

// The name also labels the layer traces, so callers set it before they set or read layers.
void nt_loc_SetModule(NTokens &n, const char *base, const char *suffix) {
  tts_kx_auxil_strlcpy(n.module, base, sizeof n.module);
  if (suffix != nullptr) {
    tts_kx_auxil_strlcat(n.module, "_", sizeof n.module);
    tts_kx_auxil_strlcat(n.module, suffix, sizeof n.module);
  }
}

// Runs the module named `base`, first with the TN tag appended; *tagged
// tells which one ran. The plain module's failure is returned.
TAMR_ERROR nt_loc_RunModule(NTokens &n, const char *base, bool *tagged) {
  *tagged = false;
  // A tagged module that fails is not an error for the caller: the plain module is tried on the
  // same layers. `module` is left holding the name that was run last.
  if (nt_loc_TagVariantFits(n, base)) {
    nt_loc_SetModule(n, base, n.tntag);
    if (n.o->depes->pfExecModule(n.o->hDepes, n.module) == 0) {
      *tagged = true;
      return 0;
    }
  }
  nt_loc_SetModule(n, base, nullptr);
  return n.o->depes->pfExecModule(n.o->hDepes, n.module);
}

// `layer` counts from 0 while the trace counts from 1. The test against 4 keeps the format table
// from being read past its end; a higher layer is still set, just not traced.
TAMR_ERROR nt_loc_SetLayer(NTokens &n, TAMR_U16 layer, const char *text, size_t length, bool extended = false) {
  static const char *const kFormats[] = {"%s L1: %s", "%s L2: %s", "%s L3: %s", "%s L4: %s"};
  if (layer < 4) oneword_loc_Trace(n.o, kFormats[layer], n.module, text);
  const IFeDepes *d = n.o->depes;
  return extended ? d->pfSetLayerExUtf8(n.o->hDepes, layer, text, (TAMR_U32)length)
                  : d->pfSetLayerUtf8(n.o->hDepes, layer, text, (TAMR_U32)length);
}

// Reads a layer into a string; *length gets the reported length.
TAMR_ERROR nt_loc_GetLayer(NTokens &n, TAMR_U16 layer, OnewordString &into, TAMR_S32 *length = nullptr) {
  char *out = nullptr;
  TAMR_S16 bytes = 0;
  TAMR_ERROR e = n.o->depes->pfGetLayerUtf8(n.o->hDepes, layer, &out, &bytes);
  if (e != 0) return e;
  // A null pointer or a length of zero or less is read as an empty string, so `out` is not touched
  // in those cases.
  const size_t count = bytes > 0 && out != nullptr ? (size_t)bytes : 0;
  if ((e = oneword_loc_Assign(n.o, &into, count > 0 ? out : "", count)) != 0) return e;
  if (length != nullptr) *length = (TAMR_S32)count;
  static const char *const kFormats[] = {"%s O1: %s", "%s O2: %s", "%s O3: %s", "%s O4: %s", "%s O5: %s"};
  if (layer < 5) oneword_loc_Trace(n.o, kFormats[layer], n.module, into.text);
  return 0;
}

// Removes every '~' and turns every "¡" into '~', in place.
void nt_loc_Untilde(char *s) {
  // Working in place is possible because the output can't overtake the input: two bytes become
  // one, or one becomes none. "a~b¡c" turns into "ab~c": the filler disappears and the real '~'
  // comes back.
  char *out = s;
  for (const char *p = s; *p != 0;) {
    if (nt_loc_At(p, kTilde, 2)) {
      *out++ = '~';
      p += 2;
    } else if (*p == '~') {
      ++p;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
}

// The first item of a layer result: leading blanks and '~' skipped, cut
// at the next blank or '~'.
void nt_loc_FirstItem(char *s, const char **item) {
  while (*s == ' ' || *s == '~') ++s;
  // The string is cut in place and `item` points into it, so the result holds only until that
  // string is written again. "~~n~v" gives "n"; a string of fillers alone gives an empty item.
  char *end = s;
  while (*end != 0 && *end != ' ' && *end != '~') ++end;
  *end = 0;
  *item = s;
}

TAMR_ERROR nt_loc_Type(const NTokens &n, TAMR_U16 rec, TAMR_U32 *type) {
  return oneword_loc_ReadType(n.o, n.hDb, rec, type);
}
TAMR_ERROR nt_loc_U16(const NTokens &n, TAMR_U16 rec, uint8_t field, TAMR_U16 *value) {
  return oneword_loc_ReadU16(n.o, n.hDb, rec, field, value);
}

// A string field (empty when absent) copied into a string of the record.
TAMR_ERROR nt_loc_ReadString(NTokens &n, TAMR_U16 rec, uint8_t field, OnewordString &into) {
  // Presence is asked first, so an absent field gives an empty string instead of a read error.
  TAMR_U16 isSet = 0;
  TAMR_ERROR e = n.ld->LD_enquireField(n.hDb, rec, field, &isSet);
  if (e != 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if (isSet && (e = n.ld->LD_readDirectField(n.hDb, rec, field, &data, &count)) != 0) return e;
  const char *s = static_cast<const char *>(data);
  // The copy ends at a terminator or at the field's count, whichever comes first, so the field
  // need not be terminated.
  size_t len = 0;
  while (s != nullptr && len < count && s[len] != 0) ++len;
  return oneword_loc_Assign(n.o, &into, len > 0 ? s : "", len);
}

// ---- the marked-up word ----

TAMR_ERROR nt_loc_AppendText(NTokens &n, OnewordString &s, TAMR_S32 from, TAMR_S32 to) {
  // An empty or reversed range adds nothing. nt_loc_MarkUp depends on this where parts overlap or
  // end beyond the clipped word.
  if (to <= from) return 0;
  return nt_loc_Append(n, s, nt_loc_SentenceAt(n, from), (size_t)(to - from));
}

// Walks the records from `first` up to `last` and builds the marked-up word in layer string 0.
// `cursor` is the position up to which sentence text has been taken over. For a word at 0 to 10
// with a dictionary part at 4 to 7, the result is the text 0 to 4, "◄", 4 to 7, "◄", and 7 to 10.
TAMR_ERROR nt_loc_MarkUp(NTokens &n) {
  FeOneword *o = n.o;
  OnewordString &L = o->layers[0];
  nt_loc_Clear(L);
  TAMR_S32 cursor = n.wordStart;
  // Priority of the record that currently stands for the part marked last; a further result for
  // that part is measured against it.
  TAMR_U16 kept = 1;
  TAMR_U32 prevType = WORD_WSPACE;
  // The one part marked so far spans the whole word.
  bool wholeWord = false;
  TAMR_ERROR e = 0;
  // Handles the border between two letter tokens that follow each other directly in the record
  // list. The text up to the second token is copied first so that "+" lands exactly on the border.
  // A token starting before `cursor` lies inside text already taken, for instance a dictionary
  // part, and gets no sign.
  auto plus = [&](TAMR_U16 rec, TAMR_U32 type) -> TAMR_ERROR {
    if (type != WORD_ALPHA || prevType != WORD_ALPHA) return 0;
    TAMR_U16 from = 0;
    TAMR_ERROR err = nt_loc_U16(n, rec, LD_W_FROMPOS, &from);
    if (err != 0) return err;
    if ((TAMR_S32)from < cursor || from > n.wordEnd) return 0;
    if ((err = nt_loc_AppendText(n, L, cursor, from)) != 0) return err;
    if (o->mde.nonDctDecomposition && (err = nt_loc_Append(n, L, "+", 1)) != 0) return err;
    cursor = from;
    return 0;
  };
  for (TAMR_U16 r = n.first; r != 0 && r != n.last;) {
    TAMR_U32 type = 0;
    if ((e = nt_loc_Type(n, r, &type)) != 0) return e;
    // The successor is fetched before the record is handled, because the branches below may delete
    // the record.
    TAMR_U16 next = 0;
    if ((e = n.ld->LD_nextInSent(n.hDb, r, &next)) != 0) return e;
    if (type == WORD_ALPHA) {
      if ((e = plus(r, type)) != 0) return e;
    } else if (type == WORD_DCT || type == WORD_MDE) {
      // A record without a priority field counts as priority 1.
      TAMR_U16 f = 0, t = 0, p = 1;
      if ((e = nt_loc_U16(n, r, LD_W_FROMPOS, &f)) != 0) return e;
      if ((e = nt_loc_U16(n, r, LD_W_TOPOS, &t)) != 0) return e;
      TAMR_U16 isSet = 0;
      if ((e = n.ld->LD_enquireField(n.hDb, r, LD_W_PRIORITY, &isSet)) != 0) return e;
      if (isSet && (e = nt_loc_U16(n, r, LD_W_PRIORITY, &p)) != 0) return e;
      // Taken from the dictionary record read last, whether or not it gets marks of its own. It
      // becomes the priority of the final record.
      n.lastPriority = p;
      // Parts outside the word (before its punctuation was stripped) are
      // clipped to it.
      const TAMR_S32 from = f < n.wordStart ? n.wordStart : f;
      const TAMR_S32 to = t > n.wordEnd ? n.wordEnd : t;
      // Since `cursor` is the end of the part marked last, a record with a different end opens a
      // new part, and one with the same end is a further result for the same stretch.
      if ((TAMR_S32)t != cursor) {
        kept = p;
        if (n.partCount == kMaxParts) return KX_ONEWORD_ERR_OUT_OF_RESOURCES;
        n.parts[n.partCount++] = r;
        // True only while the single part so far covers the word from end to end. A second part
        // makes it false again.
        wholeWord = n.partCount == 1 && from == n.wordStart && to == n.wordEnd;
        if ((e = nt_loc_AppendText(n, L, cursor, from)) != 0) return e;
        if ((e = nt_loc_Append(n, L, kPart, kPartLen)) != 0) return e;
        // Starts at the later of the two positions, so text that an overlapping earlier part has
        // already taken is not repeated.
        if ((e = nt_loc_AppendText(n, L, from > cursor ? from : cursor, to)) != 0) return e;
        if ((e = nt_loc_Append(n, L, kPart, kPartLen)) != 0) return e;
        // The unclipped end is kept on purpose, because the next record's own end is compared with
        // it. If it lies beyond the word, the copy after the loop adds nothing.
        cursor = t;
      } else if ((TAMR_S32)t == cursor && wholeWord && from == n.wordStart && to == n.wordEnd) {
        // Another reading of the whole word (a homograph): it stays as a
        // record of its own, for the part-of-speech and homograph
        // components to choose among.
      } else if ((TAMR_S32)t == cursor && n.partCount > 0 && !o->useMosynt) {
        // Another result for the part just marked: the higher priority
        // stays, of equal ones the later.
        if (p < kept) {
          // The cursor is moved off the record before that record is deleted; nt_loc_MoveRecords
          // later starts its walk from it.
          if (o->repairCursor == r) o->repairCursor = next;
          if ((e = n.ld->LD_deleteRec(n.hDb, r)) != 0) return e;
        } else {
          // The better record takes over the slot of the old one, so the marks already written and
          // the order of `parts` stay right. `repairCursor` and `first` must follow, since both
          // may name the record being deleted. With priorities 3 and then 3 again, the later one
          // stays.
          const TAMR_U16 old = n.parts[n.partCount - 1];
          if (o->repairCursor == old) o->repairCursor = r;
          if ((e = n.ld->LD_deleteRec(n.hDb, old)) != 0) return e;
          if (old == n.first) n.first = r;
          n.parts[n.partCount - 1] = r;
          kept = p;
        }
      }
    }
    prevType = type;
    r = next;
  }
  // The loop stops before the last token, so a border in front of it is handled here.
  TAMR_U32 lastType = 0;
  if ((e = nt_loc_Type(n, n.last, &lastType)) != 0) return e;
  if ((e = plus(n.last, lastType)) != 0) return e;
  // A record that ended inside the stripped leading punctuation leaves `cursor` before the word.
  // Without this line that punctuation would come back into the marked-up text.
  if (cursor < n.wordStart) cursor = n.wordStart;
  return nt_loc_AppendText(n, L, cursor, n.wordEnd);
}

// ---- acronyms ----

TAMR_ERROR nt_loc_MoveRecords(NTokens &n, TAMR_S32 acronymEnd, TAMR_S32 d) {
  // Adjusts record positions after an acronym changed the text's length by `d`. Records before
  // `repairCursor` already include the shift; those from it onwards do not yet. It must run while
  // `textShift` still has its value from before this acronym.
  FeOneword *o = n.o;
  TAMR_ERROR e = 0;
  TAMR_U16 sentence = 0, r = 0;
  if ((e = n.ld->LD_findChild(n.hDb, LD_SENTENCE_REC, 0, &sentence)) != 0) return e;
  if (sentence != 0 && (e = n.ld->LD_findChild(n.hDb, LD_WORD_REC, sentence, &r)) != 0) return e;
  for (; r != 0 && r != o->repairCursor;) {
    TAMR_U16 to = 0;
    if ((e = nt_loc_U16(n, r, LD_W_TOPOS, &to)) != 0) return e;
    // The shift is taken off before comparing, because these positions include it and `acronymEnd`
    // does not. With a shift of 2 and an acronym ending at 10, a stored end of 12 is reached and
    // moves by `d`; a stored end of 11 stays.
    if ((TAMR_S32)to - o->textShift >= acronymEnd &&
        (e = oneword_loc_WriteU16(o, n.hDb, r, LD_W_TOPOS, (TAMR_U16)(to + d))) != 0)
      return e;
    if ((e = n.ld->LD_nextInSent(n.hDb, r, &r)) != 0) return e;
  }
  for (r = o->repairCursor; r != 0;) {
    TAMR_U16 from = 0, to = 0;
    if ((e = nt_loc_U16(n, r, LD_W_FROMPOS, &from)) != 0) return e;
    // Records starting at or behind the acronym's end are left for a later acronym, which will
    // know the shift valid for them. `repairCursor` stays on the first of them.
    if ((TAMR_S32)from >= acronymEnd) break;
    TAMR_U32 type = 0;
    if ((e = nt_loc_Type(n, r, &type)) != 0) return e;
    if ((type >= WORD_DCT && type <= WORD_CASEGENDER) || type == WORD_CROSSTOKEN || type == WORD_USER) {
      if ((e = nt_loc_U16(n, r, LD_W_TOPOS, &to)) != 0) return e;
      // The end also gets `d` when it reaches the acronym's end. With a shift of 2, an acronym end
      // of 10 and `d` of 3, a record at 7 to 10 becomes 9 to 15.
      const TAMR_S32 end = (TAMR_S32)to + o->textShift + ((TAMR_S32)to >= acronymEnd ? d : 0);
      if ((e = oneword_loc_WriteU16(o, n.hDb, r, LD_W_FROMPOS, (TAMR_U16)(from + o->textShift))) != 0) return e;
      if ((e = oneword_loc_WriteU16(o, n.hDb, r, LD_W_TOPOS, (TAMR_U16)end)) != 0) return e;
    }
    if ((e = n.ld->LD_nextInSent(n.hDb, r, &r)) != 0) return e;
    // The cursor advances past records of other types too, though their positions are not
    // rewritten. nt_loc_WriteRecord allows for that when it reads the tokens' positions.
    o->repairCursor = r;
  }
  return 0;
}

// Spells the segment with the spell_acronym module, puts the result into the sentence text in
// place of the original letters, moves markers and records to match, and transcribes the spelling.
// The order matters: markers and records need the old shift, which is updated only after both.
TAMR_ERROR nt_loc_Acronym(NTokens &n, const char *segment, size_t segLen) {
  FeOneword *o = n.o;
  char word[kWordSize];
  nt_loc_CopySegment(segment, segLen, word);
  TAMR_ERROR e = o->dct->ConvertToCanonicalTokenUtf(o->hDct, n.tntag, word, sizeof word);
  if (e != 0) return e;
  nt_loc_SetModule(n, "spell_acronym", nullptr);
  if ((e = nt_loc_SetLayer(n, 0, word, tts_kx_cstdlib_strlen(word))) != 0) return e;
  bool tagged = false;
  if ((e = nt_loc_RunModule(n, "spell_acronym", &tagged)) != 0) return e;
  OnewordString &O = o->layers[1];
  if ((e = nt_loc_GetLayer(n, 0, O)) != 0) return e;
  const size_t spelled = nt_loc_Len(O);
  // Difference between the spelled bytes and the bytes they replace. A segment of 3 bytes without
  // growth that is spelled in 5 gives 2; a shorter spelling gives a negative value.
  const TAMR_S32 d = (TAMR_S32)spelled + n.growth - (TAMR_S32)segLen;
  size_t length = tts_kx_cstdlib_strlen(*n.text);
  // The buffer is enlarged before anything is moved. Reallocation may return another address, so
  // the caller's pointer is updated through `text`, and older pointers into the sentence must not
  // be used afterwards.
  if (d > 0) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(o->rsrc->pHeap, *n.text, length + (size_t)d + 1));
    if (grown == nullptr) return oneword_loc_NoMemory(o);
    *n.text = grown;
  }
  // `at` and `tail` are the start and end of the replaced bytes in the shifted text. With a shift
  // of 2, `cursor` 10, a segment of 3 bytes and no growth they are 12 and 15.
  const int64_t at = (int64_t)o->textShift + n.cursor;
  const int64_t tail = at + (int64_t)segLen - n.growth;
  // Both ends must lie inside the text before bytes are moved. The upper limit on the new length
  // exists because records store positions in 16 bits.
  if (at < 0 || tail < at || tail > (int64_t)length || (int64_t)length + d + 1 > 0xffff) {
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFeOneword, KX_ONEWORD_MSG_INVALID_ARG, nullptr);
    return KX_ONEWORD_ERR_INVALID_ARG;
  }
  char *t = *n.text;
  // The tail is moved before the spelling is copied, which could otherwise overwrite it. The extra
  // byte carries the terminator along, and memmove is needed because the ranges may overlap.
  tts_kx_cstdlib_memmove(t + tail + d, t + tail, length - (size_t)tail + 1);
  tts_kx_cstdlib_memcpy(t + at, O.text, spelled);
  oneword_loc_Trace(o, "Normalizing to: %s", t);
  // Calculated from the cursor's position at the start of the segment, so it has to come before
  // the cursor moves on.
  const TAMR_S32 acronymEnd = n.cursor + (TAMR_S32)segLen - n.growth;
  n.cursor += (TAMR_S32)segLen;
  if (n.markers != nullptr && n.markerIndex != nullptr && n.markerCount != nullptr) {
    // Markers before the acronym's end get the shift valid up to here. The index belongs to the
    // caller and keeps its value between acronyms, so a marker already shifted is not shifted
    // again.
    while (*n.markerIndex < *n.markerCount &&
           (int64_t)n.markers[*n.markerIndex].curPos - n.markerBase < (int64_t)acronymEnd) {
      n.markers[*n.markerIndex].curPos = (TAMR_U32)((int64_t)n.markers[*n.markerIndex].curPos + o->textShift);
      ++*n.markerIndex;
    }
  }
  if ((e = nt_loc_MoveRecords(n, acronymEnd, d)) != 0) return e;
  o->textShift = (TAMR_S16)(o->textShift + d);
  n.rewritten = true;
  return tts_kx_oneword_TranscribeAcronym(o, n.tntag, O.text, &n.langChar, n.langTag);
}

// ---- rule and morpho-syntax segments ----

// The POS-string argument of the marker at the cursor (part-of-speech
// parser active), else that of an earlier segment.
const char *nt_loc_PosArgument(NTokens &n) {
  if (n.markers == nullptr || n.markerCount == nullptr || *n.markerCount == 0) return n.posArg;
  // Marker positions are measured from the first marker, which is why the search starts at index
  // 1. With the first at 100, another at 103 and one byte of leading punctuation, the match is at
  // cursor 4. Without a match the argument found earlier stays in use.
  const int64_t base = n.markers[0].curPos;
  for (TAMR_U16 i = 1; i < *n.markerCount; ++i) {
    const MarkerT &m = n.markers[i];
    if (m.type != MARKER_SET_POSSTR) continue;
    if ((int64_t)m.curPos - base + n.leadPunct == n.cursor) {
      n.posArg = m.arg.str;
      break;
    }
  }
  return n.posArg;
}

// Tries a decision tree on the segment. Only a segment that is the whole word gets a record for
// the tree to write into; otherwise 0 is passed. `done` stays false with a success code when the
// tree meets an unknown grapheme, which tells the caller to go on with the rule modules.
TAMR_ERROR nt_loc_Tree(NTokens &n, LexDT *tree, bool whole, const char *tag, bool *done) {
  FeOneword *o = n.o;
  *done = false;
  TAMR_U16 rec = 0;
  TAMR_ERROR e = 0;
  if (whole && (e = n.ld->LD_createPrev(n.hDb, n.first, &rec)) != 0) return e;
  e = oneword_dt_Transcribe(o, tree, rec, n.hDb, tag);
  if (e == 0) {
    *done = true;
    // Remembering the record makes nt_loc_Run skip the cross-token pass and nt_loc_WriteRecord
    // complete this record instead of creating another.
    if (rec != 0) n.made = rec;
    return 0;
  }
  // A word the tree cannot split goes to the rule modules.
  if (rec != 0) {
    // The unused record is removed before the error is judged, so falling back to the rules leaves
    // no empty record in the sentence.
    const TAMR_ERROR d = n.ld->LD_deleteRec(n.hDb, rec);
    if (d != 0) return d;
  }
  return e == (TAMR_ERROR)KX_DT_UNKNOWN_GRAPHEME ? 0 : e;
}

// Takes the transcription from layer 0, the part of speech from layer 2 and the class from layer 4
// of the module just run. It overwrites layer strings 0 to 2, so their former content, the
// module's input, is gone afterwards.
TAMR_ERROR nt_loc_Collect(NTokens &n) {
  FeOneword *o = n.o;
  OnewordString &O1 = o->layers[0];
  OnewordString &O3 = o->layers[1];
  OnewordString &O5 = o->layers[2];
  TAMR_ERROR e = nt_loc_GetLayer(n, 0, O1);
  if (e == 0) e = nt_loc_GetLayer(n, 2, O3);
  if (e == 0) e = nt_loc_GetLayer(n, 4, O5);
  if (e != 0) return e;
  nt_loc_Untilde(O1.text);
  const char *pos = nullptr, *cls = nullptr;
  nt_loc_FirstItem(O3.text, &pos);
  nt_loc_FirstItem(O5.text, &cls);
  return tts_kx_oneword_AppendPhon(o, O1.text, pos, cls, n.langChar, 1);
}

// Transcribes one segment by the first method that succeeds: the tree for the word's tag, the
// tagged one_word module, then, if language identification applies and the answer is not English,
// the "normal" tree, and last one_word_e or plain one_word. Only the failure of that last module
// is returned as a module error.
TAMR_ERROR nt_loc_RuleSegment(NTokens &n, const char *segment, size_t segLen, bool whole, bool isRuleMark) {
  FeOneword *o = n.o;
  char word[kWordSize];
  nt_loc_CopySegment(segment, segLen, word);
  TAMR_ERROR e = 0;
  if (o->posActive) {
    e = tts_kx_getDepesLayersForWordAndPOS(o, n.tntag, word, nt_loc_PosArgument(n), nullptr, n.markers);
  } else {
    e = tts_kx_mde_stemafx_Main(o, n.tntag, word);
  }
  if (e != 0) return e;
  // Moved only now, because nt_loc_PosArgument above compares the markers with the start of the
  // segment.
  n.cursor += (TAMR_S32)segLen;
  nt_loc_SetModule(n, "one_word", nullptr);
  OnewordString *L = o->layers;
  // Both preparation calls above leave their result in layer strings 0 to 2. These go to layers 0,
  // 2 and 3; layer 1 is not set here.
  if ((e = nt_loc_SetLayer(n, 0, L[0].text, nt_loc_Len(L[0]))) != 0) return e;
  if ((e = nt_loc_SetLayer(n, 2, L[1].text, nt_loc_Len(L[1]))) != 0) return e;
  if ((e = nt_loc_SetLayer(n, 3, L[2].text, nt_loc_Len(L[2]))) != 0) return e;

  // Marks where this segment's transcription will begin, so the later replacement of '_' leaves
  // earlier segments alone.
  const size_t before = nt_loc_Len(o->results[ONEWORD_RES_PHON]);
  bool done = false;
  LexDT *tree = nullptr;
  if (!oneword_loc_TagIs(n.tntag, "normal") && (tree = oneword_dt_Find(o, n.tntag)) != nullptr) {
    if ((e = nt_loc_Tree(n, tree, whole, n.tntag, &done)) != 0) return e;
    if (done) nt_loc_LanguageFromTag(n);
  }
  if (!done && nt_loc_TagVariantFits(n, "one_word")) {
    nt_loc_SetModule(n, "one_word", n.tntag);
    // A failure here is not reported, since further methods follow.
    if (o->depes->pfExecModule(o->hDepes, n.module) == 0) {
      nt_loc_LanguageFromTag(n);
      return nt_loc_Collect(n);
    }
  }
  bool english = false;
  // Language identification is used for tags of two or more bytes without '_', and only if nothing
  // has transcribed the segment so far.
  if (!done && o->lidEnx && tts_kx_cstdlib_strlen(n.tntag) >= 2 && tts_kx_cstdlib_strchr(n.tntag, '_') == nullptr) {
    TAMR_U32 answer = 0;
    // The segment's letters in their canonical form, not the padded layers.
    o->currentWord = word;
    e = tts_kx_oneword_Lid(o, &answer);
    // `currentWord` points to a buffer on this function's stack, so it is reset before the error
    // check can leave the function.
    o->currentWord = nullptr;
    if (e != 0) return e;
    english = answer != 0;
    if (!english && (tree = oneword_dt_Find(o, "normal")) != nullptr &&
        (e = nt_loc_Tree(n, tree, whole, "normal", &done)) != 0)
      return e;
  }
  if (done) {
    // nt_loc_CrossToken treats '_' as the end of an item. Turning it into '.' keeps the tree's
    // result for a rule segment together as one item: "a_b" becomes "a.b".
    if (isRuleMark) {
      char *phon = o->results[ONEWORD_RES_PHON].text;
      for (char *c = phon + before; *c != 0; ++c)
        if (*c == '_') *c = '.';
    }
    return 0;
  }
  // An English answer selects the module one_word_e and makes "e" the word's language; otherwise
  // the plain module runs and the language stays as it was.
  nt_loc_SetModule(n, "one_word", english ? "e" : nullptr);
  if (english) nt_loc_SetLanguage(n, "e");
  if ((e = o->depes->pfExecModule(o->hDepes, n.module)) != 0) return e;
  return nt_loc_Collect(n);
}

// Analyses the segment with the morpho-syntax and appends the first optimal reading. Finding no
// reading is not an error: nothing is appended and the cursor still moves on.
TAMR_ERROR nt_loc_MosyntSegment(NTokens &n, const char *segment, size_t segLen) {
  FeOneword *o = n.o;
  char word[kWordSize];
  nt_loc_CopySegment(segment, segLen, word);
  TAMR_ERROR e = o->dct->G2PConvertToCanonicalTokenUtf(o->hDct, "normal", word, sizeof word);
  if (e != 0) return e;
  MosyntWordAnaDesc *a = n.analysis;
  *a = MosyntWordAnaDesc{};
  e = tts_kx_mosynt_StartWordAnalysis(o->mosynt, o->symtab, o->lex[0], o->lex[1], o->lex[2], o->wgram,
                                      o->fst, a);
  TAMR_U32 found = 0;
  TAMR_S32 best = 0;
  if (e == 0) e = tts_kx_mosynt_WordAnalysis(o->mosynt, a, word, 0, 1, 0, &found, &best);
  if (e == 0 && found > 0) e = tts_kx_mosynt_SkipToFirstOptimalReading(o->mosynt, a);
  TAMR_U32 returned = 0;
  TAMR_S32 score = 0;
  char *morph = n.ws->text[0], *phon = n.ws->text[1], *wrapped = n.ws->text[3];
  if (e == 0 && found > 0)
    e = tts_kx_mosynt_GetReading(o->mosynt, a, 1, &returned, morph, KX_MOSYNT_WS_STRING, phon, KX_MOSYNT_WS_STRING,
                                 &score);
  if (e == 0 && returned) {
    size_t k = 0;
    // The test leaves room for a two-byte "¡" and the terminator. The replacement is needed
    // because nt_loc_Untilde drops a plain '~' as filler after the cross-token module and turns
    // "¡" back into '~'.
    for (const char *p = phon; *p != 0 && k + 3 < KX_MOSYNT_WS_STRING; ++p) {
      if (*p == '~') {
        wrapped[k++] = kTilde[0];
        wrapped[k++] = kTilde[1];
      } else {
        wrapped[k++] = *p;
      }
    }
    wrapped[k] = 0;
    n.langChar = ' ';
    e = tts_kx_oneword_AppendPhon(o, wrapped, "", "*", ' ', 1);
  }
  // The analysis is finished and the workspace reset after a failure as well, so the next segment
  // starts fresh. An earlier error takes precedence over one from finishing.
  const TAMR_ERROR f = tts_kx_mosynt_FinishWordAnalysis(o->mosynt, a);
  if (e == 0) e = f;
  tts_kx_mosynt_ResetMosyntWS(o->mosynt, n.ws);
  n.cursor += (TAMR_S32)segLen;
  return e;
}

// ---- the segment loop ----

// The end of a segment opened at `from`: the next mark of the given kinds.
size_t nt_loc_SegmentEnd(const char *w, size_t length, size_t from, bool dictionary) {
  // A dictionary part ends only at its own "◄"; the other segments end at the next "§" or "↕",
  // whichever comes first.
  for (size_t i = from; i < length && w[i] != 0; ++i) {
    if (dictionary) {
      if (nt_loc_At(w + i, kPart, kPartLen)) return i;
    } else if (nt_loc_At(w + i, kRule, kRuleLen) || nt_loc_At(w + i, kAcronym, kAcronymLen)) {
      return i;
    }
  }
  // Without a closing mark the segment runs to the end of the text or to the given length,
  // whichever is smaller.
  const size_t n = tts_kx_cstdlib_strlen(w);
  return length < n ? length : n;
}

// Number of bytes the loop skips behind a segment. At the terminator it is 0, so the loop does not
// step past the string's end.
size_t nt_loc_MarkLen(const char *w) {
  if (nt_loc_At(w, kPart, kPartLen) || nt_loc_At(w, kAcronym, kAcronymLen)) return 3;
  if (nt_loc_At(w, kRule, kRuleLen)) return 2;
  return *w != 0 ? 1 : 0;
}

TAMR_ERROR nt_loc_DictionaryPart(NTokens &n, size_t partLen) {
  FeOneword *o = n.o;
  // The sentence position advances by the part's text, not by its transcription, as later acronyms
  // and markers are located through it.
  n.cursor += (TAMR_S32)partLen;
  // Guards against a marked-up text with more "◄" pairs than nt_loc_MarkUp recorded, since the
  // text may have passed through a rule module in between.
  if (n.partsUsed >= n.partCount) return KX_ONEWORD_ERR_OUT_OF_RESOURCES;
  const TAMR_U16 rec = n.parts[n.partsUsed++];
  OnewordString *L = o->layers;
  TAMR_ERROR e = nt_loc_ReadString(n, rec, LD_W_PHON, L[0]);
  if (e == 0) e = nt_loc_ReadString(n, rec, LD_W_POS, L[1]);
  if (e == 0) e = nt_loc_ReadString(n, rec, LD_W_CGN, L[2]);
  if (e == 0) e = nt_loc_ReadString(n, rec, LD_W_LNG, L[3]);
  TAMR_U32 type = 0;
  if (e == 0) e = nt_loc_Type(n, rec, &type);
  if (e != 0) return e;
  nt_loc_SetLanguage(n, L[3].text);
  if (type == WORD_MDE) return tts_kx_oneword_AppendPhon(o, L[0].text, L[1].text, L[2].text, n.langChar, 0);
  // A transcription of "_" alone adds nothing to the result. The record still counts as used and
  // is deleted at the end.
  if (tts_kx_cstdlib_strcmp(L[0].text, "_") == 0) return 0;
  return tts_kx_oneword_AppendPhon(o, L[0].text, L[1].text, L[2].text, n.langChar, 1);
}

// Splits the marked-up word at its marks and passes the segments on from left to right. `u` runs
// over the marked-up bytes and `cursor` over the sentence positions; the two drift apart with the
// marks, so both are kept.
TAMR_ERROR nt_loc_Segments(NTokens &n, OnewordString &work, size_t length) {
  FeOneword *o = n.o;
  const bool m = o->useMosynt && o->subMorphAna;
  // With these two tags an acronym is not spelled into the sentence but handled like a rule
  // segment.
  const bool unsplit = oneword_loc_TagIs(n.tntag, "prompt") || oneword_loc_TagIs(n.tntag, "internal-tamrek-system-norm");
  n.cursor = n.wordStart;
  TAMR_ERROR e = 0;
  for (size_t u = 0; u < length && e == 0;) {
    const char *w = work.text;
    const size_t avail = tts_kx_cstdlib_strlen(w);
    if (u > avail) break;
    const bool acronym = nt_loc_At(w + u, kAcronym, kAcronymLen);
    const bool rule = nt_loc_At(w + u, kRule, kRuleLen);
    if (acronym && !unsplit) {
      const size_t end = nt_loc_SegmentEnd(w, length, u + kAcronymLen, false);
      e = nt_loc_Acronym(n, w + u + kAcronymLen, end - u - kAcronymLen);
      u = end + nt_loc_MarkLen(work.text + end);
    } else if (rule || acronym) {
      const size_t open = rule ? kRuleLen : kAcronymLen;
      const size_t end = nt_loc_SegmentEnd(w, length, u + open, false);
      // True if the segment opens the word and a closing "§" of two bytes ends it. For "§abc§" the
      // length is 7, the segment ends at 5, and 5 equals 7 - 2.
      const bool whole = u == 0 && (int64_t)end == (int64_t)length - 2;
      if (m) {
        e = nt_loc_MosyntSegment(n, w + u + open, end - u - open);
      } else {
        e = nt_loc_RuleSegment(n, w + u + open, end - u - open, whole, rule);
      }
      u = end + nt_loc_MarkLen(work.text + end);
    } else if (nt_loc_At(w + u, kPart, kPartLen)) {
      const size_t end = nt_loc_SegmentEnd(w, length, u + kPartLen, true);
      e = nt_loc_DictionaryPart(n, end - u - kPartLen);
      u = end + nt_loc_MarkLen(work.text + end);
    } else {
      // The length may count the terminator, as it does when detection was not run, so a zero byte
      // is stepped over.
      if (w[u] == 0) {
        ++u;
        continue;
      }
      char lower[8];
      const size_t c = nt_loc_CharLen(w + u, avail - u);
      // A character outside any segment is appended in lower case. If the conversion gives
      // nothing, the original bytes are used.
      if (tts_kx_utf8_ToLower(w, (TAMR_U32)u, lower) == 0 || lower[0] == 0) {
        tts_kx_cstdlib_memcpy(lower, w + u, c);
        lower[c] = 0;
      }
      e = tts_kx_oneword_AppendPhon(o, lower, "", "", ' ', 0);
      n.cursor += (TAMR_S32)c;
      u += c;
    }
  }
  return e;
}

// ---- the cross-token pass ----

bool nt_loc_IsItemEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '_' || c == 0; }

// Runs the cross_token module on one item of the joined transcription after another and rebuilds
// the transcription, part-of-speech and class results from its output. The inputs are first copied
// to the layer strings, because the results are cleared and filled again during the loop.
TAMR_ERROR nt_loc_CrossToken(NTokens &n) {
  FeOneword *o = n.o;
  // 0 stands for "no language found yet", which lets a tagged module set the language below.
  if (n.langChar == ' ') n.langChar = 0;
  OnewordString &T = o->results[ONEWORD_RES_PHON];
  OnewordString &P = o->results[ONEWORD_RES_POS];
  OnewordString &K = o->results[ONEWORD_RES_CLASS];
  OnewordString &F = o->results[ONEWORD_RES_FOURTH];
  OnewordString *L = o->layers;
  // A '~' of one byte can become a "¡" of two, so the copy may need twice the bytes plus a
  // terminator: 10 bytes need up to 21.
  const uint64_t room = 2 * (uint64_t)nt_loc_Len(T) + 1;
  TAMR_ERROR e = 0;
  for (TAMR_U32 i = 0; i < 4 && e == 0; ++i) e = nt_loc_Reserve(n, L[i], room + 1);
  if (e != 0) return e;
  // Layer string 0: '~' inside a dictionary part stands as "¡".
  {
    char *out = L[0].text;
    int marks = 0;
    for (const char *p = T.text != nullptr ? T.text : ""; *p != 0;) {
      if (nt_loc_At(p, kPart, kPartLen)) {
        // The count is odd between an opening and a closing mark, so only a '~' inside a
        // dictionary part is protected. One outside stays a filler and is removed after the module
        // has run.
        ++marks;
        tts_kx_cstdlib_memcpy(out, p, kPartLen);
        out += kPartLen;
        p += kPartLen;
      } else if (*p == '~' && (marks & 1) != 0) {
        *out++ = kTilde[0];
        *out++ = kTilde[1];
        ++p;
      } else {
        *out++ = *p++;
      }
    }
    *out = 0;
  }
  OnewordString *from[] = {&P, &K, &F};
  for (TAMR_U32 i = 0; i < 3; ++i) {
    const size_t len = nt_loc_Len(*from[i]);
    tts_kx_cstdlib_memcpy(L[i + 1].text, len > 0 ? from[i]->text : "", len);
    L[i + 1].text[len] = 0;
  }
  nt_loc_Clear(T);
  nt_loc_Clear(P);
  nt_loc_Clear(K);
  OnewordString &out = o->results[ONEWORD_RES_SCRATCH];
  const char *s = L[0].text;
  const size_t total = tts_kx_cstdlib_strlen(s);
  size_t charsBefore = 0;
  bool firstItem = true;
  for (size_t a = 0; a <= total;) {
    size_t b = a;
    while (!nt_loc_IsItemEnd(s[b])) ++b;
    // Counted in characters, not bytes, because the parallel strings are cut by the
    // transcription's character positions.
    const size_t itemChars = tts_kx_Utf8_LengthInUtf8chars(s + a, (TAMR_U32)(b - a));
    if (b > a) {
      nt_loc_SetModule(n, "cross_token", nullptr);
      if ((e = nt_loc_SetLayer(n, 0, s + a, b - a)) != 0) return e;
      for (TAMR_U32 i = 1; i <= 3; ++i) {
        const size_t len = nt_loc_Len(L[i]);
        // Both ends are limited to the string's length, so a short string gives a shorter or empty
        // piece. For "ab cd" the second item has 3 characters before it and 2 of its own, which
        // selects bytes 3 to 5.
        const size_t start = charsBefore < len ? charsBefore : len;
        const size_t stop = charsBefore + itemChars < len ? charsBefore + itemChars : len;
        if ((e = nt_loc_SetLayer(n, (TAMR_U16)i, L[i].text + start, stop - start, i == 3)) != 0) return e;
      }
      bool tagged = false;
      if ((e = nt_loc_RunModule(n, "cross_token", &tagged)) != 0) return e;
      // The first tagged module that runs decides the language; a language known from a segment is
      // not replaced.
      if (tagged && n.langChar == 0) nt_loc_LanguageFromTag(n);
      // All three results get the same separator, so the n-th item in one still belongs to the
      // n-th in the others. For that reason an empty part of speech or class is written as "*"
      // below.
      if (!firstItem) {
        if ((e = nt_loc_Append(n, T, " ", 1)) != 0) return e;
        if ((e = nt_loc_Append(n, P, " ", 1)) != 0) return e;
        if ((e = nt_loc_Append(n, K, " ", 1)) != 0) return e;
      }
      firstItem = false;
      const char *item = nullptr;
      if ((e = nt_loc_GetLayer(n, 0, out)) != 0) return e;
      nt_loc_Untilde(out.text);
      if ((e = nt_loc_Append(n, T, out.text, nt_loc_Len(out))) != 0) return e;
      for (TAMR_U16 layer = 1; layer <= 2; ++layer) {
        if ((e = nt_loc_GetLayer(n, layer, out)) != 0) return e;
        nt_loc_FirstItem(out.text, &item);
        if (*item == 0) item = "*";
        if ((e = nt_loc_Append(n, layer == 1 ? P : K, item, tts_kx_cstdlib_strlen(item))) != 0) return e;
      }
      s = L[0].text;  // the layer strings are not touched by the reads above
    }
    // The separator counts as one character in the parallel strings too.
    charsBefore += itemChars + (s[b] != 0 ? 1 : 0);
    if (s[b] == 0) break;
    a = b + 1;
  }
  return 0;
}

// ---- writing the record ----

TAMR_ERROR nt_loc_WriteRecord(NTokens &n) {
  FeOneword *o = n.o;
  TAMR_ERROR e = 0;
  TAMR_U16 rec = n.made;
  if (rec == 0 && (e = n.ld->LD_createPrev(n.hDb, n.first, &rec)) != 0) return e;
  TAMR_U16 from = 0, to = 0;
  TAMR_U32 firstType = 0;
  if ((e = nt_loc_U16(n, n.first, LD_W_FROMPOS, &from)) != 0) return e;
  if ((e = nt_loc_Type(n, n.first, &firstType)) != 0) return e;
  if ((e = nt_loc_U16(n, n.last, LD_W_TOPOS, &to)) != 0) return e;
  if (n.rewritten) {
    // A WORD_DCT record at the start was already shifted by nt_loc_MoveRecords; another type still
    // holds its old position and gets the shift from before the call. The end gets the current
    // shift, including all acronyms of this word. With shifts of 2 before and 5 now, a token at 10
    // to 13 gives 12 to 18.
    if (firstType != WORD_DCT) from = (TAMR_U16)(from + n.shiftBefore);
    to = (TAMR_U16)(to + o->textShift);
  }
  OnewordString &T = o->results[ONEWORD_RES_PHON];
  OnewordString &P = o->results[ONEWORD_RES_POS];
  OnewordString &K = o->results[ONEWORD_RES_CLASS];
  // In a record from a tree, part of speech and class are cut to their first byte.
  if (n.made != 0) {
    if (P.text != nullptr && P.text[0] != 0) P.text[1] = 0;
    if (K.text != nullptr && K.text[0] != 0) K.text[1] = 0;
  }
  // The transcription is written without its outer part marks.
  const char *phon = T.text != nullptr ? T.text : "";
  size_t phonLen = tts_kx_cstdlib_strlen(phon);
  // Marks are taken off only if the text both starts and ends with one. The length test keeps a
  // lone mark from serving as both. "◄abc◄" has 9 bytes and leaves the 3 of "abc".
  if (phonLen >= 2 * kPartLen && nt_loc_At(phon, kPart, kPartLen) && nt_loc_At(phon + phonLen - kPartLen, kPart, kPartLen)) {
    phon += kPartLen;
    phonLen -= 2 * kPartLen;
  }
  if (phonLen + 1 > 0xffff) return oneword_loc_InvalidArg(o);
  char lang[kLangSize];
  tts_kx_auxil_strlcpy(lang, n.langTag, sizeof lang);
  // With `mlSet` on, the tag "normal" is not written as a language; the language code replaces it,
  // its first three letters in lower case.
  if (o->mlSet && oneword_loc_TagIs(lang, "normal")) {
    tts_kx_auxil_strlcpy(lang, o->langCode, sizeof lang);
    for (size_t i = 0; i < 3 && lang[i] != 0; ++i)
      if (lang[i] >= 'A' && lang[i] <= 'Z') lang[i] = (char)(lang[i] - 'A' + 'a');
  }
  const TAMR_U32 type = WORD_CROSSTOKEN;
  TAMR_U16 written = 0;
  if ((e = oneword_loc_WriteU16(o, n.hDb, rec, LD_W_FROMPOS, from)) != 0) return e;
  if ((e = n.ld->LD_writeField(n.hDb, rec, LD_W_TYPE, 1, &type, &written)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, n.hDb, rec, LD_W_TOPOS, to)) != 0) return e;
  // The field is written with its terminator from a bounded copy.
  OnewordString &S = o->results[ONEWORD_RES_SCRATCH];
  if ((e = oneword_loc_Assign(o, &S, phon, phonLen)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, n.hDb, rec, LD_W_PHON, S.text)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, n.hDb, rec, LD_W_POS, P.text != nullptr ? P.text : "")) != 0) return e;
  if ((e = oneword_loc_WriteString(o, n.hDb, rec, LD_W_CGN, K.text != nullptr ? K.text : "")) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, n.hDb, rec, LD_W_PRIORITY, n.lastPriority)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, n.hDb, rec, LD_W_LNG, lang)) != 0) return e;
  for (TAMR_U32 i = 0; i < n.partsUsed; ++i) {
    const TAMR_U16 part = n.parts[i];
    // `repairCursor` must leave the record before it is deleted, as the next word's acronyms start
    // from it.
    if (o->repairCursor == part) {
      TAMR_U16 next = 0;
      if ((e = n.ld->LD_nextInSent(n.hDb, part, &next)) != 0) return e;
      o->repairCursor = next;
    }
    if ((e = n.ld->LD_deleteRec(n.hDb, part)) != 0) return e;
  }
  // A record that covers no text is removed again, though its parts are already gone by then.
  if (to == from) return n.ld->LD_deleteRec(n.hDb, rec);
  return 0;
}

// Runs the steps in the order their data requires: find the word's limits, mark it up, detect
// acronyms, transcribe the segments, apply the cross-token rules, write the record. It returns
// early with success, leaving the records as they are, when no text remains to transcribe.
TAMR_ERROR nt_loc_Run(NTokens &n, int runDetection) {
  FeOneword *o = n.o;
  const iLingDB *ld = n.ld;
  TAMR_ERROR e = 0;
  if (o->versioned) {
    const char *underscore = tts_kx_cstdlib_strchr(n.tntag, '_');
    n.langSource = underscore != nullptr ? underscore + 1 : n.tntag;
    n.langChar = n.langSource[0];
  } else {
    n.langChar = ' ';
  }
  // The word's first record takes in the dictionary records before its
  // first token.
  TAMR_U16 from = 0;
  if ((e = nt_loc_U16(n, n.first, LD_W_FROMPOS, &from)) != 0) return e;
  for (;;) {
    TAMR_U16 prev = 0, prevFrom = 0;
    if ((e = ld->LD_prevInSent(n.hDb, n.first, &prev)) != 0) return e;
    if (prev == 0) break;
    if ((e = nt_loc_U16(n, prev, LD_W_FROMPOS, &prevFrom)) != 0) return e;
    // A record with a different start belongs to an earlier word or part and ends the search.
    if (prevFrom != from) break;
    n.first = prev;
  }
  for (TAMR_U32 i = ONEWORD_RES_PHON; i < ONEWORD_RES_COUNT; ++i) nt_loc_Clear(o->results[i]);
  TAMR_U16 to = 0;
  if ((e = nt_loc_U16(n, n.last, LD_W_TOPOS, &to)) != 0) return e;
  // Positions are clipped to the text present.
  const int64_t textLen = (int64_t)tts_kx_cstdlib_strlen(*n.text) - o->textShift;
  if ((int64_t)to > textLen) to = (TAMR_U16)(textLen > 0 ? textLen : 0);
  if (from > to) from = to;
  if ((int64_t)from + o->textShift < 0) return 0;
  n.wordStart = from;
  n.wordEnd = to;
  const uint64_t room = (uint64_t)(to - from) + 200;
  for (TAMR_U32 i = 0; i < 3 && e == 0; ++i) e = nt_loc_Reserve(n, o->layers[i], room);
  if (e != 0) return e;
  nt_loc_Clear(o->layers[0]);
  // Punctuation at both ends stays outside the transcription.
  while (n.wordStart < n.wordEnd) {
    const char *c = nt_loc_SentenceAt(n, n.wordStart);
    const size_t len = nt_loc_CharLen(c, (size_t)(n.wordEnd - n.wordStart));
    char one[8] = {0};
    tts_kx_cstdlib_memcpy(one, c, len);
    if (!o->dct->IsPunctUtf(o->hDct, one)) break;
    // Counted in bytes, like the positions it is compared with in nt_loc_PosArgument.
    n.wordStart = (TAMR_U16)(n.wordStart + len);
    n.leadPunct = (TAMR_U16)(n.leadPunct + len);
  }
  while (n.wordEnd > n.wordStart) {
    // Steps back over continuation bytes to the start of the last character, so the punctuation
    // test sees a complete character.
    TAMR_U16 at = (TAMR_U16)(n.wordEnd - 1);
    while (at > n.wordStart && ((unsigned char)*nt_loc_SentenceAt(n, at) & 0xC0) == 0x80) --at;
    char one[8] = {0};
    const size_t len = (size_t)(n.wordEnd - at) < sizeof one - 1 ? (size_t)(n.wordEnd - at) : sizeof one - 1;
    tts_kx_cstdlib_memcpy(one, nt_loc_SentenceAt(n, at), len);
    if (!o->dct->IsPunctUtf(o->hDct, one)) break;
    n.wordEnd = at;
  }
  // A word of punctuation alone keeps its placeholders.
  if (n.wordStart >= n.wordEnd) return 0;
  if ((e = nt_loc_MarkUp(n)) != 0) return e;

  OnewordString &work = o->results[ONEWORD_RES_SCRATCH];
  size_t length = 0;
  nt_loc_SetModule(n, "acronym_detection", nullptr);
  if (runDetection) {
    OnewordString &L0 = o->layers[0];
    const size_t marked = nt_loc_Len(L0);
    if ((e = nt_loc_SetLayer(n, 0, L0.text, marked)) != 0) return e;
    bool tagged = false;
    if ((e = nt_loc_RunModule(n, "acronym_detection", &tagged)) != 0) return e;
    TAMR_S32 reported = 0;
    if ((e = nt_loc_GetLayer(n, 0, work, &reported)) != 0) return e;
    // The marks' own bytes must not count as growth. If 6 bytes became 11 with one "↕" and one
    // "§", then 11 - 6 - 5 gives 0. A shortened word is also treated as having no growth.
    size_t marks = 0;
    for (const char *p = work.text; *p != 0; ++p) {
      if (nt_loc_At(p, kAcronym, kAcronymLen)) marks += kAcronymLen;
      if (nt_loc_At(p, kRule, kRuleLen)) marks += kRuleLen;
    }
    const int64_t g = (int64_t)nt_loc_Len(work) - (int64_t)marked - (int64_t)marks;
    n.growth = g > 0 ? (TAMR_S32)g : 0;
    length = (size_t)reported;
  } else {
    OnewordString &L0 = o->layers[0];
    if ((e = oneword_loc_Assign(o, &work, L0.text, nt_loc_Len(L0))) != 0) return e;
    // Counts the terminator; nt_loc_Segments steps over it.
    length = nt_loc_Len(work) + 1;
  }
  // (The segments use the layer strings, never the scratch text.)
  if ((e = nt_loc_Segments(n, work, length)) != 0) return e;
  // A tree's record already holds the whole word, so the cross-token rules are left out for it.
  if (n.made == 0) {
    if ((e = nt_loc_CrossToken(n)) != 0) return e;
  }
  return nt_loc_WriteRecord(n);
}

}  // namespace

// Checks the arguments, provides the analysis record, and hands over to nt_loc_Run. The caller's
// text pointer may be changed by the call, so it must be read again afterwards.
TAMR_ERROR tts_kx_oneword_ProcessNTokens(FeOneword *o, MosyntWS *ws, char **text, const char *tntag, KX_HSAFE hDb,
                                         TAMR_U16 first, TAMR_U16 last, MarkerT *markers, TAMR_U16 *markerIndex,
                                         TAMR_U16 *markerCount, TAMR_U32 markerBase, int runDetection) {
  if (o == nullptr || ws == nullptr || text == nullptr || *text == nullptr || tntag == nullptr || first == 0 ||
      last == 0)
    return KX_ONEWORD_ERR_INVALID_ARG;
  KxHeap *heap = o->rsrc->pHeap;
  // The object's analysis record, cleared for every call; a nested call
  // gets one of its own.
  const bool pooled = !o->ntAnalysisBusy;
  // Created on first use and then kept by the object for later calls. A call made while it is busy
  // allocates its own, which is freed at the end.
  if (pooled && o->ntAnalysis == nullptr) o->ntAnalysis = tts_kx_heap_New<MosyntWordAnaDesc>(heap);
  MosyntWordAnaDesc *analysis = pooled ? o->ntAnalysis : tts_kx_heap_New<MosyntWordAnaDesc>(heap);
  if (analysis == nullptr) return oneword_loc_NoMemory(o);
  if (pooled) {
    tts_kx_cstdlib_memset(analysis, 0, sizeof *analysis);
    o->ntAnalysisBusy = true;
  }
  NTokens n{};
  n.o = o;
  n.ld = o->ld;
  n.ws = ws;
  n.text = text;
  n.tntag = tntag;
  n.hDb = hDb;
  n.markers = markers;
  n.markerIndex = markerIndex;
  n.markerCount = markerCount;
  n.markerBase = markerBase;
  n.first = first;
  n.last = last;
  n.lastPriority = 1;
  n.shiftBefore = o->textShift;
  n.analysis = analysis;
  // Everything that can fail runs inside this one call, so the cleanup below is reached on success
  // and on error alike.
  const TAMR_ERROR e = nt_loc_Run(n, runDetection);
  // A record a tree began is not left half written.
  if (e != 0 && n.made != 0) o->ld->LD_deleteRec(hDb, n.made);
  if (pooled)
    o->ntAnalysisBusy = false;
  else
    tts_kx_heap_Free(heap, analysis);
  return e;
}
