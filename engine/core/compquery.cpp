// Component query service over the broker's pipeline headers: lists of what
// is installed, the best-fitting pipeline for a voice request, pipeline
// names, and the NTS and CLM information of a language.
#include "core/compquery.h"

#include "frontend/dictionaries/sysdct.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/riffreader.h"
#include "platform/safeh.h"
#include "platform/vector.h"

// Answers questions about installed voices by walking the pipelines a broker knows and reading
// their parameters as text. The list calls share one path: open a product broker, walk its
// pipelines, keep one record per distinct item, then copy out what fits. A voice search matches
// pipelines against the request and scores them against the current voice from the parameter
// store; after a failed search it may refresh the broker class and try once more. Facts about a
// language come from a dictionary or a chunked file. Callers hold a handle made by
// compquery_ObjOpen, and each later call on it checks it before touching the object.
const ModInfo tts_kx_CompQueryModule = {"COMPQUERY", "5.0", KX_MOD_COMPQUERY};

namespace {

constexpr const char *compquery_loc_PIPELINES = "pipeline/*";
constexpr const char *compquery_loc_VENDOR = "Parlovane Speech";
constexpr const char *compquery_loc_NO_VERSION = "0.0.0";
constexpr unsigned compquery_loc_PRODUCT_MAJOR = 6;
constexpr unsigned compquery_loc_PRODUCT_MINOR = 3;
constexpr unsigned compquery_loc_PRODUCT_PATCH = 2;
constexpr TAMR_U16 compquery_loc_GROWTH = 4;
constexpr TAMR_U32 compquery_loc_CLM_VERSION = 0x00020306;  // 6.3.2
// Both the size of the read buffer and the limit handed to each string read into it. The two must
// stay one constant, or a long string could run past the buffer.
constexpr TAMR_U32 compquery_loc_CLM_STRING_MAX = 2048;

// ---- texts ----

bool hlp_Empty(const char *s) { return s == nullptr || s[0] == 0; }
const char *hlp_Text(const char *s) { return s ? s : ""; }

// ASCII letter case ignored; null counts as empty.
bool hlp_Eq(const char *a, const char *b) {
  // Null is swapped for "" first, so the loop reads only real strings. The cast to unsigned char
  // keeps bytes above 0x7f from reaching tolower as negative numbers. "en" and "eng" differ at 0
  // against 'g', so neither pointer moves past its end.
  a = hlp_Text(a);
  b = hlp_Text(b);
  for (;; ++a, ++b) {
    int ca = tts_kx_cstdlib_tolower(static_cast<unsigned char>(*a));
    int cb = tts_kx_cstdlib_tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// Copies `src` cut to a field of `width` bytes (terminator included).
void hlp_Copy(char *dst, size_t width, const char *src) {
  if (width == 0) return;
  tts_kx_auxil_strlcpy(dst, hlp_Text(src), width);
}
// Takes the field as an array reference, so the width is the field's own and a plain pointer does
// not compile. A longer text is cut, not refused: a field of 4 bytes keeps "eng" of "english".
template <size_t N>
void hlp_Set(char (&field)[N], const char *src) {
  hlp_Copy(field, N, src);
}

// Copies the first `n` bytes of `src` (fewer when it is shorter), cut to the field.
void hlp_CopyN(char *dst, size_t width, const char *src, size_t n) {
  // Zero must be ruled out before `width - 1` is formed, which would wrap to a huge length. With
  // width 8, n 18 and a text of 20 characters, the length goes from 20 to 18 to 7 and the
  // terminator lands in byte 7. `src` may not be null here, unlike in hlp_Copy.
  if (width == 0) return;
  size_t len = tts_kx_cstdlib_strlen(src);
  if (len > n) len = n;
  if (len > width - 1) len = width - 1;
  tts_kx_cstdlib_memcpy(dst, src, len);
  dst[len] = 0;
}

bool hlp_StartsWith(const char *s, const char *prefix) {
  return tts_kx_cstdlib_strncmp(s, prefix, tts_kx_cstdlib_strlen(prefix)) == 0;
}

bool hlp_IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty and "0.0.0" both mean "no operating-point version".
bool hlp_VopEq(const char *a, const char *b) {
  return hlp_Eq(hlp_Empty(a) ? compquery_loc_NO_VERSION : a, hlp_Empty(b) ? compquery_loc_NO_VERSION : b);
}

void hlp_AppendU(char *dst, size_t size, unsigned value) {
  char digits[16];
  tts_kx_WZ_utoa(value, digits, 10);
  tts_kx_auxil_strlcat(dst, digits, size);
}

// ---- object ----

KxCompQuery *hlp_Object(KX_HSAFE h) {
  // The check value has to be the one compquery_ObjOpen put into the handle. On null the callers
  // return their invalid-handle error without logging, as there is no object to take a log from.
  if (tts_kx_safeh_HandleCheck(h, KX_COMPQUERY_CHECK, 1) != 0) return nullptr;
  return static_cast<KxCompQuery *>(h.pHandleData);
}

KxLog *hlp_Log(const KxCompQuery *q) { return q ? q->rsrc->pLog : nullptr; }

void hlp_Trace(const KxCompQuery *q, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Trace(const KxCompQuery *q, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(hlp_Log(q), &tts_kx_CompQueryModule, KX_LOG_LEVEL_TRACE, 0, format, args);
  va_end(args);
}

void hlp_Detail(const KxCompQuery *q, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Detail(const KxCompQuery *q, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(hlp_Log(q), &tts_kx_CompQueryModule, KX_LOG_LEVEL_DETAIL, 0, format, args);
  va_end(args);
}

// A broker object for `product` on the query's class; logs 23008 on failure.
TAMR_ERROR hlp_OpenProduct(KxCompQuery *q, const char *product, KxBroker **broker) {
  TAMR_ERROR e = tts_kx_brk_ObjOpen(product, q->brokerClass, broker);
  if (e != 0)
    tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_PRODUCT_BROKER, "%s%s%s%x",
                         "product", product, "wzerror", e);
  return e;
}

// ---- pipeline parameters ----

enum ParamSlot : int {
  // Slot numbers index the name table, the fields of a view, the score bits and the two arrays in
  // hlp_ReadCurrent, so a new slot needs its entry at the same place in each array that covers it.
  // Slots up to P_VOPVERSION take part in matching; those after it are read for the lists only.
  P_LANGUAGE,
  P_LANGCODE,
  P_LANGIETF,
  P_LANGGROUP,
  P_VOICE,
  P_GENDER,
  P_AGE,
  P_FREQUENCYHZ,
  P_VOICEMODEL,
  P_VOICEOP,
  P_VOPVERSION,
  P_LANGVERSION,
  P_LANGID,
  P_VOICEVERSION,
  P_COUNT
};

constexpr const char *compquery_loc_PARAM_NAMES[P_COUNT] = {
    "language",   "langcode",    "langietf",    "langgroup",   "voice",
    "gender",     "age",         "frequencyhz", "voicemodel",  "voiceoperatingpoint",
    "vopversion", "langversion", "langid",      "voiceversion"};

// The number of parameters that describe the current voice (the matched
// fields, in slot order up to the version).
constexpr int compquery_loc_CURRENT_COUNT = P_VOPVERSION + 1;

// A language group from a three-letter language code: its first two
// letters in lower case and "x".
bool hlp_DeriveGroup(const char *code, char group[4]) {
  // "ENU" gives "enx". Null or another length returns false and leaves `group` as it was, so a
  // caller must either clear it first, as hlp_ReadParams does, or read it only on true, as
  // hlp_ReadCurrent does.
  if (code == nullptr || tts_kx_cstdlib_strlen(code) != 3) return false;
  group[0] = static_cast<char>(tts_kx_cstdlib_tolower(static_cast<unsigned char>(code[0])));
  group[1] = static_cast<char>(tts_kx_cstdlib_tolower(static_cast<unsigned char>(code[1])));
  group[2] = 'x';
  group[3] = 0;
  return true;
}

// A pipeline's "PARAMETERS/*" values. The texts belong to the broker's
// registry and live as long as its class.
struct PipelineParams {
  const char *v[P_COUNT];
  char group[4];  // derived language group, when "langgroup" is missing
  TAMR_U32 frequencyHz;

  // Absent values read as empty, the version as "0.0.0".
  const char *Get(int slot) const {
    // The derived group is handed out as a pointer into this object, so a view built from it is
    // valid only while the object lives. A "langgroup" given by the pipeline goes before a derived
    // one.
    if (slot == P_LANGGROUP && hlp_Empty(v[slot]) && group[0] != 0) return group;
    if (slot == P_VOPVERSION && hlp_Empty(v[slot])) return compquery_loc_NO_VERSION;
    return hlp_Text(v[slot]);
  }
};

// Reads the parameters of the pipeline `bs`. A pipeline without parameters
// reads as all absent; only exhausted memory fails.
TAMR_ERROR hlp_ReadParams(KxBroker *broker, const char *bs, PipelineParams *p) {
  *p = PipelineParams{};
  KxBrkTagIterator *it = nullptr;
  TAMR_ERROR e = tts_kx_brk_TagIteratorOpen(broker, bs, "PARAMETERS/*", 1, &it);
  if (e != 0) {
    if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) return KX_COMPQUERY_ERR_NO_MEMORY;
  } else {
    const char *name = nullptr, *value = nullptr;
    while (tts_kx_brk_TagIteratorNext(it, &name, &value, nullptr) == 0) {
      if (value == nullptr) continue;  // a tag with nested tags
      for (int i = 0; i < P_COUNT; ++i) {
        const char *known = compquery_loc_PARAM_NAMES[i];
        // The first value for a name is kept: once its slot is filled, a second tag of the same
        // name is passed over. Comparing first letters spares the full comparison for names that
        // cannot match. Letter case counts here.
        if (p->v[i] == nullptr && name[0] == known[0] && tts_kx_cstdlib_strcmp(name, known) == 0) {
          p->v[i] = value;
          break;
        }
      }
    }
    tts_kx_brk_TagIteratorClose(it);
  }
  // A missing and an empty "langgroup" are treated alike. `group` was zeroed at the start, so a
  // failed derivation leaves it empty, which is what Get tests for.
  if (hlp_Empty(p->v[P_LANGGROUP])) hlp_DeriveGroup(p->v[P_LANGCODE], p->group);
  p->frequencyHz = tts_kx_WZ_atou(p->v[P_FREQUENCYHZ]);
  return 0;
}

// "PRIORITY" of a pipeline's broker string, 0 when absent.
TAMR_U16 hlp_Priority(KxBroker *broker, const char *bs) {
  const char *value = nullptr;
  if (tts_kx_brk_TagQueryEx(broker, bs, "PRIORITY", 1, &value) != 0 || value == nullptr) return 0;
  TAMR_U16 priority = static_cast<TAMR_U16>(tts_kx_WZ_atou(value));
  tts_kx_brk_TagRelease(broker, value);
  return priority;
}

// ---- lists ----

// Walks every pipeline of `broker`, reading its parameters and handing them
// to `visit(bs, params)`, which returns 0 or a failure that ends the walk.
// An iterator that cannot be opened logs `message`; the end of the
// iteration is not a failure unless the iterator ran out of memory.
template <typename Visit>
TAMR_ERROR hlp_ForEachPipeline(KxCompQuery *q, KxBroker *broker, TAMR_U32 message, Visit visit) {
  KxBrkComponentIterator *it = nullptr;
  TAMR_ERROR e = tts_kx_brk_ComponentTableIteratorOpen(broker, compquery_loc_PIPELINES, &it);
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, message, "%s%x", "wzerror", e);
    return e;
  }
  for (;;) {
    const char *bs = nullptr;
    TAMR_ERROR n = tts_kx_brk_ComponentTableIteratorNext(it, &bs, nullptr);
    // `e` is still 0 at this point, so the normal end of the walk returns success, and only a lack
    // of memory replaces it.
    if (n != 0) {
      if (tts_kx_err_Cause(n) == KX_ERR_NO_MEMORY) e = n;
      break;
    }
    PipelineParams p;
    // `visit` may not keep pointers into `p`, which lives for one round and may hold the derived
    // group inside itself; copying the whole struct is fine. A failing visit still reaches the
    // close below.
    e = hlp_ReadParams(broker, bs, &p);
    if (e == 0) e = visit(bs, p);
    if (e != 0) break;
  }
  tts_kx_brk_ComponentTableIteratorClose(it);
  return e;
}

// A gathered record and the priority of the pipeline it came from.
template <typename Rec>
struct Gathered {
  Rec rec;
  TAMR_U16 priority;
};

// Gathers the records that `fill(params, rec)` keeps, skipping those that
// `same(a, b)` finds equal to one kept before, into `list`.
template <typename Rec, typename Fill, typename Same>
TAMR_ERROR hlp_Gather(KxCompQuery *q, KxBroker *broker, TAMR_U32 message, bool withPriority, vector *list,
                      Fill fill, Same same) {
  return hlp_ForEachPipeline(q, broker, message, [&](const char *bs, const PipelineParams &p) -> TAMR_ERROR {
    Gathered<Rec> g{};
    if (!fill(p, &g.rec)) return 0;
    TAMR_U32 n = tts_kx_vector_GetSize(list);
    // The pipeline met first decides the fields that `same` does not compare. A later equal one is
    // dropped before its priority is read, so the kept record stays at its own priority even if
    // the dropped one had a higher one.
    for (TAMR_U32 i = 0; i < n; ++i) {
      void *elem = nullptr;
      tts_kx_vector_GetElemAt(list, i, &elem);
      if (same(static_cast<Gathered<Rec> *>(elem)->rec, g.rec)) return 0;
    }
    if (withPriority) g.priority = hlp_Priority(broker, bs);
    return tts_kx_vector_Add(list, &g) ? 0 : KX_COMPQUERY_ERR_NO_MEMORY;
  });
}

// Stable ranking by priority, highest first.
template <typename Rec>
void hlp_SortByPriority(vector *list) {
  // Insertion sort on the vector's storage, which is read as Gathered records side by side. The
  // strict `<` makes it stable: priorities 1, 5, 5, 3 become 5, 5, 3, 1, and the two fives keep
  // the order in which they were found.
  TAMR_U32 n = tts_kx_vector_GetSize(list);
  auto *items = reinterpret_cast<Gathered<Rec> *>(list->pData);
  for (TAMR_U32 i = 1; i < n; ++i) {
    Gathered<Rec> item = items[i];
    TAMR_U32 j = i;
    while (j > 0 && items[j - 1].priority < item.priority) {
      items[j] = items[j - 1];
      --j;
    }
    items[j] = item;
  }
}

// Copies at most *count gathered records out and sets *count to the number
// found. More found than the caller can take: buffer too small.
template <typename Rec>
TAMR_ERROR hlp_Deliver(const vector *list, Rec *records, TAMR_U16 *count) {
  // `*count` is the capacity on entry and the number found on return, at most 65535, so it is read
  // before it is overwritten. With capacity 0 or null records the call only counts, and that is a
  // success.
  TAMR_U32 found = list ? tts_kx_vector_GetSize(list) : 0;
  TAMR_U16 capacity = *count;
  *count = static_cast<TAMR_U16>(found > 0xffff ? 0xffff : found);
  if (capacity == 0 || records == nullptr) return 0;
  // With 5 found and room for 3, the first 3 are copied, the count says 5 and the result is
  // "buffer too small"; the caller has valid records and knows the size for a second call.
  TAMR_U32 n = found < capacity ? found : capacity;
  for (TAMR_U32 i = 0; i < n; ++i) {
    void *elem = nullptr;
    tts_kx_vector_GetElemAt(list, i, &elem);
    records[i] = static_cast<Gathered<Rec> *>(elem)->rec;
  }
  return found > capacity ? KX_COMPQUERY_ERR_BUFFER_TOO_SMALL : 0;
}

// Runs one list: product broker, gathering, optional ranking, delivery. On
// a failed gathering the count still tells what was found so far.
template <typename Rec, typename Fill, typename Same>
TAMR_ERROR hlp_List(KxCompQuery *q, const char *product, TAMR_U32 message, bool ranked, Rec *records,
                    TAMR_U16 *count, Fill fill, Same same) {
  KxBroker *pb = nullptr;
  TAMR_ERROR e = hlp_OpenProduct(q, product, &pb);
  if (e != 0) {
    *count = 0;
    return e;
  }
  vector *list = nullptr;
  VectorElemDesc desc{static_cast<TAMR_U16>(sizeof(Gathered<Rec>)), nullptr, nullptr};
  if (!tts_kx_vector_ObjOpen(q->rsrc->pHeap, compquery_loc_GROWTH, &list, desc))
    e = KX_COMPQUERY_ERR_NO_MEMORY;
  if (e == 0) e = hlp_Gather<Rec>(q, pb, message, ranked, list, fill, same);
  if (e == 0 && ranked) hlp_SortByPriority<Rec>(list);
  if (e == 0) {
    e = hlp_Deliver(list, records, count);
  } else {
    // Capacity 0 makes hlp_Deliver count without copying, so no records are handed out on failure.
    // A list that could not be made counts as 0.
    TAMR_U16 none = 0;
    hlp_Deliver<Rec>(list, nullptr, &none);
    *count = none;
  }
  // List and broker are both released here on each path after the opening, so steps added above
  // must not return early.
  if (list) tts_kx_vector_ObjClose(list);
  tts_kx_brk_ObjClose(pb);
  return e;
}

// ---- voice search ----

// The eleven matched fields of a voice, as texts and a frequency.
struct VoiceView {
  // The view owns no text. Its pointers go into the request or the pipeline parameters it was made
  // from, so that source must outlive it.
  const char *f[compquery_loc_CURRENT_COUNT];  // P_FREQUENCYHZ unused
  TAMR_U32 frequencyHz;
};

VoiceView hlp_ViewOfRequest(const KxCompQueryRequest &r) {
  VoiceView v{};
  v.f[P_LANGUAGE] = r.szLanguage;
  v.f[P_LANGCODE] = r.szLanguageCode;
  v.f[P_LANGIETF] = r.szLanguageIETF;
  v.f[P_LANGGROUP] = r.szLanguageGroup;
  v.f[P_VOICE] = r.szVoice;
  v.f[P_GENDER] = r.szGender;
  v.f[P_AGE] = r.szAge;
  v.f[P_FREQUENCYHZ] = "";
  v.f[P_VOICEMODEL] = r.szVoiceModel;
  v.f[P_VOICEOP] = r.szVoiceOperatingPoint;
  v.f[P_VOPVERSION] = r.szVopVersion;
  v.frequencyHz = r.u32FrequencyHz;
  return v;
}

VoiceView hlp_ViewOfParams(const PipelineParams &p) {
  VoiceView v{};
  for (int i = 0; i < compquery_loc_CURRENT_COUNT; ++i) v.f[i] = p.Get(i);
  v.frequencyHz = p.frequencyHz;
  return v;
}

// Fills the matched fields of `r` from a view.
void hlp_FillRequest(KxCompQueryRequest *r, const VoiceView &v) {
  hlp_Set(r->szLanguage, v.f[P_LANGUAGE]);
  hlp_Set(r->szLanguageCode, v.f[P_LANGCODE]);
  hlp_Set(r->szLanguageIETF, v.f[P_LANGIETF]);
  hlp_Set(r->szLanguageGroup, v.f[P_LANGGROUP]);
  hlp_Set(r->szVoice, v.f[P_VOICE]);
  hlp_Set(r->szGender, v.f[P_GENDER]);
  hlp_Set(r->szAge, v.f[P_AGE]);
  r->u32FrequencyHz = v.frequencyHz;
  hlp_Set(r->szVoiceModel, v.f[P_VOICEMODEL]);
  hlp_Set(r->szVoiceOperatingPoint, v.f[P_VOICEOP]);
  hlp_Set(r->szVopVersion, v.f[P_VOPVERSION]);
}

// Every field of the request is empty (frequency 0) or equals the value.
bool hlp_Matches(const VoiceView &req, const VoiceView &val) {
  // The request drives the comparison: a field left empty accepts whatever the other side has, a
  // set field must be met. A request with only voice "v1" matches that voice in any language, and
  // an entirely empty request matches everything. The IETF tag and the operating-point version
  // have looser rules of their own; the other texts ignore letter case only.
  for (int i = 0; i < compquery_loc_CURRENT_COUNT; ++i) {
    const char *want = req.f[i];
    if (i == P_FREQUENCYHZ) {
      if (req.frequencyHz != 0 && req.frequencyHz != val.frequencyHz) return false;
    } else if (hlp_Empty(want)) {
      continue;
    } else if (i == P_LANGIETF) {
      if (compquery_LangIETFCmp(want, val.f[i]) != 0) return false;
    } else if (i == P_VOPVERSION) {
      if (!hlp_VopEq(want, val.f[i])) return false;
    } else if (!hlp_Eq(want, val.f[i])) {
      return false;
    }
  }
  return true;
}

// Bits of the score, by slot: a pipeline earns a bit where its value
// equals a current value that is set.
constexpr TAMR_U32 compquery_loc_SCORE_BITS[compquery_loc_CURRENT_COUNT] = {
    0x400,   // language
    0x100,   // language code
    0x200,   // IETF tag
    0x800,   // language group
    0x1000,  // voice
    0x80,    // gender
    0x40,    // age
    0x20,    // frequency
    0x4,     // voice model
    0x10,    // voice operating point
    0x8,     // operating-point version
};

// Each bit outweighs all lower ones together, so comparing scores as numbers ranks by voice first,
// then group, language, tag, code, gender, age, frequency, operating point, its version and the
// model. The same voice alone gives 0x1000 and beats a pipeline that agrees in the ten other
// fields, which gives 0xffc.
TAMR_U32 hlp_Score(const VoiceView &pipe, const VoiceView &cur) {
  TAMR_U32 score = 0;
  for (int i = 0; i < compquery_loc_CURRENT_COUNT; ++i) {
    if (i == P_FREQUENCYHZ) {
      if (cur.frequencyHz != 0 && pipe.frequencyHz == cur.frequencyHz) score |= compquery_loc_SCORE_BITS[i];
    } else if (!hlp_Empty(cur.f[i]) && hlp_Eq(pipe.f[i], cur.f[i])) {
      score |= compquery_loc_SCORE_BITS[i];
    }
  }
  return score;
}

// The current voice from a parameter store, copied out of it so that the
// search does not hold pointers into the store.
struct CurrentVoice {
  KxCompQueryRequest values;
  // Points into `values` of the same object, so a CurrentVoice has to be passed by reference; a
  // copy's view would keep pointing at the original's texts.
  VoiceView view;
};

TAMR_ERROR hlp_ReadCurrent(KxParamc *store, CurrentVoice *cur) {
  cur->values = KxCompQueryRequest{};
  KxCompQueryRequest &c = cur->values;
  // The frequency has no text field, so its slot holds null here and width 0 below; the loop takes
  // the numeric branch for that slot and never uses them.
  char *fields[compquery_loc_CURRENT_COUNT] = {
      c.szLanguage, c.szLanguageCode, c.szLanguageIETF, c.szLanguageGroup,       c.szVoice,     c.szGender,
      c.szAge,      nullptr,          c.szVoiceModel,   c.szVoiceOperatingPoint, c.szVopVersion};
  const size_t widths[compquery_loc_CURRENT_COUNT] = {sizeof c.szLanguage,     sizeof c.szLanguageCode,
                                                      sizeof c.szLanguageIETF, sizeof c.szLanguageGroup,
                                                      sizeof c.szVoice,        sizeof c.szGender,
                                                      sizeof c.szAge,          0,
                                                      sizeof c.szVoiceModel,   sizeof c.szVoiceOperatingPoint,
                                                      sizeof c.szVopVersion};
  bool haveGroup = false;
  // Without a store the loop is skipped and the current values stay empty. All pipelines then
  // score 0, which leaves the choice to their priority.
  for (int i = 0; store != nullptr && i < compquery_loc_CURRENT_COUNT; ++i) {
    const char *text = nullptr;
    TAMR_ERROR e = tts_kx_paramc_ParamGetStr(store, compquery_loc_PARAM_NAMES[i], &text);
    if (e != 0) {
      if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) continue;
      return e;
    }
    // Presence counts here, not content: an empty "langgroup" in the store stops the derivation
    // from the language code. For a pipeline, hlp_ReadParams derives in that case too.
    if (i == P_LANGGROUP) haveGroup = true;
    if (i == P_FREQUENCYHZ)
      c.u32FrequencyHz = tts_kx_WZ_atou(text);
    else
      hlp_Copy(fields[i], widths[i], text);
  }
  char group[4];
  if (!haveGroup && hlp_DeriveGroup(c.szLanguageCode, group)) hlp_Set(c.szLanguageGroup, group);
  cur->view = hlp_ViewOfRequest(c);
  return 0;
}

