// Building blocks of the one-word component that the lookup chain, the
// decompositions and the sentence call share: the morphological
// decomposition settings of a tag, the result strings (a transcription and
// three strings parallel to it), acronyms spelled part by part, phonetic
// input turned into WORD_USER records, and the rule layers of a word.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

// The mark is three bytes but a single UTF-8 character, so it takes three bytes in the
// transcription and one blank in each of the strings parallel to it.
constexpr const char kMark[] = "\xE2\x97\x84";  // encloses a dictionary part
constexpr size_t kMarkLen = sizeof kMark - 1;
constexpr const char kSegment[] = "\xE2\x95\x91";  // separates morphological segments
constexpr size_t kSegmentLen = sizeof kSegment - 1;

// ---- MDE settings ----

enum class MdeKind { Decimal, Equals };
// One configuration key with the text its value is tested against. A row without such text is read
// as a number.
struct MdeRow {
  const char *key;
  MdeKind kind;
  const char *value;  // what an Equals setting compares with
};
// The order of the rows is fixed: hlp_StoreMde picks the field to set by row index, so a row that
// is added or moved needs the same change in its switch.
constexpr MdeRow kMdeRows[] = {
    {"mdeminwrdlen", MdeKind::Decimal, nullptr}, {"mdemaxwrdlen", MdeKind::Decimal, nullptr},
    {"mdefirstletter", MdeKind::Equals, "upper"}, {"mdemaxnrmorph", MdeKind::Decimal, nullptr},
    {"mdetype", MdeKind::Equals, "stemafx"},      {"mdeemptyafx", MdeKind::Equals, "yes"},
    {"mdenondctdps", MdeKind::Equals, "yes"},     {"mdedps", MdeKind::Equals, "yes"},
};

// Both readings of the value are worked out before the switch, which then uses the one that fits
// the row. An Equals row is set only by an exact match, so "Yes" leaves mdedps at 0. A number
// keeps its low eight bits: 300 would be stored as 44.
void hlp_StoreMde(OnewordMdeSettings *m, size_t row, const char *value) {
  const MdeRow &r = kMdeRows[row];
  const TAMR_U32 flag = tts_kx_cstdlib_strcmp(value, r.value != nullptr ? r.value : "") == 0 ? 1 : 0;
  const uint8_t number = (uint8_t)tts_kx_cstdlib_atoi(value);
  switch (row) {
    case 0: m->minWordLen = number; break;
    case 1: m->maxWordLen = number; break;
    case 2: m->firstLetterUpper = (uint8_t)flag; break;
    case 3: m->maxMorphemes = number; break;
    case 4: m->stemAffix = (uint8_t)flag; break;
    case 5: m->emptyAffix = flag; break;
    case 6: m->nonDctDecomposition = flag; break;
    default: m->ruleDecomposition = flag; break;
  }
}

// ---- result strings ----

size_t hlp_Len(const OnewordString &s) { return s.text != nullptr ? tts_kx_cstdlib_strlen(s.text) : 0; }

// Appends n bytes to a string whose room was reserved.
void hlp_Put(OnewordString &s, const char *bytes, size_t n) {
  const size_t at = tts_kx_cstdlib_strlen(s.text);
  tts_kx_cstdlib_memcpy(s.text + at, bytes, n);
  s.text[at + n] = 0;
}

// Like hlp_Put, this relies on room reserved beforehand. A count of 0 only rewrites the
// terminator.
void hlp_Repeat(OnewordString &s, char c, size_t n) {
  const size_t at = tts_kx_cstdlib_strlen(s.text);
  tts_kx_cstdlib_memset(s.text + at, c, n);
  s.text[at + n] = 0;
}

// A code string over n characters: its first byte (or all of it when kept
// whole), then '~' up to n bytes.
void hlp_Fill(OnewordString &s, const char *code, size_t codeLen, size_t n) {
  const size_t put = codeLen;
  if (put > 0) hlp_Put(s, code, put);
  // The code "*" over four characters gives "*~~~". A code of n bytes or more gets no filler, so
  // one longer than n makes the string longer than the text it describes.
  if (put < n) hlp_Repeat(s, '~', n - put);
}

size_t hlp_Chars(const char *text, size_t bytes) { return tts_kx_Utf8_LengthInUtf8chars(text, (TAMR_U32)bytes); }

// The terminating zero counts as an end here, which lets the acronym loop flush its last part
// without extra code after the loop. hlp_IsPhonSeparator leaves it out because its callers check
// the span's end themselves.
bool hlp_IsPartEnd(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == '_' || c == ' ' || c == 0; }

// ---- phonetic input ----

bool hlp_IsPhonSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '_'; }

// Only whole results match. ConvertPhon stores an empty transcription for them, while a longer
// result that merely ends in "*," is stored as it is.
bool hlp_IsSilentResult(const char *r) {
  return tts_kx_cstdlib_strcmp(r, "*,") == 0 || tts_kx_cstdlib_strcmp(r, "*;") == 0 ||
         tts_kx_cstdlib_strcmp(r, "*:") == 0 || tts_kx_cstdlib_strcmp(r, "`") == 0 ||
         tts_kx_cstdlib_strcmp(r, "'") == 0 || tts_kx_cstdlib_strcmp(r, "\"") == 0;
}





