// The sentence-properties component: class and object, the stream set of
// a synthesis, and the pass over one piece that inserts the document-class
// and named-entity NLU markers.
#include "frontend/tagging/fe_sprop.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

namespace {

// ObjOpen asks the object broker for the stream interface under this name and hlp_Free releases it
// under the same name, so the two must stay in step.
constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr char kText[] = "text/plain;charset=utf-8";
constexpr TAMR_U32 kMarkerBytes = (TAMR_U32)sizeof(MarkerT);

// Marker types whose argument is a string this component copies.
bool hlp_StringType(TAMR_U32 t) {
  // For the types listed here hlp_OwnStrings and hlp_TraceMarkers read arg.str as a terminated
  // string. A type whose argument is something else must stay out of the list, or that value would
  // be followed as a pointer.
  switch (t) {
    case 6: case 12: case 21: case 22: case 26: case 29: case 34: case 36: case 37: case 39: case 40: case 42:
    case 50: case 51: case 52: case 54: case 55: case 56: case 57: case 58:
      return true;
    default:
      return false;
  }
}

// Turns a handle into the object after the null and check-word tests. *e is set on both paths, so
// a caller can return it as it is when the result is null.
SPropObject *hlp_Object(KX_HSAFE h, TAMR_ERROR *e) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_SPROP_CHECK, 1) != 0) {
    *e = KX_SPROP_ERR_INVALID_HANDLE;
    return nullptr;
  }
  *e = 0;
  return static_cast<SPropObject *>(h.pHandleData);
}

// The value of item `key` in an NLU text of ';'-separated "key:value" items.
bool hlp_Item(const char *text, const char *key, const char **value, TAMR_U32 *length) {
  // The value found is a slice of `text`, not terminated at its end, so callers have to carry the
  // length along. With "S_NE:loc;E_NE:loc" and key "E_NE" the second item matches and gives "loc"
  // with length 3. The first of several equal keys wins, an empty value counts as found with
  // length 0, and without a match the outputs stay untouched.
  if (text == nullptr) return false;
  const size_t k = tts_kx_cstdlib_strlen(key);
  for (const char *p = text; *p != 0;) {
    const char *end = p;
    while (*end != 0 && *end != ';') ++end;
    const char *colon = p;
    while (colon < end && *colon != ':') ++colon;
    // Comparing the lengths first keeps a key from matching a longer one that merely starts with
    // it. An item without a colon is passed over.
    if (colon < end && (size_t)(colon - p) == k && tts_kx_cstdlib_strncmp(p, key, k) == 0) {
      *value = colon + 1;
      *length = (TAMR_U32)(end - colon - 1);
      return true;
    }
    // At the terminator p stays on it, which ends the loop; only a ';' is stepped over.
    p = *end == ';' ? end + 1 : end;
  }
  return false;
}

// The type test comes first because only an NLU marker's argument is parsed as item text.
bool hlp_HasItem(const MarkerT *m, const char *key, const char **value, TAMR_U32 *length) {
  return m->type == MARKER_NLU && hlp_Item(m->arg.str, key, value, length);
}

void hlp_TraceMarkers(SPropObject *o) {
  // Leaves before the walk, so the marker list costs nothing below level 5.
  if (tts_kx_log_GetLogLevel(o->rsrc->pLog) < 5) return;
  const TAMR_U32 n = tts_kx_sprop_input_mrk_cnt(&o->input);
  for (TAMR_U32 i = 0; i < n; ++i) {
    const MarkerT *m = tts_kx_sprop_input_mrk(&o->input, i);
    const char *name = m->type == MARKER_WORD ? "WORD" : m->type == MARKER_NLU ? "NLU" : m->type == MARKER_SYNC ? "SYNC" : "?";
    // Other argument types and null strings print as empty text, so that %s gets a real string.
    const char *s = hlp_StringType(m->type) && m->arg.str != nullptr ? m->arg.str : "";
    tts_kx_sprop_Trace(o->rsrc, 5, "mrk[%02d] = %-4s (%05d) %3d %3d %3d %3d %p %s", (int)i, name, (int)m->type,
                       (int)m->refPos, (int)m->refLen, (int)m->curPos, (int)m->curLen, (void *)m->arg.str, s);
  }
}

