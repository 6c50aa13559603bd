// Dictionary step of the Japanese parser: every word that can start at each
// character of a region, from the system dictionary, from runs of numerals,
// Latin letters and katakana, and for text nothing covers, filed in a hash of
// boxes keyed by (start, length - 1).
#ifndef KX_FRONTEND_WORDPARSERS_JP_LOOKUP_H
#define KX_FRONTEND_WORDPARSERS_JP_LOOKUP_H

#include <cstdint>

#include "frontend/wordparsers/jp_data.h"
#include "frontend/wordparsers/jp_mbs.h"
#include "frontend/wordparsers/jp_parser.h"
#include "streams/marker.h"

// ---- Word information ----

// One field of a word: a static name ("WORD", "POS", "PRON", "WCOST",
// "ATTR") and its value as cells (owned). The first node of a list is
// "WORD"; its `alt` chains further solutions merged into the same entry.
struct tts_kx_WordInfo {
  const char *name;
  mbs value;
  tts_kx_WordInfo *next;
  tts_kx_WordInfo *alt;
};

// An attribute: name and value texts, both owned by the node.
struct tts_kx_Attribute {
  char *name;
  char *value;
  tts_kx_Attribute *next;
};

enum : int { KX_JP_FIELD_WORD = 0, KX_JP_FIELD_POS, KX_JP_FIELD_PRON, KX_JP_FIELD_WCOST, KX_JP_FIELD_ATTR };

tts_kx_WordInfo *tts_kx_create_info(int field, const char *text, KxHeap *heap);
// WORD, POS, PRON, WCOST; the WCOST node is left out when `wcost` is null.
tts_kx_WordInfo *tts_kx_unknown_info_create(const char *surface, const char *pos, const char *pron,
                                            const char *wcost, KxHeap *heap);
// Frees a list with the lists chained as its alternatives.
void tts_kx_free_information(tts_kx_WordInfo *info, KxHeap *heap);
// The first node of that name, or null.
const tts_kx_WordInfo *tts_kx_info_find(const tts_kx_WordInfo *info, const char *name);
// The value as Shift-JIS text in `buffer`; -1 when absent or too long.
int tts_kx_info_text(const tts_kx_WordInfo *info, const char *name, char *buffer, int capacity);

void tts_kx_attribute_free_all(tts_kx_Attribute *list, KxHeap *heap);
// 1 when both lists hold the same names and values in the same order.
int tts_kx_compare_attribute(const tts_kx_Attribute *a, const tts_kx_Attribute *b);

// ---- Box table ----

constexpr int KX_JP_BUCKETS = 4000;

struct tts_kx_WordData {
  tts_kx_WordInfo *info;
  int64_t pos;  // part-of-speech symbol number
  tts_kx_Attribute *attrs;  // null for dictionary words
  tts_kx_WordData *next;
};

struct tts_kx_Box {
  tts_kx_WordData *first;
  int16_t start;
  int16_t k;  // length - 1
  int reserved;
  tts_kx_Box *next;
};

// The caller owns the table memory (it may live in a larger work block);
// the boxes and entries come from the heap and are freed with
// tts_kx_box_hash_free.
struct tts_kx_BoxTable {
  tts_kx_Box *heads[KX_JP_BUCKETS];
};

// The bucket of (start, k): the k digit runs down again in odd blocks of 20.
int tts_kx_box_hash_get_address(int start, int k);
void tts_kx_box_hash_clear(tts_kx_BoxTable *table);
tts_kx_WordData *tts_kx_box_hash_get_leading_word(const tts_kx_BoxTable *table, int start, int k, int bucket);
// Appends the entry to box (start, k), creating the box; 1, or 0 without
// memory (the entry is then not linked).
int tts_kx_box_hash_add_word(tts_kx_BoxTable *table, tts_kx_WordData *word, int start, int k, KxHeap *heap);
// flags[p] = 1 for positions 0 .. length - 1 that no box covers, else 0.
void tts_kx_box_hash_set_unknown(const tts_kx_BoxTable *table, int length, uint8_t *flags);
void tts_kx_word_data_free_all(tts_kx_WordData *word, KxHeap *heap);
void tts_kx_box_hash_free(tts_kx_BoxTable *table, KxHeap *heap);