// The W&Z+ part mapped to the voice's phonemes and converted back to UTF-8
// into `out` (heap, owned by the caller).
TAMR_ERROR hlp_MapPart(FeOneword *o, const char *part, size_t n, const char *language, char **out) {
  *out = nullptr;
  KxHeap *heap = o->rsrc->pHeap;
  // The limit keeps mappedSize within the 16-bit argument of the mapper: at n = 0x7ffe it is
  // 65533.
  if (n > 0x7ffe) return oneword_loc_InvalidArg(o);
  const size_t mappedSize = 2 * n + 1;
  // One block holds three consecutive areas: the terminated source, the mapped text and the UTF-8
  // text at three bytes for each mapped byte, plus a terminator. For n = 4 that is 5 + 9 + 28 = 42
  // bytes. A single allocation means a single free on the error path.
  char *work = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1 + mappedSize + 3 * mappedSize + 1));
  if (work == nullptr) return oneword_loc_NoMemory(o);
  char *source = work;
  char *mapped = source + n + 1;
  char *utf8 = mapped + mappedSize;
  tts_kx_cstdlib_memcpy(source, part, n);
  source[n] = 0;
  // Makes the mapped text a valid empty string before the call, since its length is taken with
  // strlen afterwards.
  mapped[0] = 0;
  TAMR_ERROR e = o->phonmap->pfWzPToWzTtsSequence(o->hPhonmap, KX_PHONMAP_LANGUAGE, source, (TAMR_U16)mappedSize,
                                                  mapped, language);
  if (e != 0) {
    tts_kx_heap_Free(heap, work);
    return e;
  }
  TAMR_U32 used = 0, wrote = 0;
  tts_kx_utf8_DepesToUtf8(mapped, (TAMR_U32)tts_kx_cstdlib_strlen(mapped), &used, utf8, (TAMR_U32)(3 * mappedSize),
                          &wrote, nullptr);
  // The capacity passed to the conversion is one byte short of the room left in the block, which
  // keeps a place for this terminator. The text is then moved to the front, so that the pointer
  // handed out is the one the heap returned and the caller can free it.
  utf8[wrote] = 0;
  // The caller gets the text at the start of the block.
  tts_kx_cstdlib_memmove(work, utf8, (size_t)wrote + 1);
  *out = work;
  return 0;
}

}  // namespace

// ---- MDE settings ----

TAMR_ERROR tts_kx_oneword_GetMdeSettings(FeOneword *o, const char *tag) {
  // Fills o->mde row by row. A key joined with the tag wins over the general key, and a row found
  // under neither keeps its default. A failing read returns at once, with the rows before it
  // already stored.
  OnewordMdeSettings &m = o->mde;
  m = OnewordMdeSettings{};
  // These two defaults hold when no key is found for them: up to 16 morphemes, with decomposition
  // by rule switched on.
  m.maxMorphemes = 16;
  m.ruleDecomposition = 1;
  // Tags too long for the key buffer read the general keys alone.
  const size_t tagLen = tag != nullptr ? tts_kx_cstdlib_strlen(tag) : 0;
  // The length limit keeps the joined key from being cut, which could make it match a different
  // key. The tag "normal" has no keys of its own and goes straight to the general ones.
  const bool tagKeys = tagLen > 0 && tagLen <= ONEWORD_MDE_TAG_MAX && !oneword_loc_TagIs(tag, "normal");
  for (size_t row = 0; row < sizeof kMdeRows / sizeof kMdeRows[0]; ++row) {
    char value[64];
    bool present = false;
    TAMR_ERROR e = 0;
    if (tagKeys) {
      char key[ONEWORD_MDE_KEY_SIZE];
      // For the tag "abc" the first row asks for "mdeminwrdlen_abc".
      tts_kx_auxil_strlcpy(key, kMdeRows[row].key, sizeof key);
      tts_kx_auxil_strlcat(key, "_", sizeof key);
      tts_kx_auxil_strlcat(key, tag, sizeof key);
      e = oneword_loc_Fecfg(o, key, value, sizeof value, &present);
      if (e != 0) return e;
    }
    // Reached with present still false both when the tag has no key for this row and when tag keys
    // are not used at all.
    if (!present) {
      e = oneword_loc_Fecfg(o, kMdeRows[row].key, value, sizeof value, &present);
      if (e != 0) return e;
    }
    if (present) hlp_StoreMde(&m, row, value);
  }
  return 0;
}

// Remembers the tag whose settings are loaded, so that a run of words with the same tag reads the
// configuration once. The remembered state is tagName together with tagNameLong, and the two must
// change together.
TAMR_ERROR oneword_loc_UseTag(FeOneword *o, const char *tag) {
  const size_t n = tts_kx_cstdlib_strlen(tag);
  // A name of exactly ONEWORD_TAG_NAME_SIZE bytes is already long, because the terminator would no
  // longer fit.
  const bool isLong = n >= ONEWORD_TAG_NAME_SIZE;
  // Every long tag reads the same settings: those of the general keys.
  if (isLong ? o->tagNameLong != 0 : (o->tagNameLong == 0 && tts_kx_cstdlib_strcmp(o->tagName, tag) == 0))
    return 0;
  const TAMR_ERROR e = tts_kx_oneword_GetMdeSettings(o, tag);
  if (e != 0) return e;
  // A long tag is recorded by the flag alone, with an empty name. The comparison above looks at
  // the flag first, so a long tag is not confused with an empty one.
  tts_kx_auxil_strlcpy(o->tagName, isLong ? "" : tag, sizeof o->tagName);
  o->tagNameLong = isLong ? 1 : 0;
  return 0;
}

// ---- result strings ----