void hlp_LogVoice(const KxCompQuery *q, const char *what, const VoiceView &v) {
  hlp_Detail(q, "%s %s, %s, %s, %s, %s, %s, %s, %u, %s, %s", what, v.f[P_LANGUAGE], v.f[P_LANGCODE],
             v.f[P_LANGIETF], v.f[P_LANGGROUP], v.f[P_VOICE], v.f[P_GENDER], v.f[P_AGE], v.frequencyHz,
             v.f[P_VOICEMODEL], v.f[P_VOICEOP]);
}

// One search: the current voice when it satisfies the request, else the
// best-scoring pipeline that does. Fills `req` on success.
TAMR_ERROR hlp_Search(KxCompQuery *q, KxBroker *broker, const CurrentVoice &cur, KxCompQueryRequest *req) {
  // `want` points into `*req`, so nothing may be written to `*req` until the last comparison is
  // done; both fills come after that.
  VoiceView want = hlp_ViewOfRequest(*req);
  // A current voice that fits is kept without looking at the pipelines, so a request with no
  // wishes returns the current values.
  if (hlp_Matches(want, cur.view)) {
    hlp_FillRequest(req, cur.view);
    hlp_LogVoice(q, "Found voice:", cur.view);
    return 0;
  }
  bool found = false;
  PipelineParams best{};
  TAMR_U32 bestScore = 0;
  TAMR_U16 bestPriority = 0;
  TAMR_ERROR e = hlp_ForEachPipeline(q, broker, KX_COMPQUERY_MSG_ITER_VOICES,
                                     [&](const char *bs, const PipelineParams &p) -> TAMR_ERROR {
                                       VoiceView pv = hlp_ViewOfParams(p);
                                       if (!hlp_Matches(want, pv)) return 0;
                                       TAMR_U32 score = hlp_Score(pv, cur.view);
                                       hlp_Detail(q, "Pipeline %s: score %u", bs, score);
                                       // Lower scores leave before the priority is queried from
                                       // the broker. Past this line the score is equal or higher,
                                       // so the priority test below decides ties only. Score
                                       // 0x1000 with priority 2 is replaced by 0x1000 with
                                       // priority 5, but not by 0x800 with priority 9; an exact
                                       // tie keeps the pipeline met first.
                                       if (found && score < bestScore) return 0;
                                       TAMR_U16 priority = hlp_Priority(broker, bs);
                                       if (!found || score > bestScore || priority > bestPriority) {
                                         found = true;
                                         // The parameters are copied, not the view: `pv` may point
                                         // at the derived group inside `p`, which is gone after
                                         // this round. A new view is made from the copy after the
                                         // walk.
                                         best = p;
                                         bestScore = score;
                                         bestPriority = priority;
                                       }
                                       return 0;
                                     });
  if (e != 0) return e;
  if (!found) return KX_COMPQUERY_ERR_NO_VOICE;
  VoiceView bv = hlp_ViewOfParams(best);
  hlp_FillRequest(req, bv);
  hlp_LogVoice(q, "Found voice:", bv);
  return 0;
}