// Reads what a stream holds: the text up to its terminator, or the whole
// marker records (every byte once the writer has finished).
TAMR_ERROR hlp_Read(SPropObject *o, KX_HSAFE h, SpropStr *to, bool text, TAMR_U32 *ended) {
  TAMR_U32 remaining = 0;
  *ended = 0;
  TAMR_ERROR e = o->ss->GetRemaining(h, &remaining, ended);
  // With nothing waiting no direct read is started, but *ended still tells the caller whether the
  // writer has finished.
  if (e != 0 || remaining == 0) return e;
  void *data = nullptr;
  TAMR_U32 bytes = 0;
  if ((e = o->ss->ReadDirectStart(h, &data, &bytes)) != 0) return e;
  const char *p = static_cast<const char *>(data);
  TAMR_U32 used = bytes;
  if (text) {
    // Text stops at the first NUL. Without one, all bytes at hand are taken, and in both cases the
    // whole buffer is consumed.
    const void *nul = tts_kx_cstdlib_memchr(p, 0, bytes);
    const TAMR_U32 n = nul != nullptr ? (TAMR_U32)(static_cast<const char *>(nul) - p) : bytes;
    if (n != 0) e = tts_kx_sprop_str_cat(o->rsrc, to, p, n);
  } else {
    // Only whole records are copied. If a record took 32 bytes, 100 waiting bytes would give 96,
    // and the other 4 would stay in the stream for the next call. Once the writer has finished,
    // the rest is consumed too, since no bytes can follow to complete it.
    const TAMR_U32 whole = bytes / kMarkerBytes * kMarkerBytes;
    if (*ended == 0) used = whole;
    if (whole != 0) e = tts_kx_sprop_str_cat(o->rsrc, to, p, whole);
  }
  // A started read is ended even when the copy failed, and the copy's error takes precedence over
  // the one from ending the read.
  const TAMR_ERROR c = o->ss->ReadDirectEnd(h, e == 0 ? used : bytes);
  return e != 0 ? e : c;
}

// Gives every string argument a copy of its own, so that the piece does
// not depend on the input stream's buffers.
TAMR_ERROR hlp_OwnStrings(SPropObject *o) {
  const TAMR_U32 n = tts_kx_sprop_input_mrk_cnt(&o->input);
  for (TAMR_U32 i = 0; i < n; ++i) {
    MarkerT *m = tts_kx_sprop_input_mrk(&o->input, i);
    if (!hlp_StringType(m->type) || m->arg.str == nullptr) continue;
    TAMR_ERROR e = tts_kx_sprop_str_set_add(o->rsrc, &o->markerStrings, nullptr, m->arg.str, 0);
    if (e != 0) return e;
    // The marker now points into markerStrings, so that set has to live until the markers are
    // written. Process clears the two together after the piece.
    m->arg.str = o->markerStrings.items[o->markerStrings.count - 1].data;
  }
  return 0;
}

// Inserts an NLU marker with prefix + value (+ second + value) before the
// marker at `index`.
TAMR_ERROR hlp_InsertNlu(SPropObject *o, TAMR_U32 index, const char *prefix, const char *value, TAMR_U32 length,
                         const char *second = nullptr) {
  // `value` may be a slice of a longer text, so an empty one is passed as "" to keep the text
  // behind it out. With prefix "S_NE:", value "loc" and second ";E_NE:" the argument becomes
  // "S_NE:loc;E_NE:loc".
  TAMR_ERROR e = tts_kx_sprop_str_set_add(o->rsrc, &o->markerStrings, prefix, length != 0 ? value : "", length);
  SpropStr *s = e == 0 ? &o->markerStrings.items[o->markerStrings.count - 1] : nullptr;
  if (e == 0 && second != nullptr) {
    e = tts_kx_sprop_str_cat(o->rsrc, s, second, 0);
    if (e == 0 && length != 0) e = tts_kx_sprop_str_cat(o->rsrc, s, value, length);
  }
  if (e != 0) return e;
  // The new marker takes its positions from the marker it precedes; its lengths stay 0.
  const MarkerT *at = tts_kx_sprop_input_mrk(&o->input, index);
  MarkerT m{};
  m.type = MARKER_NLU;
  m.refPos = at->refPos;
  m.curPos = at->curPos;
  // Taken only after the last append, because appending may move the string's buffer.
  m.arg.str = s->data;
  tts_kx_sprop_input_insert_marker(o->rsrc, &o->input, at, &m, &e);
  return e;
}