TAMR_ERROR tts_kx_oneword_AppendPhon(FeOneword *o, const char *part, const char *pos, const char *secondClass,
                                     char languageChar, int separateWord) {
  // A zero byte would end the fourth string early and break its alignment, so a missing language
  // is written as a blank.
  const char unit = languageChar != 0 ? languageChar : ' ';
  if (pos == nullptr) pos = "";
  if (secondClass == nullptr) secondClass = "";
  // A code longer than one byte keeps its first byte, unless it holds a
  // blank and the part joins the word before it.
  size_t posLen = tts_kx_cstdlib_strlen(pos), classLen = tts_kx_cstdlib_strlen(secondClass);
  const bool posBlank = tts_kx_cstdlib_strchr(pos, ' ') != nullptr;
  // With separateWord 0 the code "a b" stays three bytes long; with separateWord 1 it is cut to
  // "a".
  if (posLen > 1 && !(separateWord == 0 && posBlank)) posLen = 1;
  if (classLen > 1 && !(separateWord == 0 && tts_kx_cstdlib_strchr(secondClass, ' ') != nullptr)) classLen = 1;
  // An empty part adds nothing to any of the four strings, not even marks, so they stay in step.
  if (part == nullptr || part[0] == 0) return 0;

  // T grows by the bytes of the part, while P, K and F grow by one byte for each UTF-8 character.
  // Whatever is put into T below therefore needs a matching put in the other three, or later
  // positions no longer line up.
  OnewordString &T = o->results[ONEWORD_RES_PHON];
  OnewordString &P = o->results[ONEWORD_RES_POS];
  OnewordString &K = o->results[ONEWORD_RES_CLASS];
  OnewordString &F = o->results[ONEWORD_RES_FOURTH];
  const size_t partLen = tts_kx_cstdlib_strlen(part);
  const size_t partChars = hlp_Chars(part, partLen);
  // A separate word needs two marks of three bytes and the terminator, 7 bytes in all. The
  // parallel strings need two blanks and a terminator for the same word.
  const size_t extra = separateWord ? 2 * kMarkLen + 1 : 1;
  const size_t marks = separateWord ? 2 : 0;
  uint64_t needT = (uint64_t)hlp_Len(T) + partLen + extra;
  // The code length is added to the character count because a code kept whole may be longer than
  // the part it describes.
  uint64_t needP = (uint64_t)hlp_Len(P) + partChars + posLen + marks + 1;
  uint64_t needK = (uint64_t)hlp_Len(K) + partChars + classLen + marks + 1;
  uint64_t needF = (uint64_t)hlp_Len(F) + partChars + marks + 1;
  // All room is reserved before the first byte is written, since the append helpers do no
  // checking. When one string is too small, all four are asked for the largest need. The
  // terminator is part of each need, so even an empty string with no capacity is reserved here.
  if (needT > T.capacity || needP > P.capacity || needK > K.capacity || needF > F.capacity) {
    uint64_t capacity = needT;
    if (needP > capacity) capacity = needP;
    if (needK > capacity) capacity = needK;
    if (needF > capacity) capacity = needF;
    OnewordString *all[] = {&T, &P, &K, &F};
    for (OnewordString *s : all)
      if (!oneword_loc_Reserve(o, s, capacity)) return oneword_loc_NoMemory(o);
  }

  if (separateWord) {
    hlp_Put(T, kMark, kMarkLen);
    hlp_Put(P, " ", 1);
    hlp_Put(K, " ", 1);
    hlp_Put(F, " ", 1);
  }
  // A part may carry its own pair of marks, and then only the text between them gets the codes and
  // the language. With a code of "*", the part ab, mark, cd, mark, e gives three blanks, "*~" and
  // two blanks in P. A code with a blank in it turns this search off and is laid over the part as
  // a whole.
  const char *first = !posBlank ? tts_kx_cstdlib_strstr(part, kMark) : nullptr;
  if (first != nullptr) {
    const char *second = tts_kx_cstdlib_strstr(first + kMarkLen, kMark);
    // Marks must come in pairs; a single one is rejected as an invalid argument.
    if (second == nullptr) return oneword_loc_InvalidArg(o);
    const size_t head = (size_t)(first - part) + kMarkLen;
    const size_t headChars = hlp_Chars(part, head);
    hlp_Put(T, part, head);
    hlp_Repeat(P, ' ', headChars);
    hlp_Repeat(K, ' ', headChars);
    hlp_Repeat(F, ' ', headChars);
    const char *inner = first + kMarkLen;
    const size_t innerLen = (size_t)(second - inner);
    const size_t innerChars = hlp_Chars(inner, innerLen);
    hlp_Put(T, inner, innerLen);
    // With nothing between the marks the code is dropped, since even its first byte would push P
    // and K one position ahead of T.
    hlp_Fill(P, pos, innerChars > 0 ? posLen : 0, innerChars);
    hlp_Fill(K, secondClass, innerChars > 0 ? classLen : 0, innerChars);
    hlp_Repeat(F, unit, innerChars);
    // The rest starts at the second mark itself, so that mark is copied to T and counted as one of
    // the blanks.
    const size_t restLen = partLen - (size_t)(second - part);
    const size_t restChars = hlp_Chars(second, restLen);
    hlp_Put(T, second, restLen);
    hlp_Repeat(P, ' ', restChars);
    hlp_Repeat(K, ' ', restChars);
    hlp_Repeat(F, ' ', restChars);
  } else {
    // For "abc" with the code "*" and the language character 'e', P receives "*~~" and F receives
    // "eee".
    hlp_Put(T, part, partLen);
    hlp_Fill(P, pos, posLen, partChars);
    hlp_Fill(K, secondClass, classLen, partChars);
    hlp_Repeat(F, unit, partChars);
  }
  if (separateWord) {
    hlp_Put(T, kMark, kMarkLen);
    hlp_Put(P, " ", 1);
    hlp_Put(K, " ", 1);
    hlp_Put(F, " ", 1);
  }
  return 0;
}

