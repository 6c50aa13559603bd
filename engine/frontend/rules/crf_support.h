// Pieces shared by the CRF model loader and the labeller: string-to-id
// quarks, the 32-bit hash map and sparse weight array, 16.16 vector helpers,
// text-line number scanners, the byte regular-expression matcher, feature
// patterns, forcing rules and the log helpers.
#ifndef KX_FRONTEND_RULES_CRF_SUPPORT_H
#define KX_FRONTEND_RULES_CRF_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/fix16.h"
#include "platform/log.h"
#include "platform/rsrc.h"

constexpr TAMR_U16 KX_MOD_CRF = 418;
constexpr TAMR_U32 KX_CRF_GROUP = 1;
constexpr TAMR_ERROR KX_CRF_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_CRF, KX_CRF_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_CRF_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_CRF, KX_CRF_GROUP, KX_ERR_NO_MEMORY);
// Model data that cannot be used (0x9a202012).
constexpr TAMR_ERROR KX_CRF_ERR_DATA = tts_kx_err_Make(KX_MOD_CRF, KX_CRF_GROUP, KX_ERR_INVALID_PARAM_VALUE);

extern const ModInfo tts_kx_CrfModule;

// ---- Log helpers: levels 0, 1 and 5; none stops the caller ----
void tts_kx_wapiti_fatal(RsrcRecord *rsrc, const char *format, ...);
void tts_kx_wapiti_warning(RsrcRecord *rsrc, const char *format, ...);
void tts_kx_wapiti_info(RsrcRecord *rsrc, const char *format, ...);

// ---- Quark: crit-bit trie from byte strings to dense ids ----
//
// A node's mask byte is the complement of its critical bit; a key whose byte
// at the node's position (0 past its end) ORed with the mask is 0xFF goes to
// child 1. Leaves are tagged in child and root pointers by the lowest bit.
struct CrfQrkLeaf {
  TAMR_S32 id;
  const char *key;  // owned, except in block form
};
struct CrfQrkNode {
  void *child[2];
  TAMR_U32 pos;
  uint8_t mask;
};
struct CrfQrk {
  RsrcRecord *rsrc;
  void *root;          // node, leaf (tagged), or null when empty
  CrfQrkLeaf **leafs;  // by id
  TAMR_U32 count;
  TAMR_U32 lock;
  TAMR_U32 capacity;
  // Block form (fast model files): leaves and nodes in one array each,
  // keys inside data the quark does not own.
  CrfQrkLeaf *leafBlock;
  CrfQrkNode *nodeBlock;
  TAMR_U32 nodeCount;
};

constexpr TAMR_U32 KX_CRF_QRK_CAPACITY = 128;

inline bool tts_kx_qrk_IsLeaf(const void *p) { return ((uintptr_t)p & 1) != 0; }
inline CrfQrkLeaf *tts_kx_qrk_Leaf(const void *p) { return (CrfQrkLeaf *)((uintptr_t)p & ~(uintptr_t)1); }
inline void *tts_kx_qrk_TagLeaf(CrfQrkLeaf *leaf) { return (void *)((uintptr_t)leaf | 1); }

TAMR_ERROR tts_kx_qrk_new(RsrcRecord *rsrc, CrfQrk **qrk);
// `blocks`: the quark was built in block form.
void tts_kx_qrk_free(CrfQrk *qrk, int blocks);
// `length` 0 takes the key up to its NUL. *id is the key's id, -1 for an
// unknown key of a locked quark; new keys of an unlocked quark are added.
TAMR_ERROR tts_kx_qrk_str2id(CrfQrk *qrk, const char *key, TAMR_U32 length, TAMR_S32 *id);
// The key of an id; an id not below the count logs "invalid identifier" and
// gives null.
const char *tts_kx_qrk_id2str(const CrfQrk *qrk, TAMR_S32 id);
TAMR_U32 tts_kx_qrk_count(const CrfQrk *qrk);
TAMR_U32 tts_kx_qrk_lock(CrfQrk *qrk, TAMR_U32 lock);