TAMR_ERROR hlp_FindVoice(KX_HSAFE h, KxBroker *broker, KxParamc *paramc, KxCompQueryRequest *request,
                         bool quiet) {
  KxCompQuery *q = hlp_Object(h);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  hlp_Trace(q, "Find Voice : Begin");
  if (request == nullptr) {
    hlp_Trace(q, "Find Voice : End (%x)", KX_COMPQUERY_ERR_INVALID_ARG);
    return KX_COMPQUERY_ERR_INVALID_ARG;
  }
  KxCompQueryRequest req = *request;
  // A language of the form "xx-yy" is an IETF tag.
  const char *l = req.szLanguage;
  if (tts_kx_cstdlib_strlen(l) == 5 && hlp_IsLetter(l[0]) && hlp_IsLetter(l[1]) && l[2] == '-' &&
      hlp_IsLetter(l[3]) && hlp_IsLetter(l[4])) {
    // The copy has to come before the clearing, as `l` points at szLanguage itself. "en-US"
    // becomes the tag, replacing one already given, and the emptied language then accepts any
    // name. "eng-us" has 6 characters and stays a language.
    hlp_Set(req.szLanguageIETF, l);
    req.szLanguage[0] = 0;
  }
  if (broker == nullptr) broker = q->rsrc->pBroker ? q->rsrc->pBroker : q->broker;
  if (paramc == nullptr) paramc = q->rsrc->pParamc;

  CurrentVoice cur;
  TAMR_ERROR e = hlp_ReadCurrent(paramc, &cur);
  if (e == 0) {
    hlp_Detail(q, "FindVoice: requested %s, %s, %s, %s, %s, %s, %s, %u, %s, %s, %s, %s, %s, %s",
               req.szLanguage, req.szLanguageCode, req.szLanguageIETF, req.szLanguageGroup, req.szVoice,
               req.szGender, req.szAge, req.u32FrequencyHz, req.szVoiceModel, req.szVoiceOperatingPoint,
               req.szReserved1, req.szReserved2, req.szDocType, req.szOutputType);
    hlp_LogVoice(q, "FindVoice: currently", cur.view);
    KxCompQueryRequest attempt = req;
    e = hlp_Search(q, broker, cur, &attempt);
    // An interval of 0 turns rescanning off. Any failed search comes here, not only one that found
    // no voice.
    if (e != 0 && q->u32RescanInterval != 0) {
      // Voices installed since the last scan are found after a refresh.
      tts_kx_critsec_Enter(q->lock);
      // The lock covers the test of u32LastRescan, the class refresh and the new time, so two
      // threads on one query do not refresh at once.
      TAMR_U32 now = tts_kx_osspi_time(q->rsrc->pDataClass, nullptr);
      // Signed 64-bit, so a clock set back gives a negative number and no refresh; in unsigned 32
      // bits, 100 - 160 would look like a very long wait. With interval 60, a difference of 60 is
      // not enough and 61 is.
      long long delta = static_cast<long long>(now) - static_cast<long long>(q->u32LastRescan);
      if (delta > static_cast<long long>(q->u32RescanInterval)) {
        hlp_Detail(q, "Find Voice : Time for a rescan. Delta (%d) seconds",
                   static_cast<int>(delta > 0x7fffffff ? 0x7fffffff : delta));
        if (tts_kx_brk_ClassUpdate(q->brokerClass) == 0) {
          attempt = req;
          e = hlp_Search(q, broker, cur, &attempt);
          // Only a refresh that worked moves the time, so after a failed one the next failed
          // search may try again at once.
          q->u32LastRescan = now;
        }
      }
      tts_kx_critsec_Leave(q->lock);
    }
    if (e == 0) {
      req = attempt;
      // The two types take no part in matching. They are filled in afterwards so that a pipeline
      // name built from the result has both pieces.
      if (req.szDocType[0] == 0) hlp_Set(req.szDocType, "text");
      if (req.szOutputType[0] == 0) hlp_Set(req.szOutputType, "pcm");
      *request = req;
    } else if (e == KX_COMPQUERY_ERR_NO_VOICE && !quiet) {
      tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_NO_VOICE,
                           "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%u%s%s%s%s%s%s%s%s", "language", req.szLanguage,
                           "languageCode", req.szLanguageCode, "languageIETF", req.szLanguageIETF,
                           "languageGroup", req.szLanguageGroup, "voice", req.szVoice, "gender", req.szGender,
                           "age", req.szAge, "frequency", req.u32FrequencyHz, "voiceModel", req.szVoiceModel,
                           "voiceOperatingPoint", req.szVoiceOperatingPoint, "docType", req.szDocType,
                           "outputType", req.szOutputType);
    }
  }
  hlp_Trace(q, "Find Voice : End (%x)", e);
  return e;
}