// ---- acronyms ----

namespace {

// The language of a result: its tag (cut to 20 bytes) and first byte.
void hlp_SetLanguage(const char *lang, char *languageChar, char *languageTag) {
  // The size includes the terminator, so languageTag must point to at least 21 bytes.
  tts_kx_auxil_strlcpy(languageTag, lang, 21);
  *languageChar = lang[0] != 0 ? lang[0] : ' ';
}

// The language a tag carries: with a versioned dictionary the part after
// its first '_' (the whole tag without one), else the tag itself.
const char *hlp_TagLanguage(const FeOneword *o, const char *tag) {
  if (!o->versioned) return tag;
  const char *underscore = tts_kx_cstdlib_strchr(tag, '_');
  return underscore != nullptr ? underscore + 1 : tag;
}

// Copies an entry into a buffer that is reused from candidate to candidate and part to part,
// growing only when an entry does not fit. If growing fails, the caller's pointer is left as it
// was, and TranscribeAcronym still frees it.
TAMR_ERROR hlp_CopyEntry(FeOneword *o, const char *entry, char **buffer, size_t *capacity) {
  const size_t n = tts_kx_cstdlib_strlen(entry);
  if (*buffer == nullptr || n + 1 > *capacity) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(o->rsrc->pHeap, *buffer, n + 1));
    if (grown == nullptr) return oneword_loc_NoMemory(o);
    *buffer = grown;
    *capacity = n + 1;
  }
  tts_kx_cstdlib_memcpy(*buffer, entry, n + 1);
  return 0;
}

// One part of a spelled acronym.
TAMR_ERROR hlp_AcronymPart(FeOneword *o, const char *tag, const char *part, char *languageChar, char *languageTag,
                           char **entryBuffer, size_t *entryCapacity) {
  // Looks the part up first and keeps the best valid result; the rule module is run only when no
  // result passes the checks. Either way the outcome is appended as a separate word, enclosed in
  // marks.
  const size_t partLen = tts_kx_cstdlib_strlen(part);
  TAMR_ERROR e = oneword_loc_Assign(o, &o->layers[0], part, partLen);
  if (e != 0) return e;
  oneword_loc_Trace(o, "G2P look up %s", part);
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  e = oneword_loc_G2PDictLookup(o, part, &results, &count, &separator);
  if (e != 0) return e;
  int kept = -1;
  TAMR_S32 best = 0;
  for (TAMR_U16 i = 0; i < count; ++i) {
    if (results == nullptr || results[i] == nullptr) return oneword_loc_InvalidArg(o);
    if ((e = hlp_CopyEntry(o, results[i], entryBuffer, entryCapacity)) != 0) return e;
    OnewordEntry entry;
    oneword_loc_SplitEntry(*entryBuffer, separator, &entry);
    oneword_loc_Trace(o, "G2P Validating %s", entry.field[0]);
    const char *domains = entry.field[2];
    // A result without domains suits any tag. Otherwise the tag only has to occur somewhere in the
    // domain text, as a substring.
    if (domains != nullptr && domains[0] != 0 && tts_kx_cstdlib_strstr(domains, tag) == nullptr) {
      oneword_loc_Trace(o, "G2P Domain validation not OK");
      continue;
    }
    const char *lang = entry.field[7];
    // Languages are checked only when mlSet is on, and a result that names no language passes. A
    // match with the tag or an escape language is enough.
    if (o->mlSet && lang != nullptr && !oneword_loc_LangMatchesTag(lang, tag) &&
        !oneword_loc_IsEscapeLang(o, lang, tag)) {
      oneword_loc_Trace(o, "G2P Language %s validation not OK", lang);
      continue;
    }
    // A missing or empty priority counts as 1. Priorities 2, 5, 5 keep the second result.
    // Priorities 3, 0, 1 end with the third: 0 replaces 3, and 1 is then higher than 0.
    const char *p = entry.field[5];
    const bool zero = p != nullptr && p[0] != 0 && tts_kx_cstdlib_atoi(p) == 0;
    const TAMR_S32 priority = p == nullptr || p[0] == 0 ? 1 : tts_kx_cstdlib_atoi(p);
    // The highest priority is kept (the first of equal ones); a result of
    // priority 0 replaces whatever is kept, and is itself replaced by any
    // later result of a higher priority.
    if (kept < 0 || zero || priority > best) {
      kept = i;
      best = zero ? 0 : priority;
    }
  }
  if (kept >= 0) {
    // The buffer holds whichever candidate was examined last, so the kept one has to be copied and
    // split again. Working on a copy also allows the transcription to be edited in place below,
    // without touching the lookup's results.
    if ((e = hlp_CopyEntry(o, results[kept], entryBuffer, entryCapacity)) != 0) return e;
    OnewordEntry entry;
    oneword_loc_SplitEntry(*entryBuffer, separator, &entry);
    char *phon = const_cast<char *>(entry.field[0] != nullptr ? entry.field[0] : "");
    // The language stays with the caller's variables, so a later part whose result names none is
    // appended with the language of an earlier part.
    if (entry.field[7] != nullptr) hlp_SetLanguage(entry.field[7], languageChar, languageTag);
    // Only the text before the 0x12 byte is used as the transcription; what follows it is dropped
    // here.
    char *second = tts_kx_cstdlib_strchr(phon, 0x12);
    if (second != nullptr) *second = 0;
    // "_" stands for no transcription; it is told before '_' becomes '.'.
    if (tts_kx_cstdlib_strcmp(phon, "_") == 0) return 0;
    for (char *c = phon; *c != 0; ++c) {
      if (*c == '_') *c = '.';
    }
    return tts_kx_oneword_AppendPhon(o, phon, "*", "*", *languageChar, 1);
  }
  // No result: the rule module spells it.
  oneword_loc_Trace(o, "%s L1: %s", tts_kx_modInfoFeOneword.szName, part);
  if ((e = o->depes->pfSetLayerUtf8(o->hDepes, 0, part, (TAMR_U32)partLen)) != 0) return e;
  char module[128];
  bool tagged = false;
  // The prefix is 9 bytes long, so tags of up to 118 bytes fit the buffer with the terminator. A
  // longer tag goes to the general module instead of naming a truncated one.
  if (!oneword_loc_TagIs(tag, "normal") &&
      tts_kx_cstdlib_strlen("one_word_") + tts_kx_cstdlib_strlen(tag) < sizeof module) {
    tts_kx_auxil_strlcpy(module, "one_word_", sizeof module);
    tts_kx_auxil_strlcat(module, tag, sizeof module);
    // A failure of the tag's own module is not an error: it only leads to the general "one_word"
    // module, whose failure is returned.
    tagged = o->depes->pfExecModule(o->hDepes, module) == 0;
  }
  if (!tagged && (e = o->depes->pfExecModule(o->hDepes, "one_word")) != 0) return e;
  if (tagged) hlp_SetLanguage(hlp_TagLanguage(o, tag), languageChar, languageTag);
  char *out = nullptr;
  TAMR_S16 outLen = 0;
  if ((e = o->depes->pfGetLayerUtf8(o->hDepes, 0, &out, &outLen)) != 0) return e;
  // A length of zero or less is taken as no output. The layer then holds an empty string, and
  // AppendPhon adds nothing for it.
  if ((e = oneword_loc_Assign(o, &o->layers[0], out, outLen > 0 ? (size_t)outLen : 0)) != 0) return e;
  oneword_loc_Trace(o, "%s O1: %s", tts_kx_modInfoFeOneword.szName, o->layers[0].text);
  return tts_kx_oneword_AppendPhon(o, o->layers[0].text, "*", "*", *languageChar, 1);
}

}  // namespace

