// The cross-language converter: opening and closing, the settings buffer
// (sections of records, compiled rule patterns), RemoveInvalidPhonemes and
// the interface table.
#include "frontend/pronunciation/crosslanguage/clm.h"

#include "frontend/pronunciation/crosslanguage/clm_local.h"
#include "platform/cstdlib.h"
#include "platform/safeh.h"

using namespace clm_loc;

// Turns one settings buffer into the tables that conversion works from, and manages the life of
// the converter that owns them. Opening ties the converter to its owner's heap and log and to a
// PCRE handle of its own. Loading drops what was there, then reads the six sections in buffer
// order: one walk checks and counts the records, a second fills per-language entries and compiles
// the rules. Those entries point into the caller's buffer, so it must stay in place until they are
// unloaded. Loading, unloading and closing share one release routine, and the loaded flag is set
// only after the last step of a load has succeeded.
const ModInfo tts_kx_modInfoClm = {"CLM", "5.0", KX_MOD_CLM};

// ---- shared helpers ----

KxHeap *clm_loc_Heap(const ClmConverter *o) { return o->rsrc->pHeap; }

TAMR_ERROR clm_loc_NoMemory(const ClmConverter *o) {
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoClm, KX_CLM_MSG_NO_MEMORY, nullptr);
  return KX_CLM_ERR_NO_MEMORY;
}

TAMR_ERROR clm_loc_Object(KX_HSAFE h, ClmConverter **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_CLM_CHECK, 1) != 0) return KX_CLM_ERR_INVALID_HANDLE;
  *o = static_cast<ClmConverter *>(h.pHandleData);
  return 0;
}

// Only the first CODE_SIZE bytes count, so "ENGLISH" finds the entry "ENG". Unlike the memcmp in
// hlp_ReadSection, the comparison also stops at a NUL that both codes share.
bool clm_loc_SameCode(const char *language, const char *code) {
  return tts_kx_cstdlib_strncmp(language, code, CODE_SIZE) == 0;
}

const ClmLanguageEntry *clm_loc_FindLanguage(const ClmSection &section, const char *language) {
  for (TAMR_U32 i = 0; i < section.count; ++i) {
    if (clm_loc_SameCode(language, section.entries[i].code)) return &section.entries[i];
  }
  return nullptr;
}

namespace {

// ---- sections ----

void hlp_FreeSection(ClmConverter *o, ClmSection *s) {
  // Also undoes a section whose reading stopped midway: an entry's count covers only the records
  // already joined, so just the patterns stored so far are freed. The strings belong to the
  // settings buffer; only the pointer arrays are released here.
  KxHeap *heap = clm_loc_Heap(o);
  for (TAMR_U32 i = 0; i < s->count; ++i) {
    ClmLanguageEntry &e = s->entries[i];
    if (e.patterns != nullptr) {
      for (TAMR_U32 r = 0; r < e.count; ++r) tts_kx_heap_Free(heap, e.patterns[r]);
      tts_kx_heap_Free(heap, e.patterns);
    }
    tts_kx_heap_Free(heap, e.records);
  }
  tts_kx_heap_Free(heap, s->entries);
  *s = ClmSection{};
}

TAMR_ERROR hlp_FormatError(const ClmConverter *o) {
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoClm, KX_CLM_MSG_FORMAT, nullptr);
  return KX_CLM_ERR_FORMAT;
}

bool hlp_IsSeparator(const char *buffer, TAMR_U32 length, TAMR_U32 at) {
  // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap and pass the
  // test. A separator has the shape of a record with the code "dum" and two empty strings, so the
  // last section, which does not look for separators, reads one as an ordinary record.
  return (uint64_t)at + SEPARATOR_SIZE <= length && tts_kx_cstdlib_memcmp(buffer + at, "dum\0\0", SEPARATOR_SIZE) == 0;
}

