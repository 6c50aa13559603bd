// Records and helpers shared by the engine object's source files: class and
// object records, the per-synthesis state, and the steps the scheduler,
// the output delivery, the pipeline switch and text analysis share.
#ifndef KX_CORE_TTSEG_INT_H
#define KX_CORE_TTSEG_INT_H

#include "core/pipeline.h"
#include "core/ttseg.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/vector.h"
#include "streams/synthstream.h"

struct TtsEgClass {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  KxLock *lock;
  char version[16];  // "6.3.2"
  // Component query object: from the class registry, or opened here.
  const void *cqTable;  // ICompQuery
  KX_HSAFE cqObject;
  bool cqOpenedHere;     // opened here; the table came from the broker
  bool cqRegistered;     // registered as "COMPQUERY" here
  bool cqLookedUp;       // a registry reference is held
  bool paramcOpenedHere;
};

// Per-synthesis state; cleared at each start.
struct TtsEgSynth {
  RsrcRecord *rsrc;
  TAMR_U32 frequencyHz;
  TAMR_U32 sampleRate;
  TAMR_U32 sampleBits;
  KX_HSAFE hSet;
  bool setOwned;
  KX_HSAFE hDb;
  bool dbOwned;
  KX_HSAFE hInput;  // null handle when closed
  TAMR_ERROR (*pfGetInput)(void *userData, TAMR_U32 *size, void *buffer);
  void *inputUser;
  TAMR_U32 inputBytes;
  KX_HSAFE hAudio;
  KX_HSAFE hMarkers;
  KxParamRestorePoint *restorePoint;
  TAMR_U16 started;  // components whose ProcessStart succeeded
  TAMR_U32 loopCount;
  TAMR_U16 current;
  TAMR_U32 *results;
  TAMR_U16 resultsCap;
  bool running;  // between start and cleanup
  // Output delivery.
  TAMR_U32 outState;  // 0 normal, 1 one buffer, 2 finished
  void *buffer;       // the application's buffer, or null
  TAMR_U32 bufSamples;     // capacity in samples as last learned
  TAMR_U32 appSamples;     // capacity the application gave with the buffer
  TAMR_U32 markerSlots;
  bool outputBegun;
  bool firstBuffer;
  MarkerT *markers;  // engine-owned, grows, freed at cleanup
  TAMR_U32 markersCap;
  TAMR_U32 closedSamples;   // of output readers closed in this synthesis
  TAMR_U32 lastMarkerPos;   // absolute position of the last delivered marker
  Pipeline *savedFirst;     // the request's first pipeline after a switch
  TAMR_S32 prepared;        // component ended by a prepared switch, or -1
  // The output is text ("text/..."): its markers count bytes, which are
  // turned into the output's samples before they meet sample positions.
  bool textOutput;
};

// Text-analysis state of one analysis.
struct TtsEgTa {
  TAMR_S32 parser;      // index of the text parser, -1 when none
  TAMR_S32 rangeFirst;  // completion range
  TAMR_S32 rangeLast;
  TAMR_S32 reader;      // marker-reading component, -1 when none
  const char *readerName;
  KX_HSAFE hText;      // translated-text reader
  KX_HSAFE hMarkers;   // marker reader
  char *text;          // accumulated text
  TAMR_U32 textLen;
  TAMR_U32 textCap;
  bool firstDelivery;
};

struct TtsEgObject {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  KX_HSAFE self;
  TtsEgClass *cls;
  TtsEgCallbacks cb;
  void *user;
  KxLock *lock;
  volatile TAMR_U32 state;
  TAMR_U32 markerMode;
  TAMR_U32 loopLimit;
  vector *objects;
  const ISynthStream *ss;
  bool ssHeld;
  const iLingDB *ld;
  bool ldHeld;
  const void *inet;
  KX_HSAFE inetObject;
  bool inetHeld;
  bool cqRegistered;
  bool ttsegRegistered;
  bool sinkRegistered;
  bool listenAll;
  TAMR_U32 listenedMask;  // bit i: listener on the i-th listened parameter
  Pipeline *pipeline;
  TAMR_U32 mode;
  TaState *taList;
  KX_HSAFE altEsc;
  bool altEscLoaded;
  bool inAltEsc;  // reloading the alternative escape (no recursion)
  TtsEgSynth s;
  TtsEgTa ta;
};

