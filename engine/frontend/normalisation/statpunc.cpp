// Statistical punctuation: loading of the classifiers, feature extraction
// for each mark, classes as NLU markers and the orthography map.
#include "frontend/normalisation/statpunc.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "streams/marker.h"

const ModInfo tts_kx_modInfoStatpunc = {"FE_PUNCSPTN", "5.0", KX_MOD_STATPUNC};

// Slot numbers for getFeature: the position of a name here is the index it reads in the vector.
// setFeature instead finds the slot by the tree's own featureNames, so the two agree only when a
// model lists its features in this order.
const char *const g_statpunc_FeatureNames[9] = {"pos",   "sentpos", "dist2end",  "lwordendchar", "rwordbegchar",
                                                "lchar", "rchar",   "startpred", "collocation"};

namespace {

constexpr TAMR_U32 kIgtrVersion = 0x00020306;  // 6.3.2
// Length of text a value can hold without its terminator; each room therefore takes 65 bytes.
constexpr TAMR_U32 kValueRoom = 64;
constexpr TAMR_U32 kItemStep = 10;

// Logs the given message and returns the error code, so that a caller can report and leave in one
// statement.
TAMR_ERROR hlp_NoMemory(RsrcRecord *rsrc, TAMR_U32 message) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoStatpunc, message, nullptr);
  return KX_STATPUNC_ERR_NO_MEMORY;
}

// Stops at max when no terminator turns up earlier, which suits fields that may be filled to their
// last byte.
size_t hlp_Strnlen(const char *s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// The copy includes the terminator and belongs to the caller; null means that the allocation
// failed.
char *hlp_Dup(KxHeap *heap, const char *s) {
  const size_t n = tts_kx_cstdlib_strlen(s);
  char *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d != nullptr) tts_kx_cstdlib_memcpy(d, s, n + 1);
  return d;
}

}  // namespace

// ---- Loading ---------------------------------------------------------------------

TAMR_ERROR tts_kx_statpunc_readIGTree(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, const char *name, StatpuncModel *model) {
  if (rsrc == nullptr || name == nullptr || model == nullptr) return KX_STATPUNC_ERR_FAILED;
  const char *langcode = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "langcode", &langcode);
  // Or-ing keeps the bits of the original error in the result, which therefore can't become 0.
  if (e != 0) return e | KX_STATPUNC_ERR_FAILED;
  char item[128] = "statpunc_";
  // strlcat returns the length it wanted to build, so a result of 128 or more means the name was
  // cut. The prefix takes 9 bytes, which leaves 118 for name.
  if (tts_kx_auxil_strlcat(item, name, sizeof item) >= sizeof item) return KX_STATPUNC_ERR_FAILED;
  char composed[256];
  e = tts_kx_brokeraux_ComposeBrokerString(rsrc, item, KX_BRKAUX_FRONTEND, 1, langcode, nullptr, nullptr, composed,
                                           sizeof composed);
  if (e != 0) return e | KX_STATPUNC_ERR_FAILED;
  char form[8] = "IGTR";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, composed, form, kIgtrVersion, &reader);
  if (e != 0) return e;
  // Zeroed because the failure path below passes the tree to tts_kx_igtree_Deinit even when
  // tts_kx_igtree_Init stopped early.
  IgtreeModel *tree = static_cast<IgtreeModel *>(tts_kx_heap_Calloc(rsrc->pHeap, 1, sizeof(IgtreeModel)));
  if (tree == nullptr) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return hlp_NoMemory(rsrc, KX_STATPUNC_MSG_LOAD_NO_MEMORY);
  }
  e = tts_kx_igtree_Init(hRsrc.pHandleData, hRsrc.u32Check, reader, tree);
  // The reader is closed whether or not the tree was built; its closing error counts only when
  // nothing failed before.
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  if (e == 0) e = closed;
  // The vector holds one value per feature name: every feature a walk
  // tests must be one of them.
  for (unsigned level = 0; e == 0 && level + 1 < tree->levelCount; ++level)
    if (tree->featureOrder[level] >= tree->featureNameCount) e = KX_IGTREE_ERR_DATA;
  // The model has not been written to yet, so a failed load leaves it exactly as the caller passed
  // it.
  if (e != 0) {
    tts_kx_igtree_Deinit(rsrc, tree);
    tts_kx_heap_Free(rsrc->pHeap, tree);
    return e;
  }
  // The model takes over the tree, to be released with tts_kx_statpunc_freeIGTree. The marks
  // firstPunc and secondPunc are not set here, though Strpunc needs them.
  model->classifier = tree;
  model->leftCollocations = nullptr;
  model->rightCollocations = nullptr;
  // Defaults that hold unless the tree's parameters override them; Extract compares the number of
  // gaps between words with both limits.
  model->shortLimit = 3;
  model->longLimit = 6;
  model->punctuation = KX_STATPUNC_DEFAULT_PUNCTUATION;
  // Parameters override the defaults. The strings are not copied but point into the tree, so they
  // are valid only as long as the classifier. Unknown keys are ignored, and of two equal keys the
  // later one wins.
  for (TAMR_U32 i = 0; i < tree->paramCount; ++i) {
    const char *key = tree->params[i].key, *value = tree->params[i].value;
    if (key == nullptr || value == nullptr) continue;
    if (tts_kx_cstdlib_strcmp(key, "leftcollocation") == 0) model->leftCollocations = value;
    else if (tts_kx_cstdlib_strcmp(key, "rightcollocation") == 0) model->rightCollocations = value;
    else if (tts_kx_cstdlib_strcmp(key, "dist2endmaxshort") == 0)
      model->shortLimit = (TAMR_U16)tts_kx_cstdlib_strtoul(value, nullptr, 10);
    else if (tts_kx_cstdlib_strcmp(key, "dist2endminlong") == 0)
      model->longLimit = (TAMR_U16)tts_kx_cstdlib_strtoul(value, nullptr, 10);
    else if (tts_kx_cstdlib_strcmp(key, "punctuation") == 0) model->punctuation = value;
  }
  return 0;
}

