// Marker catalogue, the two binary marker records and their one-line text
// form.
#ifndef KX_STREAMS_MARKER_H
#define KX_STREAMS_MARKER_H

#include <stdint.h>

#include "kx_tts.h"
#include "platform/heap.h"

// Marker type ids.
enum : TAMR_U32 {
  MARKER_UNDEF = 0,
  MARKER_WORD = 1,
  MARKER_SENTENCE_BOUNDARY = 2,
  MARKER_ESC_SENTENCE_BOUNDARY = 3,
  MARKER_PARAGRAPH_BOUNDARY = 4,
  MARKER_TERM = 5,
  MARKER_SET_TYPE_OF_DOCUMENT = 6,
  MARKER_SET_TYPE_OF_INPUT = 7,
  MARKER_INSERT_PAUSE = 8,
  MARKER_PUT_SENTENCE_ACCENT = 9,
  MARKER_PUT_WORD_STRESS_1 = 10,
  MARKER_PUT_WORD_STRESS_2 = 11,
  MARKER_SET_DOMAIN = 12,
  MARKER_SET_DEFAULT = 13,
  MARKER_SET_PARTOFSPEECH = 14,
  MARKER_SET_PITCH_100 = 16,
  MARKER_SET_RATE_100 = 18,
  MARKER_SET_RATE_WPM = 19,
  MARKER_SET_READ_MODE = 20,
  MARKER_SET_TN = 21,
  MARKER_SET_VOICE = 22,
  MARKER_SET_VOLUME_100 = 24,
  MARKER_SET_WAIT_FACTOR = 25,
  MARKER_INSERT_AUDIO = 26,
  MARKER_INSERT_BOOKMARK = 29,
  MARKER_SET_SPELL_PAUSE = 31,
  MARKER_MULTIWORD = 32,
  MARKER_PHONEME = 33,
  MARKER_SET_PHON = 34,
  MARKER_SET_LANG = 36,
  MARKER_SET_HEXA = 37,
  MARKER_PHONEME_WZP = 38,
  MARKER_INT_HEXA = 39,
  MARKER_INSERT_PROMPT = 40,
  MARKER_INT_WORD = 41,
  MARKER_SET_LANG_BIAS = 42,
  MARKER_PROSODY = 50,
  MARKER_NLU = 51,
  MARKER_EMPHASIS = 52,
  MARKER_SET_PITCHDYN = 53,
  MARKER_BRK = 54,
  MARKER_BEGIN = 55,
  MARKER_END = 56,
  MARKER_NEW = 57,
  MARKER_SET_POSSTR = 58,
  MARKER_SET_TOK = 59,
  MARKER_UDCTREF = 998,
  MARKER_REF = 999,
  MARKER_SYNC = 0x4000,
};

// The 64-bit marker argument: a number (low 32 bits used) or a string,
// according to the marker type.
union MarkerArg {
  uint64_t number;
  char *str;
};

// 32-byte marker of marker streams and of the linguistic database.
//   0 type | 4 refPos | 8 refLen | 12 curPos | 16 curLen | 20 pad | 24 arg
struct MarkerT {
  TAMR_U32 type;
  TAMR_U32 refPos;
  TAMR_U32 refLen;
  TAMR_U32 curPos;
  TAMR_U32 curLen;
  TAMR_U32 pad;
  MarkerArg arg;
};

// 64-byte internal marker of the preprocessing parsers.
//   0 internal | 8 offsets | 16 offsetCount | 20 type | 24 refPos | 28 refLen
//   32 curPos | 36 curLen | 40 arg | 48 ext | 56 extValue | 60 pad
struct IntMarkerT {
  TAMR_U32 internal;
  TAMR_U32 pad0;
  TAMR_U32 *offsets;  // pairs; not owned by the marker
  TAMR_U16 offsetCount;
  TAMR_U16 pad1;
  TAMR_U32 type;
  TAMR_U32 refPos;
  TAMR_U32 refLen;
  TAMR_U32 curPos;
  TAMR_U32 curLen;
  MarkerArg arg;
  char *ext;  // owned by the marker
  TAMR_U32 extValue;
  TAMR_U32 pad2;
};

static_assert(sizeof(MarkerT) == 32, "MarkerT is 32 bytes");
static_assert(sizeof(IntMarkerT) == 64, "IntMarkerT is 64 bytes");

// One row of the text-form table.
struct MarkerTableRow {
  char name[32];
  TAMR_U32 id;
  TAMR_U32 flagA;
  TAMR_U32 flagB;
};

extern const MarkerTableRow markerTable[];  // 46 rows and a closing row {"", 0, 0, 0}
extern const unsigned markerTableRows;     // 46

// Catalogue of every type, names with the "MARKER_" prefix.
struct MarkerCatalogueRow {
  TAMR_U32 id;
  const char *name;
};
extern const MarkerCatalogueRow MARKER2STRING[];
extern const unsigned MARKER2STRING_COUNT;  // 49

// "MARKER_..." name of a type id, or null for an id outside the catalogue.
const char *tts_kx_marker_CatalogueName(TAMR_U32 type);
// Whether a type's argument is a string, and whether the marker owns it
// (all string types but PHONEME_WZP, whose symbol belongs to the phoneme map).
bool tts_kx_marker_HasStringArg(TAMR_U32 type);
bool tts_kx_marker_OwnsString(TAMR_U32 type);

// Results 0 (found) or 20 (unknown; the closing row's values are returned).
int tts_kx_marker_string2tag(const char *name, TAMR_U32 *type, TAMR_U32 *flagA, TAMR_U32 *flagB);
int tts_kx_marker_tag2string(TAMR_U32 type, const MarkerTableRow **row, TAMR_U32 *flagA, TAMR_U32 *flagB);

// Appends one NUL-terminated text to the user's buffer.
typedef void (*MarkerAppendFn)(void *user, const char *text);

// Writes a MarkerT (is64 = 0) or IntMarkerT (is64 != 0) in the text form,
// e.g. "12 9 SET_RATE_100 (150) 7 0".
void tts_kx_marker_serialize(MarkerAppendFn append, void *user, const void *marker, int is64);

// Reads one marker from `text`, which is split in place. String arguments
// and the extension are allocated from `heap` and belong to the caller,
// also after a failure. Returns 0, 20 for a missing token, closing
// parenthesis or extension bytes, 10 when memory runs out.
int tts_kx_marker_deserialize(KxHeap *heap, char *text, void *marker, int is64);

// Fixed argument words: 0 "__TAMR_Normal" ... 10 "ins_unknown", else "__not_defined__".
const char *tts_kx_getMarkerArgStr(unsigned index);

#endif
