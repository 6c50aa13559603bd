// The Thai word-parser implementation "pp/wparser_dctplusrules": the
// Windows-874 transcoder, the Thai system-dictionary lookups, and the
// orthography-to-phone converter that reads the stretches the dictionary
// does not cover. Thai text inside the implementation is Windows-874, one
// byte per character.
#ifndef KX_FRONTEND_WORDPARSERS_WP_THAI_H
#define KX_FRONTEND_WORDPARSERS_WP_THAI_H

#include "frontend/wordparsers/wp_chinese.h"

constexpr TAMR_ERROR KX_THAI_ERR_INVALID_ARG = 0x8d502007;
constexpr TAMR_ERROR KX_THAI_ERR_NO_MEMORY = 0x8d50200a;
constexpr TAMR_ERROR KX_THAI_ERR_FULL = 0x8d502009;
// A written unit whose argument string cannot be made.
constexpr TAMR_ERROR KX_THAI_ERR_HEX_ARGS = 0x8c202000;

// ---- Built-in tables ----

constexpr TAMR_U32 KX_THAI_RULES = 229;          // tts_kx_csrulesv
constexpr TAMR_U32 KX_THAI_CONSONANT_RULES = 131;  // tts_kx_csrulesc
constexpr TAMR_U32 KX_THAI_LETTER_NAMES = 87;    // tts_kx_cchar_dct

// Pattern and template of one spelling rule, and whether its tone-mark
// element must be present ('Y') or may be absent ('N').
struct ThaiSpellRule {
  char pattern[30];
  char templ[30];
  char toneFlag;
};
struct ThaiLetterName {
  uint8_t character;
  char reading[50];
};
// A morpheme and its class 'P', 'Q' or 'S'.
struct ThaiMorpheme {
  char morpheme[10];
  uint8_t cls;
};

extern const ThaiSpellRule tts_kx_psrules[KX_THAI_RULES];
extern const ThaiLetterName tts_kx_pchar_dct[KX_THAI_LETTER_NAMES];

// Initial and final of a Windows-874 byte: "" for a byte that is not a
// consonant; the final is "" for a consonant that cannot close a syllable.
const char *tts_kx_thai_Initial(uint8_t c);
const char *tts_kx_thai_Final(uint8_t c);
// The letter-name reading of a byte, "" for none.
const char *tts_kx_thai_LetterName(uint8_t c);

// ---- The orthography-to-phone converter ----

struct O2tCandidate {
  uint8_t start, end;  // end exclusive
  uint8_t dropped;     // 'Y' dropped, ' ' live
  uint8_t kind;        // 'F', 'L', 'N', 'E'
  uint8_t cls;         // 'P', 'Q', 'S', 'R', 'V', 'T', 'U'
  uint8_t rule;
  char text[32];
  char phone[32];
  uint8_t syllables;
};
struct O2tGroup {
  uint8_t pos, pick, live, first;
};
constexpr TAMR_U32 KX_O2T_MAX_TEXT = 64;
constexpr TAMR_U32 KX_O2T_MAX_GROUPS = 64;
constexpr TAMR_U32 KX_O2T_MAX_CANDIDATES = 128;
constexpr TAMR_U32 KX_O2T_MAX_READING = 256;

struct O2tObject {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  // The morpheme dictionary (an empty one makes every candidate class 'R').
  const ThaiMorpheme *morphemes;
  TAMR_U32 morphemeCount;
  char text[KX_O2T_MAX_TEXT];
  uint8_t length;
  uint8_t start;
  O2tGroup groups[KX_O2T_MAX_GROUPS];
  uint8_t groupCount;
  O2tCandidate cands[KX_O2T_MAX_CANDIDATES];
  uint8_t candCount;
  TAMR_U32 transcribeCalls;  // for measurements
};

// A word beside the stretch: orth length 0 for none.
struct O2tWord {
  char orth[64];
  TAMR_U16 orthLength;
  char pron[256];
  TAMR_U16 pronLength;
};

// The morpheme dictionary the converter is built with: empty. Readings that
// depend on morpheme classes need a table given with SetMorphemes.
extern const ThaiMorpheme *const tts_kx_pMorp_Dct;
extern const TAMR_U32 tts_kx_cMorp_Dct;