// ---- NTS and CLM ----

// Heap blocks released when the guard goes.
struct HeapBlock {
  KxHeap *heap;
  void *p;
  ~HeapBlock() { tts_kx_heap_Free(heap, p); }
};

// Looks "nts_" + code up (case-folded) in the sub-dictionary "ntscfg" of
// the system dictionary "sysdct" of product broker `pb`. The sub-dictionary
// is selected through a second handle on the data, since its header block
// stays mapped while the lookup maps its windows through the record's own.
TAMR_ERROR hlp_NtsLookup(KxCompQuery *q, KxBroker *pb, const char *code, char *text, size_t size) {
  KxHeap *heap = q->rsrc->pHeap;
  DctRom rom;
  DctTables tables;
  // Cleared before the first call that can fail, because the cleanup at the end runs
  // tts_kx_close_DctRom on each path, also after a failed open.
  tts_kx_cstdlib_memset(&rom, 0, sizeof rom);
  tts_kx_cstdlib_memset(&tables, 0, sizeof tables);
  tts_kx_set_DctBrk(&rom, pb);
  TAMR_U32 dirLen = 0;
  TAMR_ERROR e = tts_kx_open_DctRom(&rom, "sysdct", &dirLen);
  KxBrkData *h = nullptr;
  if (e == 0) e = tts_kx_brk_DataOpenEx(pb, "sysdct", 1, &h);
  if (e == 0) {
    TAMR_S32 found = 0;
    e = tts_kx_query_DctRom(&rom, "ntscfg", dirLen, h, &found);
    if (e == 0 && !found) e = KX_COMPQUERY_ERR_NOT_FOUND;
  }
  bool selected = false;
  if (e == 0) {
    rom.pTables = &tables;
    e = tts_kx_init_DctRom(&rom, "ntscfg", dirLen, h);
    selected = e == 0;
    if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) e = 0;
  }
  HeapBlock output{heap, nullptr};
  TAMR_U32 maxLen = 0;
  if (e == 0) {
    maxLen = tts_kx_GetMaxOutLen(&rom);
    if (maxLen == 0) e = KX_COMPQUERY_ERR_INVALID_ARG;
  }
  if (e == 0) {
    tts_kx_GetFieldSeparator(&rom);
    // One byte more than the longest output, so the terminator written at out[n] fits even when n
    // equals maxLen.
    output.p = tts_kx_heap_Alloc(heap, static_cast<size_t>(maxLen) + 1);
    if (output.p == nullptr) e = KX_COMPQUERY_ERR_NO_MEMORY;
  }
  if (e == 0) {
    // Room for the prefix and a full code field: the field's size already counts its terminator,
    // so 4 more bytes hold the longest key without cutting.
    char key[4 + sizeof(KxCompQueryLanguage::szLanguageCode)] = "nts_";
    tts_kx_auxil_strlcat(key, code, sizeof key);
    auto *out = static_cast<char *>(output.p);
    rom.pOutBuf = out;
    const TAMR_S16 first = 0;
    // First and last are inclusive positions: "nts_enu" has 7 characters and runs from 0 to 6.
    const TAMR_S16 last = static_cast<TAMR_S16>(tts_kx_cstdlib_strlen(key) - 1);
    TAMR_S16 length = 0;
    DctLookupState state{0, 0, 0};
    e = tts_kx_DctLookup(&rom, key, &first, &last, 1, &length, &state);
    if (e == KX_DCT_NOT_FOUND) {
      e = KX_COMPQUERY_ERR_NOT_FOUND;
    } else if (e == KX_DCT_NO_MEMORY) {
      e = KX_COMPQUERY_ERR_NO_MEMORY;
    } else if (e == 0) {
      TAMR_U32 n = length > 0 ? static_cast<TAMR_U32>(length) : 0;
      if (n > maxLen) n = maxLen;
      out[n] = 0;
      hlp_Copy(text, size, out);
    }
  }
  // The sub-dictionary is left while `h` is still open, as the call takes that handle; then `h` is
  // closed, and the record last. The output block goes after these, through its guard.
  if (selected) tts_kx_exit_DctRom(&rom, h);
  if (h != nullptr) tts_kx_brk_DataClose(pb, h);
  tts_kx_close_DctRom(&rom);
  return e;
}