// Cuts the spelled text at separators and punctuation, and sends each piece to hlp_AcronymPart and
// each separator straight to AppendPhon, in text order. The results therefore keep the separators
// between the enclosed parts. languageTag is written only when a part settles a language, so the
// caller has to give it a starting value.
TAMR_ERROR tts_kx_oneword_TranscribeAcronym(FeOneword *o, const char *tag, const char *spelled, char *languageChar,
                                            char *languageTag) {
  if (tag == nullptr || spelled == nullptr || languageChar == nullptr || languageTag == nullptr)
    return oneword_loc_InvalidArg(o);
  KxHeap *heap = o->rsrc->pHeap;
  const size_t n = tts_kx_cstdlib_strlen(spelled);
  // Parts are terminated in place while scanning, which needs a writable copy of the input.
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (copy == nullptr) return oneword_loc_NoMemory(o);
  tts_kx_cstdlib_memcpy(copy, spelled, n + 1);
  char lang = ' ';
  char *entryBuffer = nullptr;
  size_t entryCapacity = 0;
  TAMR_ERROR e = 0;
  size_t partStart = 0;
  // The index runs up to and including the terminator, whose turn flushes the last part. An error
  // ends the loop through its condition, so both buffers are still freed below.
  for (size_t i = 0; i <= n && e == 0;) {
    const unsigned char c = (unsigned char)copy[i];
    size_t width = 1;
    bool ends = hlp_IsPartEnd(c);
    // UTF-8 continuation bytes (0x80 to 0xBF) cannot start a character and are passed over. This
    // is what lets the loop step byte by byte through a letter of several bytes.
    if (!ends && (c < 0x80 || c >= 0xC0)) {
      width = (size_t)tts_kx_utf8_determineUTF8CharLength(c);
      // A sequence cut off by the end of the text is treated as a single byte, so nothing is read
      // past the terminator.
      if (width == 0 || i + width > n) width = 1;
      char one[5] = {0, 0, 0, 0, 0};
      tts_kx_cstdlib_memcpy(one, copy + i, width);
      ends = o->dct->IsPunctUtf(o->hDct, one) != 0;
    }
    if (!ends) {
      ++i;
      continue;
    }
    // The part before the separator, then the separator itself.
    char saved[5] = {0, 0, 0, 0, 0};
    tts_kx_cstdlib_memcpy(saved, copy + i, c == 0 ? 0 : width);
    copy[i] = 0;
    // Two separators in a row leave an empty part between them, which is skipped.
    if (i > partStart) e = hlp_AcronymPart(o, tag, copy + partStart, &lang, languageTag, &entryBuffer, &entryCapacity);
    // A separator carries no codes and no language: each of its characters becomes '~' in the two
    // code strings and a blank in the fourth.
    if (e == 0 && c != 0) e = tts_kx_oneword_AppendPhon(o, saved, "", "", ' ', 0);
    // Only the first byte was overwritten by the terminator, so restoring that one byte is enough
    // for a separator of any width.
    copy[i] = saved[0];
    i += c == 0 ? 1 : width;
    partStart = i;
  }
  tts_kx_heap_Free(heap, entryBuffer);
  tts_kx_heap_Free(heap, copy);
  *languageChar = lang;
  return e;
}

// ---- phonetic input ----