// The record at `at`: false when its code or one of its strings does not
// end inside the buffer. *next is the offset after its second NUL.
bool hlp_Record(const char *buffer, TAMR_U32 length, TAMR_U32 at, TAMR_U32 *next) {
  if ((uint64_t)at + CODE_SIZE >= length) return false;
  // For "ENG", "a" NUL, "bc" NUL at offset 0, p goes from 3 to 5 to 8. With a length of 8 the
  // record is still valid: *next may equal the length, which ends the walk. After the first string
  // at least one byte must be left, or there is nothing to search for the second NUL.
  TAMR_U32 p = at + CODE_SIZE;
  for (int s = 0; s < 2; ++s) {
    const void *nul = tts_kx_cstdlib_memchr(buffer + p, 0, length - p);
    if (nul == nullptr) return false;
    p = (TAMR_U32)(static_cast<const char *>(nul) - buffer) + 1;
    if (s == 0 && p >= length) return false;
  }
  *next = p;
  return true;
}

// PCRE reports a failed allocation by these texts (the library's own, and
// the glue's for the copy of the compiled block).
bool hlp_CompileOutOfMemory(const char *errorText) {
  return errorText != nullptr && (tts_kx_cstdlib_strstr(errorText, "failed to get memory") != nullptr ||
                                  tts_kx_cstdlib_strstr(errorText, "not enough memory") != nullptr);
}

// Reads one section from `start` up to the next separator record (or, for
// `toEnd`, to the end of the buffer) into *s; *end is where it stopped.
// Rule sections compile the first string of every record.
TAMR_ERROR hlp_ReadSection(ClmConverter *o, const char *buffer, TAMR_U32 length, TAMR_U32 start, bool rules,
                           bool toEnd, ClmSection *s, TAMR_U32 *end) {
  *s = ClmSection{};
  *end = start;
  if (start > length) return hlp_FormatError(o);
  // First walk: the distinct codes in order of first appearance, and the
  // records of each.
  char codes[MAX_LANGUAGES][CODE_SIZE];
  TAMR_U32 counts[MAX_LANGUAGES];
  TAMR_U32 languages = 0;
  TAMR_U32 at = start;
  while (at < length && (toEnd || !hlp_IsSeparator(buffer, length, at))) {
    TAMR_U32 next = 0;
    if (!hlp_Record(buffer, length, at, &next)) return hlp_FormatError(o);
    TAMR_U32 i = 0;
    while (i < languages && tts_kx_cstdlib_memcmp(codes[i], buffer + at, CODE_SIZE) != 0) ++i;
    if (i == languages) {
      // One distinct code more than the table holds is a format error; further records of a code
      // already seen are not limited here.
      if (languages == MAX_LANGUAGES) return hlp_FormatError(o);
      tts_kx_cstdlib_memcpy(codes[i], buffer + at, CODE_SIZE);
      counts[i] = 0;
      ++languages;
    }
    ++counts[i];
    at = next;
  }
  *end = at;
  // An empty section is no error at this level; hlp_Load refuses it for the phoneme maps only.
  if (languages == 0) return 0;

  KxHeap *heap = clm_loc_Heap(o);
  s->entries = static_cast<ClmLanguageEntry *>(tts_kx_heap_Calloc(heap, languages, sizeof(ClmLanguageEntry)));
  if (s->entries == nullptr) return clm_loc_NoMemory(o);
  // Set before the arrays of each language are allocated, so that hlp_FreeSection reaches the
  // entries already built when a later allocation fails.
  s->count = languages;
  for (TAMR_U32 i = 0; i < languages; ++i) {
    ClmLanguageEntry &e = s->entries[i];
    tts_kx_cstdlib_memcpy(e.code, codes[i], CODE_SIZE);
    e.records = static_cast<const char **>(tts_kx_heap_Calloc(heap, counts[i], sizeof(const char *)));
    if (rules && e.records != nullptr)
      e.patterns = static_cast<pcre **>(tts_kx_heap_Calloc(heap, counts[i], sizeof(pcre *)));
    if (e.records == nullptr || (rules && e.patterns == nullptr)) {
      hlp_FreeSection(o, s);
      return clm_loc_NoMemory(o);
    }
  }
  // Second walk: each record joins its language's entry in buffer order.
  for (at = start; at < *end;) {
    TAMR_U32 next = 0;
    // The result needs no check, and the search for the entry below needs no bound: the first walk
    // accepted this same record and listed its code.
    hlp_Record(buffer, length, at, &next);
    // Codes are compared as three bytes here, NULs included, as in the
    // first walk.
    ClmLanguageEntry *e = s->entries;
    while (tts_kx_cstdlib_memcmp(e->code, buffer + at, CODE_SIZE) != 0) ++e;
    const char *first = buffer + at + CODE_SIZE;
    if (rules) {
      const char *errorText = nullptr;
      int errorOffset = 0;
      pcre *code = tts_kx_tamrek_pcre_compile(o->hPcre, first, 0, &errorText, &errorOffset, nullptr);
      // Running out of memory must fail the load, because passing over the rule would silently
      // change conversions. A pattern with a fault of its own costs only that rule.
      if (code == nullptr && hlp_CompileOutOfMemory(errorText)) {
        hlp_FreeSection(o, s);
        return clm_loc_NoMemory(o);
      }
      if (code == nullptr) {
        tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoClm, KX_LOG_LEVEL_TRACE, 0,
                           "CLM rule pattern %s does not compile (%s at %d); it never matches", first,
                           errorText != nullptr ? errorText : "", errorOffset);
      }
      // A null pattern is stored too, which keeps patterns[i] paired with records[i];
      // hlp_SearchAndReplace passes over it.
      e->patterns[e->count] = code;
      // The second string starts after the first one's NUL. ConvertTranscription sizes its array
      // of replacement items from the longest one, since a replacement never splits into more
      // items than it has bytes: "$1x" has three bytes and gives two items.
      const TAMR_U32 replacement = (TAMR_U32)tts_kx_cstdlib_strlen(first + tts_kx_cstdlib_strlen(first) + 1);
      if (replacement > o->maxReplacement) o->maxReplacement = replacement;
    }
    // Only the address of the first string is kept; users step over its NUL to reach the second.
    e->records[e->count++] = first;
    at = next;
  }
  return 0;
}