// Gives an index rather than a pointer, as inserting a marker can move the array. A piece without
// a word marker yields an error, which hlp_DocumentClass treats as nothing to enclose.
TAMR_ERROR hlp_FindWord(const SpropInput *in, bool last, TAMR_U32 *index) {
  const MarkerT *w = last ? tts_kx_sprop_input_rfind_marker(in, MARKER_WORD, nullptr)
                          : tts_kx_sprop_input_find_marker(in, MARKER_WORD, nullptr);
  if (w == nullptr) return KX_SPROP_ERR_INVALID_ARG;
  *index = (TAMR_U32)(w - tts_kx_sprop_input_mrk(in, 0));
  return 0;
}

// Mark-up wins over prediction: S_CLASS in this piece, or one still open from an earlier piece,
// holds back the inserted markers. The open label lives in classLabel, is passed to the
// classifier, and is dropped once the piece contains an E_CLASS.
TAMR_ERROR hlp_DocumentClass(SPropObject *o) {
  RsrcRecord *r = o->rsrc;
  SpropInput *in = &o->input;
  const char *sValue = nullptr, *eValue = nullptr;
  TAMR_U32 sLength = 0, eLength = 0;
  bool sFound = false, eFound = false;
  const TAMR_U32 n = tts_kx_sprop_input_mrk_cnt(in);
  // The first S_CLASS and the last E_CLASS of the piece count. Both values are slices of marker
  // strings, hence the lengths.
  for (TAMR_U32 i = 0; i < n && !sFound; ++i) sFound = hlp_HasItem(tts_kx_sprop_input_mrk(in, i), "S_CLASS", &sValue, &sLength);
  for (TAMR_U32 i = n; i > 0 && !eFound; --i)
    eFound = hlp_HasItem(tts_kx_sprop_input_mrk(in, i - 1), "E_CLASS", &eValue, &eLength);
  SpropStr &open = o->classLabel;
  TAMR_ERROR e = 0;
  if (sFound) {
    // Traced before the copy below overwrites the label that was open.
    if (open.byteLength != 0)
      tts_kx_sprop_Trace(r, 1, "unbalanced NLU mark-up: S_CLASS:%s implicitly closed by S_CLASS:%.*s", open.data,
                         (int)sLength, sValue);
    if ((e = tts_kx_sprop_str_copy(r, &open, sLength != 0 ? sValue : nullptr, sLength)) != 0) return e;
  }
  if (eFound && open.byteLength != 0 && tts_kx_cstdlib_strncmp(open.data, eValue, eLength) != 0)
    tts_kx_sprop_Trace(r, 1, "unbalanced NLU mark-up: S_CLASS:%s closed by E_CLASS:%.*s", open.data, (int)eLength,
                       eValue);
  const bool isOpen = open.byteLength != 0;
  tts_kx_sprop_str_clear(&o->predicted);
  e = tts_kx_sprop_dcme_label(r, &o->dcme, in, &o->predicted, isOpen ? &open : nullptr);
  // Only memory ends the piece; any other failure is no prediction.
  if (e == KX_SPROP_ERR_NO_MEMORY) return e;
  // A failed call, an empty label and the label "1" all count as no prediction, and the class then
  // becomes "none".
  const bool predicted = e == 0 && o->predicted.byteLength != 0 && tts_kx_cstdlib_strcmp(o->predicted.data, "1") != 0;
  // Errors other than lack of memory end here, so the piece is still passed on.
  e = 0;
  // sFound is tested besides isOpen so that S_CLASS mark-up with an empty value also holds back
  // insertion.
  if (!sFound && !isOpen) {
    const char *cls = predicted ? o->predicted.data : "none";
    const TAMR_U32 length = (TAMR_U32)tts_kx_cstdlib_strlen(cls);
    TAMR_U32 first = 0, last = 0;
    if (hlp_FindWord(in, false, &first) != 0 || hlp_FindWord(in, true, &last) != 0) {
      // A piece without words (punctuation only) has nothing to enclose.
      tts_kx_sprop_Trace(r, 1, "unable to insert NLU CLASS markers");
    } else {
      // The later position goes first, so `first` stays valid. With words at 2 and 7, E_CLASS goes
      // in at 7 and S_CLASS at 2; the other way round the last word would have moved to 8. E_CLASS
      // stands before the last word, not behind it, and with a single word the order is S_CLASS,
      // E_CLASS, word.
      e = hlp_InsertNlu(o, last, "E_CLASS:", cls, length);
      if (e == 0) e = hlp_InsertNlu(o, first, "S_CLASS:", cls, length);
    }
  }
  // Cleared only now, because the label had to count as open for this piece.
  if (eFound) tts_kx_sprop_str_clear(&open);
  return e;
}

