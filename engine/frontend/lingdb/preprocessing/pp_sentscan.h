// Sentence scanner `sparser`: the language's end-of-sentence definitions
// (chunk "EOSD" of the "PPSE" data), the regular-expression scan that puts
// SENTENCE_BOUNDARY markers into the sentence parser's working markers, the
// forced split of over-long sentences, the test whether a complete element
// is present, and the extraction of one element into the output blocks.
#ifndef KX_FRONTEND_LINGDB_PP_SENTSCAN_H
#define KX_FRONTEND_LINGDB_PP_SENTSCAN_H

#include <pcre.h>
#include <stdint.h>

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/preprocessing/pp_sentcodes.h"
#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/extdata.h"
#include "platform/pcreglue.h"
#include "streams/marker.h"

struct zmitriff_reader;
struct zmitriff_chunkdata;

// Chunk "EOSD" (little-endian, packed, offsets in bytes):
//
//   0        4    u32 A: size of the pattern table
//   4        4    u32 B: size of a lead block, skipped (the builder sizes it
//                 so that the pattern table starts at an 8-byte offset of
//                 the file)
//   8        B    lead
//   8+B      A    pattern table: compiled patterns of the PCRE library
//   8+B+A    2    u16 n: number of patterns
//            6n   n x {u16 capture selector (low 8 bits), u32 offset in the table}
//            2    u16 m, then m x u16 pattern indices of LIST
//            2    u16 k, then k x u16 pattern indices of ENDLIST
//            2    u16 p, then p phrase-boundary bytes
//            2    u16 abbreviation back-scan mode: 1 stops at blanks and
//                 scan-back characters, other values also at Chinese
//                 letters; 0 is refused
//
// A capture selector below 254 puts the boundary at that group (start and
// length of the group); 255 at the end of the whole match, 254 at its
// start, both with length 0.
constexpr uint8_t KX_EOS_SELECT_MATCH_START = 254;
constexpr uint8_t KX_EOS_SELECT_MATCH_END = 255;

struct EosPattern {
  TAMR_U32 offset;
  uint8_t selector;
  const pcre *code;  // into the table, checked at load
};

struct EosDefs {
  TAMR_U16 patternCount;
  EosPattern *patterns;
  const unsigned char *table;  // the pattern table (detached chunk data or an aligned copy)
  TAMR_U32 tableSize;
  TAMR_U16 *list;
  TAMR_U16 listCount;
  TAMR_U16 *endList;
  TAMR_U16 endListCount;
  unsigned char *phrase;
  TAMR_U16 phraseCount;
  TAMR_U32 backScanMode;
};

struct sparser {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  KX_HPCRE pcre;                     // the sentence parser's
  const IFeDctLkp *dct;              // "FE_DCTLKP" when it exists, else null
  KX_HSAFE hDct;
  unsigned char *scanBack;           // "ppabbrscanback" characters
  TAMR_U16 scanBackCount;
  KxExtData *extdata;                // the sentence parser's
  TAMR_U16 extIndex;                 // of the "EOSD" entry
  zmitriff_chunkdata *chunk;         // the retained "EOSD" chunk
  void *arrays;                      // one block: pattern entries, lists, phrase bytes
  unsigned char *tableCopy;          // the pattern table when the chunk's is not aligned
  EosDefs defs;
  TAMR_U32 haveDefs;
  TAMR_U32 scanPos;                  // absolute position scanned so far
  TAMR_U32 spellPauseDefault;
  TAMR_U32 maxMarkersInEmptyText;    // 200, or "ppmaxmarkersinemptytext"
  TAMR_U32 traceFlag;                // level-5 traces
};

// What one element extraction hands back.
struct SparserElement {
  TAMR_U32 textLength;         // bytes of element text left in block 1020 after trimming
  TAMR_U32 adjustedEscLen;     // input bytes taken by the element's escape sequences
  TAMR_U32 endOnVoiceSwitch;   // the element ends at a voice marker
  TAMR_U32 immediateVoiceSwitch;
  TAMR_S16 readMode;           // in: the parser's; out: updated from SET_READ_MODE markers
  TAMR_U32 posRefOffset;
  TAMR_U32 refReset;
  IntMarkerT refResetMarker;   // type 0 without a reset
  TAMR_U16 inputMarkersConsumed;
  TAMR_U16 numBlanksTrimmed;
};

// Registers the "EOSD" loader in `extdata`, takes "FE_DCTLKP" when the
// registry holds it and reads its "fecfg" value "ppabbrscanback". A failing
// lookup call fails the open; a missing key leaves the list empty.
TAMR_ERROR tts_kx_sparser_ObjOpen(KX_HRESOURCE hRsrc, KX_HPCRE pcre, sparser **scanner, KxExtData *extdata);
// Releases "FE_DCTLKP", the list and the object; the definitions are freed
// by the registry (or here, when it has not freed them).
TAMR_ERROR tts_kx_sparser_ObjClose(sparser *scanner);

// Loader callbacks of the registry. A second "EOSD" chunk is ignored. A
// chunk with counts or offsets past its end, an index past the patterns, a
// stored pattern that the platform check refuses, or back-scan mode 0 is
// refused with 0x8d402007; memory 0x8d40200a.
TAMR_ERROR tts_kx_getEOSDefs(void *scanner, zmitriff_reader *reader, TAMR_U32 size, const void *data);
TAMR_ERROR tts_kx_freeEOSDefs(void *scanner);

// Per synthesis: the spell-pause default, scan position 0, and
// "ppmaxmarkersinemptytext" (0 or above 65534: public message 1820, 200).
TAMR_ERROR tts_kx_sparser_ProcessStart(sparser *scanner, TAMR_U32 spellPauseDefault);

// *needMore = 1 when block 1010 ends in '.', '!', '?' or U+FF0E and a blank.
TAMR_ERROR tts_kx_sparser_PreScanTextElement(sparser *scanner, datac *container, TAMR_U32 *needMore);
// Inserts the boundaries of the unscanned text into block 1011.
TAMR_ERROR tts_kx_sparser_ScanTextElement(sparser *scanner, datac *container, TAMR_U32 eosDetection,
                                          TAMR_S16 readMode);
TAMR_U32 tts_kx_sparser_GetScanPosition(const sparser *scanner);
TAMR_ERROR tts_kx_sparser_HasTextElementLeft(sparser *scanner, datac *container, TAMR_U32 *present,
                                             TAMR_S16 *readMode);
// Cuts the next element out of blocks 1010 and 1011 into 1020 and 1021;
// may set "pipelineswitchvoice".
TAMR_ERROR tts_kx_sparser_GetTextElement(sparser *scanner, datac *container, SparserElement *element);

// The read mode a SET_READ_MODE argument selects: 1 to 4, their digits, or
// the letters s, c, w and l; anything else reads sentences.
TAMR_S16 tts_kx_sparser_ReadModeOf(uint64_t argument);

#endif
