// Statistical language identification: the model sets read from the
// dictionary service ("lidcfg", "mertfrq*", "merwfrq*" of a language's own
// system dictionary or of the shared data "lid"), the split of a text span
// into runs of one script, and the ranking of each run's languages by word
// and character-trigram costs. The component "fe/fe_lid" owns the object
// and turns the ranked segments into language markers.
#ifndef KX_FRONTEND_WORDPARSERS_LID_H
#define KX_FRONTEND_WORDPARSERS_LID_H

#include "core/compquery.h"
#include "frontend/dictionaries/dctlkp.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/rsrc.h"
#include "streams/marker.h"

constexpr TAMR_U16 KX_MOD_FE_LID = 189;
extern const ModInfo tts_kx_modInfoFeLid;  // "FE_LID", "5.0", 189

constexpr TAMR_U32 KX_LID_GROUP = 1;
constexpr TAMR_ERROR tts_kx_lid_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_FE_LID, KX_LID_GROUP, cause); }
constexpr TAMR_ERROR KX_LID_ERR_NOT_SUPPORTED = tts_kx_lid_Code(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_LID_ERR_NO_MODELS = tts_kx_lid_Code(KX_ERR_FILE_OPEN);
// Also a script name that the script table does not know.
constexpr TAMR_ERROR KX_LID_ERR_INVALID_ARG = tts_kx_lid_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_LID_ERR_INVALID_HANDLE = tts_kx_lid_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_LID_ERR_NO_MEMORY = tts_kx_lid_Code(KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_LID_ERR_OUT_OF_RANGE = tts_kx_lid_Code(KX_ERR_OUT_OF_RANGE);
static_assert(KX_LID_ERR_NOT_SUPPORTED == 0x8bd02001u && KX_LID_ERR_NO_MODELS == 0x8bd02003u &&
              KX_LID_ERR_INVALID_ARG == 0x8bd02007u && KX_LID_ERR_INVALID_HANDLE == 0x8bd02008u &&
              KX_LID_ERR_NO_MEMORY == 0x8bd0200au && KX_LID_ERR_OUT_OF_RANGE == 0x8bd0200fu);

// Public message of every allocation failure (no arguments).
constexpr TAMR_U32 KX_LID_MSG_NO_MEMORY = 48000;

// Trace level of the score tables and the fuzzy fallback.
constexpr TAMR_U32 KX_LID_TRACE_LEVEL = 5;

// Cost of a trigram that a model lacks for a language.
constexpr TAMR_U32 KX_LID_UNKNOWN_TRIGRAM_COST = 69077;
// Flagged word offsets kept per segment.
constexpr TAMR_U32 KX_LID_MAX_FLAGGED = 10;
// Growth step of the range and segment tables.
constexpr TAMR_U16 KX_LID_TABLE_STEP = 10;
// Length of a dictionary name field with its terminator.
constexpr TAMR_U32 KX_LID_DICT_NAME = 256;

// One language of a model set. Codes are NUL-terminated in their field.
struct LidModelLanguage {
  char szCode[8];       // as listed in "languages"; a third letter "x" stands for its two-letter group
  char szVoiceCode[8];  // the voice's own code for the language, else the model code
  TAMR_U32 u32Installed;
  TAMR_U32 u32Spoken;
};

// One script of a model set and the languages that compete within it.
struct LidScript {
  char szName[8];
  TAMR_U16 u16LanguageCount;
  char (*pLanguages)[8];  // u16LanguageCount codes, owned; null when none
  char szTrigramDict[KX_LID_DICT_NAME];  // "mertfrq_" + name
  char szWordDict[KX_LID_DICT_NAME];     // "merwfrq_" + name
};

// Code points first .. last-plus-one - 1 belong to script s16Script.
struct LidScriptRange {
  TAMR_U32 u32First;
  TAMR_U32 u32LastPlusOne;
  TAMR_S16 s16Script;
};

// A model set: the own set (selector -1) or the common set (selector 1).
// The language table is built and freed by the component's setup and
// close; the script and range tables by tts_kx_lid_Init and _Deinit.
struct LidModel {
  TAMR_S16 s16Source;
  TAMR_U16 u16LanguageCount;
  LidModelLanguage *pLanguages;
  TAMR_U16 u16ScriptCount;
  LidScript *pScripts;
  TAMR_U16 u16RangeCapacity;
  TAMR_U16 u16RangeCount;
  LidScriptRange *pRanges;
};

// A ranked language: the code is borrowed from the model set.
struct LidScore {
  const char *pCode;
  TAMR_S32 s32Cost;  // an unsigned sum; lower is more likely
};

struct LidSegmentStats {
  TAMR_U16 u16Words;
  TAMR_U16 u16AlphaWords;  // no digit and at least one other character
  TAMR_U16 u16WordsFound;  // known to the word dictionary
  TAMR_U16 u16FoundPercent;
  TAMR_U16 u16FlaggedCount;
  TAMR_U16 au16Flagged[KX_LID_MAX_FLAGGED];  // offsets into the normalised segment
};

// One segment of one script; scores sorted ascending after scoring.
struct CoLangSegment {
  TAMR_U32 u32Start;
  TAMR_U32 u32End;
  TAMR_S16 s16Script;  // -1 for a set without scripts
  TAMR_U16 u16LanguageCount;
  LidScore *pScores;  // room for the larger of the two language counts, owned
  LidSegmentStats stats;
};

// Statistics of the whole-span variant.
struct LidSpanStats {
  TAMR_U16 u16Words;
  TAMR_U16 u16AlphaWords;
  TAMR_U16 u16WordsFound;
  TAMR_U16 u16FoundPercent;
};

// Settings of identification that the component keeps per model set.
struct LidSetSettings {
  TAMR_U32 u32Rejection;
  TAMR_U32 u32Param1;
  TAMR_U32 u32Param2;
  TAMR_U32 u32Fuzzy;           // fuzzy fallback switch
  TAMR_U32 u32FuzzyThreshold;  // first and second totals closer than this swap toward the fallback
  char szFuzzyFallback[4];
  TAMR_U32 u32NumFallback;
};

// One active language: the code and the code with "x" as third letter.
struct LidActiveLanguage {
  char szCode[8];
  char szGroupCode[8];
};

// Check word of the component handle.
constexpr TAMR_U32 KX_LID_CHECK = 62400;

// The component object, zero-initialised by its opener. The services are
// borrowed from the object registry; the tables are owned.
struct FeLidObject {
  RsrcRecord *rsrc;
  KX_HRESOURCE hOwner;
  const IFeDctLkp *dct;
  KX_HSAFE hDct;
  const ICompQuery *compQuery;  // null when "COMPQUERY" is not registered
  KX_HSAFE hCompQuery;

  TAMR_U32 u32UseCommonSet;  // set per request by tts_kx_lid_ChooseModelSet
  TAMR_U32 u32TextAnalysis;
  TAMR_U32 u32Scope;  // 0 none, 1 user-defined, 2 message
  TAMR_U32 u32VoiceSwitchOff;

  LidModel ownSet;
  LidModel commonSet;

  TAMR_U16 u16ActiveCount;
  LidActiveLanguage *pActive;

  LidSetSettings ownSettings;
  LidSetSettings commonSettings;
  TAMR_U32 u32UnknownTrigramCost;  // KX_LID_UNKNOWN_TRIGRAM_COST

  TAMR_U32 u32MemoryBias;  // memory-bias mode
  TAMR_U32 u32BiasValue;
  char szBiasLanguage[4];
  TAMR_U32 u32UnknownMemory;

  char szTrigramDict[KX_LID_DICT_NAME];  // "mertfrq", for a set without scripts
  char szWordDict[KX_LID_DICT_NAME];     // "merwfrq"
  uint8_t u8WordDictParts;               // "nrpartwgram_lid", at least 1
  LidSpanStats spanStats;                // of tts_kx_lid_IdentifyMonolingual

  TAMR_U16 u16ScoreCount;  // the larger of the two language counts
  LidScore *pScores;
  TAMR_U16 u16SegmentCapacity;
  TAMR_U16 u16SegmentCount;
  CoLangSegment *pSegments;

  MarkerT savedLanguageMarker;
  char szSavedLanguage[8];

  // Copies owned by the object (the store's texts go when a parameter is
  // set again): "mlset" or "langcode", lower-cased, and "langcode".
  char *pVoiceLanguages;
  char *pLangcode;
};

// The voice's languages: "mlset" when set and not empty, else "langcode";
// that parameter's text is lower-cased in place in the store. Also keeps
// a copy of "langcode". A missing "langcode" is returned.
TAMR_ERROR tts_kx_lid_ReadVoiceLanguages(FeLidObject *o);

// Builds both language tables, allocates the score table, loads the models
// (tts_kx_lid_Init) and marks the installed languages. `*enabled` is 0 when
// neither set lists a language: then nothing else is read or allocated.
// On failure what was built stays for tts_kx_lid_CloseModels.
TAMR_ERROR tts_kx_lid_OpenModels(FeLidObject *o, TAMR_U32 *enabled);
// Frees what tts_kx_lid_OpenModels built; harmless when nothing is built.
void tts_kx_lid_CloseModels(FeLidObject *o);

// Empties the segment table, sets the script-less names, loads the own
// set, then the common set.
TAMR_ERROR tts_kx_lid_Init(FeLidObject *o);
// Frees the segment table and the script and range tables of both sets.
void tts_kx_lid_Deinit(FeLidObject *o);
// The first language of `set` whose code equals `code`, or null.
LidModelLanguage *hlp_FindModelLng(FeLidObject *o, const char *code, LidModel *set);

// Sets u32UseCommonSet for a request: the own set serves when the own
// dictionary has "mertfrq" or "mertfrq_latn".
TAMR_ERROR tts_kx_lid_ChooseModelSet(FeLidObject *o);

// Splits span[0, length) into script segments and ranks the languages of
// each; the segments are in o->pSegments (o->u16SegmentCount). A failing
// lookup is returned; segments scored before it keep their results.
TAMR_ERROR tts_kx_lid_Identify(FeLidObject *o, const char *span, TAMR_U32 length);
// Ranks all languages of the active set over the whole span into
// o->pScores (the set's language count entries) and o->spanStats.
TAMR_ERROR tts_kx_lid_IdentifyMonolingual(FeLidObject *o, const char *span, TAMR_U32 length);

// The normalised copy of text[0, length) that scoring works on, written to
// out (at least 4 * length + 1 bytes) with its terminator; returns its
// length. Fills the word counts and flagged offsets of `stats`.
TAMR_U32 tts_kx_lid_Normalize(const char *text, TAMR_U32 length, char *out, LidSegmentStats *stats);

#endif