// A failure of reading a section: layout faults become the section's code,
// failures with a cause of their own (memory) pass.
TAMR_ERROR hlp_SectionCode(TAMR_ERROR e, TAMR_ERROR sectionCode) {
  // A layout fault in PRE1, for example, arrives as KX_CLM_ERR_FORMAT and leaves as
  // KX_CLM_ERR_RULES, while KX_CLM_ERR_NO_MEMORY stays as it is.
  return tts_kx_err_Cause(e) != 0 ? e : sectionCode;
}

TAMR_ERROR hlp_Load(ClmConverter *o, const char *buffer, TAMR_U32 length) {
  if (length < HEADER_SIZE) {
    // Too short for the header: nothing could be loaded.
    hlp_FormatError(o);
    return KX_CLM_ERR_MAPS;
  }
  tts_kx_cstdlib_memcpy(o->native, buffer + NATIVE_OFFSET, CODE_SIZE);
  o->native[CODE_SIZE] = 0;
  o->headerBytes[0] = (uint8_t)buffer[NATIVE_OFFSET + CODE_SIZE];
  o->headerBytes[1] = (uint8_t)buffer[NATIVE_OFFSET + CODE_SIZE + 1];

  // Section 1 must name a language; every section but the last ends at a
  // separator record.
  struct Step {
    Section section;
    bool rules;
    TAMR_ERROR code;           // the section's own code
    TAMR_ERROR separatorCode;  // a missing separator after it
  };
  // The rows follow the order of the sections in the buffer, which is not the order in which
  // hlp_Convert applies them. A missing separator is charged to the section due next, which is why
  // POST2 carries the code of the inventories there.
  static constexpr Step steps[] = {
      {MAPS, false, KX_CLM_ERR_MAPS, KX_CLM_ERR_RULES},
      {PRE1, true, KX_CLM_ERR_RULES, KX_CLM_ERR_RULES},
      {POST1, true, KX_CLM_ERR_RULES, KX_CLM_ERR_RULES},
      {PRE2, true, KX_CLM_ERR_RULES, KX_CLM_ERR_RULES},
      {POST2, true, KX_CLM_ERR_RULES, KX_CLM_ERR_INVENTORIES},
      {INVENTORIES, false, KX_CLM_ERR_INVENTORIES, 0},
  };
  TAMR_U32 at = HEADER_SIZE;
  for (const Step &step : steps) {
    const bool last = step.section == INVENTORIES;
    TAMR_U32 end = 0;
    TAMR_ERROR e = hlp_ReadSection(o, buffer, length, at, step.rules, last, &o->sections[step.section], &end);
    if (e != 0) return hlp_SectionCode(e, step.code);
    if (step.section == MAPS && o->sections[MAPS].count == 0) {
      hlp_FormatError(o);
      return KX_CLM_ERR_MAPS;
    }
    if (last) break;
    // The walk stops at a separator or at the end of the buffer, and only the latter fails here.
    // With a separator at 95 in a buffer of 100 bytes the last section starts at 100 and is empty,
    // which is accepted; inventory checks then find no language.
    if (!hlp_IsSeparator(buffer, length, end)) {
      hlp_FormatError(o);
      return step.separatorCode;
    }
    at = end + SEPARATOR_SIZE;
  }

  const char *errorText = nullptr;
  int errorOffset = 0;
  // hlp_ParseReplacement reads group 2 by its position, so the two groups must keep their order.
  // In "a$12" group 2 spans bytes 1 to 4, giving the literal "a" and a reference to group 12.
  // Group 1 demands the start of the text or a byte other than a backslash, so "\$1" does not
  // match.
  o->reference = tts_kx_tamrek_pcre_compile(o->hPcre, "(^|[^\\\\])([\\$][0-9]+)", 0, &errorText, &errorOffset,
                                            nullptr);
  if (o->reference == nullptr) return hlp_CompileOutOfMemory(errorText) ? clm_loc_NoMemory(o) : KX_CLM_ERR_REFERENCE;
  // Until this point ConvertTranscription refuses to run. Sections read before a failure stay
  // allocated until the next unload.
  o->loaded = 1;
  return 0;
}

}  // namespace