// Reads the strings after the first one of a "clmcfg" chunk.
void hlp_ClmStrings(zmitriff_reader *reader, const void *data, TAMR_U32 size, TAMR_U32 offset,
                    const char *code, char *buffer, KxCompQueryClm *info) {
  // The offset moves on by the length the reader gives back, and a length of 0 ends the loop,
  // which would otherwise read the same string for ever. `length` is set anew each time because it
  // goes in as the limit and comes back as the result.
  while (offset < size) {
    TAMR_U32 length = compquery_loc_CLM_STRING_MAX;
    if (tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, buffer, &length) != 0 || length == 0)
      return;
    offset += length;
    size_t len = tts_kx_cstdlib_strlen(buffer);
    if (hlp_StartsWith(buffer, "source_version")) {
      // Taking 2 from the length cannot wrap, as the prefix alone has 14 characters. The last two
      // characters are left out here, and the last one in the other two cases.
      hlp_CopyN(info->szSourceVersion, sizeof info->szSourceVersion, buffer, len - 2);
    } else if (hlp_StartsWith(buffer, "file_version")) {
      hlp_CopyN(info->szFileVersion, sizeof info->szFileVersion, buffer, len - 1);
    } else if (len >= 3 && tts_kx_WZ_strnicmp(buffer, code, 3) == 0) {
      hlp_CopyN(info->szLanguageEntry, sizeof info->szLanguageEntry, buffer, len - 1);
      // The entry of the language ends the reading, so version strings are picked up only when
      // they stand before it. Just the first three letters are compared, in either case.
      return;
    }
  }
}

