// Escape-sequence processor `escseqs`: copies the text parser's input
// blocks to its output text, replacing every recognised escape sequence by
// an internal marker, across blocks and resets.
#ifndef KX_STREAMS_ESCSEQS_H
#define KX_STREAMS_ESCSEQS_H

#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/extdata.h"
#include "platform/pcreglue.h"
#include "streams/escseqm.h"

// Blocks of the caller's data container.
constexpr TAMR_U16 KX_ESCSEQS_BLOCK_IN = 1000;      // UTF-8 input, element size 1; user word: end of input
constexpr TAMR_U16 KX_ESCSEQS_BLOCK_TEXT = 1010;    // output text, element size 1
constexpr TAMR_U16 KX_ESCSEQS_BLOCK_MARKERS = 1011;  // output markers, IntMarkerT
constexpr TAMR_U16 KX_ESCSEQS_BLOCK_POOL = 1012;    // NUL-terminated argument strings

struct escseqs {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  escseqm *defs;  // owned
  TAMR_U32 inPos;   // input bytes handed on before the current block
  TAMR_U32 outPos;  // output bytes produced before the current call
  TAMR_U32 skipToTerminator;
  TAMR_U32 reEmit;
};

// Opens the processor and its definitions (which register their "ESCD"
// loader with `extdata`). Close it after the registry has freed its data.
TAMR_ERROR tts_kx_escseqs_ObjOpen(KX_HRESOURCE hRsrc, KX_HPCRE pcreHandle, escseqs **object, KxExtData *extdata);
TAMR_ERROR tts_kx_escseqs_ObjClose(escseqs *object);

// At the start of an input. *defaultSpellPause gets the default
// SET_SPELL_PAUSE argument when the definitions have one.
TAMR_ERROR tts_kx_escseqs_ProcessStart(escseqs *object, TAMR_U32 *defaultSpellPause);
TAMR_ERROR tts_kx_escseqs_SetMarkerSyncPos(escseqs *object, TAMR_U32 position);
TAMR_ERROR tts_kx_escseqs_SetReset(escseqs *object);
TAMR_ERROR tts_kx_escseqs_GetPosInOut(escseqs *object, TAMR_U32 *inPos, TAMR_U32 *outPos);
TAMR_ERROR tts_kx_escseqs_SetPosInOut(escseqs *object, TAMR_U32 inPos, TAMR_U32 outPos);
TAMR_ERROR tts_kx_escseqs_GetPosOut(escseqs *object, TAMR_U32 *outPos);

// Processes block 1000 into blocks 1010, 1011 and 1012; the unprocessed
// rest stays at the front of block 1000. KX_ESCSEQ_ERR_INCOMPLETE when the
// block starts with an audio sequence that is not complete yet (nothing
// consumed; append input and call again); KX_ESCSEQ_ERR_INVALID_ARG for a
// missing block, KX_ESCSEQ_ERR_INCOMPATIBLE for one of the wrong element
// size; KX_ESCSEQ_ERR_OUT_OF_RANGE when an output block would pass 65,535
// elements; otherwise block, parameter and out-of-memory failures.
TAMR_ERROR tts_kx_escseqs_Process(escseqs *object, datac *container);

#endif
