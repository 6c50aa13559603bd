// Stream opener: the record through which a component registers its input
// and output streams once and opens or closes them all in one call against
// the stream set of a synthesis.
#ifndef KX_STREAMS_STREAMOPENER_H
#define KX_STREAMS_STREAMOPENER_H

#include "kx_tts.h"
#include "platform/log.h"
#include "streams/synthstream.h"

constexpr unsigned KX_SYNSTRMAUX_MAX_STREAMS = 20;

// Directions; they double as the StreamOpen mode (read, write).
enum : TAMR_U32 {
  KX_SYNSTRMAUX_IN = 0,
  KX_SYNSTRMAUX_OUT = 1,
};

// Public messages, written under the component's own module record.
enum : TAMR_U32 {
  KX_SYNSTRMAUX_MSG_INPUT_NOT_OPENED = 65000,
  KX_SYNSTRMAUX_MSG_OUTPUT_NOT_OPENED = 65001,
};

// One registration. The content type and the handle slot are the
// component's: the type must stay valid while the opener is used, and the
// slot receives the stream handle (the null handle while not open).
struct SynStrmAuxEntry {
  const char *contentType;
  TAMR_U32 direction;
  const ISynthStreamElem *elem;  // set by the opener for marker outputs
  TAMR_U32 optional;             // inputs only
  KX_HSAFE *slot;
};

// Embedded in the component's object; owns no heap memory. `count` keeps
// counting registrations past the table (it stops at 0xffff); only the
// first KX_SYNSTRMAUX_MAX_STREAMS are stored, opened and closed.
struct SynStrmOpener {
  TAMR_U16 count;
  SynStrmAuxEntry entries[KX_SYNSTRMAUX_MAX_STREAMS];
  KxLog *log;             // borrowed
  const ModInfo *module;  // labels messages; its id goes to StreamOpen
};

// Forgets every registration. Called at the start of every ProcessStart.
void tts_kx_synstrmaux_InitStreamOpener(SynStrmOpener *opener, KxLog *log, const ModInfo *module);
// Registration clears the slot to the null handle and cannot fail.
void tts_kx_synstrmaux_RegisterInStream(SynStrmOpener *opener, const char *contentType, TAMR_U32 optional,
                                        KX_HSAFE *slot);
void tts_kx_synstrmaux_RegisterOutStream(SynStrmOpener *opener, const char *contentType, KX_HSAFE *slot);
// The general form; returns the new count. An optional flag on an output
// is ignored.
TAMR_U16 tts_kx_synstrmaux_RegisterStream(SynStrmOpener *opener, const char *contentType, TAMR_U32 direction,
                                          const ISynthStreamElem *elem, TAMR_U32 optional, KX_HSAFE *slot);

// Opens the stored entries in registration order at the set's current
// position. An optional input that cannot be opened is skipped (its slot
// stays null); the first mandatory failure is logged and returned, the
// entries after it stay unopened.
TAMR_ERROR tts_kx_synstrmaux_OpenStreams(SynStrmOpener *opener, const ISynthStream *table, KX_HSAFE hSet);
// Closes every stored entry whose slot holds a stream and clears the slot,
// also when the close fails; returns the first failure. Closing twice is
// harmless.
TAMR_ERROR tts_kx_synstrmaux_CloseStreams(SynStrmOpener *opener, const ISynthStream *table);
// The same for outputs only; inputs stay open.
TAMR_ERROR tts_kx_synstrmaux_CloseOutStreamsOnly(SynStrmOpener *opener, const ISynthStream *table);

// Writes `prefix` and the rate in decimal into buffer, cut to the buffer
// and NUL-terminated when size is not 0. Returns the uncut length; a result
// of `size` or more means the type did not fit.
TAMR_U32 tts_kx_synstrmaux_BuildAudioContentType(const char *prefix, TAMR_U32 sampleRate, char *buffer,
                                                 TAMR_U32 size);

#endif