// Takes ownership of `info` and `attrs` in every case. 1, or 0 without
// memory. A POS that is not a symbol drops the word (result 1).
int tts_kx_add_info_to_table(tts_kx_jparser_obj *parser, tts_kx_WordInfo *info, int start, int k,
                             const tts_kx_SF_symbol_file_t *symbols, tts_kx_BoxTable *table,
                             tts_kx_Attribute *attrs, const tts_kx_Inifile *settings, KxHeap *heap);

// ---- Dictionary access ----

constexpr int KX_JP_FIELD_COUNT = 120;
constexpr int KX_JP_FIELD_SIZE = 80;

// Picks one result by domain: the first naming `domain`, else the last with
// an empty domain list; `fieldsBefore` is 1 for "word" and 4 for "char"
// results. The results are cut in place. Returns the payload length, or -1
// when no result qualifies (a key whose results all name other domains is
// not found).
int tts_kx_getDictSolutionJPJ(TAMR_U16 count, char **results, uint8_t separator, char **payload, int *length,
                              const char *domain, int fieldsBefore, int *chosen, char **fieldStarts);
// Payload length with *payload in the service's buffer (valid until the
// next lookup), or -1 when nothing is found; *error receives a service
// failure (then -1 as well).
int tts_kx_lookup_JPARSER(const WparserDictRecord *dict, const char *key, char **payload, uint8_t *separator,
                          const char *domain, TAMR_ERROR *error);
// Splits `length` bytes at `separator` into the buffers (a field is cut at
// KX_JP_FIELD_SIZE - 1 bytes); up to four buffers after the last field are
// cleared. Returns the field count.
int tts_kx_CopyOutput_JPARSER(char (*fields)[KX_JP_FIELD_SIZE], int bufferCount, const char *payload, int length,
                              uint8_t separator);

// The solutions of one split payload (POS, PRON, WCOST triples until two
// empty fields) as words of box (start, k) with the given surface. An empty
// POS, PRON or surface is reported (message 52003) and gives KX_JP_ERR_FIELD.
TAMR_ERROR tts_kx_add_dict_solutions(tts_kx_jparser_obj *parser, char (*fields)[KX_JP_FIELD_SIZE], int fieldCount,
                                     const char *surface, const char *key, int start, int k,
                                     const tts_kx_SF_symbol_file_t *symbols, tts_kx_BoxTable *table,
                                     const tts_kx_Inifile *settings, KxHeap *heap);

// ---- Unknown words ----

extern const char *const tts_kx_Dtype[5];

int tts_kx_get_char_kind(const mbs *cells, int index);
// Decides every comma (kind 0) of kinds[0 .. length - 1]: 1 inside a number,
// else 255. 1, or 0 without memory.
int tts_kx_modify_comma(uint8_t *kinds, int length, KxHeap *heap);
// Heap text (the caller frees it), or null without memory.
char *tts_kx_get_pron_from_grapheme(const mbs *cells, int first, int last, int kind, KxHeap *heap);

// ---- Domain ranges ----

// The position of a SET_TN marker for the dictionary step: two units per
// character of the region's UTF-8 text before the marker, counted from the
// region start; 0 for a marker at or before it. The region marker itself
// is then given position 0.
TAMR_U32 tts_kx_jp_domain_units(const char *regionText, TAMR_U32 regionBytes, TAMR_U32 regionPos, TAMR_U32 pos);

// ---- The dictionary step ----

// Marker argument strings: the argument block the markers' offsets index.
struct tts_kx_JpMarkerArgs {
  const char *text;
  TAMR_U32 length;
};

// Fills the box table for one region of cells. Marker positions are in the
// units of tts_kx_jp_domain_units (the region marker's position is the
// region start). *success is 1 when the table is complete. Returns 0, an
// error of the dictionary service, KX_JP_ERR_FIELD for an empty field, or
// KX_JP_ERR_NO_MEMORY.
TAMR_ERROR tts_kx_look_up_dictionary(tts_kx_jparser_obj *parser, const mbs *input, const tts_kx_Inifile *settings,
                                     int maxWordLength, const tts_kx_SF_symbol_file_t *symbols,
                                     tts_kx_BoxTable *table, KxHeap *heap, const WparserDictRecord *dict,
                                     const IntMarkerT *markers, int markerCount, const IntMarkerT *regionMarker,
                                     const tts_kx_JpMarkerArgs *args, int useDomains, int *success);

#endif
