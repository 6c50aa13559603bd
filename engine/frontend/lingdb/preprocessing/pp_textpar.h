// Text parser object `textpar`: reads the UTF-8 input stream piece by
// piece into its data container, runs the escape-sequence processor over
// each piece and writes the resulting text and internal markers, every run
// of markers opened by a SYNC marker, to the sentence parser's streams.
#ifndef KX_FRONTEND_LINGDB_PP_TEXTPAR_H
#define KX_FRONTEND_LINGDB_PP_TEXTPAR_H

#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/errcodes.h"
#include "platform/extdata.h"
#include "platform/log.h"
#include "platform/pcreglue.h"
#include "streams/escseqs.h"
#include "streams/synthstream.h"

constexpr TAMR_U16 KX_MOD_PP_TEXT_PARSER = 211;
constexpr TAMR_U32 KX_TEXTPAR_GROUP = 1;

extern const ModInfo tts_kx_modInfoPPTextPar;  // "PP_TEXT_PARSER", "5.0", 211

constexpr TAMR_ERROR tts_kx_textpar_Error(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_PP_TEXT_PARSER, KX_TEXTPAR_GROUP, cause);
}
constexpr TAMR_ERROR KX_TEXTPAR_ERR_FAILED = tts_kx_textpar_Error(KX_ERR_FAILED);
constexpr TAMR_ERROR KX_TEXTPAR_ERR_NOT_SUPPORTED = tts_kx_textpar_Error(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_TEXTPAR_ERR_INVALID_ARG = tts_kx_textpar_Error(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_TEXTPAR_ERR_INVALID_HANDLE = tts_kx_textpar_Error(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_TEXTPAR_ERR_NO_MEMORY = tts_kx_textpar_Error(KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_TEXTPAR_ERR_STATE = tts_kx_textpar_Error(KX_ERR_INVALID_STATE);
constexpr TAMR_ERROR KX_TEXTPAR_ERR_END_OF_DATA = tts_kx_textpar_Error(KX_ERR_NO_MORE_INPUT);
constexpr TAMR_ERROR KX_TEXTPAR_ERR_NEED_MORE_INPUT = tts_kx_textpar_Error(0x800);
constexpr TAMR_ERROR KX_TEXTPAR_ERR_FOREIGN_INPUT = tts_kx_textpar_Error(KX_ERR_BUFFER_TYPE);
static_assert(KX_TEXTPAR_ERR_FAILED == 0x8d302000u && KX_TEXTPAR_ERR_END_OF_DATA == 0x8d302017u &&
              KX_TEXTPAR_ERR_NEED_MORE_INPUT == 0x8d302800u && KX_TEXTPAR_ERR_FOREIGN_INPUT == 0x8d30210bu);

// Public messages of the module.
enum : TAMR_U32 {
  KX_TEXTPAR_MSG_INPUT_NOT_OPENED = 1900,
  KX_TEXTPAR_MSG_TEXT_NOT_OPENED = 1901,
  KX_TEXTPAR_MSG_MARKERS_NOT_OPENED = 1902,
  KX_TEXTPAR_MSG_FOREIGN_INPUT = 1903,
  KX_TEXTPAR_MSG_INVALID_UTF8 = 1933,
};

// Blocks of the parser's container.
constexpr TAMR_U16 TEXTPAR_IN_TXT_BLOCK = KX_ESCSEQS_BLOCK_IN;        // 1000
constexpr TAMR_U16 TEXTPAR_OUT_TXT_BLOCK = KX_ESCSEQS_BLOCK_TEXT;     // 1010
constexpr TAMR_U16 TEXTPAR_OUT_MRK_BLOCK = KX_ESCSEQS_BLOCK_MARKERS;  // 1011
constexpr TAMR_U16 TEXTPAR_POOL_BLOCK = KX_ESCSEQS_BLOCK_POOL;        // 1012

// Input bytes moved into block 1000 per call outside nested pipelines.
constexpr TAMR_U32 KX_TEXTPAR_PIECE_BYTES = 128;
// Most bytes block 1000 holds: the container keeps a block's capacity one
// growth quantum (64) above every request, within 16 bits.
constexpr TAMR_U32 KX_TEXTPAR_MAX_INPUT_BLOCK = 0xFFFFu - 64u;
// Most bytes of output text traced after a call.
constexpr TAMR_U32 KX_TEXTPAR_TRACE_TEXT_BYTES = 1024;
// Trace-tuning record of the input text.
constexpr TAMR_U32 KX_TEXTPAR_TRACE_INPUT_ID = 32;

// Block 1000 holds input not yet consumed by the escape processor (its
// unconsumed tail stays at the front); 1010 and 1011 the output text and
// markers of the current call; 1012 the argument strings of the markers,
// kept until the next ProcessStart. Block user words are end flags.
struct textpar {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  datac *container;
  const ISynthStream *ss;           // borrowed
  KX_HSAFE input;                   // borrowed from the component, set by ProcessStart
  const unsigned char *directText;  // from the input's ReadDirectStart
  TAMR_U32 bBlockHasBeenRead;       // a direct read is open
  TAMR_U32 cTextBytesInStream;      // bytes the last ReadDirectStart showed
  TAMR_U32 bytesCopied;             // of those, moved into block 1000
  TAMR_U32 bMoreTextRequest;        // need-more-input reported, no new text since
  TAMR_U32 bBlockMoreTextRequest;   // a repeated direct read brought nothing new
  TAMR_U32 spellPauseDefault;
  escseqs *escape;
  KxExtData *extdata;
  KX_HPCRE pcre;
  TAMR_U32 traceFlag;
  TAMR_U32 nested;
  TAMR_U32 sourceBase;  // source position of the input stream's start
};

// Reads "ppmaxpcreframeblocks" (30) and "ppnumframesinblock" (50), opens
// the data registry, the PCRE handle with its frame pool, the escape
// processor with the language's "PPTE" data ("pp/text/parser/<langcode>",
// else "pp/text/parser") and the container with its four blocks. Any
// failure closes what was opened; *parser is null then.
TAMR_ERROR tts_kx_textpar_ObjOpen(KX_HRESOURCE hRsrc, const ISynthStream *ss, textpar **parser,
                                  TAMR_U32 nested);
// Closes everything, clears the preprocessing parameters and frees the
// object. A null parser gives KX_TEXTPAR_ERR_INVALID_ARG.
TAMR_ERROR tts_kx_textpar_ObjClose(textpar *parser);
// Reloads the language data keeping the escape positions (set to 0 when
// "component_stop_not_reset" is "yes", which then becomes ""). On failure
// the parser is closed and freed: the caller must forget it.
TAMR_ERROR tts_kx_textpar_ObjReopen(textpar *parser);

// Per input: stores the stream (borrowed until ProcessEnd), resets the read
// state, starts the escape processor, writes "ppspellpausevalue" and
// empties the blocks.
TAMR_ERROR tts_kx_textpar_ProcessStart(textpar *parser, KX_HSAFE input);
// One step: 0 with the call's text and markers in blocks 1010 and 1011;
// KX_TEXTPAR_ERR_END_OF_DATA when the input has ended;
// KX_TEXTPAR_ERR_NEED_MORE_INPUT when the input writer has to write more;
// KX_TEXTPAR_ERR_FAILED for invalid UTF-8 (public message 1933) or input
// that does not fit block 1000; else the failure of a service.
TAMR_ERROR tts_kx_textpar_Process(textpar *parser);
TAMR_ERROR tts_kx_textpar_ProcessEnd(textpar *parser);

// Writes the call's text and markers: marker current positions become
// offsets of the output text stream; string arguments become pointers into
// block 1012 (the marker stream copies them). Nothing is written for a call
// without text whose markers change nothing. Block 1011 is emptied.
TAMR_ERROR tts_kx_textpar_WriteTextAndMarkers(textpar *parser, KX_HSAFE outText, KX_HSAFE outMarkers);
// Whether block 1010 carries the end flag (true for a parser or block that
// cannot be reached).
bool tts_kx_textpar_AllTextProcessed(textpar *parser);
// KX_TEXTPAR_ERR_END_OF_DATA when the input writer has finished and nothing
// remains unread, else 0 (or the stream's failure). Both outputs optional.
TAMR_ERROR tts_kx_textpar_CheckForEOF(textpar *parser, TAMR_U32 *remaining, TAMR_U32 *ended);
// Frees the extension strings of block 1011 and empties it.
TAMR_ERROR tts_kx_textpar_ClearOutputDataContainers(textpar *parser);

#endif