// ---- Hash map from u32 keys to u32 values, and the sparse array over it ----
struct KhMap32 {
  RsrcRecord *rsrc;
  TAMR_U32 n_buckets;    // 0 or a power of two, at least 4
  TAMR_U32 size;         // live keys
  TAMR_U32 n_occupied;   // live and deleted buckets
  TAMR_U32 upper_bound;  // in quarter buckets: 3 * n_buckets + 2
  TAMR_U32 *flags;       // 2 bits a bucket: bit 1 empty, bit 0 deleted
  TAMR_U32 *keys;
  TAMR_U32 *vals;
};

TAMR_ERROR tts_kx_kh_init_32(RsrcRecord *rsrc, KhMap32 **map);
void tts_kx_kh_destroy_32(KhMap32 *map);
// The bucket of the key, or n_buckets when it is absent.
TAMR_U32 tts_kx_kh_get_32(const KhMap32 *map, TAMR_U32 key);
// The key's bucket; *ret is 1 for a new key in an empty bucket, 2 in a
// deleted one, 0 for a present key and -1 when a rebuild found no memory
// (the map is then unchanged).
TAMR_U32 tts_kx_kh_put_32(KhMap32 *map, TAMR_U32 key, int *ret);
// 0, or -1 when memory ran out (the map is unchanged).
int tts_kx_kh_resize_32(KhMap32 *map, TAMR_U32 buckets);
void tts_kx_kh_clear_32(KhMap32 *map);
void tts_kx_kh_del_32(KhMap32 *map, TAMR_U32 bucket);
inline bool tts_kx_kh_exist_32(const KhMap32 *map, TAMR_U32 bucket) {
  return ((map->flags[bucket >> 4] >> ((bucket & 0xF) << 1)) & 3) == 0;
}

struct CrfSparse {
  KhMap32 *map;
};
TAMR_ERROR tts_kx_sparray_init(RsrcRecord *rsrc, CrfSparse **array);
void tts_kx_sparray_free(CrfSparse *array);
// 0 for an absent key.
fix16 tts_kx_sparray_get(const CrfSparse *array, TAMR_U32 key);
// Stores nothing for 0; keeps the first value stored for a key.
TAMR_ERROR tts_kx_sparray_set(CrfSparse *array, TAMR_U32 key, fix16 value);

// ---- Vectors of 16.16 values ----
fix16 *tts_kx_xvm_new(RsrcRecord *rsrc, TAMR_U32 n);  // not cleared
void tts_kx_xvm_free(RsrcRecord *rsrc, fix16 *v);
CrfSparse *tts_kx_xvm_new_sparse(RsrcRecord *rsrc);
void tts_kx_xvm_free_sparse(CrfSparse *v);
void tts_kx_xvm_expma(fix16 *v, TAMR_U32 n, fix16 a);
void tts_kx_xvm_expma_cache(fix16 *v, TAMR_U32 n, fix16 a, fix16 *keys, fix16 *values);
void tts_kx_xvm_scale(fix16 *v, TAMR_U32 n, fix16 factor);
// Divides every element by the sum; returns the sum.
fix16 tts_kx_xvm_unit(fix16 *v, TAMR_U32 n);
const char *tts_kx_xvm_mode();

// ---- Number scanners on text lines ----
// Numbers are runs of '-' and digits (at most 99 characters are converted,
// as decimal integers modulo 2^32). Lines must be longer than the prefix and
// begin with it.
bool tts_kx_wapiti_isNum(char c);
int tts_kx_wapiti_scanf_fmt_1(const char *line, const char *prefix, TAMR_S32 *a);
int tts_kx_wapiti_scanf_fmt_2(const char *line, const char *prefix, TAMR_S32 *a, TAMR_S32 *b);
int tts_kx_wapiti_scanf_fmt_3(const char *line, const char *prefix, TAMR_S32 *a, TAMR_S32 *b, TAMR_S32 *c);
int tts_kx_wapiti_scanf_fmt_pair(const char *line, const char *separator, TAMR_S32 *a, TAMR_S32 *b);
// 1, the number and the offset behind the separator; else 0.
int tts_kx_wapiti_scanf_fmt_prefix_len(const char *line, const char *separator, TAMR_S32 *a, TAMR_U32 *after);
// "length:text": 1 with the text's offset and length (cut to what the line
// holds); 0 with "cannot read from chars" logged when the prefix is missing.
int tts_kx_wapiti_ns_readline(RsrcRecord *rsrc, const char *line, TAMR_U32 *offset, TAMR_U32 *length);
int tts_kx_wapiti_scanf_pat_len(const char *line, const char *prefix, TAMR_S32 *a, TAMR_S32 *b, TAMR_U32 *after);

