// The converter object of "fe_clm" and the helpers its source files share
// (clm.cpp: lifecycle, settings and the interface table; clm_convert.cpp:
// phoneme split, inventory check, rules and conversion).
#ifndef KX_FRONTEND_PRONUNCIATION_CLM_LOCAL_H
#define KX_FRONTEND_PRONUNCIATION_CLM_LOCAL_H

#include "frontend/pronunciation/crosslanguage/clm.h"
#include "platform/pcreglue.h"
#include "platform/rsrc.h"

namespace clm_loc {

constexpr TAMR_U32 CODE_SIZE = 3;
constexpr TAMR_U32 HEADER_SIZE = 19;  // the sections start here
constexpr TAMR_U32 NATIVE_OFFSET = 14;
constexpr TAMR_U32 MAX_LANGUAGES = 100;
constexpr TAMR_U32 SEPARATOR_SIZE = 5;
constexpr TAMR_U32 SECTION_COUNT = 6;
// Match vector of the rules: 30 pairs and PCRE's work third.
constexpr int OVEC_SIZE = 90;
// The frame pool of the converter's PCRE handle, and the match depth a
// rule may use: below the depth the pool serves (all blocks but one, plus
// the top level), so that pcre itself reports a deeper match, which is
// then no match rather than a pool without memory.
constexpr TAMR_U16 PCRE_POOL_BLOCKS = 10, PCRE_POOL_FRAMES = 10;
constexpr unsigned long MATCH_DEPTH = (unsigned long)(PCRE_POOL_BLOCKS - 1) * PCRE_POOL_FRAMES;
constexpr int OVEC_PAIRS = OVEC_SIZE / 3;
// Transcription lengths and output sizes beyond this are refused, so that
// every work buffer and match offset stays well inside an int.
constexpr TAMR_U32 MAX_TEXT = 0x3fffffff;

enum Section : TAMR_U32 { MAPS = 0, PRE1 = 1, POST1 = 2, PRE2 = 3, POST2 = 4, INVENTORIES = 5 };

}  // namespace clm_loc

// The records of one language in one section. `records[i]` points at the
// first string of record i inside the settings buffer (just after its
// code); its second string follows that string's NUL. Rule sections keep
// one compiled pattern per record (null: it did not compile and never
// matches).
struct ClmLanguageEntry {
  char code[clm_loc::CODE_SIZE + 1];
  pcre **patterns;
  const char **records;
  TAMR_U32 count;
};

struct ClmSection {
  ClmLanguageEntry *entries;
  TAMR_U32 count;
};

// Allocated zeroed by ObjOpen. Sections, patterns and the reference
// expression are the converter's; the records point into the caller's
// settings buffer.
struct ClmConverter {
  RsrcRecord *rsrc;
  char native[clm_loc::CODE_SIZE + 1];
  uint8_t headerBytes[2];
  TAMR_U32 loaded;
  ClmSection sections[clm_loc::SECTION_COUNT];
  KX_HPCRE hPcre;
  pcre *reference;  // finds "$" + digits references in replacements
  // Longest replacement string of the rule sections, which sizes the
  // replacement items of a conversion.
  TAMR_U32 maxReplacement;
};

// ---- clm.cpp ----
KxHeap *clm_loc_Heap(const ClmConverter *o);
// Public message 50000 and its code.
TAMR_ERROR clm_loc_NoMemory(const ClmConverter *o);
// The converter behind a handle, or KX_CLM_ERR_INVALID_HANDLE.
TAMR_ERROR clm_loc_Object(KX_HSAFE h, ClmConverter **o);
// The entry of `language` (its first three bytes) in a section, or null.
const ClmLanguageEntry *clm_loc_FindLanguage(const ClmSection &section, const char *language);
bool clm_loc_SameCode(const char *language, const char *code);
// Frees every section and the reference expression; clears the loaded flag.
void clm_loc_Unload(ClmConverter *o);

// ---- clm_convert.cpp ----
// Scratch of the inventory check, for texts of up to `capacity` bytes
// without their NUL: `work` capacity + 1 bytes, `split` 2 * capacity + 1.
struct ClmScratch {
  char *work;
  char *split;
  TAMR_U32 capacity;
};
// The inventory check on `text` (its NUL within `length` bytes, or the
// last byte taken for it) with the caller's scratch.
TAMR_ERROR clm_loc_RemoveInvalid(ClmConverter *o, const char *language, char *text, TAMR_U32 length,
                                 const ClmScratch &scratch);

#endif