TAMR_ERROR tts_kx_o2t_ObjOpen(KX_HRESOURCE hRsrc, O2tObject **object);
TAMR_ERROR tts_kx_o2t_ObjClose(O2tObject *object);
// Replaces the morpheme dictionary (borrowed; null and 0 for the empty one).
void tts_kx_o2t_SetMorphemes(O2tObject *object, const ThaiMorpheme *table, TAMR_U32 count);
// The class of the first morpheme equal to `text`, else 'R'.
uint8_t tts_kx_mDictFind(const O2tObject *object, const char *text);
// *outLength carries the capacity of `out` in and the reading's length out;
// *join: bit 0 the previous word, bit 1 the next word is part of the reading.
TAMR_ERROR tts_kx_o2t_Transcribe(O2tObject *object, const char *text, TAMR_U32 length, const O2tWord *previous,
                                 const O2tWord *next, char *out, TAMR_U16 *outLength, TAMR_S32 *join);
// One parse of `text` (the syllable parser and the output builder):
// *complete 0 when a stretch was read letter by letter.
TAMR_ERROR tts_kx_o2t_Parse(O2tObject *object, const char *text, TAMR_U32 length, char *out, TAMR_U32 room,
                            TAMR_U32 *outLength, TAMR_S32 *complete);

// ---- Windows-874 ----

// One UTF-16 unit as its Windows-874 byte; false for a unit that has none.
bool tts_kx_xcode_Win874Byte(TAMR_U16 unit, uint8_t *byte);
// *length carries the capacity in and the bytes written out.
TAMR_ERROR tts_kx_xcode_Utf16leToWin874(void *userData, const TAMR_U16 *text, TAMR_U32 units, char *out,
                                        TAMR_U32 *length, const void *extension);

// ---- Thai lookups of the system dictionary ----

TAMR_ERROR tts_kx_sysdct_char_LookUp_Thai(const WparserDictRecord *dict, const char *text, TAMR_U32 length,
                                          char *out, TAMR_U16 room, TAMR_U16 *outLength, TAMR_S32 useAlternative,
                                          TAMR_S32 alternativeRule, const char *domain);
TAMR_ERROR tts_kx_sysdct_word_LookUp_Thai(const WparserDictRecord *dict, const char *word, TAMR_U32 length,
                                          char *out, TAMR_U16 room, TAMR_U16 *outLength, const char *domain);
// Longest match of at most `maxBytes` at the start of the NUL-terminated text.
TAMR_ERROR tts_kx_wordm_sysdct_Lookup_Thai(const WparserDictRecord *dict, const char *text, DctWord *word,
                                           TAMR_U32 maxBytes, const char *domain);
TAMR_ERROR tts_kx_wordm_sysdct_CharLookup_Thai(const WparserDictRecord *dict, const char *text, TAMR_U32 length,
                                               DctWord *word, TAMR_U32 maxBytes, TAMR_S32 alphanumeric,
                                               const char *domain);

// ---- The implementation ----

constexpr TAMR_U32 KX_THAI_MAX_MATCH = 22;

struct WparserThai {
  WparserChinese base;  // resource, module record, dictionary, domain switch
  O2tObject *o2t;
  const void *extension;
  const ThaiMorpheme *morphemes;  // given to the converter at Init
  TAMR_U32 morphemeCount;
};

// The Thai text of one region beside its UTF-8 form: utf8Offsets[i] is the
// offset in the UTF-8 text of the character that gave Windows-874 byte i
// (utf8Offsets[length] the UTF-8 length).
struct ThaiRegion {
  const char *utf8;
  TAMR_U32 utf8Length;
  const TAMR_U32 *utf8Offsets;
};

TAMR_ERROR tts_kx_DoDctPlusRules(WparserThai *o, const WparserRegionArgs *a, const ThaiRegion *r);
TAMR_ERROR tts_kx_DoDctPlusRulesSpell(WparserThai *o, const char *text, TAMR_U16 length, bed *replacement,
                                      TAMR_U16 *inserted, TAMR_U32 alphanumeric);
TAMR_ERROR tts_kx_DoTHTLatin(WparserThai *o, const char *win874, TAMR_U32 length, uint8_t firstByte,
                             char **result);

TAMR_ERROR tts_kx_wparserDctPlusRules_GetInterface(TAMR_U32 version, const void **table);

#endif