TAMR_ERROR hlp_ClmRead(KxCompQuery *q, const char *code, KxCompQueryClm *info) {
  char form[8] = "CLMP";
  zmitriff_reader *reader = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_ObjOpen(q->hRsrc, KX_RIFF_SOURCE_BROKER, "clm", form,
                                                compquery_loc_CLM_VERSION, &reader);
  if (e != 0) return e;
  HeapBlock buffer{q->rsrc->pHeap, tts_kx_heap_Alloc(q->rsrc->pHeap, compquery_loc_CLM_STRING_MAX)};
  if (buffer.p == nullptr) e = KX_COMPQUERY_ERR_NO_MEMORY;
  auto *text = static_cast<char *>(buffer.p);
  while (e == 0) {
    char id[8];
    TAMR_U32 size = 0;
    const void *data = nullptr;
    e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, &data);
    if (e != 0) break;
    TAMR_U32 length = compquery_loc_CLM_STRING_MAX;
    // The first string of a chunk tells whether it is the wanted one; a chunk whose string cannot
    // be read is passed over.
    bool config = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, 0, text, &length) == 0 &&
                  tts_kx_cstdlib_strstr(text, "clmcfg") != nullptr;
    if (config) {
      // The strings that follow start on the next multiple of 4 bytes.
      TAMR_U32 next = static_cast<TAMR_U32>((static_cast<unsigned long long>(length) + 3) & ~3ull);
      // The rounding turns 7 into 10 and, with the low two bits cleared, into 8; 8 becomes 11 and
      // gives 8 again. The sum is made in 64 bits so that adding 3 cannot wrap.
      hlp_ClmStrings(reader, data, size, next, code, text, info);
    }
    // An opened chunk is closed before the loop goes on or ends. Without a matching chunk the loop
    // runs until tts_kx_zmitriff_reader_OpenChunk fails, and that error is the result.
    e = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (config) break;
  }
  TAMR_ERROR c = tts_kx_zmitriff_reader_ObjClose(reader);
  return e != 0 ? e : c;
}

}  // namespace

// ---- naming ----

int compquery_LangIETFCmp(const char *a, const char *b) {
  // Gives 0 for a match and 1 otherwise, with no order between tags, so it cannot serve for
  // sorting. Matches do not chain: "en" goes with "en-us" and with "en-gb", yet those two do not
  // go with each other.
  a = hlp_Text(a);
  b = hlp_Text(b);
  if (hlp_Eq(a, b)) return 0;
  auto prefixOf = [](const char *shortTag, const char *longTag) {
    if (tts_kx_cstdlib_strlen(shortTag) != 2 || !hlp_IsLetter(shortTag[0]) || !hlp_IsLetter(shortTag[1]))
      return false;
    // Reading longTag[2] stays inside the string: its first two characters equal two letters, so
    // at least the terminator follows. "en" fits "en-us" but not "eng".
    return tts_kx_WZ_strnicmp(shortTag, longTag, 2) == 0 && (longTag[2] == 0 || longTag[2] == '-');
  };
  if (prefixOf(a, b) || prefixOf(b, a)) return 0;
  bool aAmericas = hlp_Eq(a, "es-us") || hlp_Eq(a, "es-mx");
  bool bAmericas = hlp_Eq(b, "es-us") || hlp_Eq(b, "es-mx");
  return aAmericas && bAmericas ? 0 : 1;
}

TAMR_ERROR tts_kx_compquery_BuildPipelineName(const KxPipelineNameParts *parts, char *name, size_t size) {
  if (name != nullptr && size > 0) name[0] = 0;
  if (parts == nullptr || name == nullptr) return KX_COMPQUERY_ERR_INVALID_ARG;
  char khz[16];
  tts_kx_WZ_utoa(parts->frequencyKHz, khz, 10);
  const char *model = hlp_Text(parts->voiceModel);
  // The model goes into the name unless it is empty or "FULL", and an operating point, when given,
  // takes its place. The version follows only behind that piece. Model "m1" with no point and
  // version "1.0.0" gives "pipeline/enu/v1/22/m1/1.0.0/text/pcm"; model "full" gives
  // "pipeline/enu/v1/22/text/pcm".
  bool withPoint = model[0] != 0 && !hlp_Eq(model, "FULL");
  const char *point = hlp_Empty(parts->voiceOperatingPoint) ? model : parts->voiceOperatingPoint;
  bool withVersion =
      withPoint && !hlp_Empty(parts->vopVersion) && !hlp_Eq(parts->vopVersion, compquery_loc_NO_VERSION);

  // Up to seven pieces are stored, five fixed and two optional. An empty fixed piece still gets
  // its slash, so the others keep their places.
  const char *pieces[8];
  int n = 0;
  pieces[n++] = hlp_Text(parts->language);
  pieces[n++] = hlp_Text(parts->voice);
  pieces[n++] = khz;
  if (withPoint) pieces[n++] = point;
  if (withVersion) pieces[n++] = parts->vopVersion;
  pieces[n++] = hlp_Text(parts->docType);
  pieces[n++] = hlp_Text(parts->outputType);

  static constexpr char kPrefix[] = "pipeline";
  unsigned long long length = sizeof kPrefix - 1;
  for (int i = 0; i < n; ++i) length += 1 + tts_kx_cstdlib_strlen(pieces[i]);
  // The full length is counted before writing, so a name is written whole or not at all.
  // "pipeline/enu/v1/22/text/pcm" has 27 characters and needs a size of 28.
  if (length + 1 > size) return KX_COMPQUERY_ERR_BUFFER_TOO_SMALL;
  char *p = name;
  tts_kx_cstdlib_memcpy(p, kPrefix, sizeof kPrefix - 1);
  p += sizeof kPrefix - 1;
  for (int i = 0; i < n; ++i) {
    *p++ = '/';
    size_t len = tts_kx_cstdlib_strlen(pieces[i]);
    tts_kx_cstdlib_memcpy(p, pieces[i], len);
    p += len;
  }
  *p = 0;
  return 0;
}

// ---- interface ----

namespace {

// Filled by position, so the order must follow the fields of ICompQuery. The first four slots hold
// no function.
const ICompQuery compquery_loc_Interface = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &compquery_ObjOpen,
    &compquery_ObjClose,
    &compquery_ObjReopen,
    &tts_kx_compquery_GetProductList,
    &tts_kx_compquery_GetLanguageList,
    &tts_kx_compquery_GetVoiceList,
    &tts_kx_compquery_GetDocTypeList,
    &tts_kx_compquery_GetSpeechDBList,
    &tts_kx_compquery_FindVoice,
    &tts_kx_compquery_GetPipelineName,
    &tts_kx_compquery_FindVoiceEx,
    &tts_kx_compquery_GetNTSInfo,
    &tts_kx_compquery_GetCLMInfo,
};

}  // namespace

TAMR_ERROR tts_kx_compquery_GetInterface(TAMR_U32 version, const void **table) {
  // Only the low byte is looked at: 0x0100 reads as 0 and is accepted, 2 is refused. On refusal
  // `*table` is left as it was.
  TAMR_U32 v = version & 0xff;
  if (table == nullptr || (v != 0 && v != 1)) return KX_COMPQUERY_ERR_NOT_SUPPORTED;
  *table = &compquery_loc_Interface;
  return 0;
}


TAMR_ERROR compquery_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_COMPQUERY_ERR_NULL_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rec = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rec);
  if (e != 0) return e;
  if (rec->pHeap == nullptr || rec->pBroker == nullptr) return KX_COMPQUERY_ERR_INVALID_ARG;
  tts_kx_log_OutText(rec->pLog, &tts_kx_CompQueryModule, KX_LOG_LEVEL_TRACE, 0, "CompQuery ObjOpen : Begin");
  auto *q = tts_kx_heap_New<KxCompQuery>(rec->pHeap);
  if (q == nullptr) {
    tts_kx_log_OutPublic(rec->pLog, &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_NO_MEMORY, nullptr);
    return KX_COMPQUERY_ERR_NO_MEMORY;
  }
  q->hRsrc = hRsrc;
  q->rsrc = rec;
  const char *interval = nullptr;
  if (rec->pParamc != nullptr &&
      tts_kx_paramc_ParamGetStr(rec->pParamc, "voice_rescan_interval", &interval) == 0 &&
      interval != nullptr) {
    q->u32RescanInterval = tts_kx_WZ_atou(interval);
    hlp_Detail(q, "voice_rescan_interval=%u", static_cast<unsigned>(q->u32RescanInterval));
  }
  // The query's own broker is opened last, so a failure has only the lock and the memory to undo.
  // The handle is filled in after all three steps and stays null until then.
  e = tts_kx_critsec_ObjOpen(rec->pCritSecClass, rec->pHeap, &q->lock);
  if (e == 0) e = tts_kx_brk_ObjGetClass(rec->pBroker, &q->brokerClass);
  if (e == 0) e = tts_kx_brk_ObjOpen(nullptr, q->brokerClass, &q->broker);
  if (e != 0) {
    if (q->lock) tts_kx_critsec_ObjClose(q->lock);
    tts_kx_heap_Free(rec->pHeap, q);
    tts_kx_log_OutText(rec->pLog, &tts_kx_CompQueryModule, KX_LOG_LEVEL_TRACE, 0,
                       "CompQuery ObjOpen : End (%x)", e);
    return e;
  }
  *phObj = KX_HSAFE{q, KX_COMPQUERY_CHECK};
  hlp_Trace(q, "CompQuery ObjOpen : End (%x)", 0u);
  return 0;
}