// Clearing the classifier makes a second call do nothing. Strings that readIGTree took from the
// tree's parameters must be regarded as gone with it.
void tts_kx_statpunc_freeIGTree(RsrcRecord *rsrc, StatpuncModel *model) {
  if (rsrc == nullptr || model == nullptr || model->classifier == nullptr) return;
  tts_kx_igtree_Deinit(rsrc, model->classifier);
  tts_kx_heap_Free(rsrc->pHeap, model->classifier);
  model->classifier = nullptr;
}

// ---- Feature vector ----------------------------------------------------------------

namespace {

// The vector lives in one block: the value pointers, their capacities and
// a room of kValueRoom bytes per value. A value that outgrows its room
// moves to a heap block of its own.
char *hlp_Rooms(const StatpuncFeatures *v) { return reinterpret_cast<char *>(v->capacity + v->count); }

// Tells a value still in its original room from one moved to the heap. The answer decides between
// Alloc and Realloc in setFeature and whether freeFeatureVector frees the value separately. It
// reads capacity and count, so both must still be set.
bool hlp_InBlock(const StatpuncFeatures *v, const char *value) {
  const char *rooms = hlp_Rooms(v);
  return value >= rooms && value < rooms + (size_t)v->count * (kValueRoom + 1);
}

}  // namespace

// Builds a vector with one slot per feature name of the tree, each holding "_", the sign for no
// value. A model without features gives an empty vector and success; a failed allocation also
// leaves the vector empty.
TAMR_ERROR tts_kx_statpunc_initFeatureVector(RsrcRecord *rsrc, const StatpuncModel *model, StatpuncFeatures *v) {
  v->values = nullptr;
  v->capacity = nullptr;
  v->count = 0;
  const TAMR_U32 n = model->classifier != nullptr ? model->classifier->featureNameCount : 0;
  if (n == 0) return 0;
  // Pointers come first, then capacities, then the byte rooms, so each part is aligned without
  // padding. With 9 features, 8-byte pointers and 4-byte capacities this is 9 * (8 + 4 + 65) = 693
  // bytes.
  const size_t bytes = (size_t)n * (sizeof(char *) + sizeof(TAMR_U32) + kValueRoom + 1);
  void *block = tts_kx_heap_Alloc(rsrc->pHeap, bytes);
  if (block == nullptr) return hlp_NoMemory(rsrc, KX_STATPUNC_MSG_NO_MEMORY);
  v->values = static_cast<char **>(block);
  v->capacity = reinterpret_cast<TAMR_U32 *>(v->values + n);
  v->count = n;
  char *room = hlp_Rooms(v);
  for (TAMR_U32 i = 0; i < n; ++i, room += kValueRoom + 1) {
    v->values[i] = room;
    v->capacity[i] = kValueRoom;
    room[0] = '_';
    room[1] = 0;
  }
  return 0;
}