// The reference tags that entity mark-up of the input gives its words.
TAMR_ERROR hlp_ReferenceTags(SPropObject *o) {
  // Builds one tag per word marker. For the markers S_NE:loc, word, E_NE:loc, word, word the tags
  // are B-loc, I-loc, O.
  SpropInput *in = &o->input;
  tts_kx_sprop_str_set_clear(&o->neRefLabels);
  const char *type = nullptr;
  TAMR_U32 length = 0;
  char state = 'O';  // 'O', 'B' or 'I'
  bool ends = false;
  TAMR_ERROR e = 0;
  const TAMR_U32 n = tts_kx_sprop_input_mrk_cnt(in);
  for (TAMR_U32 i = 0; e == 0 && i < n; ++i) {
    const MarkerT *m = tts_kx_sprop_input_mrk(in, i);
    const char *v = nullptr;
    TAMR_U32 vl = 0;
    if (hlp_HasItem(m, "S_NE", &v, &vl)) {
      state = 'B';
      type = v;
      length = vl;
    }
    // E_NE stands before the last word of its entity, so the end is only noted here and takes
    // effect after the next word has got its tag.
    if (hlp_HasItem(m, "E_NE", &v, &vl)) ends = true;
    if (m->type != MARKER_WORD) continue;
    if (state == 'O')
      e = tts_kx_sprop_str_set_add(o->rsrc, &o->neRefLabels, nullptr, "O", 1);
    else
      e = tts_kx_sprop_str_set_add(o->rsrc, &o->neRefLabels, state == 'B' ? "B-" : "I-", length != 0 ? type : "",
                                   length);
    // Only the first word after S_NE gets "B-"; a single marker holding both S_NE and E_NE gives
    // one B word and then goes back to 'O'.
    if (state == 'B') state = 'I';
    if (ends) {
      state = 'O';
      ends = false;
    }
  }
  return e;
}

// The length test comes first so that a short tag such as "O" is not read past its end.
bool hlp_Prefix(const SpropStr &tag, char c) {
  return tag.byteLength >= 2 && tag.data[0] == c && tag.data[1] == '-';
}

