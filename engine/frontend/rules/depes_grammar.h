// Inside the rewrite-grammar service: the loaded grammar record, the data
// loader (depes_data.cpp), the interpreter that runs modules and grams
// (depes_infer.cpp), the rule matcher and actions (depes_rule.cpp) and the
// external procedures (depes_extproc.cpp). Not for other modules.
#ifndef KX_FRONTEND_RULES_DEPES_GRAMMAR_H
#define KX_FRONTEND_RULES_DEPES_GRAMMAR_H

#include "frontend/rules/depes.h"
#include "frontend/dictionaries/dctlkp.h"
#include "kx_tts.h"
#include "platform/broker.h"
#include "platform/rsrc.h"

// Limits of the interpreter's fixed arrays and of the accepted grammars.
constexpr TAMR_S32 KX_DEPES_MAX_DEPTH = 128;       // entries of the per-depth arrays; calls reach depth 127
constexpr TAMR_S32 KX_DEPES_MAX_CHOICES = 49;      // open choice points of one context
constexpr TAMR_U32 KX_DEPES_MAX_LAYERS = 255;      // byte code names layers with one byte
constexpr TAMR_U32 KX_DEPES_MAX_RULES = 16383;     // rule offsets are sized in 16 bits
constexpr TAMR_U32 KX_DEPES_MAX_MODULE_GRAMS = 100;
constexpr TAMR_U32 KX_DEPES_MAX_VARIABLES = 0x7FFF;

constexpr TAMR_U16 KX_DEPES_INITIAL_CAPACITY = 3172;  // bytes per UTF-8 layer after open
constexpr TAMR_U32 KX_DEPES_MAX_TEXT_BYTES = 10000;   // longest layer text and marker run taken

// Status byte of a running module.
constexpr uint8_t KX_DEPES_STATUS_RUNNING = 0;
constexpr uint8_t KX_DEPES_STATUS_NO_MEMORY = 155;
constexpr uint8_t KX_DEPES_STATUS_ERROR = 156;

constexpr TAMR_U32 KX_DEPES_SEPARATOR = 31;  // frames a gram's area on every layer
constexpr TAMR_U32 KX_DEPES_PADDING = '~';

// The dictionary-lookup service: its registry name, and the selector that
// asks the main dictionary for the first entry only.
constexpr const char *KX_DEPES_DCTLKP_NAME = "FE_DCTLKP";
constexpr TAMR_U16 KX_DEPES_DCT_FIRST_ENTRY = 0xFFFF;

// Advance value meaning "no application at this position".
constexpr TAMR_S32 KX_DEPES_NO_ADVANCE = -2;

// State of one running gram (one per call depth).
struct DepesScan {
  TAMR_S32 start;       // first position of the area
  TAMR_S32 end;         // position of the closing separator
  TAMR_U16 matchLayer;  // 0-based
  TAMR_U16 outLayer;    // 0-based
  TAMR_S32 rule;        // 0-based rule being tried
  TAMR_S32 pos;         // scan position
  TAMR_S32 leftLen, rightLen;
  TAMR_S32 blockEnd;
  TAMR_S32 advance;  // of the last application, KX_DEPES_NO_ADVANCE for none
  bool blockMode;    // keep the largest advance of the rules tried at a position
  bool applied;      // some rule of the gram applied
  bool stop;         // an action asked the gram to stop
  TAMR_U32 counts[256];  // occurrences of each byte in the UTF-8 of the first layer's area
};

// One open choice point of a context.
struct DepesChoice {
  uint8_t kind;       // 8 lazy class, 9 alternatives, 10 optional part
  bool noSkip;        // the next element reads without skipping padding
  TAMR_U16 layer;     // match layer
  TAMR_U16 prevLayer;  // layer a switch-back returns to
  TAMR_U32 pc;        // code position to resume at (8: the class list; 9: after the marker; 10: the part)
  TAMR_U32 close;     // 8: position of the closing byte
  TAMR_S32 pos;       // reading position
  TAMR_U32 counter;   // 8: repetitions so far; 9: alternative number
  TAMR_U32 max;       // 8: most repetitions
};

