// Output steps of the word parser: the unsegmented text with phonetic input
// (orthography into the text, the phonemes into SET_PHON markers), and the
// finishing every portion ends with (markers tied to the output stream,
// markers that change nothing dropped, type-of-input regions closed, NLU
// markers from the input's NLU ranges, the write of text and markers).
#ifndef KX_FRONTEND_LINGDB_PP_WORDOUT_H
#define KX_FRONTEND_LINGDB_PP_WORDOUT_H

#include "frontend/lingdb/preprocessing/pp_wordpar.h"
#include "kx_tts.h"
#include "platform/datac.h"

// Words of phonetic text: the text up to its end or a byte 0x12, without
// its blanks at both ends; '#' and '_' part words, "\T...\" sequences are
// word material.
TAMR_U32 tts_kx_wordpar_CountPhonWords(const char *text, TAMR_U32 length);

// The output of word-parser type 0: phonetic input with an orthography
// (SET_TYPE_OF_INPUT 43 with an extension) becomes its orthography, with
// placeholder words for surplus phonetic words, or with '-' joining
// surplus orthographic words; the phonemes go into a SET_PHON marker
// followed by a SET_TN marker. Then the finishing steps below and the
// write. Blocks 1020, 1021, 1012 and 1013 of the parser's container.
TAMR_ERROR tts_kx_wordpar_loc_nonasian_WriteTextAndMarkers(wordpar *parser, KX_HSAFE outText, KX_HSAFE outMarkers);

// The output of the segmenting types: the implementation's tags into
// spaces and markers, phonetic input into placeholder words, then the
// finishing steps below and the write of the text with its NUL.
TAMR_ERROR tts_kx_wordpar_loc_asian_WriteTextAndMarkers(wordpar *p, KX_HSAFE outText, KX_HSAFE outMarkers);
// Its shaping on the blocks, before anything is written: the markers
// rebased to `outPos`, string arguments still pool offsets.
TAMR_ERROR tts_kx_wordpar_loc_asian_Shape(wordpar *p, TAMR_U32 outPos);

// Finishing, on block 1021 whose string arguments are already pointers
// (the strings live in blocks 1012 and 1013, which do not grow meanwhile).
// At the portion's start the last SET_TN and SET_TYPE_OF_INPUT win; REF
// and type-0 markers go; SET_LANG and SET_TYPE_OF_INPUT are clipped to the
// portion; a phonetic region is closed (SET_TYPE_OF_INPUT 15) before
// another type of input starts.
TAMR_ERROR wordpar_loc_MarkerPostProcessing(wordpar *parser, DatacBlockView *markers);
// NLU markers of the input's BEGIN, END, BRK and NEW markers: "S_" after a
// BEGIN or NEW, "E_", "BND:" and "R_" (the part of a NEW's argument before
// ':') in front of the last word before them. Strings in block 1013.
TAMR_ERROR wordpar_loc_InsertNLUMarkers(wordpar *parser, DatacBlockView *markers);
// One write of `count` MarkerT records; nothing for an empty text whose
// only marker is SYNC.
TAMR_ERROR wordpar_loc_writeMarkersToOutputStream(wordpar *parser, KX_HSAFE outMarkers, const IntMarkerT *markers,
                                                  TAMR_U32 count, bool textWritten);

#endif