// ---- helpers (ttseg.cpp) ----
KxLog *ttseg_loc_Log(const TtsEgObject *o);
// A text line of the engine object's module at `level`.
void ttseg_loc_Text(KxLog *log, TAMR_U32 level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
bool ttseg_loc_IsNull(KX_HSAFE h);
// The value of a parameter, or null when it is missing or empty. Borrowed
// until the parameter next changes.
const char *ttseg_loc_ParamStr(RsrcRecord *r, const char *name);
TAMR_ERROR ttseg_loc_BeginFunction(KX_HSAFE hObj, TtsEgObject **obj);
TAMR_ERROR ttseg_loc_CheckClassHandle(KX_HSAFE hClass, TtsEgClass **cls);
TAMR_ERROR ttseg_loc_LockFromIdle(TtsEgObject *o, TAMR_U32 newState, const char *function, TAMR_U32 *old);
TAMR_ERROR ttseg_loc_LockFromIdleOrProcessing(TtsEgObject *o, const char *function, TAMR_U32 *old);
TAMR_ERROR ttseg_loc_Unlock(TtsEgObject *o, TAMR_U32 old);
TAMR_ERROR ttseg_loc_SetState(TtsEgObject *o, TAMR_U32 state);
TAMR_U32 ttseg_loc_GetState(TtsEgObject *o);
// Takes the parameters back to `point` and closes it; returns the first
// failure (each is logged). A failed replay is tried once more, so that a
// passing shortage does not leave the changes in place.
TAMR_ERROR ttseg_loc_RestoreAndClose(RsrcRecord *r, KxParamRestorePoint *point);
void ttseg_loc_StatStart(Pipeline *p, TAMR_U32 slot);
void ttseg_loc_StatStop(Pipeline *p, TAMR_U32 slot);
// `value` is the parameter's new value (null or empty: none).
TAMR_ERROR ttseg_loc_LoadAlternativeEscSeq(TtsEgObject *o, const char *value);

// ---- scheduler (ttseg_sched.cpp) ----
enum : TAMR_U32 { KX_TTSEG_LOOP_RUN = 0, KX_TTSEG_LOOP_AFTER = 1, KX_TTSEG_LOOP_STEP = 2 };
TAMR_ERROR ttseg_loc_SynthesizeStart(RsrcRecord *r, TtsEgObject *o,
                                     TAMR_ERROR (*pfGetInput)(void *, TAMR_U32 *, void *), void *inputUser,
                                     const char *contentType,
                                     TAMR_ERROR (*pfNotify)(void *, const char *, KX_HSAFE), void *notifyUser,
                                     KX_HSAFE hSet, KX_HSAFE hDb);
TAMR_ERROR ttseg_loc_ProcessLoop(TtsEgObject *o, TAMR_U32 mode, bool *finished);
TAMR_ERROR ttseg_loc_SynthesizeEnd(TtsEgObject *o, TAMR_U32 *inputBytes, TAMR_U32 *durationMs);
TAMR_ERROR ttseg_loc_SynthesizeCleanup(TtsEgObject *o, bool failed, TAMR_U32 inputBytes, TAMR_U32 durationMs);
TAMR_ERROR ttseg_loc_Synthesize(RsrcRecord *r, TtsEgObject *o, TAMR_ERROR (*pfGetInput)(void *, TAMR_U32 *, void *),
                                void *inputUser, const char *contentType,
                                TAMR_ERROR (*pfNotify)(void *, const char *, KX_HSAFE), void *notifyUser,
                                KX_HSAFE hSet, KX_HSAFE hDb, TAMR_U32 *inputBytes, TAMR_U32 *durationMs);
TAMR_ERROR ttseg_loc_ProcessStart(TtsEgObject *o, TAMR_ERROR (*pfNotify)(void *, const char *, KX_HSAFE),
                                  void *notifyUser, TAMR_U16 first, TAMR_U16 end);
TAMR_ERROR ttseg_loc_ProcessEnd(TtsEgObject *o, TAMR_U16 first, TAMR_U16 end, bool setBound);
void ttseg_loc_StartEvent(TtsEgObject *o, TAMR_U32 eventId);
TAMR_U32 ttseg_loc_BytesToSamples(const TtsEgSynth *s, TAMR_U32 bytes);
TAMR_U32 ttseg_loc_SamplesToBytes(const TtsEgSynth *s, TAMR_U32 samples);

// ---- output delivery (ttseg_output.cpp) ----
TAMR_ERROR ttseg_loc_OpenOutputStreams(TtsEgObject *o);
TAMR_ERROR ttseg_loc_CloseOutputStreams(TtsEgObject *o);
TAMR_ERROR ttseg_loc_PutOutput(TtsEgObject *o, bool *sent);
TAMR_ERROR ttseg_loc_SendFinal(TtsEgObject *o);
const MarkerT *ttseg_loc_NextMarkToDeliver(TAMR_U32 markerMode, const MarkerT *first, const MarkerT *end,
                                          TAMR_U32 *groupCount);
extern const ISynthOutputSink ttseg_loc_OutputSink;

// ---- pipeline selection and switching (ttseg_switch.cpp) ----
TAMR_ERROR ttseg_loc_PipelineSwitchConsider(TtsEgObject *o);
TAMR_ERROR ttseg_loc_PipelineSwitchExecute(TtsEgObject *o);
TAMR_ERROR ttseg_loc_RestoreFirstPipeline(TtsEgObject *o);

// ---- text analysis (ttseg_ta.cpp) ----
// Finds the text parser and the completion range; in text-analysis mode a
// pipeline without room for them after the parser is refused.
TAMR_ERROR ttseg_loc_TaPrepare(TtsEgObject *o);
TAMR_ERROR ttseg_loc_TaBeforeStart(TtsEgObject *o, TAMR_U16 index);
TAMR_ERROR ttseg_loc_TaAfterStart(TtsEgObject *o);
void ttseg_loc_TaBeforeProcess(TtsEgObject *o, TAMR_U16 index);
void ttseg_loc_TaAfterProcess(TtsEgObject *o, TAMR_U16 index, TAMR_U32 result);
// At the marker-reading component: collects and checks completion.
TAMR_ERROR ttseg_loc_TaCollect(TtsEgObject *o, bool *finished);
void ttseg_loc_TaOnEnd(TtsEgObject *o, TAMR_U16 index);
void ttseg_loc_TaAfterEnd(TtsEgObject *o);
void ttseg_loc_RemoveTaInfo(TtsEgObject *o);

#endif