// Labels the words with the reference tags at hand, repairs the tag sequence, then turns it into
// markers. The marker step relies on the repair.
TAMR_ERROR hlp_NamedEntities(SPropObject *o) {
  RsrcRecord *r = o->rsrc;
  TAMR_ERROR e = hlp_ReferenceTags(o);
  if (e == 0) e = tts_kx_sprop_ne_label(r, &o->ne, &o->input, &o->neTags, &o->neRefLabels);
  SpropStrSet &tags = o->neTags;
  if (e != 0 || tags.count == 0) return e;
  // An inside tag that does not continue an entity of its type begins one.
  for (TAMR_U32 i = 0; i < tags.count; ++i) {
    SpropStr &t = tags.items[i];
    if (!hlp_Prefix(t, 'I')) continue;
    // Going upwards means the previous tag is already repaired: O, I-loc, I-loc becomes O, B-loc,
    // I-loc, and I-per after B-loc becomes B-per.
    const SpropStr *p = i > 0 ? &tags.items[i - 1] : nullptr;
    const bool continues = p != nullptr && (hlp_Prefix(*p, 'B') || hlp_Prefix(*p, 'I')) &&
                           p->byteLength == t.byteLength && tts_kx_cstdlib_strcmp(p->data + 2, t.data + 2) == 0;
    if (!continues) t.data[0] = 'B';
  }
  if (o->bDontInsertNeMarkers != 0) return 0;
  // Tags and word markers are paired from the end. An insertion then shifts only markers already
  // visited, and the indexes still to come remain right.
  TAMR_U32 word = tags.count;
  for (TAMR_U32 i = tts_kx_sprop_input_mrk_cnt(&o->input); e == 0 && i > 0 && word > 0; --i) {
    if (tts_kx_sprop_input_mrk(&o->input, i - 1)->type != MARKER_WORD) continue;
    --word;
    const SpropStr &t = tags.items[word];
    // After the repair an "I-" tag that follows belongs to the same entity, so testing its prefix
    // is enough.
    const bool nextInside = word + 1 < tags.count && hlp_Prefix(tags.items[word + 1], 'I');
    const char *type = t.data + 2;
    const TAMR_U32 length = t.byteLength >= 2 ? t.byteLength - 2 : 0;
    // B-loc, I-loc, I-loc puts S_NE before the first word, nothing before the second and E_NE
    // before the third. An entity of one word gets both items in one marker, "S_NE:loc;E_NE:loc".
    if (hlp_Prefix(t, 'B'))
      e = hlp_InsertNlu(o, i - 1, "S_NE:", type, length, nextInside ? nullptr : ";E_NE:");
    else if (hlp_Prefix(t, 'I') && !nextInside)
      e = hlp_InsertNlu(o, i - 1, "E_NE:", type, length);
  }
  return e;
}

// Reads both inputs, labels the piece and writes both outputs. An error skips the steps after it,
// and the caller empties the buffers in either case.
TAMR_ERROR hlp_Piece(SPropObject *o) {
  RsrcRecord *r = o->rsrc;
  TAMR_U32 endText = 0, endMarkers = 0;
  TAMR_ERROR e = hlp_Read(o, o->inText, &o->input.text, true, &endText);
  if (e == 0) e = hlp_Read(o, o->inMarkers, &o->input.markers, false, &endMarkers);
  if (e == 0) e = hlp_OwnStrings(o);
  if (e != 0) return e;
  hlp_TraceMarkers(o);
  if (endText != endMarkers)
    tts_kx_sprop_Trace(r, 1, "_read_streams: detected sync loss: bEndText=%d, bEndMrk=%d", (int)endText,
                       (int)endMarkers);
  // Either stream's end counts as the end of input; a mismatch between them is only traced.
  const bool ended = endText != 0 || endMarkers != 0;
  SpropInput *in = &o->input;
  // Without text no labelling takes place, but markers that arrived are still passed on.
  if (in->text.byteLength != 0) {
    tts_kx_sprop_Trace(r, 4, "fe_sprop_Process: input = %s", in->text.data);
    if (o->dcme.bLoaded != 0) e = hlp_DocumentClass(o);
    if (e == 0 && o->ne.bLoaded != 0) e = hlp_NamedEntities(o);
    // The extra byte is the terminator, by which a reader such as hlp_Read finds the end of the
    // text.
    if (e == 0) e = o->ss->Write(o->outText, in->text.data, in->text.byteLength + 1);
  }
  // Counted afresh, because labelling may have inserted markers.
  const TAMR_U32 markers = tts_kx_sprop_input_mrk_cnt(in);
  if (e == 0 && markers != 0) {
    hlp_TraceMarkers(o);
    e = o->ss->Write(o->outMarkers, in->markers.data, markers * kMarkerBytes);
  }
  // The outputs are closed only after both writes. The inputs stay open until ProcessEnd, ObjClose
  // or the next ProcessStart.
  if (e == 0 && ended) e = tts_kx_synstrmaux_CloseOutStreamsOnly(&o->opener, o->ss);
  return e;
}