// ---- Byte regular expressions ----
// '^' anchors at the start, a final '$' at the end; '.', '\a' '\d' '\l' '\p'
// '\s' '\u' '\w' classes (upper case: complement), '\' escapes; '*' is
// shortest-first, '?' one-first. Returns the offset of the first match and
// its length, or -1: the first start, and at that start the first way, that
// a backtracking matcher would find. Expressions of up to
// KX_CRF_REX_MAX_ATOMS atoms are matched without backtracking, in time
// linear in the text (times the atom count); longer ones backtrack.
constexpr TAMR_U32 KX_CRF_REX_MAX_ATOMS = 127;
TAMR_S32 rex_match(const char *re, const char *text, TAMR_S32 *length);
// The backtracking matcher: the match length at the start of the text, or -1.
TAMR_S32 rex_matchme(const char *re, const char *text);
// The first start (up to the terminator) where rex_matchme succeeds, or -1.
TAMR_S32 rex_matchit(const char *re, const char *text, TAMR_S32 *length);

// ---- Tokens of one labelling call ----
struct CrfTok {
  TAMR_U32 len;     // T
  TAMR_U32 *cnts;   // columns of each token
  char ***toks;     // toks[t][c], pointing into lines[t]
  char **lines;     // owned copies without trailing white space
  char **forced;    // forced-label strings (owned) after the rules ran, else null
};

// ---- Feature patterns ----
struct CrfPatItem {
  char type;  // 's' literal, 'x' copy, 't' test, 'm' match, '?' unknown (outputs nothing)
  bool caps;
  bool absolute;
  TAMR_S32 offset;
  TAMR_U32 column;
  char *value;  // literal or regular expression, owned
};
struct CrfPat {
  char *src;
  TAMR_U32 ntoks;  // largest column named
  TAMR_U32 nitems;
  CrfPatItem *items;
};

TAMR_ERROR tts_kx_pat_comp(RsrcRecord *rsrc, const char *text, CrfPat **pat);
// *out: a new string from the engine heap, owned by the caller.
TAMR_ERROR tts_kx_pat_exec(RsrcRecord *rsrc, const CrfPat *pat, const CrfTok *tok, TAMR_U32 at, char **out);
// The same into a buffer the caller keeps across calls (grown from the
// engine heap as needed, freed by the caller, also after a failure).
TAMR_ERROR tts_kx_pat_exec_into(RsrcRecord *rsrc, const CrfPat *pat, const CrfTok *tok, TAMR_U32 at, char **buffer,
                                size_t *bufferSize);
void tts_kx_pat_free(RsrcRecord *rsrc, CrfPat *pat);

// ---- Forcing rules ----
struct CrfRule {
  TAMR_U32 ncond;
  TAMR_U32 first;  // index of its first condition in the pool (4 integers each)
  char *label;     // owned; null when the rule never fires
};
struct CrfRules {
  CrfQrk *values;  // value lists "|a|b|"
  TAMR_U32 count;
  TAMR_U32 slots;
  CrfRule *rules;
  TAMR_S32 *pool;  // negated, row offset, column, value id
  TAMR_U32 used;
  TAMR_U32 capacity;
};

constexpr TAMR_U32 KX_CRF_RULE_POOL = 300;

// `text` holds `length` bytes of NUL-terminated strings (the last one may
// lack its NUL).
TAMR_ERROR tts_kx_wapiti_rules_load(RsrcRecord *rsrc, const char *text, TAMR_U32 length, CrfRules **rules);
TAMR_ERROR tts_kx__parse_one_rule(RsrcRecord *rsrc, CrfRules *rules, const char *text);
// Fills tok->forced with one string per token (empty when no rule fires).
TAMR_ERROR tts_kx_wapiti_rules_apply(RsrcRecord *rsrc, const CrfRules *rules, CrfTok *tok);
bool tts_kx__apply_one_rule(const CrfRules *rules, const CrfRule *rule, const CrfTok *tok, TAMR_U32 at,
                            char *work);
void tts_kx_wapiti_rules_unload(RsrcRecord *rsrc, CrfRules *rules);

#endif
