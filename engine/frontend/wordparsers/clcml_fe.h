// A private front end for one extra language of a mixed-language voice: its
// own resource record, parameters, registry, stream set, linguistic database
// and nested component pipeline, run on one stretch of foreign text at a
// time to give the stretch's transcription, normalised text and word starts.
#ifndef KX_FRONTEND_WORDPARSERS_CLCML_FE_H
#define KX_FRONTEND_WORDPARSERS_CLCML_FE_H

#include "core/pipeline.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/brkcalls.h"
#include "platform/broker.h"
#include "platform/errcodes.h"
#include "platform/rsrc.h"
#include "platform/vector.h"
#include "streams/synthstream.h"

// Codes of module FE_CLCML (201): 0x8c902000 plus the cause.
constexpr TAMR_ERROR KX_CLCML_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_CLCML_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_CLCML_ERR_INVALID_HANDLE = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_CLCML_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_FE_CLCML, 1, KX_ERR_NO_MEMORY);
static_assert(KX_CLCML_ERR_INVALID_ARG == 0x8c902007u && KX_CLCML_ERR_NO_MEMORY == 0x8c90200au);

// Public messages of the module.
enum : TAMR_U32 {
  KX_CLCML_MSG_NO_MEMORY = 60000,
  KX_CLCML_MSG_HEADER_ELEMENTS = 60001,  // the nested pipeline header holds several elements
  KX_CLCML_MSG_BAD_TEXT_TYPE = 60002,    // "extraesctn" names an unsupported text type
  KX_CLCML_MSG_BAD_LANGUAGES = 60003,    // "extraesclang" is malformed
};

// Trace-tuning record id of a nested open and run.
constexpr TAMR_U32 KX_CLCML_TRACE_ID = 600;
constexpr TAMR_U32 KX_CLCML_MAX_CHANGES = 64;
constexpr TAMR_U32 KX_CLCML_BUFFER_START = 1024;

// The transcription buffer that the component owns and lends to one run.
struct ClcmlBuffer {
  char *data;     // NUL-terminated transcription
  TAMR_U32 size;  // bytes allocated
};

struct ClcmlLanguageChange {
  TAMR_U16 u16Word;  // index of the word at which the language changes
  char szLanguage[4];
};

struct ClcmlLanguageFE {
  RsrcRecord *outer;     // borrowed: the mixed-language component's record
  KX_HRESOURCE hRsrc;    // own record (outer heap, lock class, broker, log and data class)
  RsrcRecord *rsrc;
  Pipeline *pipeline;
  TAMR_U16 u16Active;    // components from the first that started; the rest are never called
  vector *objects;       // names of the shared objects loaded for the nested pipeline
  const ISynthStream *ss;
  const iLingDB *ld;
  bool ssHeld, ldHeld;
  KX_HSAFE hSet, hDb, hInput;
  KxBrkData *header;     // the pipeline header's data, open until close
  ClcmlBuffer *buffer;   // lent for one run; null outside runs
  char szLangcode[4];
  ClcmlLanguageChange changes[KX_CLCML_MAX_CHANGES];
  TAMR_U16 u16ChangeCount;
  const char *pSentenceText;  // of the last run; owned by the linguistic database
  TAMR_U32 *pWordStarts;      // byte offset of each word from the sentence's first marker
  TAMR_U32 u32WordStartCount;
  TAMR_U32 u32WordStartCapacity;
  ClcmlLanguageFE *pNext;  // the owner's list of open front ends
};


// Opens the front end of configuration `config` under the outer record
// `hOuter` (whose heap, lock class, broker, log and data class it borrows).
// *fe is null on failure; the caller closes it with tts_kx_clcml_ObjClose.
TAMR_ERROR tts_kx_clcml_ObjOpen(KX_HRESOURCE hOuter, const char *config, ClcmlLanguageFE **fe);
// Runs the nested components once on the bytes [start, end) of `text`, with
// the language (null: none) and text type (null: "normal") in force there.
// The transcription goes into `buffer` (grown as needed, never shrunk).
TAMR_ERROR tts_kx_clcml_Process(ClcmlLanguageFE *fe, ClcmlBuffer *buffer, const char *text, TAMR_U32 start,
                                TAMR_U32 end, const char *language, const char *textType);
// Every step runs even after a failure; the first failure is returned. A
// null front end is accepted.
TAMR_ERROR tts_kx_clcml_ObjClose(ClcmlLanguageFE *fe);

// Makes `buffer` hold at least `size` bytes, keeping its text.
TAMR_ERROR tts_kx_clcml_BufferReserve(KxHeap *heap, KxLog *log, ClcmlBuffer *buffer, TAMR_U32 size);

#endif
