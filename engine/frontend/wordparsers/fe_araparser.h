// The pipeline component "fe/fe_araparser": prepares each sentence of
// transliterated Arabic for the POS parser (one space between words,
// spaced-out punctuation, a final space, the language's standardising
// rules, diacritics of undiacritised words taken out and remembered, the
// letters X, B and I mapped to A) and lets the parser tag and diacritise
// it. Without a POS dictionary it opens no streams and stays transparent.
#ifndef KX_FRONTEND_WORDPARSERS_FE_ARAPARSER_H
#define KX_FRONTEND_WORDPARSERS_FE_ARAPARSER_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/rules/depes.h"
#include "frontend/tagging/posparser.h"
#include "platform/errcodes.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/marker.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

constexpr TAMR_U16 KX_MOD_FE_ARAPARSER = 199;
constexpr TAMR_U32 KX_ARAPARSER_GROUP = 1;
constexpr TAMR_ERROR KX_ARAPARSER_ERR_FAILED =
    tts_kx_err_Make(KX_MOD_FE_ARAPARSER, KX_ARAPARSER_GROUP, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_ARAPARSER_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_FE_ARAPARSER, KX_ARAPARSER_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_ARAPARSER_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_FE_ARAPARSER, KX_ARAPARSER_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_ARAPARSER_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_FE_ARAPARSER, KX_ARAPARSER_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_ARAPARSER_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_FE_ARAPARSER, KX_ARAPARSER_GROUP, KX_ERR_NO_MEMORY);
static_assert(KX_ARAPARSER_ERR_NOT_SUPPORTED == 0x8c702001u && KX_ARAPARSER_ERR_INVALID_ARG == 0x8c702007u &&
              KX_ARAPARSER_ERR_INVALID_HANDLE == 0x8c702008u && KX_ARAPARSER_ERR_NO_MEMORY == 0x8c70200au);

extern const ModInfo tts_kx_modInfoFeAraParser;  // "FE_ARAPARSER", id 199

constexpr TAMR_U32 KX_ARAPARSER_CHECK = 85954;
constexpr TAMR_U32 KX_ARAPARSER_MSG_NO_MEMORY = 54000;
// Diacritic list: first capacity and growth.
constexpr TAMR_U16 KX_ARAPARSER_DIACRITIC_STEP = 50;

struct IAraParser {
  IPipelineModule base;
};

// A standardising rule: every occurrence of `pattern` becomes
// `replacement` (of the same length).
struct AraStandardizeRule {
  char *pattern;
  char *replacement;
  TAMR_U16 patternLen;
};

struct FeAraParser {
  RsrcRecord *rsrc;
  KX_HRESOURCE hRsrc;
  PosParser *parser;
  const ISynthStream *ss;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const IFeDctLkp *dct;
  KX_HSAFE hDct;
  TAMR_U32 active;
  AraStandardizeRule *rules;
  TAMR_U16 nRules;
  SynStrmOpener opener;
  KX_HSAFE inText, inMarkers, outText, outMarkers;
};

TAMR_ERROR tts_kx_fe_ara_parser_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_ara_parser_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR fe_ara_parser_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_ara_parser_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_ara_parser_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet);
TAMR_ERROR tts_kx_fe_ara_parser_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_ara_parser_ProcessEnd(KX_HSAFE hObj);

// Rule `index` from fecfg "araparserstandardize<index>"; a key without a
// usable rule (no value, no or an empty pattern, or a replacement of
// another length) leaves *rule empty (null strings).
TAMR_ERROR tts_kx_araparser_loc_getStandardizeRule(FeAraParser *c, TAMR_U32 index, AraStandardizeRule *rule);

// Markers at marker 0's position keep their places; the others are put
// in position order, equal positions in their order.
void tts_kx_araparser_loc_SortMarkers(MarkerT *markers, TAMR_U32 count);

// The sentence's working text and markers, as the sanitiser and the
// diacritic pass change them. `text` is a heap block of `cap` + 1 bytes;
// `mk` a heap block the POS parser may grow.
struct AraSentence {
  char *text;
  TAMR_U32 len, cap;
  MarkerT *mk;
  TAMR_U32 nMk;
};

// One space between words, spaced-out punctuation, a final space; the
// markers follow the text.
TAMR_ERROR tts_kx_araparser_Sanitize(FeAraParser *c, AraSentence *s);

#endif
