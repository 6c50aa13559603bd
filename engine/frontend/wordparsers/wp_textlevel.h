// What the sentence-level text components of this folder share: the call
// of a component that finds no sentence text waiting (markers passed
// through, output closed at the end of the input, or a request for more
// input).
#ifndef KX_FRONTEND_WORDPARSERS_WP_TEXTLEVEL_H
#define KX_FRONTEND_WORDPARSERS_WP_TEXTLEVEL_H

#include "platform/rsrc.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

// *sentence becomes 1 when sentence text is waiting and nothing was done;
// else the waiting markers went to `outMarkers` unchanged, the output
// streams were closed when the input has ended, and *result asks for more
// input when nothing is left, unless "clcpppipelinemode" is set.
TAMR_ERROR tts_kx_wordparsers_PollSentence(RsrcRecord *rsrc, const ISynthStream *ss, SynStrmOpener *opener,
                                           KX_HSAFE inText, KX_HSAFE inMarkers, KX_HSAFE outMarkers,
                                           TAMR_U32 *result, TAMR_U32 *sentence);

#endif
