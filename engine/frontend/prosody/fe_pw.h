// The Mandarin prosodic-word component "fe/fe_pw": groups the lexical
// words of a sentence into prosodic words (best path through the rule
// graph, then pinyin merging, grouping of single-character runs and
// splitting where glue is forbidden) and rewrites the linguistic database
// with one word record per prosodic word; auxiliary and neutral-tone
// characters then join the word before them. Works in place on "LINGDB",
// opens no stream, logs under "FE_PW".
#ifndef KX_FRONTEND_PROSODY_FE_PW_H
#define KX_FRONTEND_PROSODY_FE_PW_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/prosody/pw_rules.h"
#include "platform/pipemod.h"

constexpr TAMR_U32 KX_FE_PW_CHECK = 62341;

// Capacities of the joined fields of a prosodic word (NUL included).
constexpr TAMR_U32 KX_PW_PHON_SIZE = 1024;
constexpr TAMR_U32 KX_PW_JOIN_POS_SIZE = 64;
constexpr TAMR_U32 KX_PW_HEXA_SIZE = 64;
constexpr TAMR_U32 KX_PW_STOPWORDS_SIZE = 1028;

struct FePwObject {
  RsrcRecord *rsrc;
  KX_HRESOURCE hOwner;
  const iLingDB *ld;  // "LINGDB", held from open to close
  const IFeDctLkp *dct;  // "FE_DCTLKP", held from open to close
  KX_HSAFE hDct;
  TAMR_U32 held;  // registry names taken
  // Rule data (none when the rule file is missing).
  zmitriff_reader *reader;
  PwRuleGroup *groups;
  TAMR_U16 groupCount;
  TAMR_U32 longestPattern;
  TAMR_U32 weightSum;
  TAMR_U32 minWeight;
  PwAuxChar *aux;
  TAMR_U16 auxCount;
  TAMR_U32 cscGroup;  // fecfg "fepw_enable_cscgroup"
  char stopWords[KX_PW_STOPWORDS_SIZE];  // fecfg "fepw_cscgroup_stopwords"
};

typedef IPipelineModule IFePw;

// Versions 0 and 1; any other gives KX_FE_PW_ERR_NOT_SUPPORTED.
TAMR_ERROR tts_kx_fe_pw_GetInterface(TAMR_U32 version, const void **table);

// A missing rule file is no error: the object then leaves sentences as they are.
TAMR_ERROR tts_kx_fe_pw_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hOwner, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_pw_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_pw_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_pw_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet);
TAMR_ERROR fe_pw_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_pw_ProcessEnd(KX_HSAFE hObj);

// fecfg switches: 1 when the key was found (the flag then 0 for a first
// value "no", else 1), 0 when not found or the lookup failed (flag left).
TAMR_U32 tts_kx_com_enable_cscgroup(const IFeDctLkp *dct, KX_HSAFE hDct, TAMR_U32 *flag);
// The first value of "fepw_cscgroup_stopwords" into `buffer`
// (KX_PW_STOPWORDS_SIZE bytes, cut to fit); 1 when found, else 0.
TAMR_U32 tts_kx_com_cscgroup_stopwords(const IFeDctLkp *dct, KX_HSAFE hDct, char *buffer);

// Pinyin merging: runs of single pinyin words ("mnc!") written without
// spaces become one prosodic word. *pws is replaced by the merged list.
TAMR_ERROR tts_kx_fe_pw_PYT_process(FePwObject *o, KX_HSAFE hDb, RsrcRecord *rsrc, const PwWordInfo *words,
                                    TAMR_U16 wordCount, const TAMR_U32 *separators, TAMR_U32 separatorCount,
                                    ProsodicWord **pws, TAMR_U16 *pwCount);

// Rewrites the range items ("S_x", "I_x", "E_x") of a joined NLU string in
// place: per name and value one start, one end or one inside item stays.
// The text never grows.
TAMR_ERROR tts_kx_fe_pw_MergeRangeItems(KxHeap *heap, char *nlu);

#endif
