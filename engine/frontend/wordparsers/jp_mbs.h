// Shift-JIS cell strings of the Japanese parser: one 4-byte cell per
// character, the tag-state marking that keeps in-band tags out of the
// dictionary search, and the kana normalisation of dictionary keys.
#ifndef KX_FRONTEND_WORDPARSERS_JP_MBS_H
#define KX_FRONTEND_WORDPARSERS_JP_MBS_H

#include "kx_tts.h"
#include "platform/errcodes.h"

struct KxHeap;
struct zmitstring;

// Module id of the word-parser implementations ("WPARSER_IMPL").
constexpr TAMR_U16 KX_JPMBS_MODULE = 194;
constexpr TAMR_ERROR KX_JPMBS_ERR_RANGE = tts_kx_err_Make(KX_JPMBS_MODULE, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_JPMBS_ERR_NO_MEMORY = tts_kx_err_Make(KX_JPMBS_MODULE, 1, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_JPMBS_ERR_PIECE = tts_kx_err_Make(KX_JPMBS_MODULE, 1, KX_ERR_UNDOCUMENTED);

// Cell: {byte count (1 or 2; 0 for a cell emptied by normalisation), first
// byte, second byte (0 for a one-byte character), flag}.
struct tts_kx_mbs_cell {
  uint8_t count;
  uint8_t b1;
  uint8_t b2;
  uint8_t flag;
};

// The cells are owned by the string and come from the instance heap. An
// empty string has no cells.
struct mbs {
  tts_kx_mbs_cell *cells;
  int length;
};

inline bool tts_kx_sjis_is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

int tts_kx_sjis_len(const char *text);

// A failing call returns its error and leaves the string as it was. The
// building calls (create, copy) overwrite the destination without releasing
// earlier cells: pass an empty or freed string.
TAMR_ERROR tts_kx_mbs_create(mbs *str, int length, const char *text, KxHeap *heap);
TAMR_ERROR tts_kx_mbs_copy(mbs *dst, const mbs *src, int first, int count, KxHeap *heap);
TAMR_ERROR tts_kx_mbs_add_str(mbs *dst, const mbs *src, int first, int count, uint8_t flag, KxHeap *heap);
// Bytes written (then a NUL, counted against the capacity), or -1.
int tts_kx_mbs2sjis(const mbs *str, int first, int count, char *buffer, int capacity);
int tts_kx_mbs_len_bytes(const mbs *str);
int tts_kx_mbs_one_char(const mbs *str, int index);
int tts_kx_compare_tag(const mbs *str, int index, const char *tag);
int tts_kx_mbs_compare(const mbs *a, const mbs *b);
void tts_kx_mbs_free(mbs *str, KxHeap *heap);
TAMR_ERROR tts_kx_log_mbs_fput_sjis(zmitstring *log, const mbs *str);

// ---- Tag states ----

constexpr uint8_t KX_JP_TAG_PLAIN = 0x21;
constexpr uint8_t KX_JP_TAG_FIRST = 0x22;
constexpr uint8_t KX_JP_TAG_INSIDE = 0x23;
constexpr uint8_t KX_JP_TAG_LAST = 0x24;

constexpr char START_TAG = 0x1E;
constexpr char END_TAG = 0x1F;
constexpr char START_TAG_SAPI_PRN[] = "\x1Epr\\";
constexpr char END_TAG_SAPI_PRN[] = "\\pr\x1F";

// `states` holds one byte per cell.
int tts_kx_mark_tag_state(const mbs *str, uint8_t *states);
TAMR_ERROR tts_kx_sapi_prn_tag_conv_replace(mbs *result, const char *text, KxHeap *heap);

// ---- Kana normalisation ----

// Parallel lists of Shift-JIS characters, each ended by an empty entry
// (generated with the other tables).
extern const char *const Norm_in1[];
extern const char *const Norm_out1[];
extern const char *const Norm_in2[];
extern const char *const Norm_out2[];
extern const char *const Norm_in3[];
extern const char *const Norm_out3[];
extern const char *const Norm_in4[];
extern const char *const Norm_out4[];
extern const char *const Norm_in5[];
extern const char *const Norm_out5[];
extern const char *const Norm_in6[];
extern const char *const Norm_out6[];

int tts_kx_mbs_normalize(mbs *str);

#endif