TAMR_ERROR compquery_ObjClose(KX_HSAFE hObj) {
  KxCompQuery *q = hlp_Object(hObj);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  // Kept in a local because the last log line comes after the object is freed. Both closes below
  // run in any case, and the first error is the one returned.
  RsrcRecord *rec = q->rsrc;
  hlp_Trace(q, "CompQuery ObjClose : Begin");
  TAMR_ERROR e = tts_kx_brk_ObjClose(q->broker);
  TAMR_ERROR l = tts_kx_critsec_ObjClose(q->lock);
  if (e == 0) e = l;
  tts_kx_heap_Free(rec->pHeap, q);
  tts_kx_log_OutText(rec->pLog, &tts_kx_CompQueryModule, KX_LOG_LEVEL_TRACE, 0,
                     "CompQuery ObjClose : End (%x)", e);
  return e;
}

TAMR_ERROR compquery_ObjReopen(KX_HSAFE hObj) {
  // Checks the handle and changes nothing; the rescan interval read at opening stays in force.
  return hlp_Object(hObj) == nullptr ? KX_COMPQUERY_ERR_INVALID_HANDLE : 0;
}

TAMR_ERROR tts_kx_compquery_GetProductList(KX_HSAFE hObj, KxCompQueryProduct *record, TAMR_U16 *count) {
  KxCompQuery *q = hlp_Object(hObj);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  hlp_Trace(q, "Get Product List : Begin");
  if (count == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_NULL_PRODUCT_ARG, nullptr);
    hlp_Trace(q, "Get Product List : End (%x, %u)", KX_COMPQUERY_ERR_INVALID_ARG, 0u);
    return KX_COMPQUERY_ERR_INVALID_ARG;
  }
  TAMR_U16 capacity = *count;
  *count = 1;
  if (capacity != 0 && record != nullptr) {
    *record = KxCompQueryProduct{};
    hlp_Set(record->szProductName, "Parlovane v");
    hlp_AppendU(record->szProductName, sizeof record->szProductName, compquery_loc_PRODUCT_MAJOR);
    tts_kx_auxil_strlcat(record->szProductName, ".", sizeof record->szProductName);
    hlp_AppendU(record->szProductName, sizeof record->szProductName, compquery_loc_PRODUCT_MINOR);
    hlp_Set(record->szBrokerName, "eng/parlovane");
    // Nothing is copied in first: the append relies on the record having been cleared above. The
    // parts add up to "6.3.2".
    hlp_AppendU(record->szVersion, sizeof record->szVersion, compquery_loc_PRODUCT_MAJOR);
    tts_kx_auxil_strlcat(record->szVersion, ".", sizeof record->szVersion);
    hlp_AppendU(record->szVersion, sizeof record->szVersion, compquery_loc_PRODUCT_MINOR);
    tts_kx_auxil_strlcat(record->szVersion, ".", sizeof record->szVersion);
    hlp_AppendU(record->szVersion, sizeof record->szVersion, compquery_loc_PRODUCT_PATCH);
  }
  hlp_Trace(q, "Get Product List : End (%x, %u)", 0u, 1u);
  return 0;
}

TAMR_ERROR tts_kx_compquery_GetLanguageList(KX_HSAFE hObj, const char *product, KxCompQueryLanguage *records,
                                            TAMR_U16 *count) {
  KxCompQuery *q = hlp_Object(hObj);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  hlp_Trace(q, "Get Language List : Begin (%s)", hlp_Text(product));
  TAMR_ERROR e;
  if (product == nullptr || count == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_NULL_LANGUAGE_ARG, nullptr);
    e = KX_COMPQUERY_ERR_INVALID_ARG;
  } else {
    // One record per language name. Pipelines of the same language share it, so code, version and
    // id come from the first one met. Without ranking, the order is that of the broker's walk.
    e = hlp_List(
        q, product, KX_COMPQUERY_MSG_ITER_LANGUAGES, false, records, count,
        [](const PipelineParams &p, KxCompQueryLanguage *r) {
          hlp_Set(r->szLanguage, p.Get(P_LANGUAGE));
          hlp_Set(r->szLanguageCode, p.Get(P_LANGCODE));
          hlp_Set(r->szVersion, p.Get(P_LANGVERSION));
          r->u16LanguageId = static_cast<TAMR_U16>(tts_kx_WZ_atou(p.v[P_LANGID]));
          return true;
        },
        [](const KxCompQueryLanguage &a, const KxCompQueryLanguage &b) {
          return hlp_Eq(a.szLanguage, b.szLanguage);
        });
  }
  hlp_Trace(q, "Get Language List : End (%x, %u)", e, count ? static_cast<unsigned>(*count) : 0u);
  return e;
}

TAMR_ERROR tts_kx_compquery_GetVoiceList(KX_HSAFE hObj, const char *product,
                                         const KxCompQueryLanguage *language, KxCompQueryVoice *records,
                                         TAMR_U16 *count) {
  KxCompQuery *q = hlp_Object(hObj);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  hlp_Trace(q, "Get Voice List : Begin (%s, %s)", hlp_Text(product), language ? language->szLanguage : "");
  TAMR_ERROR e;
  if (product == nullptr || language == nullptr || count == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_NULL_VOICE_ARG, nullptr);
    e = KX_COMPQUERY_ERR_INVALID_ARG;
  } else {
    const char *name = language->szLanguage;
    e = hlp_List(
        q, product, KX_COMPQUERY_MSG_ITER_VOICES, false, records, count,
        [name](const PipelineParams &p, KxCompQueryVoice *r) {
          // An empty name is no wildcard here, unlike in a voice search: it fits only pipelines
          // without a language. Returning false drops the pipeline before the duplicate check.
          if (!hlp_Eq(p.Get(P_LANGUAGE), name)) return false;
          hlp_Set(r->szVoice, p.Get(P_VOICE));
          hlp_Set(r->szLanguage, p.Get(P_LANGUAGE));
          hlp_Set(r->szAge, p.Get(P_AGE));
          hlp_Set(r->szGender, p.Get(P_GENDER));
          hlp_Set(r->szVersion, p.Get(P_VOICEVERSION));
          return true;
        },
        [](const KxCompQueryVoice &a, const KxCompQueryVoice &b) {
          return hlp_Eq(a.szVoice, b.szVoice) && hlp_Eq(a.szLanguage, b.szLanguage);
        });
  }
  hlp_Trace(q, "Get Voice List : End (%x, %u)", e, count ? static_cast<unsigned>(*count) : 0u);
  return e;
}