void clm_loc_Unload(ClmConverter *o) {
  for (ClmSection &s : o->sections) hlp_FreeSection(o, &s);
  tts_kx_heap_Free(clm_loc_Heap(o), o->reference);
  o->reference = nullptr;
  // hlp_ReadSection only ever raises this value, so it has to start again from zero for the next
  // settings.
  o->maxReplacement = 0;
  o->loaded = 0;
}

// ---- interface ----

TAMR_ERROR tts_kx_CLM_ObjOpen(KX_HSAFE, KX_HRESOURCE hOwner, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_CLM_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &rsrc);
  if (e != 0) return e;
  if (rsrc == nullptr || rsrc == &tts_kx_g_NullResource || rsrc->pHeap == nullptr) return KX_CLM_ERR_INVALID_ARG;
  KX_HPCRE hPcre{};
  e = tts_kx_tamrek_pcre_ObjOpen(hOwner, &hPcre);
  if (e != 0) return e;
  e = tts_kx_tamrek_pcre_Init(hPcre, PCRE_POOL_BLOCKS, PCRE_POOL_FRAMES);
  if (e != 0) {
    tts_kx_tamrek_pcre_ObjClose(hPcre);
    return e;
  }
  auto *o = tts_kx_heap_New<ClmConverter>(rsrc->pHeap);
  if (o == nullptr) {
    tts_kx_tamrek_pcre_ObjClose(hPcre);
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoClm, KX_CLM_MSG_NO_MEMORY, nullptr);
    return KX_CLM_ERR_NO_MEMORY;
  }
  o->rsrc = rsrc;
  o->hPcre = hPcre;
  *phObj = KX_HSAFE{o, KX_CLM_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_CLM_ObjClose(KX_HSAFE hObj) {
  ClmConverter *o = nullptr;
  TAMR_ERROR e = clm_loc_Object(hObj, &o);
  if (e != 0) return e;
  // Settings an owner did not unload go with the object rather than leak.
  clm_loc_Unload(o);
  tts_kx_tamrek_pcre_DeInit(o->hPcre);
  // The object is freed whatever this returns, so the handle must not be used again even when
  // closing reports an error.
  e = tts_kx_tamrek_pcre_ObjClose(o->hPcre);
  tts_kx_heap_Free(clm_loc_Heap(o), o);
  return e;
}

TAMR_ERROR tts_kx_CLM_LoadSettings(KX_HSAFE hObj, const char *buffer, TAMR_U32 length) {
  ClmConverter *o = nullptr;
  TAMR_ERROR e = clm_loc_Object(hObj, &o);
  if (e != 0) return e;
  // Comes before the argument checks, so a call with no length or no buffer still drops the
  // earlier settings.
  clm_loc_Unload(o);
  if (length == 0) return KX_CLM_ERR_LENGTH;
  if (buffer == nullptr) return KX_CLM_ERR_NO_SETTINGS;
  tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoClm, KX_LOG_LEVEL_TRACE, 0, "CLM LoadSettings : Begin (%d)",
                     (int)length);
  e = hlp_Load(o, buffer, length);
  tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoClm, KX_LOG_LEVEL_TRACE, 0, "CLM LoadSettings : End (%x)", e);
  return e;
}