// One loaded grammar file. Table pointers point into the mapped section;
// the layer and marker buffers belong to the service and are shared.
struct DepesGrammar {
  KxHeap *heap;
  RsrcRecord *rsrc;
  const void *sectionMap;  // the broker window of the section
  const uint8_t *section;
  TAMR_U32 sectionSize;

  TAMR_U32 moduleTableSize;
  const uint8_t *moduleTable;
  TAMR_S16 layerCount;
  TAMR_U32 gramCount, setCountA, setCountB, reserved;
  TAMR_S16 varCount, ruleCount;
  TAMR_U32 codeSize;
  const uint8_t *gramKinds;
  const char **gramStrings;  // allocated array into the section
  const uint8_t *gramFirst, *gramLast;  // u16 little-endian tables
  const uint8_t *setsA, *setsB, *pairMapB;
  const uint8_t *varDecl;
  const uint8_t *ruleOffsets;  // u32 little-endian table
  const uint8_t *leftSizes, *rightSizes, *paddedLengths, *skipCounts, *blockSizes, *required1, *required2;
  const uint8_t *code;

  const TAMR_U16 *layerCapacity;  // the service's layer size

  // Per set 64 bucket strings; one block per class.
  char *bucketBlockA, *bucketBlockB;
  const char **bucketsA, **bucketsB;  // set count x 64 pointers

  char *varValues;  // (variable count + 1) x 5 bytes
  char **utf8Layers;
  TAMR_U32 **utf32Layers;
  uint8_t *markers;
  TAMR_U16 *park;          // layer count + 1 (the last one for the markers)
  TAMR_S32 *pieceEnds;     // per layer, for the dictionary action

  KX_HSAFE hDct;
  const IFeDctLkp *dct;

  TAMR_S16 logLevel;

  // Working state of a module run.
  uint8_t status;
  TAMR_S32 depth;
  TAMR_S32 depthStart[KX_DEPES_MAX_DEPTH];
  TAMR_S32 depthFirstRule[KX_DEPES_MAX_DEPTH];
  DepesScan *scans;  // KX_DEPES_MAX_DEPTH entries
  bool varsBound;
  // The current character: the last one read, as UTF-8 with its bucket.
  bool cacheValid;
  TAMR_S32 cachePos;
  TAMR_U16 cacheLayer;
  TAMR_U32 cacheCode;
  char cacheUtf8[5];
  uint8_t cacheLen;
  uint8_t cacheBucket;
  char capture[5];
  DepesChoice choices[KX_DEPES_MAX_CHOICES];
};

// ---- data (depes_data.cpp) ----

// Opens a grammar file by data name. Missing data is not an error: *data
// stays null and 0 is returned. Otherwise checks the 72-byte header and
// gives the payload size; a bad header leaves the data open.
TAMR_ERROR hlp_OpenData(KxBroker *broker, KxLog *log, const char *name, KxBrkData **data, TAMR_U32 *payloadSize);
// Finds the section in the directory and fills the record from it.
TAMR_ERROR hlp_InitData(RsrcRecord *rsrc, const char *sectionName, KxBrkData *data, TAMR_U32 payloadSize,
                        DepesGrammar *g);
// Unmaps the section and frees what loading allocated; null is accepted.
void hlp_ExitData(RsrcRecord *rsrc, KxBrkData *data, DepesGrammar *g);
// Low 6 bits of the code point of the one UTF-8 character at `utf8`.
TAMR_ERROR tts_kx_hlp_Utf8HashCode(const char *utf8, uint8_t *bucket);