TAMR_ERROR tts_kx_compquery_GetDocTypeList(KX_HSAFE hObj, const char *product, const char *language,
                                           KxCompQueryDocType *records, TAMR_U16 *count) {
  KxCompQuery *q = hlp_Object(hObj);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  hlp_Trace(q, "Get DocType List : Begin (%s, %s)", hlp_Text(product), hlp_Text(language));
  TAMR_ERROR e;
  if (product == nullptr || language == nullptr || count == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_NULL_DOCTYPE_ARG, nullptr);
    e = KX_COMPQUERY_ERR_INVALID_ARG;
  } else {
    e = hlp_List(
        q, product, KX_COMPQUERY_MSG_ITER_DOCTYPES, false, records, count,
        [language](const PipelineParams &p, KxCompQueryDocType *r) {
          if (!hlp_Eq(p.Get(P_LANGUAGE), language)) return false;
          // The type is a fixed text and the language is already filtered, so the duplicate check
          // leaves at most one record, with the version of the first pipeline met.
          hlp_Set(r->szDocType, "text");
          hlp_Set(r->szVendor, compquery_loc_VENDOR);
          hlp_Set(r->szLanguage, p.Get(P_LANGUAGE));
          hlp_Set(r->szLanguageVersion, p.Get(P_LANGVERSION));
          return true;
        },
        [](const KxCompQueryDocType &a, const KxCompQueryDocType &b) {
          return hlp_Eq(a.szDocType, b.szDocType) && hlp_Eq(a.szLanguage, b.szLanguage);
        });
  }
  hlp_Trace(q, "Get DocType List : End (%x, %u)", e, count ? static_cast<unsigned>(*count) : 0u);
  return e;
}

TAMR_ERROR tts_kx_compquery_GetSpeechDBList(KX_HSAFE hObj, const char *product,
                                            const KxCompQueryLanguage *language, const char *voice,
                                            KxCompQuerySpeechDB *records, TAMR_U16 *count) {
  KxCompQuery *q = hlp_Object(hObj);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  hlp_Trace(q, "Get SpeechDB List : Begin (%s, %s, %s)", hlp_Text(product),
            language ? language->szLanguage : "", hlp_Text(voice));
  TAMR_ERROR e;
  if (product == nullptr || language == nullptr || voice == nullptr || count == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_NULL_SPEECHDB_ARG, nullptr);
    e = KX_COMPQUERY_ERR_INVALID_ARG;
  } else {
    const char *name = language->szLanguage;
    // The only list that asks for ranking: highest priority first, equal ones as found.
    e = hlp_List(
        q, product, KX_COMPQUERY_MSG_ITER_VOICES, true, records, count,
        [name, voice](const PipelineParams &p, KxCompQuerySpeechDB *r) {
          if (!hlp_Eq(p.Get(P_LANGUAGE), name) || !hlp_Eq(p.Get(P_VOICE), voice)) return false;
          hlp_Set(r->szLanguage, p.Get(P_LANGUAGE));
          hlp_Set(r->szVoice, p.Get(P_VOICE));
          hlp_Set(r->szVopVersion, p.Get(P_VOPVERSION));
          hlp_Set(r->szVoiceModel, p.Get(P_VOICEMODEL));
          hlp_Set(r->szVoiceOperatingPoint, p.Get(P_VOICEOP));
          // Whole kHz: 22050 gives 22 and so does 22000, so two pipelines that differ only in that
          // fall together in the duplicate check.
          r->u16FrequencyKHz = static_cast<TAMR_U16>(p.frequencyHz / 1000);
          return true;
        },
        [](const KxCompQuerySpeechDB &a, const KxCompQuerySpeechDB &b) {
          return hlp_Eq(a.szLanguage, b.szLanguage) && hlp_Eq(a.szVoice, b.szVoice) &&
                 hlp_Eq(a.szVopVersion, b.szVopVersion) && hlp_Eq(a.szVoiceModel, b.szVoiceModel) &&
                 hlp_Eq(a.szVoiceOperatingPoint, b.szVoiceOperatingPoint) &&
                 a.u16FrequencyKHz == b.u16FrequencyKHz;
        });
  }
  hlp_Trace(q, "Get SpeechDB List : End (%x, %u)", e, count ? static_cast<unsigned>(*count) : 0u);
  return e;
}

TAMR_ERROR tts_kx_compquery_FindVoice(KX_HSAFE hObj, KxBroker *broker, KxParamc *paramc,
                                      KxCompQueryRequest *request) {
  return hlp_FindVoice(hObj, broker, paramc, request, false);
}

TAMR_ERROR tts_kx_compquery_FindVoiceEx(KX_HSAFE hObj, KxBroker *broker, KxParamc *paramc,
                                        KxCompQueryRequest *request) {
  // Same search and result codes as tts_kx_compquery_FindVoice; only the public log message about
  // a missing voice is held back.
  return hlp_FindVoice(hObj, broker, paramc, request, true);
}

TAMR_ERROR tts_kx_compquery_GetPipelineName(KX_HSAFE hObj, const KxCompQueryRequest *request, size_t size,
                                            char *name) {
  KxCompQuery *q = hlp_Object(hObj);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  hlp_Trace(q, "Get Pipeline Name : Begin");
  if (name != nullptr && size > 0) name[0] = 0;
  TAMR_ERROR e;
  if (request == nullptr) {
    e = KX_COMPQUERY_ERR_INVALID_ARG;
  } else {
    // The name uses kHz, and larger values are taken as Hz: 22050 becomes 22, while 22 stays 22.
    TAMR_U32 hz = request->u32FrequencyHz;
    KxPipelineNameParts parts{request->szLanguage,
                              request->szVoice,
                              hz > 1000 ? hz / 1000 : hz,
                              request->szVoiceModel,
                              request->szVoiceOperatingPoint,
                              request->szVopVersion,
                              request->szDocType,
                              request->szOutputType};
    e = tts_kx_compquery_BuildPipelineName(&parts, name, size);
  }
  hlp_Trace(q, "Get Pipeline Name : End (%x, %s)", e, name ? name : "");
  return e;
}

TAMR_ERROR tts_kx_compquery_GetNTSInfo(KX_HSAFE hObj, const char *product,
                                       const KxCompQueryLanguage *language, char *text, size_t size) {
  KxCompQuery *q = hlp_Object(hObj);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  hlp_Trace(q, "Get NTS Info : Begin (%s)", hlp_Text(product));
  if (text != nullptr && size > 0) text[0] = 0;
  TAMR_ERROR e = 0;
  if (product == nullptr || language == nullptr || text == nullptr || size == 0) {
    tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_NULL_VOICE_ARG, nullptr);
    e = KX_COMPQUERY_ERR_INVALID_ARG;
  } else {
    KxBroker *pb = nullptr;
    e = hlp_OpenProduct(q, product, &pb);
    if (e == 0) {
      e = hlp_NtsLookup(q, pb, language->szLanguageCode, text, size);
      // Closed only after the lookup has returned, since the dictionary record and its data handle
      // both work through this broker.
      tts_kx_brk_ObjClose(pb);
    }
  }
  hlp_Trace(q, "Get NTS Info : End (%x)", e);
  return e;
}

TAMR_ERROR tts_kx_compquery_GetCLMInfo(KX_HSAFE hObj, const char *product,
                                       const KxCompQueryLanguage *language, KxCompQueryClm *info) {
  KxCompQuery *q = hlp_Object(hObj);
  if (q == nullptr) return KX_COMPQUERY_ERR_INVALID_HANDLE;
  hlp_Trace(q, "Get CLM Info : Begin (%s)", hlp_Text(product));
  // Cleared before the checks, so the parts that are not found come back empty, also after an
  // early failure.
  if (info != nullptr) *info = KxCompQueryClm{};
  TAMR_ERROR e;
  if (product == nullptr || language == nullptr || info == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(q), &tts_kx_CompQueryModule, KX_COMPQUERY_MSG_NULL_VOICE_ARG, nullptr);
    e = KX_COMPQUERY_ERR_INVALID_ARG;
  } else {
    KxBroker *pb = nullptr;
    e = hlp_OpenProduct(q, product, &pb);
    if (e == 0) {
      e = hlp_ClmRead(q, language->szLanguageCode, info);
      tts_kx_brk_ObjClose(pb);
    }
  }
  hlp_Trace(q, "Get CLM Info : End (%x)", e);
  return e;
}