// Copies value into the slot whose name the tree knows. A feature the tree does not use is skipped
// with success, so callers can offer every feature to every model. Null or empty text is stored as
// "_".
TAMR_ERROR tts_kx_statpunc_setFeature(RsrcRecord *rsrc, const StatpuncModel *model, const char *name,
                                      const char *value, StatpuncFeatures *v) {
  const IgtreeModel *tree = model->classifier;
  if (tree == nullptr || tree->featureNames == nullptr) return 0;
  if (value == nullptr || *value == 0) value = "_";
  for (TAMR_U32 i = 0; i < v->count && i < tree->featureNameCount; ++i) {
    if (tree->featureNames[i] == nullptr || tts_kx_cstdlib_strcmp(tree->featureNames[i], name) != 0) continue;
    const size_t n = tts_kx_cstdlib_strlen(value);
    // A room inside the block can't be resized, so the first overflow allocates and later ones
    // reallocate. A value of 70 bytes exceeds 64 and gets 71 bytes of its own with capacity 70;
    // one of 80 bytes then reallocates to 81. The old content needs no copying, as it is
    // overwritten below.
    if (n > v->capacity[i]) {
      void *p = hlp_InBlock(v, v->values[i]) ? tts_kx_heap_Alloc(rsrc->pHeap, n + 1)
                                              : tts_kx_heap_Realloc(rsrc->pHeap, v->values[i], n + 1);
      if (p == nullptr) return hlp_NoMemory(rsrc, KX_STATPUNC_MSG_NO_MEMORY);
      v->values[i] = static_cast<char *>(p);
      v->capacity[i] = (TAMR_U32)n;
    }
    tts_kx_cstdlib_memcpy(v->values[i], value, n + 1);
    return 0;
  }
  return 0;
}

// Returns null for a name outside the table and also for a slot beyond the vector's count, so
// callers have to test the result.
const char *tts_kx_statpunc_getFeature(const char *name, const StatpuncFeatures *v) {
  for (TAMR_U32 i = 0; i < 9; ++i)
    if (tts_kx_cstdlib_strcmp(g_statpunc_FeatureNames[i], name) == 0) return i < v->count ? v->values[i] : nullptr;
  return nullptr;
}

// Values moved to the heap go first, because the pointer table naming them lies in the block freed
// last. The vector ends in the same empty state that initFeatureVector gives for a model without
// features.
void tts_kx_statpunc_freeFeatureVector(RsrcRecord *rsrc, StatpuncFeatures *v) {
  if (v->values != nullptr)
    for (TAMR_U32 i = 0; i < v->count; ++i)
      if (!hlp_InBlock(v, v->values[i])) tts_kx_heap_Free(rsrc->pHeap, v->values[i]);
  tts_kx_heap_Free(rsrc->pHeap, v->values);
  v->values = nullptr;
  v->capacity = nullptr;
  v->count = 0;
}

void tts_kx_statpunc_dumpFeatureVectorAndResult(const StatpuncModel *, RsrcRecord *rsrc, const StatpuncFeatures *v,
                                                const char *cls) {
  char line[256];
  // strlcpy returns the full length of the class, even if it was cut; the loop condition then
  // fails and no value is appended.
  size_t n = tts_kx_auxil_strlcpy(line, cls != nullptr ? cls : "", sizeof line);
  for (TAMR_U32 i = 0; i < v->count && n < sizeof line - 1; ++i) {
    // Counts the blank plus the text, which equals the text plus its terminator copied below. With
    // class "a" and value "_", n goes from 1 to 3 and points at the new terminator, which the next
    // blank overwrites. A value that does not fit ends the line whole.
    const size_t add = 1 + tts_kx_cstdlib_strlen(v->values[i]);
    if (n + add >= sizeof line) break;
    line[n] = ' ';
    tts_kx_cstdlib_memcpy(line + n + 1, v->values[i], add);
    n += add;
  }
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoStatpunc, 5, 0, "traceFeatureVector %s", line);
}

// ---- Marks -------------------------------------------------------------------------

const char *tts_kx_statpunc_Strpunc(const char *text, const StatpuncModel *model, int *which) {
  // An empty mark is left out because strstr would find it at every position.
  const char *a = model->firstPunc[0] != 0 ? tts_kx_cstdlib_strstr(text, model->firstPunc) : nullptr;
  const char *b = model->secondPunc[0] != 0 ? tts_kx_cstdlib_strstr(text, model->secondPunc) : nullptr;
  // The earlier mark wins and a tie goes to the first one, so a model whose two marks are equal
  // gets 0 each time. When neither is found, which stays unchanged.
  if (a != nullptr && (b == nullptr || a <= b)) {
    if (which != nullptr) *which = 0;
    return a;
  }
  if (b != nullptr && which != nullptr) *which = 1;
  return b;
}

namespace {

// A classified mark: its offset in the text, the bytes of the mark, and the
// class string recorded for it (owned).
struct Item {
  // Counted in bytes of the original text, even after replacements; hlp_Shift relies on that.
  TAMR_U32 offset;
  TAMR_U32 markLen;
  char *cls;
};

// Working state for one sentence. Run copies the markers, classifies the marks from left to right
// and lets InsertMarker record each class; ApplyMap may then rewrite the text before both fields
// are stored. Every buffer hangs on a member, so an early return needs no cleanup of its own. The
// resource record and the model are borrowed.
class Pass {
 public:
  Pass(RsrcRecord *rsrc, const StatpuncModel *model) : rsrc_(rsrc), model_(model) {}
  ~Pass() {
    for (TAMR_U32 i = 0; i < itemCount_; ++i) tts_kx_heap_Free(rsrc_->pHeap, items_[i].cls);
    tts_kx_heap_Free(rsrc_->pHeap, items_);
    tts_kx_heap_Free(rsrc_->pHeap, markers_);
    tts_kx_heap_Free(rsrc_->pHeap, text_);
    tts_kx_statpunc_freeFeatureVector(rsrc_, &features_);
  }
  // Copying is ruled out since two objects would free the same buffers.
  Pass(const Pass &) = delete;
  Pass &operator=(const Pass &) = delete;

