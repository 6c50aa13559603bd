// Whitespace word scanner of the word parser (type 0, languages written
// with blanks between words): every run of characters that are not blanks,
// byte-order marks or the end of the text becomes a WORD marker whose
// reference span covers the input bytes the run came from, escape
// sequences inside it included.
#ifndef KX_FRONTEND_LINGDB_PP_WORDSCAN_H
#define KX_FRONTEND_LINGDB_PP_WORDSCAN_H

#include "kx_tts.h"
#include "platform/datac.h"

// Holds only its owner's resource handle.
struct wparser1 {
  KX_HRESOURCE hRsrc;
};

// KX_WORDPAR_ERR_INVALID_ARG without an out pointer or a resource record;
// KX_WORDPAR_ERR_NO_MEMORY.
TAMR_ERROR tts_kx_wparser_ObjOpen1(KX_HRESOURCE hRsrc, wparser1 **scanner);
// KX_WORDPAR_ERR_INVALID_ARG for a null scanner.
TAMR_ERROR tts_kx_wparser_ObjClose1(wparser1 *scanner);

// Cuts the text of block 1020 into words and puts one WORD marker per word
// into block 1021 (element 0 the SYNC marker), in current-position order.
// Base of the reference positions: the SYNC marker's reference position
// plus posRefOffset (the input bytes before the portion's text that the
// sentence parser accounted for); the escape sequences passed so far add
// their input bytes. Markers at the very start of the portion count as
// accounted for. Afterwards the SYNC marker's reference span reaches back
// by refReset bytes. A missing or empty text block changes nothing.
// KX_WORDPAR_ERR_INVALID_ARG for null arguments; KX_WORDPAR_ERR_FAILED
// when the markers do not start with SYNC or the words would pass the
// marker block's limit (logged); else the block operations' failure.
TAMR_ERROR tts_kx_wparser_ScanWords(wparser1 *scanner, datac *container, TAMR_U32 posRefOffset,
                                    TAMR_U32 refReset);

#endif