// Little-endian table entries.
inline TAMR_U16 depes_loc_U16(const uint8_t *table, TAMR_U32 index) {
  return (TAMR_U16)(table[2 * index] | (table[2 * index + 1] << 8));
}
inline TAMR_U32 depes_loc_U32(const uint8_t *table, TAMR_U32 index) {
  const uint8_t *p = table + 4 * (size_t)index;
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}

// The grams of a named module (letter case ignored); false when absent.
bool depes_loc_FindModule(const DepesGrammar *g, const char *name, const uint8_t **grams, TAMR_U32 *count);

// ---- interpreter (depes_infer.cpp) ----

// Runs a module over the layers; KX_DEPES_ERR_NOT_FOUND when the grammar
// lacks it. *textLen is the service's text length.
TAMR_ERROR depes_loc_RunModule(DepesGrammar *g, const char *name, TAMR_S16 *textLen);
TAMR_ERROR tts_kx_INFERENCE_MAIN(DepesGrammar *g, TAMR_U32 gram, TAMR_S32 start, TAMR_S16 *textLen);
// Runs gram `gram` (1-based) over the characters start-1 ... *end-1; returns
// whether a rule applied; *end becomes the new end of the characters.
TAMR_S32 tts_kx_INFERENCE(DepesGrammar *g, TAMR_U32 gram, TAMR_S32 start, TAMR_S32 *end);
void tts_kx_GetContextLenInNrChars(const TAMR_U32 *layer, TAMR_S32 start, TAMR_S32 end, TAMR_U32 leftBytes,
                                   TAMR_U32 rightBytes, TAMR_S32 *leftChars, TAMR_S32 *rightChars);
// UTF-8 encoding of a code point (1 to 4 bytes; values past U+10FFFF as
// U+FFFD) into out[5] with a NUL; returns the length.
unsigned depes_loc_Encode(TAMR_U32 code, char *out);
// Adds (sign +1) or subtracts (-1) the UTF-8 bytes of the first layer's
// characters from..to-1 to the byte counts.
void depes_loc_Count(DepesGrammar *g, DepesScan *sc, TAMR_S32 from, TAMR_S32 to, int sign);
// Whether a layer (index layerCount: the markers) may have its closing
// position at `end`; sets the error status when not.
bool depes_loc_Room(DepesGrammar *g, TAMR_U32 layer, TAMR_S32 end);

// ---- rules (depes_rule.cpp) ----

// Executes rule `rule` (0-based) at scan position `pos`; `firstTested`
// when the first-character test has passed (rule types 1 to 4). Reports
// through the scan state and the status byte.
void depes_loc_ExecRule(DepesGrammar *g, DepesScan *sc, TAMR_S32 rule, TAMR_S32 pos, bool firstTested);
// Forgets the current character.
inline void depes_loc_ClearCache(DepesGrammar *g) { g->cacheValid = false; }

// ---- external procedures (depes_extproc.cpp) ----

// (grammar, match start, &area end, call depth): 1 when the calling rule
// counts as applied.
typedef TAMR_S32 (*DepesExtProc)(DepesGrammar *g, TAMR_S32 *start, TAMR_S32 *end, TAMR_S32 depth);
extern const DepesExtProc tts_kx_pfExt[7];
TAMR_S32 tts_kx_COUNTSYL(DepesGrammar *g, TAMR_S32 *start, TAMR_S32 *end, TAMR_S32 depth);
TAMR_S32 tts_kx_COPY_L1_TO_L2(DepesGrammar *g, TAMR_S32 *start, TAMR_S32 *end, TAMR_S32 depth);
TAMR_S32 tts_kx_TAGTQ(DepesGrammar *g, TAMR_S32 *start, TAMR_S32 *end, TAMR_S32 depth);
// Layers each gram kind needs (0 for kinds without a procedure).
constexpr TAMR_S16 KX_DEPES_EXT_LAYERS[7] = {0, 0, 0, 0, 4, 2, 4};

#endif