  TAMR_ERROR Run(const iLingDB *ld, KX_HSAFE hDb, TAMR_U32 mapCount, const StatpuncOrthEntry *map);

 private:
  // Byte 0 stands for the edge of the text and counts as punctuation, so a neighbour beyond the
  // end is classed as "punc".
  bool IsPunc(unsigned char c) const {
    return c == 0 || tts_kx_cstdlib_strchr(model_->punctuation != nullptr ? model_->punctuation : "", c) != nullptr;
  }
  // Punctuation is tested before digits. Null stands for any other character and makes Set leave
  // the feature as it is.
  static const char *Kind(bool punc, unsigned char c) {
    if (punc) return "punc";
    return c >= '0' && c <= '9' ? "digit" : nullptr;
  }
  const char *CharKind(unsigned char c) const { return Kind(IsPunc(c), c); }
  // Looks back over punctuation, so a mark still starts a word behind other opening signs: in
  // ("Hello with "(" in the punctuation list, the quote at offset 1 reaches offset 0 and counts.
  bool StartsWord(TAMR_U32 p) const {
    TAMR_U32 q = p;
    while (q > 0 && IsPunc((unsigned char)t_[q - 1])) --q;
    return q == 0 || t_[q - 1] == ' ';
  }
  // Mirror of StartsWord: punctuation after the mark is passed over, and a blank or the end of the
  // text must follow.
  bool EndsWord(TAMR_U32 p, TAMR_U32 markLen) const {
    TAMR_U32 q = p + markLen;
    while (q < len_ && IsPunc((unsigned char)t_[q])) ++q;
    return q >= len_ || t_[q] == ' ';
  }
  // Null leaves the slot untouched, unlike setFeature itself, which would turn it into "_".
  TAMR_ERROR Set(const char *name, const char *value) {
    return value == nullptr ? 0 : tts_kx_statpunc_setFeature(rsrc_, model_, name, value, &features_);
  }
  // First occurrence of a collocation item of n bytes.
  const char *Find(const char *item, size_t n) const {
    // Empty list items must not match, or they would count as found at offset 0.
    if (n == 0) return nullptr;
    for (const char *p = t_; p + n <= t_ + len_; ++p)
      if (tts_kx_cstdlib_memcmp(p, item, n) == 0) return p;
    return nullptr;
  }
  TAMR_ERROR Collocations(TAMR_U32 p);
  TAMR_ERROR Extract(TAMR_U32 p, int which, TAMR_U32 markLen);
  TAMR_ERROR InsertMarker(const char *cls, TAMR_U32 offset, TAMR_U32 markLen);
  TAMR_ERROR ApplyMap(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 sentence, TAMR_U32 mapCount,
                      const StatpuncOrthEntry *map);