// A missing or empty parameter leaves the switch off, and only the number 1 turns it on. It is
// read in ObjOpen alone; ObjReopen keeps the earlier value.
TAMR_ERROR hlp_ReadSwitch(SPropObject *o) {
  o->bDontInsertNeMarkers = 0;
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "dont_insert_ne_markers", &v) != 0 || v == nullptr || v[0] == 0)
    return 0;
  TAMR_S32 number = 0;
  if (tts_kx_paramc_ParamGetInt(o->rsrc->pParamc, "dont_insert_ne_markers", &number) == 0 && number == 1)
    o->bDontInsertNeMarkers = 1;
  return 0;
}

// If the second load fails, the first model stays loaded. ObjOpen then frees the whole object,
// while ObjReopen returns the error and leaves the object open.
TAMR_ERROR hlp_LoadModels(SPropObject *o) {
  TAMR_ERROR e = tts_kx_sprop_dcme_load(o->hRsrc, o->rsrc, &o->dcme);
  if (e == 0) e = tts_kx_sprop_ne_load(o->hRsrc, o->rsrc, &o->ne);
  return e;
}

// Also runs after a failed load in ObjOpen, so each member released here must be fit for release
// from its allocation on. The resource record is fetched first because it is still needed to free
// the object itself. Streams must be closed before, as their interface is released here.
void hlp_Free(SPropObject *o) {
  RsrcRecord *r = o->rsrc;
  tts_kx_sprop_dcme_unload(r, &o->dcme);
  tts_kx_sprop_ne_unload(r, &o->ne);
  tts_kx_sprop_input_dealloc(r, &o->input);
  tts_kx_sprop_str_dealloc(r, &o->classLabel);
  tts_kx_sprop_str_dealloc(r, &o->predicted);
  tts_kx_sprop_str_set_dealloc(r, &o->neRefLabels);
  tts_kx_sprop_str_set_dealloc(r, &o->markerStrings);
  tts_kx_sprop_str_set_dealloc(r, &o->neTags);
  tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  tts_kx_heap_Free(r->pHeap, o);
}

// Entries are matched by position to the members of IPipelineModule, so their order is fixed. The
// null slots are entries this component does not provide.
constexpr ISProp kTable = {{
    nullptr,
    nullptr,
    tts_kx_fe_sprop_ClassOpen,
    tts_kx_fe_sprop_ClassClose,
    tts_kx_fe_sprop_ObjOpen,
    tts_kx_fe_sprop_ObjClose,
    tts_kx_fe_sprop_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_sprop_ProcessStart,
    tts_kx_fe_sprop_Process,
    tts_kx_fe_sprop_ProcessEnd,
}};

}  // namespace

// The output is a null handle before anything can fail, so a caller does not get a stale one along
// with an error.
TAMR_ERROR tts_kx_fe_sprop_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  if (phClass == nullptr) return KX_SPROP_ERR_INVALID_ARG;
  *phClass = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr) return KX_SPROP_ERR_INVALID_ARG;
  SPropClass *c = tts_kx_heap_New<SPropClass>(r->pHeap);
  if (c == nullptr) return tts_kx_sprop_NoMemory(r);
  c->hRsrc = hRsrc;
  c->rsrc = r;
  *phClass = KX_HSAFE{c, KX_SPROP_CHECK};
  return 0;
}

// Frees only the class record itself; objects opened from it are neither counted nor closed here.
TAMR_ERROR tts_kx_fe_sprop_ClassClose(KX_HSAFE hClass) {
  if (hClass.pHandleData == nullptr || tts_kx_safeh_HandleCheck(hClass, KX_SPROP_CHECK, 1) != 0)
    return KX_SPROP_ERR_INVALID_HANDLE;
  SPropClass *c = static_cast<SPropClass *>(hClass.pHandleData);
  tts_kx_heap_Free(c->rsrc->pHeap, c);
  return 0;
}

