// Sentence parser object `sentpar`: reads the text parser's UTF-8 text and
// internal-marker streams directly, keeps their unconsumed part in working
// blocks, lets the sentence scanner find and cut out one element per call
// and hands the element's text and SYNC-anchored markers on, with the
// reference bookkeeping and the read-out state for the word parser in the
// parameter store.
#ifndef KX_FRONTEND_LINGDB_PP_SENTPAR_H
#define KX_FRONTEND_LINGDB_PP_SENTPAR_H

#include "frontend/lingdb/preprocessing/pp_sentcodes.h"
#include "frontend/lingdb/preprocessing/pp_sentscan.h"
#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/extdata.h"
#include "platform/paramc.h"
#include "platform/pcreglue.h"
#include "streams/marker.h"
#include "streams/synthstream.h"

// Input bytes handed on between resets of the read state, unless
// "ppreaddirectsize" (above 255) says otherwise.
constexpr TAMR_U32 KX_SENTPAR_READ_DIRECT_SIZE = 1024;
// Most text bytes and markers the working blocks take in one call: an
// unconsumed input larger than this is worked on in parts.
constexpr TAMR_U32 KX_SENTPAR_MAX_WORK_TEXT = 0xFFFFu - 64u - 1u;
constexpr TAMR_U32 KX_SENTPAR_MAX_WORK_MARKERS = 0xFFFFu - 1024u;
// Trace-tuning record of an element.
constexpr TAMR_U32 KX_SENTPAR_TRACE_ELEMENT_ID = 33;

// Hand-over parameters written after every element.
extern const char *const KX_SENTPAR_PERSISTENT_PARAMS[5];
// Read-out settings carried from element to element: {marker type, name}.
struct SentParReadOut {
  TAMR_U32 type;
  const char *name;
  bool isString;
};
extern const SentParReadOut aSENTPARTAG2PARAM[4];

struct sentpar {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  datac *container;
  const ISynthStream *ss;  // borrowed
  KX_HSAFE inText;         // borrowed from the component, set by ProcessStart
  KX_HSAFE inMarkers;
  const char *directText;  // open direct reads
  TAMR_U32 bHaveReadInputStreams;
  TAMR_U32 cTextBytesInStream;
  TAMR_U32 cTextBytesRead;
  TAMR_U32 cSTREAMTextBytesProcessed;
  TAMR_U32 bMoreInputRequest;
  TAMR_U32 bBlockMoreInputRequest;
  const IntMarkerT *directMarkers;
  TAMR_U32 cMarkerBytesInStream;
  TAMR_U32 cMarkerBytesRead;
  TAMR_U32 consumedMarkerTotal;
  IntMarkerT lastOutSyncMrk;  // type 0: none
  TAMR_U32 startScanPos;
  TAMR_U32 spellPauseDefault;
  TAMR_U32 cReadDirectSize;
  TAMR_S16 readMode;
  sparser *scanner;
  KX_HPCRE pcre;
  KxExtData *extdata;
  TAMR_U32 eosDetection;
  TAMR_U32 traceFlag;
  TAMR_U32 nested;
  // Of the last read: text and markers left out of the working blocks
  // because they would not fit (they stay in the streams).
  TAMR_U32 workCut;
};

// Opens the registry, the PCRE handle and its pool ("ppmaxpcreframeblocks"
// 30, "ppnumframesinblock" 50), the scanner with the language's "PPSE" data
// ("pp/sent/parser/<langcode>", else "pp/sent/parser") and the container,
// then clears the sentence parser's parameters. On failure everything is
// closed and *parser is null.
TAMR_ERROR tts_kx_sentpar_ObjOpen(KX_HRESOURCE hRsrc, const ISynthStream *ss, sentpar **parser, TAMR_U32 nested);
TAMR_ERROR tts_kx_sentpar_ObjClose(sentpar *parser);
// Reloads the data unless another component asked for the pipeline
// switch. On failure the parser is closed and freed.
TAMR_ERROR tts_kx_sentpar_ObjReopen(sentpar *parser);
// Per synthesis (the streams are borrowed until ProcessEnd); lastOutSyncMrk
// is kept.
TAMR_ERROR tts_kx_sentpar_ProcessStart(sentpar *parser, KX_HSAFE inText, KX_HSAFE inMarkers);
// One element into blocks 1020 and 1021: 0 (with *immediateVoiceSwitch
// telling a voice switch that the pipeline must make now);
// KX_SENTPAR_ERR_NEED_MORE_INPUT; KX_SENTPAR_ERR_END_OF_DATA when all input
// has been handed on; else a failure.
TAMR_ERROR tts_kx_sentpar_Process(sentpar *parser, TAMR_U32 *immediateVoiceSwitch);
TAMR_ERROR tts_kx_sentpar_ProcessEnd(sentpar *parser);
// Writes the element: current positions become offsets of the output text
// stream, string offsets pointers into block 1012 (the stream copies them).
// Nothing is written for an element without text whose markers change
// nothing. 0x8d402000 when the markers do not start with SYNC.
TAMR_ERROR tts_kx_sentpar_WriteTextAndMarkers(sentpar *parser, KX_HSAFE outText, KX_HSAFE outMarkers);
// Frees the extension strings of blocks 1011 and 1021 and empties both.
TAMR_ERROR tts_kx_sentpar_ResetMarkerBlocks(sentpar *parser);

// Parameter helpers; a missing parameter is no error.
TAMR_ERROR tts_kx_sentpar_clearReadOutParameters(KxParamc *params);
TAMR_ERROR tts_kx_sentpar_clearPersistentParameters(KxParamc *params);
TAMR_ERROR tts_kx_sentpar_clearAllParameters(KxParamc *params);

#endif
