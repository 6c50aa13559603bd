// Inside the linguistic-database filler: the component object and the
// sentence in work, shared by the component file and the region walk.
#ifndef KX_FRONTEND_LINGDB_FE_INITLINGDB_LOCAL_H
#define KX_FRONTEND_LINGDB_FE_INITLINGDB_LOCAL_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/sentencecycle/fe_initlingdb.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/pronunciation/crosslanguage/clm.h"
#include "platform/broker.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"
#include "streams/marker.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

// Allocated zeroed on the engine heap; handle {object, KX_FE_INITLINGDB_CHECK}.
struct FeInitlingdb {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const iLingDB *ld;       // "LINGDB", held while open
  const ISynthStream *ss;  // "SYNTHSTREAM", held while open
  const IFeDctLkp *dct;    // "FE_DCTLKP", held while open
  KX_HSAFE hDct;
  SynStrmOpener opener;
  KX_HSAFE text;     // "text/plain;charset=utf-8"
  KX_HSAFE markers;  // the word parser's marker stream
  // Text-normalisation type names are mapped through "fecfg" (dictionaries
  // of an older version).
  TAMR_U32 mapTypes;
  // The converter: interface from the broker, its object registered as "CLM".
  const ICLM *clm;
  KX_HSAFE hClm;
  bool clmRegistered;
  // Its settings: a detached chunk of the "clm" form, or a whole mapped
  // data item; null and 0 when none is loaded.
  const char *clmData;
  TAMR_U32 clmSize;
  zmitriff_chunkdata *clmChunk;
  KxBrkData *clmMapped;
};

// Region names, types and languages are kept in buffers of this size; a
// longer text from a marker is cut.
constexpr unsigned FE_INITLINGDB_NAME_SIZE = 256;

// The sentence of one Process call. `text` is the heap copy the region walk
// edits (its byte count includes the zero byte); `markers` the heap copy of
// the sentence's markers, sorted, their strings still the stream's.
struct InitSentence {
  FeInitlingdb *o;
  KX_HSAFE hDb;
  TAMR_U16 sentence;
  char *text;
  TAMR_U32 count;
  MarkerT *markers;
  TAMR_U32 markerCount;
  TAMR_U32 base;    // output position of the first marker
  TAMR_U16 cursor;  // token where the next user-token search starts
};

// Debug-level trace of the module (level 5), skipped below that level.
void fe_initlingdb_loc_Trace(const FeInitlingdb *o, const char *format, ...);
void fe_initlingdb_loc_Public(const FeInitlingdb *o, TAMR_U32 id, const char *format = nullptr, ...);

// The first value of a "fecfg" key, cut at the result separator, copied
// into `value`; *found 0 when the key does not exist.
TAMR_ERROR fe_initlingdb_loc_Fecfg(const FeInitlingdb *o, const char *key, char *value, size_t size, bool *found);

// Stores the sorted markers after the leading ones at the first marker's
// position; equal positions keep their order.
void fe_initlingdb_loc_SortMarkers(MarkerT *markers, TAMR_U32 count);

// The user text-normalisation tokens of a tokenised sentence: the region
// walk over its markers and the final region up to the end of the text.
TAMR_ERROR fe_initlingdb_loc_Regions(InitSentence *s);

#endif
