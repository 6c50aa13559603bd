// String map reader: sorted fixed-width key/value tables kept in detached
// chunk data of a RIFF-family file, with exact and longest-prefix lookups
// from keys to values and back, over 8-bit or 16-bit strings.
#ifndef KX_PLATFORM_STRMAP_H
#define KX_PLATFORM_STRMAP_H

#include "kx_tts.h"
#include "platform/log.h"
#include "platform/riffreader.h"

// Three sibling chunks, read from the reader's position on:
//
//   "STMC"  >= 10 bytes   u16 character width flag (0 bytes, 1 16-bit units)
//                         u16 key width, u16 value width (in characters)
//                         u16 forward count, u16 reverse count (0: no "STMR")
//   "STMF"  forward entries: key field then value field
//   "STMR"  reverse entries: value field then key field
//
// Every field holds a string terminated inside the field (0 unit for 16-bit
// maps, host byte order). Each table is sorted ascending by its first field
// as tts_kx_cstdlib_strcmp or tts_kx_WZ_wcscmp order them.
//
// Errors are the RIFF reader's (module 162): KX_RIFF_ERR_NOT_SUPPORTED for
// operations of the other width or on an absent table, KX_RIFF_ERR_DATA,
// KX_RIFF_ERR_INVALID_ARG, KX_RIFF_ERR_NO_MEMORY, KX_RIFF_ERR_NOT_FOUND.

extern const ModInfo StringMapModule;

struct stringmap_reader;

// `riff` must stand at the "STMC" header; it stands after the last map
// chunk afterwards and the map no longer needs it. `name` serves the log.
TAMR_ERROR tts_kx_stringmap_reader_ObjOpen(KX_HRESOURCE hRsrc, const char *name, zmitriff_reader *riff,
                                           stringmap_reader **map);
TAMR_ERROR tts_kx_stringmap_reader_ObjClose(stringmap_reader *map);

// Exact lookups. The out pointer points at the other field of the entry
// found (terminated inside it) and lives until ObjClose.
TAMR_ERROR tts_kx_stringmap_reader_Map(stringmap_reader *map, const char *key, const char **value);
TAMR_ERROR tts_kx_stringmap_reader_ReverseMap(stringmap_reader *map, const char *value, const char **key);
TAMR_ERROR tts_kx_stringmap_reader_WMap(stringmap_reader *map, const TAMR_U16 *key, const TAMR_U16 **value);
TAMR_ERROR tts_kx_stringmap_reader_WReverseMap(stringmap_reader *map, const TAMR_U16 *value,
                                               const TAMR_U16 **key);

// Longest first field that is a prefix of `text`: its length in characters
// and the other field of its entry.
TAMR_ERROR tts_kx_stringmap_reader_MapToken(stringmap_reader *map, const char *text, TAMR_U16 *length,
                                            const char **value);
TAMR_ERROR tts_kx_stringmap_reader_WMapToken(stringmap_reader *map, const TAMR_U16 *text, TAMR_U16 *length,
                                             const TAMR_U16 **value);
TAMR_ERROR tts_kx_stringmap_reader_ReverseMapToken(stringmap_reader *map, const char *text, TAMR_U16 *length,
                                                   const char **key);
TAMR_ERROR tts_kx_stringmap_reader_WReverseMapToken(stringmap_reader *map, const TAMR_U16 *text,
                                                    TAMR_U16 *length, const TAMR_U16 **key);

// The forward table of an 8-bit map and its size in bytes.
TAMR_ERROR tts_kx_stringmap_reader_MapGetRawData(stringmap_reader *map, TAMR_U32 *size, const void **data);
// The layout of the forward table: 1 for 16-bit units, the key and value
// field widths in characters and the entry count (any pointer may be null).
TAMR_ERROR tts_kx_stringmap_reader_GetLayout(const stringmap_reader *map, TAMR_U16 *wide, TAMR_U16 *keyWidth,
                                             TAMR_U16 *valueWidth, TAMR_U16 *count);

#endif
