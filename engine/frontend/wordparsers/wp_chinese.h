// The Chinese word-parser implementations "pp/wparser_dctmaxwords"
// (forward maximum matching) and "pp/wparser_dag" (heaviest path over the
// word graph), and the system-dictionary lookups they share.
#ifndef KX_FRONTEND_WORDPARSERS_WP_CHINESE_H
#define KX_FRONTEND_WORDPARSERS_WP_CHINESE_H

#include "frontend/lingdb/preprocessing/pp_wordimpl.h"
#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/rsrc.h"

constexpr TAMR_U16 KX_WPIMPL_MODULE = 194;
constexpr TAMR_U32 KX_WPIMPL_CHECK = 87652;
constexpr TAMR_ERROR KX_WPIMPL_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_WPIMPL_MODULE, 1, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_WPIMPL_ERR_INVALID_ARG = tts_kx_err_Make(KX_WPIMPL_MODULE, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_WPIMPL_ERR_NO_MEMORY = tts_kx_err_Make(KX_WPIMPL_MODULE, 1, KX_ERR_NO_MEMORY);
// Out of memory while the word graph is built or searched.
constexpr TAMR_ERROR KX_WPDAG_ERR_NO_MEMORY = 0x9a00200a;
// Null arguments of the longest-match and character lookups.
constexpr TAMR_ERROR KX_WPLKP_ERR_INVALID_ARG = 0x8d502007;

constexpr TAMR_U16 KX_WPIMPL_DEFAULT_MAXLEN = 7;
constexpr TAMR_U32 KX_WP_MAX_CANDIDATE = 64;
constexpr TAMR_U16 KX_WP_OUT_ROOM = 256;

extern const ModInfo tts_kx_modInfoWparserImpl;

// One word or character found in the dictionary. type 0 not found, 2
// found, 3 found character that is a blank, digit, quote, punctuation or
// capital; kind 16 for a dictionary word.
struct DctWord {
  TAMR_S32 type;
  char orth[KX_WP_MAX_CANDIDATE + 1];
  TAMR_U16 cbOrth;
  TAMR_S32 kind;
  char pron[KX_WP_OUT_ROOM + 1];
  TAMR_U16 cbPron;
};

// Picks one value of a word-dictionary list by domain: its output field in
// `out` (room bytes with the NUL), *outLength 0 when none fits.
void tts_kx_getDictSolution(TAMR_U16 count, char **values, uint8_t separator, char *out, TAMR_U16 room,
                            TAMR_U16 *outLength, const char *domain);
// "char" lookup of `key`; *outLength untouched when nothing was selected.
TAMR_ERROR tts_kx_sysdct_char_LookUp(const WparserDictRecord *dict, const char *key, char *out, TAMR_U16 room,
                                     TAMR_U16 *outLength, TAMR_S32 useAlternative, TAMR_S32 alternativeRule,
                                     const char *domain);
// The key is the first UTF-8 character of `text`; *outLength is 0 first.
TAMR_ERROR tts_kx_sysdct_char_LookUp_Chinese(const WparserDictRecord *dict, const char *text, char *out,
                                             TAMR_U16 room, TAMR_U16 *outLength, TAMR_S32 useAlternative,
                                             TAMR_S32 alternativeRule, const char *domain);
// Word lookup of `length` bytes of `word`; *outLength keeps its value
// unless a value was picked.
TAMR_ERROR tts_kx_sysdct_word_LookUp_Chinese(const WparserDictRecord *dict, const char *word, TAMR_U32 length,
                                             char *out, TAMR_U16 room, TAMR_U16 *outLength, const char *domain);
// Back-transcription of `word` from its "g2p" values: the word, '\', the
// codes its values name (fecfg "backtrans_<code>"), '\', their texts or
// the total of their counts. *outLength 0 when no value fits the domain or
// the result does not fit `room` bytes with its NUL.
TAMR_ERROR tts_kx_getDictBackTransSolution(const WparserDictRecord *dict, const char *word, char *out, TAMR_U16 room,
                                           TAMR_U16 *outLength, const char *domain);
// Longest match at the start of `text` of at most `maxChars` characters.
TAMR_ERROR tts_kx_wordm_sysdct_Lookup_Chinese(const WparserDictRecord *dict, const char *text, TAMR_U32 remaining,
                                              DctWord *word, TAMR_U32 maxChars, const char *domain);
// One character for spelling, looking at no more than `maxBytes`.
TAMR_ERROR tts_kx_wordm_sysdct_CharLookup_Chinese(const WparserDictRecord *dict, const char *text,
                                                  TAMR_U32 length, DctWord *word, TAMR_U32 maxBytes,
                                                  TAMR_S32 alphanumeric, const char *domain);
// Maps `length` bytes of UTF-8 in place to simplified characters ("t2s").
TAMR_ERROR tts_kx_wordm_mapt2s(const WparserDictRecord *dict, char *text, TAMR_U32 length);

// The object both Chinese implementations share.
struct WparserChinese {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ModInfo *mod;
  const WparserDictRecord *dict;
  TAMR_S32 useDomains;
  TAMR_S32 t2s;
  TAMR_U16 maxWordLen;  // characters, 1..255
  TAMR_S32 thai;        // Windows-874 text: the Thai lookups
};

// The arguments of one region's rewrite.
struct WparserRegionArgs {
  const char *text;
  TAMR_U16 length;
  bed *textEditor, *markerEditor, *replacement;
  datac *container;
  DatacBlockView *pool;
  TAMR_U16 poolId;
  TAMR_U16 *inserted;
  TAMR_U32 wordMode;
  WordAlignList *words;
  // Thai: the UTF-8 offset of the character of each text byte (one more
  // entry for the end), and the UTF-8 length the region marker counts.
  const TAMR_U32 *utf8Offsets = nullptr;
  TAMR_U32 utf8Length = 0;
};

// A word found in a stretch of text of another domain than "normal", at
// its byte position in the region.
struct DomainSegment {
  TAMR_U16 pos;
  DctWord word;
};

// The words of the region's stretches whose text-normalisation domain
// (SET_TN markers of the marker block) is not "normal": longest matches in
// that domain. *segments is null when *count is 0, else an engine-heap
// array the caller frees.
TAMR_ERROR tts_kx_getDomainSegmentations(WparserChinese *o, const WparserRegionArgs *a, DomainSegment **segments,
                                         TAMR_U32 *count);

TAMR_ERROR tts_kx_DoMaxWords(WparserChinese *o, const WparserRegionArgs *a);
TAMR_ERROR tts_kx_DoDag(WparserChinese *o, const WparserRegionArgs *a);
TAMR_ERROR tts_kx_DoSpell(WparserChinese *o, const char *text, TAMR_U16 length, bed *replacement,
                          TAMR_U16 *inserted, TAMR_U32 alphanumeric);
TAMR_ERROR tts_kx_DoLatin(WparserChinese *o, const char *character, TAMR_U32 length, char **result);

// Shared steps of the two segmentations: the alignment reset and the
// opening log lines, one written word, and the closing alignment and
// region replacement.
TAMR_ERROR tts_kx_wp_Append(const WparserRegionArgs *a, const void *bytes, size_t n);
void tts_kx_wp_BeginRegion(WparserChinese *o, const WparserRegionArgs *a, bool *trace);
TAMR_ERROR tts_kx_wp_WriteWord(WparserChinese *o, const WparserRegionArgs *a, const DctWord *w,
                               TAMR_U32 sourceOffset);
TAMR_ERROR tts_kx_wp_AddAlign(WparserChinese *o, WordAlignList *words, TAMR_U32 origPos, TAMR_U32 deleted);
TAMR_ERROR tts_kx_wp_EndRegion(WparserChinese *o, const WparserRegionArgs *a, bool trace);

TAMR_ERROR tts_kx_wparserDctMaxWords_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_wparserDag_GetInterface(TAMR_U32 version, const void **table);

#endif