TAMR_ERROR tts_kx_oneword_ConvertPhon(FeOneword *o, const char *sentenceText, const char *, TAMR_U16 start,
                                      TAMR_U16 end, TAMR_U16 *cursor, KX_HSAFE hDb, MarkerT *markers,
                                      TAMR_U16 *markerIndex, TAMR_U16 *markerCount, TAMR_U32 markerBase) {
  // Replaces the raw tokens of a phonetic span by WORD_USER records. It shifts the markers, finds
  // the phon word while deleting raw tokens, deals the transcription out over the words of the
  // text, and leaves in *cursor the record where the caller's scan goes on.
  const iLingDB *ld = o->ld;
  TAMR_ERROR e = 0;
  // Markers of the span take the text shift so far; positions are compared
  // relative to the sentence.
  if (markers != nullptr && markerIndex != nullptr && markerCount != nullptr) {
    // Markers are expected in order of position, as the loop stops at the first one at or past the
    // end. With markerBase 100 and end 10, a marker at 105 is shifted and one at 110 is not. The
    // index is kept by the caller, so no marker is shifted twice.
    while (*markerIndex < *markerCount && (int64_t)markers[*markerIndex].curPos - markerBase < (int64_t)end) {
      markers[*markerIndex].curPos = (TAMR_U32)((int64_t)markers[*markerIndex].curPos + o->textShift);
      ++*markerIndex;
    }
  }
  // The phon word, and the raw tokens of its span (deleted).
  TAMR_U16 word = 0, wordEnd = 0, lastEnd = 0;
  bool deleted = false;
  // The successor is read before anything else, because the current record may be deleted in this
  // pass. Deletion can begin before the phon word has been met.
  for (TAMR_U16 r = *cursor; r != 0;) {
    TAMR_U16 next = 0;
    if ((e = ld->LD_nextInSent(hDb, r, &next)) != 0) return e;
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, hDb, r, &type)) != 0) return e;
    if (type == WORD_USER_TN && word == 0) {
      word = r;
      if ((e = oneword_loc_ReadU16(o, hDb, r, LD_W_TOPOS, &wordEnd)) != 0) return e;
    } else if (type <= WORD_WSPACE) {
      if ((e = oneword_loc_ReadU16(o, hDb, r, LD_W_TOPOS, &lastEnd)) != 0) return e;
      // The repair cursor must not be left on a record that is about to disappear, so it moves on
      // to the successor.
      if (o->repairCursor == r) o->repairCursor = next;
      if ((e = ld->LD_deleteRec(hDb, r)) != 0) return e;
      deleted = true;
    }
    // Once the phon word is known, the scan ends when a deleted token reaches the word's end
    // position; the check below ends it when the next record begins there or later.
    if (word != 0 && deleted && lastEnd >= wordEnd) break;
    // The raw words of later spans are not the phon word's to delete.
    if (word != 0 && next != 0) {
      TAMR_U16 nextStart = 0;
      if ((e = oneword_loc_ReadU16(o, hDb, next, LD_W_FROMPOS, &nextStart)) != 0) return e;
      if (nextStart >= wordEnd) break;
    }
    r = next;
  }
  if (word == 0) {
    *cursor = 0;
    return 0;
  }

  // The transcription and its syntax.
  // Phonetic input without a transcription gives its words empty ones.
  void *field = nullptr;
  TAMR_U16 fieldCount = 0, hasPhon = 0;
  if ((e = ld->LD_enquireField(hDb, word, LD_W_PHON, &hasPhon)) != 0) return e;
  if (hasPhon && (e = ld->LD_readDirectField(hDb, word, LD_W_PHON, &field, &fieldCount)) != 0) return e;
  KxHeap *heap = o->rsrc->pHeap;
  // The transcription is cut up in place below and is used while records are being created and
  // written, so it is copied first. Without the field, the copy is an empty string.
  char *phon = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)fieldCount + 1));
  if (phon == nullptr) return oneword_loc_NoMemory(o);
  if (fieldCount > 0) tts_kx_cstdlib_memcpy(phon, field, fieldCount);
  phon[fieldCount] = 0;
  char wordLang[64] = "";
  bool hasLang = false;
  TAMR_U16 isSet = 0;
  // From here on errors are kept in e instead of being returned, because phon has to be freed at
  // the end. Each later step tests e before it runs.
  if ((e = ld->LD_enquireField(hDb, word, LD_W_LNG, &isSet)) == 0 && isSet) {
    TAMR_U16 n = 0;
    e = ld->LD_readField(hDb, word, LD_W_LNG, sizeof wordLang - 1, wordLang, &n);
    wordLang[n < sizeof wordLang ? n : sizeof wordLang - 1] = 0;
    hasLang = true;
  }
  char *p = phon;
  while (*p == ' ') ++p;
  // The text after the 0x12 byte belongs to the span as a whole and is written once, to the first
  // record made.
  char *second = tts_kx_cstdlib_strchr(p, 0x12);
  if (second != nullptr) *second++ = 0;
  char mapLang[4] = "";
  if (e == 0 && tts_kx_cstdlib_strlen(p) > 4 && p[0] == '\\' && p[1] == 'T' && p[3] == '\\') {
    char key[16] = "lngphon_";
    const size_t at = tts_kx_cstdlib_strlen(key);
    key[at] = p[2];
    key[at + 1] = 0;
    bool present = false;
    e = oneword_loc_Fecfg(o, key, mapLang, sizeof mapLang, &present);
    if (!present) mapLang[0] = 0;
    p += 4;
  }
  if (e == 0 && *p == '#') {
    // A pause after the word before the phon word.
    TAMR_U16 r = word;
    TAMR_U32 type = 0;
    // Walks back past records of other types to the nearest spoken word. When the sentence start
    // is reached first, r becomes 0 and the leading '#' marks are only skipped.
    do {
      TAMR_U16 prev = 0;
      if ((e = ld->LD_prevInSent(hDb, r, &prev)) != 0) break;
      r = prev;
      if (r != 0 && (e = oneword_loc_ReadType(o, hDb, r, &type)) != 0) break;
    } while (r != 0 && type != WORD_DCT && type != WORD_CROSSTOKEN && type != WORD_USER);
    if (e == 0 && r != 0) {
      e = oneword_loc_WriteU16(o, hDb, r, LD_W_SILDUR, 200);
      // WORD_MDE records that directly follow that word receive the same value; the first record
      // of another type, or the phon word itself, ends the run.
      for (TAMR_U16 m = r; e == 0;) {
        if ((e = ld->LD_nextInSent(hDb, m, &m)) != 0 || m == 0 || m == word) break;
        if ((e = oneword_loc_ReadType(o, hDb, m, &type)) != 0 || type != WORD_MDE) break;
        e = oneword_loc_WriteU16(o, hDb, m, LD_W_SILDUR, 200);
      }
    }
    while (*p == '#') ++p;
  }

  // One WORD_USER record per orthographic word of the span.
  const char *text = sentenceText;
  const size_t textLen = tts_kx_cstdlib_strlen(text);
  size_t at = start;
  // The span is limited to the text that exists, so an end position beyond the sentence cannot
  // lead to reading past it.
  const size_t spanEnd = end < textLen ? end : textLen;
  while (at < spanEnd && hlp_IsPhonSeparator(text[at])) ++at;
  TAMR_U16 words = 0, first = 0, last = 0;
  while (e == 0 && at < spanEnd) {
    size_t wordStop = at;
    while (wordStop < spanEnd && !hlp_IsPhonSeparator(text[wordStop])) ++wordStop;
    TAMR_U16 rec = 0;
    if (words == 0) {
      // The first record goes before the phon word and the later ones after it. Three words give
      // the order first, phon word, second, third.
      e = ld->LD_createPrev(hDb, word, &rec);
    } else {
      e = ld->LD_createNext(hDb, words == 1 ? word : last, &rec);
    }
    if (e != 0) break;
    ++words;
    last = rec;
    if (words == 1) first = rec;
    TAMR_U32 type = WORD_USER;
    TAMR_U16 written = 0;
    e = ld->LD_writeField(hDb, rec, LD_W_TYPE, 1, &type, &written);
    if (e == 0) e = oneword_loc_WriteU16(o, hDb, rec, LD_W_FROMPOS, (TAMR_U16)at);
    if (e == 0) e = oneword_loc_WriteU16(o, hDb, rec, LD_W_TOPOS, (TAMR_U16)wordStop);
    if (e == 0 && hasLang) e = oneword_loc_WriteString(o, hDb, rec, LD_W_LNG, wordLang);
    // The next part of the transcription.
    size_t partLen = 0;
    while (p[partLen] != 0 && p[partLen] != '_' && p[partLen] != ' ' && p[partLen] != '#') ++partLen;
    // The words and the parts are paired in order, one part per word. Words left when the
    // transcription runs out get an empty one, and parts left after the last word are not written.
    const bool pause = p[partLen] == '#';
    char *result = nullptr;
    if (e == 0 && partLen > 0) {
      if (o->mapPhonPhones) {
        // The mapped text comes back as a heap block of its own, just like the plain copy in the
        // other branch, so one free below serves both.
        e = hlp_MapPart(o, p, partLen, mapLang[0] != 0 ? mapLang : nullptr, &result);
      } else {
        result = static_cast<char *>(tts_kx_heap_Alloc(heap, partLen + 1));
        if (result == nullptr) {
          e = oneword_loc_NoMemory(o);
        } else {
          tts_kx_cstdlib_memcpy(result, p, partLen);
          result[partLen] = 0;
        }
      }
    }
    const char *stored = result != nullptr ? result : "";
    const size_t resultLen = tts_kx_cstdlib_strlen(stored);
    // A result ending in "*," such as "a*," is stored in full and also sets the silence value. The
    // bare "*," sets it too, but is stored as an empty transcription.
    const bool silent = resultLen >= 2 && stored[resultLen - 2] == '*' &&
                        (stored[resultLen - 1] == ',' || stored[resultLen - 1] == ';' || stored[resultLen - 1] == ':');
    if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_PHON, hlp_IsSilentResult(stored) ? "" : stored);
    tts_kx_heap_Free(heap, result);
    if (e == 0 && words == 1 && second != nullptr) {
      // The second half is mapped into a scratch buffer of fixed size when useMosynt is on, and
      // stored unchanged otherwise.
      if (o->useMosynt) {
        char *mapped = static_cast<char *>(tts_kx_heap_Alloc(heap, KX_MOSYNT_WS_STRING));
        if (mapped == nullptr) {
          e = oneword_loc_NoMemory(o);
        } else {
          e = tts_kx_mosynt_WZPlusMapping(o->mosynt, o->symtab, o->fst, second, mapped, KX_MOSYNT_WS_STRING);
          if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_MULTIPHON, mapped);
          tts_kx_heap_Free(heap, mapped);
        }
      } else {
        e = oneword_loc_WriteString(o, hDb, rec, LD_W_MULTIPHON, second);
      }
    }
    if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_POS, "*");
    if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_CGN, "*");
    if (e == 0) e = oneword_loc_WriteU16(o, hDb, rec, LD_W_PRIORITY, 1);
    if (e == 0) e = oneword_loc_WriteString(o, hDb, rec, LD_W_LNG, hasLang ? wordLang : "");
    if (e == 0 && (pause || silent)) e = oneword_loc_WriteU16(o, hDb, rec, LD_W_SILDUR, 200);
    // Past the part's pause marks and its separator.
    p += partLen;
    while (*p == '#' || *p == '_' || *p == ' ') ++p;
    at = wordStop;
    while (at < spanEnd && hlp_IsPhonSeparator(text[at])) ++at;
  }
  tts_kx_heap_Free(heap, phon);
  if (e != 0) return e;
  // The first record holds the second half for the entire span, so its priority of 1 is replaced
  // by the number of words covered, for instance 3 for a span of three.
  if (second != nullptr && words > 1) e = oneword_loc_WriteU16(o, hDb, first, LD_W_PRIORITY, words);
  // The scan goes on after the phon word and everything made for it.
  TAMR_U16 next = 0;
  // A single new record stands before the phon word, so the scan continues after the phon word.
  // With more than one, the last record made is the furthest along.
  if (e == 0) e = ld->LD_nextInSent(hDb, words > 1 ? last : word, &next);
  *cursor = next;
  return e;
}