  RsrcRecord *rsrc_;
  const StatpuncModel *model_;
  const char *t_ = nullptr;  // the sentence text (database storage)
  TAMR_U32 len_ = 0;
  // Position of the first marker; subtracting it turns a marker's curPos into an offset in the
  // text.
  TAMR_U32 base_ = 0;
  MarkerT *markers_ = nullptr;
  TAMR_U32 markerCount_ = 0, markerRoom_ = 0;
  Item *items_ = nullptr;
  TAMR_U32 itemCount_ = 0, itemRoom_ = 0;
  char *text_ = nullptr;  // the rewritten text
  TAMR_U32 textLen_ = 0;
  StatpuncFeatures features_{};
};

// Walks the lists, whose items are separated by "|", and compares the start of each item's first
// occurrence with the mark. A left item must lie before p, a right item after it. The right list
// is handled last, so "right" replaces "left" when both apply.
TAMR_ERROR Pass::Collocations(TAMR_U32 p) {
  TAMR_ERROR e = 0;
  const char *lists[2] = {model_->leftCollocations, model_->rightCollocations};
  for (int side = 0; side < 2 && e == 0; ++side) {
    for (const char *s = lists[side]; s != nullptr && *s != 0 && e == 0;) {
      const char *bar = tts_kx_cstdlib_strchr(s, '|');
      const size_t n = bar != nullptr ? (size_t)(bar - s) : tts_kx_cstdlib_strlen(s);
      const char *hit = Find(s, n);
      if (hit != nullptr && side == 0 && (TAMR_U32)(hit - t_) < p) e = Set("collocation", "left");
      if (hit != nullptr && side == 1 && (TAMR_U32)(hit - t_) > p) e = Set("collocation", "right");
      s = bar != nullptr ? bar + 1 : s + n;
    }
  }
  return e;
}

// Fills the features for the mark at offset p. The slots must hold "_" beforehand, since a feature
// that does not apply is simply not set. After the first error the remaining steps are passed
// over.
TAMR_ERROR Pass::Extract(TAMR_U32 p, int which, TAMR_U32 markLen) {
  TAMR_ERROR e = Collocations(p);
  // The last character of the previous word.
  unsigned char c = (unsigned char)t_[p];
  // Goes back to the blank before the current word, then over the blanks to the previous word. In
  // say 5 "x the mark is at 6, the blank at 5 and q ends at 4, giving "digit". Without a previous
  // word q stops at 0, and the first byte of the text is used.
  if (p > 0) {
    TAMR_U32 q = p;
    while (q > 0 && t_[q] != ' ') --q;
    if (t_[q] == ' ')
      while (q > 0 && t_[q] == ' ') --q;
    c = (unsigned char)t_[q];
  }
  if (e == 0) e = Set("lwordendchar", c == ' ' ? nullptr : CharKind(c));
  // The first character of the next word.
  TAMR_U32 q = p;
  while (q < len_ && t_[q] != ' ') ++q;
  while (q < len_ && t_[q] == ' ') ++q;
  if (e == 0) e = Set("rwordbegchar", CharKind(q < len_ ? (unsigned char)t_[q] : 0));
  // At offset 0 or behind a blank there is no direct neighbour, so the feature keeps "_".
  if (e == 0 && p > 0) e = Set("lchar", t_[p - 1] == ' ' ? nullptr : CharKind((unsigned char)t_[p - 1]));
  // The byte after the whole mark (inside a mark of several bytes it
  // would say nothing about the neighbour).
  if (e == 0) e = Set("rchar", CharKind(p + markLen < len_ ? (unsigned char)t_[p + markLen] : 0));

  // Both start as true, so a mark at the very edge of the text counts as having only punctuation
  // on that side.
  bool puncBefore = true, puncAfter = true;
  for (TAMR_U32 i = 0; i < p && puncBefore; ++i) puncBefore = IsPunc((unsigned char)t_[i]);
  for (TAMR_U32 i = p + markLen; i < len_ && puncAfter; ++i) puncAfter = IsPunc((unsigned char)t_[i]);
  const char *sentpos = nullptr;
  // "isolated" applies to either mark, whereas "start" is reserved for the first mark and "end"
  // for the second. Other combinations stay "_".
  if (puncBefore) sentpos = puncAfter ? "isolated" : (which == 0 ? "start" : nullptr);
  else if (puncAfter && which == 1) sentpos = "end";
  if (e == 0) e = Set("sentpos", sentpos);

  // A mark inside a word, such as an apostrophe between two letters, neither starts nor ends one
  // and keeps "_" for pos.
  const bool starts = StartsWord(p), ends = EndsWord(p, markLen);
  if (e == 0 && starts && ends) e = Set("pos", "isolated");
  if (e == 0 && starts && !ends && which == 0) {
    e = Set("pos", "start");
    // The search begins one byte further on so that a second mark equal to the first does not find
    // itself.
    const char *second = model_->secondPunc[0] != 0 ? tts_kx_cstdlib_strstr(t_ + p + 1, model_->secondPunc) : nullptr;
    const TAMR_U32 s = second != nullptr ? (TAMR_U32)(second - t_) : 0;
    // Only the nearest second mark is considered, and it must close a word; otherwise dist2end
    // remains "_".
    if (e == 0 && second != nullptr && !StartsWord(s) && EndsWord(s, (TAMR_U32)tts_kx_cstdlib_strlen(model_->secondPunc))) {
      TAMR_U32 runs = 0;
      // Counts runs of blanks, so doubled blanks count once. With the default limits 0 to 2 runs
      // are "short", 3 to 5 "medium" and 6 or more "long"; four words between the marks have 3
      // runs and give "medium".
      for (TAMR_U32 i = p; i < s; ++i)
        if (t_[i] == ' ' && (i == p || t_[i - 1] != ' ')) ++runs;
      e = Set("dist2end", runs < model_->shortLimit ? "short" : runs < model_->longLimit ? "medium" : "long");
    }
  }
  if (e == 0 && !starts && ends && which == 1) e = Set("pos", "end");
  return e;
}

// Records the class of a mark and shows it as an NLU marker, either by extending the marker
// already at the word or by inserting a new one. Marks must arrive in text order, which ApplyMap
// depends on.
TAMR_ERROR Pass::InsertMarker(const char *cls, TAMR_U32 offset, TAMR_U32 markLen) {
  if (itemCount_ == itemRoom_) {
    void *p = tts_kx_heap_Realloc(rsrc_->pHeap, items_, (size_t)(itemRoom_ + kItemStep) * sizeof(Item));
    if (p == nullptr) return hlp_NoMemory(rsrc_, KX_STATPUNC_MSG_NO_MEMORY);
    items_ = static_cast<Item *>(p);
    itemRoom_ += kItemStep;
  }
  Item &item = items_[itemCount_];
  // The item is counted only once its string exists, so the destructor never frees an unfinished
  // one.
  item = Item{offset, markLen, nullptr};
  // markerCount_ serves as "none found". The loop keeps the last word and NLU markers at or before
  // the mark and stops at the first marker beyond it, so the markers must be sorted by position.
  TAMR_U32 word = markerCount_, nlu = markerCount_;
  for (TAMR_U32 i = 0; i < markerCount_ && markers_[i].curPos - base_ <= offset; ++i) {
    if (markers_[i].type == MARKER_WORD) word = i;
    if (markers_[i].type == MARKER_NLU) nlu = i;
  }
  // An NLU marker at the word's own position gets the class appended after ";". The two extra
  // bytes are the separator and the terminator. The item keeps the joined string too, so ApplyMap
  // then compares that whole string with the map.
  if (nlu != markerCount_ && nlu != 0 && word != markerCount_ && markers_[nlu].curPos == markers_[word].curPos) {
    const char *old = markers_[nlu].arg.str != nullptr ? markers_[nlu].arg.str : "";
    const size_t a = tts_kx_cstdlib_strlen(old), b = tts_kx_cstdlib_strlen(cls);
    item.cls = static_cast<char *>(tts_kx_heap_Alloc(rsrc_->pHeap, a + b + 2));
    if (item.cls == nullptr) return hlp_NoMemory(rsrc_, KX_STATPUNC_MSG_NO_MEMORY);
    tts_kx_cstdlib_memcpy(item.cls, old, a);
    item.cls[a] = ';';
    tts_kx_cstdlib_memcpy(item.cls + a + 1, cls, b + 1);
    markers_[nlu].arg.str = item.cls;
    ++itemCount_;
    return 0;
  }
  item.cls = hlp_Dup(rsrc_->pHeap, cls);
  if (item.cls == nullptr) return hlp_NoMemory(rsrc_, KX_STATPUNC_MSG_NO_MEMORY);
  ++itemCount_;
  // The room was reserved for one marker per mark.
  const TAMR_U32 at = word != markerCount_ ? word + 1 : (markerCount_ > 0 ? 1 : 0);
  MarkerT m{};
  // Taking the position of the preceding marker keeps the list sorted.
  if (at > 0) {
    m.refPos = markers_[at - 1].refPos;
    m.refLen = markers_[at - 1].refLen;
    m.curPos = markers_[at - 1].curPos;
  } else {
    m.curPos = base_;
  }
  m.type = MARKER_NLU;
  m.curLen = 0;
  m.arg.str = item.cls;
  // The ranges overlap, hence memmove. Run reserved one extra entry per mark, and each call
  // inserts at most one.
  tts_kx_cstdlib_memmove(markers_ + at + 1, markers_ + at, (size_t)(markerCount_ - at) * sizeof(MarkerT));
  markers_[at] = m;
  ++markerCount_;
  return 0;
}

// The growth of replacements made before `pos` (original offsets).
long hlp_Shift(const Item *items, const long *delta, TAMR_U32 count, TAMR_U32 pos) {
  // The comparison is strict, so a position on a mark's first byte ignores that mark's own growth.
  // With marks at 0 and 9 that each grow by 2, position 9 moves by 2 and position 10 by 4.
  long s = 0;
  for (TAMR_U32 i = 0; i < count; ++i)
    if (delta[i] != 0 && items[i].offset < pos) s += delta[i];
  return s;
}

TAMR_ERROR Pass::ApplyMap(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 sentence, TAMR_U32 mapCount,
                          const StatpuncOrthEntry *map) {
  // One replacement text per item (null: none).
  const char **with = static_cast<const char **>(tts_kx_heap_Calloc(rsrc_->pHeap, itemCount_ + 1, sizeof(char *)));
  long *delta = static_cast<long *>(tts_kx_heap_Calloc(rsrc_->pHeap, itemCount_ + 1, sizeof(long)));
  TAMR_ERROR e = 0;
  long growth = 0;
  if (with == nullptr || delta == nullptr) e = hlp_NoMemory(rsrc_, KX_STATPUNC_MSG_NO_MEMORY);
  for (TAMR_U32 i = 0; e == 0 && i < itemCount_; ++i) {
    // The first map entry with an equal class wins. The pointer is borrowed from the map and is
    // not freed here.
    for (TAMR_U32 k = 0; k < mapCount && with[i] == nullptr; ++k)
      if (tts_kx_cstdlib_strcmp(map[k].cls, items_[i].cls) == 0) with[i] = map[k].text;
    if (with[i] == nullptr) continue;
    // Signed, because a replacement may be shorter than the mark: one byte replaced by three gives
    // +2, by an empty text -1.
    delta[i] = (long)hlp_Strnlen(with[i], KX_STATPUNC_ORTH_SIZE) - (long)items_[i].markLen;
    growth += delta[i];
  }
  // The text is stored with its terminator under a 16-bit count, and 0xFFFE + 1 is the largest
  // that fits.
  if (e == 0 && (long)len_ + growth > 0xFFFE) e = KX_STATPUNC_ERR_FAILED;
  char *out = nullptr;
  if (e == 0) {
    out = static_cast<char *>(tts_kx_heap_Alloc(rsrc_->pHeap, (size_t)((long)len_ + growth + 1)));
    if (out == nullptr) e = hlp_NoMemory(rsrc_, KX_STATPUNC_MSG_NO_MEMORY);
  }
  if (e == 0) {
    // from advances in the original text and to in the new one. Stretches between replaced marks
    // are copied as they are, which relies on the items being in ascending order.
    TAMR_U32 from = 0, to = 0;
    for (TAMR_U32 i = 0; i < itemCount_; ++i) {
      if (with[i] == nullptr) continue;
      const TAMR_U32 o = items_[i].offset;
      tts_kx_cstdlib_memcpy(out + to, t_ + from, o - from);
      to += o - from;
      const size_t n = hlp_Strnlen(with[i], KX_STATPUNC_ORTH_SIZE);
      tts_kx_cstdlib_memcpy(out + to, with[i], n);
      to += (TAMR_U32)n;
      from = o + items_[i].markLen;
    }
    tts_kx_cstdlib_memcpy(out + to, t_ + from, len_ - from);
    to += len_ - from;
    out[to] = 0;
    // The old copy is dropped only now that the new text is complete.
    tts_kx_heap_Free(rsrc_->pHeap, text_);
    text_ = out;
    textLen_ = to;
    // Markers and token records after a mark's first byte move with it.
    for (TAMR_U32 m = 0; m < markerCount_; ++m)
      markers_[m].curPos = (TAMR_U32)((long)markers_[m].curPos +
                                      hlp_Shift(items_, delta, itemCount_, markers_[m].curPos - base_));
  }
  if (e == 0 && growth != 0) {
    TAMR_U16 tok = 0;
    e = ld->LD_enquireChild(hDb, LD_TOKEN_REC, sentence, &tok);
    while (e == 0 && tok != 0) {
      const uint8_t fields[2] = {LD_T_FROMPOS, LD_T_TOPOS};
      for (int f = 0; f < 2 && e == 0; ++f) {
        TAMR_U16 pos = 0, count = 0, written = 0;
        if ((e = ld->LD_readField(hDb, tok, fields[f], 1, &pos, &count)) != 0) break;
        // Token positions count from the start of the text, so base_ is not subtracted as it is
        // for markers.
        const long moved = (long)pos + hlp_Shift(items_, delta, itemCount_, pos);
        if (moved != (long)pos) {
          const TAMR_U16 v = (TAMR_U16)(moved < 0 ? 0 : moved);
          e = ld->LD_writeField(hDb, tok, fields[f], 1, &v, &written);
        }
      }
      if (e == 0) e = ld->LD_nextInSent(hDb, tok, &tok);
    }
  }
  // Reached on success and failure alike; only the arrays go, as the replacement texts belong to
  // the map.
  tts_kx_heap_Free(rsrc_->pHeap, with);
  tts_kx_heap_Free(rsrc_->pHeap, delta);
  return e;
}

TAMR_ERROR Pass::Run(const iLingDB *ld, KX_HSAFE hDb, TAMR_U32 mapCount, const StatpuncOrthEntry *map) {
  TAMR_U16 sentence = 0, isSet = 0, count = 0;
  TAMR_ERROR e = ld->LD_findDirect(hDb, LD_SENTENCE_REC, 0, &sentence);
  if (e != 0 || sentence == 0) return e;
  if ((e = ld->LD_enquireField(hDb, sentence, LD_SE_TEXT, &isSet)) != 0 || !isSet) return e;
  void *data = nullptr;
  if ((e = ld->LD_readDirectField(hDb, sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
  // The count includes the terminator, so 1 means an empty text.
  if (count <= 1 || data == nullptr) return 0;
  t_ = static_cast<const char *>(data);
  len_ = (TAMR_U32)hlp_Strnlen(t_, count);
  const MarkerT *old = nullptr;
  TAMR_U16 oldCount = 0;
  if ((e = ld->LD_enquireField(hDb, sentence, LD_SE_MARKERS, &isSet)) != 0) return e;
  if (isSet) {
    if ((e = ld->LD_readDirectField(hDb, sentence, LD_SE_MARKERS, &data, &oldCount)) != 0) return e;
    old = static_cast<const MarkerT *>(data);
  }
  if (old != nullptr && oldCount > 0) base_ = old[0].curPos;

  int which = 0;
  const char *hit = tts_kx_statpunc_Strpunc(t_, model_, &which);
  // Without a mark the sentence is left as it is and nothing is written.
  if (hit == nullptr) return 0;
  TAMR_U32 n = 0;
  // Counts the marks first so that the marker array can be allocated once. The step must stay the
  // same as in the classifying loop, or the reserved room would not match the insertions.
  for (const char *p = hit; p != nullptr; p = tts_kx_statpunc_Strpunc(p + 1, model_, nullptr)) ++n;
  markerRoom_ = oldCount + n;
  markers_ = static_cast<MarkerT *>(tts_kx_heap_Calloc(rsrc_->pHeap, markerRoom_, sizeof(MarkerT)));
  if (markers_ == nullptr) return hlp_NoMemory(rsrc_, KX_STATPUNC_MSG_NO_MEMORY);
  if (oldCount > 0) tts_kx_cstdlib_memcpy(markers_, old, (size_t)oldCount * sizeof(MarkerT));
  markerCount_ = oldCount;

  // Class of the latest mark whose pos was "start"; later marks receive it as "startpred", so an
  // end mark can be judged by its opening one.
  const char *startClass = nullptr;
  for (const char *p = hit; p != nullptr && e == 0; p = tts_kx_statpunc_Strpunc(p + 1, model_, &which)) {
    const TAMR_U32 at = (TAMR_U32)(p - t_);
    const TAMR_U32 markLen = (TAMR_U32)tts_kx_cstdlib_strlen(which == 0 ? model_->firstPunc : model_->secondPunc);
    if (p == hit) {
      tts_kx_log_OutText(rsrc_->pLog, &tts_kx_modInfoStatpunc, 5, 0, "traceFeatureVector %s", t_);
      if ((e = tts_kx_statpunc_initFeatureVector(rsrc_, model_, &features_)) != 0) break;
    }
    // Resets the slots so that no value carries over from the previous mark; buffers that have
    // grown are kept for reuse.
    for (TAMR_U32 i = 0; i < features_.count; ++i) {
      features_.values[i][0] = '_';
      features_.values[i][1] = 0;
    }
    if ((e = Extract(at, which, markLen)) != 0) break;
    if (startClass != nullptr && (e = Set("startpred", startClass)) != 0) break;
    const char *cls = nullptr;
    if ((e = tts_kx_igtree_Process(model_->classifier, features_.values, &cls)) != 0) break;
    if (cls == nullptr) cls = "";
    const char *pos = tts_kx_statpunc_getFeature("pos", &features_);
    if (pos != nullptr && tts_kx_cstdlib_strcmp(pos, "start") == 0) startClass = cls;
    tts_kx_statpunc_dumpFeatureVectorAndResult(model_, rsrc_, &features_, cls);
    e = InsertMarker(cls, at, markLen);
  }
  if (e != 0) return e;

  // Without a map this copy is written back unchanged; otherwise ApplyMap replaces it.
  text_ = hlp_Dup(rsrc_->pHeap, t_);
  if (text_ == nullptr) return hlp_NoMemory(rsrc_, KX_STATPUNC_MSG_NO_MEMORY);
  textLen_ = len_;
  if (mapCount > 0 && map != nullptr && (e = ApplyMap(ld, hDb, sentence, mapCount, map)) != 0) return e;
  TAMR_U16 written = 0;
  // Markers and text are stored only after every mark was classified and any map applied, so an
  // earlier error leaves both fields unwritten.
  if ((e = ld->LD_writeField(hDb, sentence, LD_SE_MARKERS, (TAMR_U16)markerCount_, markers_, &written)) != 0)
    return e;
  return ld->LD_writeField(hDb, sentence, LD_SE_TEXT, (TAMR_U16)(textLen_ + 1), text_, &written);
}

}  // namespace

TAMR_ERROR tts_kx_statpunc_Process(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb, const StatpuncModel *model,
                                   TAMR_U32 mapCount, const StatpuncOrthEntry *map) {
  if (rsrc == nullptr || ld == nullptr || model == nullptr || model->classifier == nullptr)
    return KX_STATPUNC_ERR_FAILED;
  // The destructor releases all buffers of the pass on return, whatever Run reports.
  Pass pass(rsrc, model);
  return pass.Run(ld, hDb, mapCount, map);
}