// The class handle is checked and stored, but the resources come from the hRsrc passed here, not
// from the class.
TAMR_ERROR tts_kx_fe_sprop_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_SPROP_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  if (hClass.pHandleData == nullptr || tts_kx_safeh_HandleCheck(hClass, KX_SPROP_CHECK, 1) != 0)
    return KX_SPROP_ERR_INVALID_HANDLE;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr || r->pParamc == nullptr) return KX_SPROP_ERR_INVALID_ARG;
  const void *table = nullptr;
  KX_HSAFE hSs{};
  // From here on the stream interface is held, and each later failure has to release it.
  e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_SPROP_ERR_INVALID_ARG, &table, &hSs);
  if (e != 0) return e;
  SPropObject *o = tts_kx_heap_New<SPropObject>(r->pHeap);
  if (o == nullptr) {
    // There is no object yet for hlp_Free to work on, so the interface is released by hand.
    tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
    return tts_kx_sprop_NoMemory(r);
  }
  o->rsrc = r;
  o->hRsrc = hRsrc;
  o->hClass = hClass;
  o->ss = static_cast<const ISynthStream *>(table);
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, r->pLog, &tts_kx_modInfoFeSprop);
  e = hlp_LoadModels(o);
  if (e == 0) e = hlp_ReadSwitch(o);
  if (e != 0) {
    hlp_Free(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_SPROP_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_sprop_ObjClose(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  SPropObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  // Closing needs the opener and the stream interface, both of which hlp_Free gives up. Its result
  // is dropped, so the object is freed in any case.
  tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  hlp_Free(o);
  return 0;
}

// Replaces both models with freshly loaded ones; the streams, the open class label and the marker
// switch are left alone.
TAMR_ERROR tts_kx_fe_sprop_ObjReopen(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  SPropObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  tts_kx_sprop_dcme_unload(o->rsrc, &o->dcme);
  tts_kx_sprop_ne_unload(o->rsrc, &o->ne);
  return hlp_LoadModels(o);
}

TAMR_ERROR tts_kx_fe_sprop_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  TAMR_ERROR e = 0;
  SPropObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  // Closes what an earlier run may have left open when ProcessEnd was not called, before the
  // opener is set up anew and forgets it.
  tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, o->rsrc->pLog, &tts_kx_modInfoFeSprop);
  tts_kx_synstrmaux_RegisterInStream(&o->opener, kText, 0, &o->inText);
  tts_kx_synstrmaux_RegisterInStream(&o->opener, KX_CONTENT_TYPE_MARKERS, 0, &o->inMarkers);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, kText, &o->outText);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, KX_CONTENT_TYPE_MARKERS, &o->outMarkers);
  e = tts_kx_synstrmaux_OpenStreams(&o->opener, o->ss, hSet);
  // Some streams may already be open when a later one fails, so all are closed again.
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  return e;
}

TAMR_ERROR tts_kx_fe_sprop_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  // Set before the handle check, so the caller finds a defined result on errors as well.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  TAMR_ERROR e = 0;
  SPropObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  if (result == nullptr) return KX_SPROP_ERR_INVALID_ARG;
  // Without both input streams there is nothing to read, and the call succeeds without doing
  // anything.
  if (o->inText.pHandleData == nullptr || o->inMarkers.pHandleData == nullptr) return 0;
  tts_kx_sprop_Trace(o->rsrc, 4, "fe_sprop_Process: start");
  e = hlp_Piece(o);
  // Runs after a failure too, so no remains reach the next piece. The markers point into
  // markerStrings, so the two are emptied together; classLabel is kept, since a class may stay
  // open across pieces.
  tts_kx_sprop_input_clear(&o->input);
  tts_kx_sprop_str_set_clear(&o->markerStrings);
  tts_kx_sprop_Trace(o->rsrc, 4, "fe_sprop_Process: end (fRet=0x%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tts_kx_fe_sprop_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  SPropObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  // Unlike ObjClose, this passes on an error from closing the streams.
  return tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
}

TAMR_ERROR tts_kx_fe_sprop_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const ISProp **>(table), &kTable, KX_SPROP_ERR_INVALID_ARG,
                               KX_SPROP_ERR_NOT_SUPPORTED);
}