TAMR_ERROR tts_kx_CLM_UnloadSettings(KX_HSAFE hObj) {
  ClmConverter *o = nullptr;
  TAMR_ERROR e = clm_loc_Object(hObj, &o);
  if (e != 0) return e;
  clm_loc_Unload(o);
  return 0;
}

TAMR_ERROR CLM_RemoveInvalidPhonemes(KX_HSAFE hObj, const char *language, char *text, TAMR_U32 length) {
  ClmConverter *o = nullptr;
  TAMR_ERROR e = clm_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (language == nullptr || text == nullptr) return KX_CLM_ERR_NO_INPUT;
  if (length == 0 || length > MAX_TEXT) return KX_CLM_ERR_LENGTH;
  // A length of 10 leaves 9 bytes of text and takes a block of 29: 10 for the copy with its NUL
  // and 19 for the split form, where each symbol may need a space before it. The zero test above
  // keeps the subtraction from wrapping.
  const size_t capacity = length - 1;
  auto *block = static_cast<char *>(tts_kx_heap_Alloc(clm_loc_Heap(o), 3 * capacity + 2));
  if (block == nullptr) return clm_loc_NoMemory(o);
  const ClmScratch scratch{block, block + capacity + 1, (TAMR_U32)capacity};
  e = clm_loc_RemoveInvalid(o, language, text, length, scratch);
  tts_kx_heap_Free(clm_loc_Heap(o), block);
  return e;
}

namespace {

// The initialisers are positional and must follow the member order of ICLM. The null slots are the
// reserved, class and reopen entries, which have no function to call.
const ICLM clm_loc_interface = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_CLM_ObjOpen,
    tts_kx_CLM_ObjClose,
    nullptr,
    tts_kx_CLM_LoadSettings,
    tts_kx_CLM_UnloadSettings,
    tts_kx_CLM_ConvertTranscription,
    CLM_RemoveInvalidPhonemes,
};

}  // namespace

TAMR_ERROR tts_kx_CLM_GetInterface(TAMR_U32 version, const void **table) {
  if (table != nullptr) *table = nullptr;
  // Tested before the table pointer, so an unsupported version is reported as such even when no
  // table pointer is given.
  if (version > 1) return KX_CLM_ERR_NOT_SUPPORTED;
  if (table == nullptr) return KX_CLM_ERR_INVALID_ARG;
  *table = &clm_loc_interface;
  return 0;
}
