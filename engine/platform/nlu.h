// NLU strings: per-word annotations as "key:value;key;key:value" texts, read
// and edited in place in the caller's buffer.
#ifndef KX_PLATFORM_NLU_H
#define KX_PLATFORM_NLU_H

#include "kx_tts.h"

// Syntax: items separated by ';'; an item is a key, or key ':' value (the
// value may be empty). Keys and values hold neither ';' nor ':'. Range items
// are keys "S_<base>", "I_<base>", "E_<base>" (start, inside, end of a range
// of words); the functions ending in I treat items differing only in their
// first character as the same.
//
// An "item" argument points at the first character of an item inside a text;
// it ends at the next ';' or the terminator.
//
// No function allocates. The editing functions grow the text in place: the
// caller's buffer must have room for the result. Null texts are treated as
// absent (nothing found, nothing changed).

// Reading.
long tts_kx_hlp_NLUStrLength(const char *item);
long tts_kx_hlp_NLUStrKeyLen(const char *item);
// The value after the ':' that ends the key; null when ';' or the end follows the key.
const char *tts_kx_hlp_NLUStrKeyValue(const char *item);
long tts_kx_hlp_NLUStrValueLen(const char *value);
// The item after the next ';'; null when no item follows (also after a trailing ';').
const char *tts_kx_hlp_NLUStrNext(const char *item);
// First item whose key is exactly `key`. *value points after its ':' (null
// for a bare key) and *valueLen is the value's length (capped at 0xFFFF);
// null, null and 0 when absent. value and valueLen may be null.
const char *tts_kx_hlp_NLUStrFind(const char *nlu, const char *key, const char **value, TAMR_U16 *valueLen);
// 0 when an item with exactly this key exists, 1 when not.
long tts_kx_hlp_NLUStrExist(const char *nlu, const char *key);
// 1 when an item of nlu has the length of `item` and equals it from its
// second character on, else 0.
int tts_kx_hlp_NLUStrSearchI(const char *nlu, const char *item);

// Editing (in place).
// Appends the text `item`, with ';' before it unless nlu is empty or ends
// with ';'. An empty item on a text ending in ';' removes that ';'. Returns
// where the item was written.
char *tts_kx_hlp_NLUStrJoin(char *nlu, const char *item);
// Appends [';'] key [':' value]; existing items of the key are not looked at.
long tts_kx_hlp_NLUStrAppendKeyVal(char *nlu, const char *key, const char *value);
// Sets the key's value, adding the item when absent; an empty value on an
// absent key adds a bare key, on a present one leaves "key:" or the bare key.
// Returns the item.
char *tts_kx_hlp_NLUStrSet(char *nlu, const char *key, const char *value);
// Inserts separator and value right after a non-empty existing value of the
// key; otherwise as tts_kx_hlp_NLUStrSet. A null separator is empty.
char *tts_kx_hlp_NLUStrAppend(char *nlu, const char *key, const char *value, const char *separator);
// Merges the items of source into nlu: range items are appended, other items
// set; with flag non-zero only "BND" among the non-range items is taken.
// Keys and values of source are cut at 127 bytes. Returns nlu.
char *tts_kx_hlp_NLUStrOverride(char *nlu, const char *source, int flag);
// Removes the first item and its ';'. Null when the text is left empty.
char *tts_kx_hlp_NLUStrStrip(char *nlu);
// Removes every item whose key is exactly `key`.
long tts_kx_hlp_NLUStrRemoveKeyVal(char *nlu, const char *key);
// Appends [';'] and the first item of the text at `item` with its first
// character replaced by 'I'. `item` may lie inside nlu.
long tts_kx_hlp_NLUStrAddI(char *nlu, const char *item);
// Removes the first item matching `item` as tts_kx_hlp_NLUStrSearchI does,
// then a trailing ';'.
long tts_kx_hlp_NLUStrRemoveI(char *nlu, const char *item);
// Removes range items ("S_", "I_", "E_" keys whose rest begins with `base`):
// those with a value equal to `value`, and those without ':' when value is
// null or empty.
long tts_kx_hlp_NLUStrRemoveRangeKey(char *nlu, const char *base, const char *value);

#endif
