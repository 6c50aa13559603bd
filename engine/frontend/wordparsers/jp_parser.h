// The Japanese parser object: what the dictionary step and the chart parser
// share for one parser instance (the symbol-file read position, the heap,
// the log, the symbol numbers of the goal, begin and step symbols, and the
// dictionary record).
#ifndef KX_FRONTEND_WORDPARSERS_JP_PARSER_H
#define KX_FRONTEND_WORDPARSERS_JP_PARSER_H

#include <cstdint>

#include "frontend/lingdb/preprocessing/pp_wordimpl.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"

struct KxHeap;

constexpr TAMR_U16 KX_JP_MODULE = 194;
// Chart cells and refusals of the chart parser.
constexpr TAMR_ERROR KX_JP_ERR_CELL_EXISTS = 0x8c200001;
constexpr TAMR_ERROR KX_JP_ERR_REFUSED = 0x8c200002;
// An empty field in a dictionary payload.
constexpr TAMR_ERROR KX_JP_ERR_FIELD = tts_kx_err_Make(KX_JP_MODULE, 1, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_JP_ERR_INVALID_ARG = tts_kx_err_Make(KX_JP_MODULE, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_JP_ERR_NO_MEMORY = tts_kx_err_Make(KX_JP_MODULE, 1, KX_ERR_NO_MEMORY);
// A covering node or output copy that could not be built.
constexpr TAMR_ERROR KX_JP_ERR_PARSE = tts_kx_err_Make(KX_JP_MODULE, 1, KX_ERR_UNDOCUMENTED);

constexpr TAMR_U32 KX_JP_MSG_EMPTY_FIELD = 52003;

constexpr int KX_JP_MAX_STEPS = 5;

struct tts_kx_jparser_obj {
  int64_t symbolPos;  // read position in the symbol file (first field)
  KxHeap *heap;
  KxLog *log;  // may be null
  const ModInfo *mod;
  int64_t goal;   // "SENTENCE"
  int64_t begin;  // -1 without begin symbol
  int64_t stepGoal[KX_JP_MAX_STEPS];
  int64_t stepChain[KX_JP_MAX_STEPS];
  int64_t stepRoot[KX_JP_MAX_STEPS];
  WparserDictRecord dict;  // borrowed service
};

#endif
