// Word-parser object `wordpar`: loads the language's "PPWO" data (the BRKD
// chunk names the word-parser type and implementation), holds one portion
// (a sentence from the sentence parser) in its data container, cuts it into
// words, rewrites phonetic input and writes the words' text and 32-byte
// markers for the text filters and the linguistic database.
#ifndef KX_FRONTEND_LINGDB_PP_WORDPAR_H
#define KX_FRONTEND_LINGDB_PP_WORDPAR_H

#include "frontend/lingdb/preprocessing/pp_wordcodes.h"
#include "frontend/lingdb/preprocessing/pp_wordimpl.h"
#include "frontend/lingdb/preprocessing/pp_wordscan.h"
#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/extdata.h"
#include "platform/pcreglue.h"
#include "platform/rsrc.h"
#include "streams/marker.h"
#include "streams/synthstream.h"

struct towzp;
struct zmitriff_reader;
struct wparser2;
struct IFeUdwl;
struct IFeDctLkp;

// The data's base name; the language's three letters follow after '/'.
constexpr const char *KX_WORDPAR_DATA_NAME = "pp/word/parser";
constexpr const char *KX_WORDPAR_FORM = "PPWO";

struct wordpar {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ISynthStream *ss;  // borrowed from the component
  datac *container;
  TAMR_U32 type;          // from BRKD; 0 blank-separated words
  TAMR_U32 haveBrkd;      // a BRKD chunk was taken since the last free
  char *implName;         // broker string of the implementation, lower case
  wparser1 *scanner;      // type 0
  wparser2 *dictParser;   // other types
  const IFeUdwl *udwl;    // "FE_UDWL", other types
  KX_HSAFE hUdwl;
  const IFeDctLkp *dct;   // "FE_DCTLKP", other types
  KX_HSAFE hDct;
  TAMR_U16 poolMark;      // block 1012's length when the core starts
  // The word cutting of the type: the scanner for type 0 (hand-over values
  // of the sentence parser as arguments).
  TAMR_ERROR (*pfCutWords)(wordpar *parser, TAMR_U32 posRefOffset, TAMR_U32 refReset);
  towzp *rewriter;
  KX_HPCRE pcre;
  KxExtData *extdata;
  const IWparserImpl *impl;  // null without an implementation
  KX_HSAFE implClass;
  KX_HSAFE hImpl;
  TAMR_U32 traceFlag;
  TAMR_U32 nested;
  const char *placeholder;
  // Marker records of the last write, kept for the next one.
  MarkerT *outBuffer;
  TAMR_U32 outCapacity;
};

// Reads "ppmaxpcreframeblocks" (30) and "ppnumframesinblock" (50), opens the
// registry, the PCRE handle and its pool, the parts (BRKD, the
// implementation named there, the scanner of the type, the whole data
// again, the phonetic-text rewriter) and the container with its five
// blocks. Data named "pp/word/parser/<langcode>", else "pp/word/parser".
// A type other than 0 takes the shared objects "FE_UDWL" and "FE_DCTLKP"
// and opens the dictionary word parser on them. Any failure closes what
// was opened; *parser is null then.
TAMR_ERROR tts_kx_wordpar_ObjOpen(KX_HRESOURCE hRsrc, const ISynthStream *ss, wordpar **parser, TAMR_U32 nested);
TAMR_ERROR tts_kx_wordpar_ObjClose(wordpar *parser);
// Frees the data, closes the parts and opens them again (a changed language
// or parameter takes effect). On failure the parser is closed and freed.
TAMR_ERROR tts_kx_wordpar_ObjReopen(wordpar *parser);
// Per synthesis: trace flag, placeholder, the five blocks emptied.
TAMR_ERROR tts_kx_wordpar_ProcessStart(wordpar *parser);
TAMR_ERROR tts_kx_wordpar_ProcessEnd(wordpar *parser);
TAMR_ERROR tts_kx_wordpar_GetWParserType(wordpar *parser, TAMR_U32 *type);

// One portion into the blocks: the text (at most KX_WORDPAR_MAX_TEXT
// bytes), the markers read from the stream (`markerBytes` / 64, at most
// KX_WORDPAR_MAX_MARKERS) with their strings copied into block 1012 and
// their extensions duplicated. A portion that does not fit is refused with
// KX_WORDPAR_ERR_FAILED and a log line, before any block grows.
TAMR_ERROR tts_kx_wordpar_LoadFromStreamData(wordpar *parser, const char *text, TAMR_U32 textLength,
                                             const IntMarkerT *markers, TAMR_U32 markerBytes);
// The core on the loaded portion: the sentence parser's hand-over
// parameters, the scanner, the merge of words in NTS and IPA regions, the
// rewriter, the SYNC markers after the first removed.
TAMR_ERROR tts_kx_wordpar_Process(wordpar *parser);
// Writes the portion: its text unchanged (phonetic input with orthography
// replaced) and its markers as MarkerT, current positions those of the
// output text stream. Nothing is written for an empty text whose only
// marker is SYNC.
TAMR_ERROR tts_kx_wordpar_WriteTextAndMarkers(wordpar *parser, KX_HSAFE outText, KX_HSAFE outMarkers);
// Empties blocks 1020, 1021 (freeing the extensions) and 1013.
TAMR_ERROR tts_kx_wordpar_ResetData(wordpar *parser);

// User-dictionary resources belong to the segmenting types, which forward
// them to "FE_UDWL": type 0 lists none, refuses a load with
// KX_WORDPAR_ERR_NOT_SUPPORTED and an unload with
// KX_WORDPAR_ERR_INVALID_HANDLE.
TAMR_ERROR tts_kx_wordpar_ResourceTypes(wordpar *parser, const char *const **contentTypes);
TAMR_ERROR tts_kx_wordpar_ResourceLoad(wordpar *parser, const char *contentType, const char *uri,
                                       const void *data, size_t size, KX_HSAFE hPassThrough, KX_HSAFE *phResource);
TAMR_ERROR tts_kx_wordpar_ResourceUnload(wordpar *parser, KX_HSAFE hResource);

// The BRKD chunk, little-endian:
//   0   u16  word-parser type
//   2   u32  n: bytes of the implementation's name, without its NUL
//   6   u32  o: where the name starts, counted from byte 10
//   10+o     the name, NUL-terminated
// A chunk whose name passes its end is refused (KX_WORDPAR_ERR_INVALID_ARG,
// logged). A second chunk, or one while a name is held, changes nothing.
TAMR_ERROR tts_kx_wordpar_getBRKDefs(void *parser, zmitriff_reader *reader, TAMR_U32 size, const void *data);
TAMR_ERROR tts_kx_wordpar_freeBRKDefs(void *parser);

#endif