// ---- rule layers of a word ----

TAMR_ERROR tts_kx_getDepesLayersForWordAndPOS(FeOneword *o, const char *tag, char *word, const char *pos,
                                              const void *, const MarkerT *) {
  // Builds three layers that are read side by side: the word's segments in L0, the part-of-speech
  // tags or '~' in L1, and in L2 only the segment boundaries. Blanks stand at the same boundaries
  // in each. The layers must already have text buffers on entry, since they are emptied before any
  // room is reserved.
  OnewordString &L0 = o->layers[0];
  OnewordString &L1 = o->layers[1];
  OnewordString &L2 = o->layers[2];
  OnewordString *all[] = {&L0, &L1, &L2};
  for (OnewordString *s : all) s->text[0] = 0;
  TAMR_ERROR e = o->dct->ConvertToCanonicalTokenUtf(o->hDct, tag, word, 128);
  if (e != 0) return e;
  // Measured after the conversion, which rewrites the word in place and may change its length. The
  // size of 128 passed there means that the word's buffer must hold that many bytes.
  const size_t wordLen = tts_kx_cstdlib_strlen(word);
  const size_t posLen = pos != nullptr ? tts_kx_cstdlib_strlen(pos) : 0;
  // A column is as wide as the longer of its segment and tag, so never wider than both together,
  // and its blank takes the place of at least one separator. Twice the combined length therefore
  // covers each layer with its padding and terminator.
  const uint64_t need = 2 * ((uint64_t)wordLen + posLen) + 4;
  for (OnewordString *s : all)
    if (!oneword_loc_Reserve(o, s, need)) return oneword_loc_NoMemory(o);
  if (pos == nullptr) {
    for (size_t i = 0; i < wordLen;) {
      // For the segments "ab" and "c", L0 becomes "ab c" while L1 and L2 both become "~~ ~".
      if (tts_kx_cstdlib_strncmp(word + i, kSegment, kSegmentLen) == 0) {
        for (OnewordString *s : all) hlp_Put(*s, " ", 1);
        i += kSegmentLen;
        continue;
      }
      size_t n = (size_t)tts_kx_utf8_determineUTF8CharLength((unsigned char)word[i]);
      // A broken or truncated sequence is copied as one byte, so the loop always advances and
      // stays inside the word.
      if (n == 0 || i + n > wordLen) n = 1;
      hlp_Put(L0, word + i, n);
      hlp_Put(L1, "~", 1);
      hlp_Put(L2, "~", 1);
      i += n;
    }
    return 0;
  }
  // Segments of the word against the tags of the part-of-speech string.
  const char *seg = word;
  const char *tagAt = pos;
  for (;;) {
    const char *segEnd = tts_kx_cstdlib_strstr(seg, kSegment);
    const char *tagEnd = tts_kx_cstdlib_strchr(tagAt, '+');
    if (segEnd == nullptr && tagEnd == nullptr) break;
    // Widths are counted in bytes, and the shorter side is filled with '~'. The segments "ab" and
    // "cde" with the tags "N+V" give "ab cde" in L0, "N~ V~~" in L1 and "~~ ~~~" in L2.
    const size_t a = segEnd != nullptr ? (size_t)(segEnd - seg) : 0;
    const size_t b = tagEnd != nullptr ? (size_t)(tagEnd - tagAt) : 0;
    const size_t width = a > b ? a : b;
    if (segEnd != nullptr) hlp_Put(L0, seg, a);
    hlp_Repeat(L0, '~', width - a);
    if (tagEnd != nullptr) hlp_Put(L1, tagAt, b);
    hlp_Repeat(L1, '~', width - b);
    hlp_Put(L0, " ", 1);
    hlp_Put(L1, " ", 1);
    // A side without a separator left keeps its rest for the end.
    if (segEnd != nullptr) seg = segEnd + kSegmentLen;
    if (tagEnd != nullptr) tagAt = tagEnd + 1;
  }
  hlp_Put(L0, seg, tts_kx_cstdlib_strlen(seg));
  hlp_Put(L1, tagAt, tts_kx_cstdlib_strlen(tagAt));
  // Only the final column can still differ in width, as the earlier ones were evened out in the
  // loop.
  const size_t l0 = hlp_Len(L0), l1 = hlp_Len(L1);
  if (l0 < l1) hlp_Repeat(L0, '~', l1 - l0);
  if (l1 < l0) hlp_Repeat(L1, '~', l0 - l1);
  // Derived from L0 after its padding, so L2 has the same length and its blanks fall exactly on
  // the boundaries.
  for (const char *c = L0.text; *c != 0; ++c) hlp_Put(L2, *c == ' ' ? " " : "~", 1);
  return 0;
}
