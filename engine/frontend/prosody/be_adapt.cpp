// The back-end adaptation component: life cycle, voice setup, the sentence
// call with its grammar passes and the voice-lexicon pass.
#include "frontend/prosody/be_adapt.h"

#include "frontend/morphosyntax/kbaux.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Runs the back-end adaptation step on one sentence of the linguistic database. Opening an object
// takes the shared interfaces and reads the voice's settings, lexicon flags and feature maps;
// reopening reads those settings again on the same object. Processing runs a grammar pass, then a
// lexicon pass that looks up words and word groups by spelling plus transcription, then a second
// grammar pass, and each one works on what the previous one wrote. The lexicon pass picks a
// transcription by context features and may split a hyphenated word, merge a group into one word
// or rewrite words one by one. It edits the sentence text in place, so word positions and text
// must change together.
const ModInfo tts_kx_modInfoBeAdapt = {"BE_ADAPT", "5.0", KX_MOD_BE_ADAPT};

// Counting starts at the second character, so a leading '_' belongs to the first part: "a_b" gives
// 2 and "_ab" gives 1. Null and empty text also give 1. hlp_Part cuts by the same rule, and the
// two must stay in step, because the count decides how many parts are fetched.
TAMR_U32 tts_kx_hlp_CntNrPhonWord(const char *text) {
  TAMR_U32 n = 1;
  if (text == nullptr || text[0] == 0) return 1;
  for (const char *p = text + 1; *p != 0; ++p) n += *p == '_';
  return n;
}

// The range is half open: `end` itself is not looked at, and a NUL stops the count early.
// hlp_UpdateLdb relies on this number to know that its search for the next hyphen ends inside the
// word.
TAMR_U32 tts_kx_hlp_CntNrHyphen(const char *text, TAMR_U32 start, TAMR_U32 end) {
  TAMR_U32 n = 0;
  for (TAMR_U32 i = start; i < end && text[i] != 0; ++i) n += text[i] == '-';
  return n;
}

namespace {

TAMR_U32 hlp_Len(const char *s) { return static_cast<TAMR_U32>(tts_kx_cstdlib_strlen(s)); }

// Needs `size` of at least 1, since `size - 1` would wrap at 0. Longer input is cut and the result
// is always terminated. `n` alone limits the source, so the caller must know that many bytes are
// readable.
void hlp_Copy(char *out, TAMR_U32 size, const char *text, TAMR_U32 n) {
  if (n > size - 1) n = size - 1;
  for (TAMR_U32 i = 0; i < n; ++i) out[i] = text[i];
  out[n] = 0;
}

// The transcription that follows the ';' at or after `at`, up to '|'.
bool hlp_TranscriptionAt(const char *at, char *out, TAMR_U32 size) {
  const char *semi = tts_kx_cstdlib_strchr(at, ';');
  if (semi == nullptr) return false;
  // The closing '|' is required, even after the last alternative of an entry; without it nothing
  // is copied and the caller sees no transcription.
  const char *bar = tts_kx_cstdlib_strchr(semi + 1, '|');
  if (bar == nullptr) return false;
  hlp_Copy(out, size, semi + 1, static_cast<TAMR_U32>(bar - semi - 1));
  return true;
}

}  // namespace

// Picks the alternative whose feature values fit best. With the entry "|1:0;ab|1:3;cd|", the
// features "|1:3;" give "cd". The features "|1:7;" match nothing in full, are shortened to "|1:"
// and give "ab", the first alternative that starts that way. `out` is empty when no alternative is
// tried, and a cut copy still counts as success.
bool tts_kx_hlp_ChooseAlternative(const char *entry, const char *features, char *out, TAMR_U32 size) {
  if (entry == nullptr || out == nullptr || size == 0) return false;
  out[0] = 0;
  const char *at = features != nullptr && features[0] != 0 ? tts_kx_cstdlib_strstr(entry, features) : nullptr;
  // Steps to the last character of the match, the ';' that ends a feature string, so that the
  // search for ';' finds this one and not that of a later alternative. A full match is final: if
  // its transcription is not closed by '|', no shorter prefix is tried.
  if (at != nullptr) return hlp_TranscriptionAt(at + hlp_Len(features) - 1, out, size);
  // Drop trailing feature values one at a time: "|v1:...:vk:".
  char prefix[256];
  const TAMR_U32 fl = features != nullptr ? hlp_Len(features) : 0;
  if (fl > 0 && fl < sizeof prefix) {
    hlp_Copy(prefix, sizeof prefix, features, fl);
    // Walks backwards and cuts just after each ':', so the longest remaining prefix is tried
    // first. Keeping the ':' in the prefix stops the value 1 from matching an alternative that
    // begins with 12.
    for (TAMR_U32 end = fl; end-- > 1;) {
      if (prefix[end] != ':') continue;
      prefix[end + 1] = 0;
      if ((at = tts_kx_cstdlib_strstr(entry, prefix)) != nullptr) return hlp_TranscriptionAt(at, out, size);
    }
  }
  // No prefix matched, or there were no features: the first alternative in the entry serves as the
  // default.
  return hlp_TranscriptionAt(entry, out, size);
}

namespace {


TAMR_ERROR hlp_NoMemory(const BeAdaptObject *o) {
  tts_kx_log_OutPublic(o->g.rsrc->pLog, &tts_kx_modInfoBeAdapt, KX_BE_ADAPT_MSG_NO_MEMORY, nullptr);
  return KX_BE_ADAPT_ERR_NO_MEMORY;
}

void hlp_Trace(const BeAdaptObject *o, const char *format, const char *a, const char *b = nullptr) {
  tts_kx_log_OutText(o->g.rsrc->pLog, &tts_kx_modInfoBeAdapt, 5, 0, format, a, b);
}

// Goes over the whole map array and not just `count` entries, so maps opened before a failed setup
// are closed as well. Pointers are nulled, which makes a second call harmless and lets setup fill
// the same object again.
void hlp_FreeFeatureMaps(BeAdaptObject *o) {
  BeAdaptFeatures *both[] = {&o->single, &o->group};
  for (BeAdaptFeatures *f : both) {
    for (zmitmap *&m : f->maps) {
      if (m != nullptr) tts_kx_zmitmap_ObjClose(m);
      m = nullptr;
    }
    f->count = 0;
  }
}

// First value of a configuration key, cut at the field separator; *found
// false when the key is missing.
TAMR_ERROR hlp_Cfg(BeAdaptObject *o, const char *dict, TAMR_U16 selector, const char *key, char *out, TAMR_U32 size,
                   bool *found) {
  out[0] = 0;
  *found = false;
  char **results = nullptr;
  // The count goes both ways: it carries the dictionary selector into the lookup and the number of
  // results out of it, so it has to be set afresh before each call.
  TAMR_U16 count = selector;
  uint8_t separator = 0;
  const TAMR_ERROR e = o->g.dct->LookupUtf(o->g.hDct, dict, key, &results, &count, &separator);
  // A missing key is no error: the result is then 0 with *found false, and callers must test both.
  if (e != 0 || count == 0 || results == nullptr || results[0] == nullptr) return e;
  const char *v = results[0];
  TAMR_U32 n = 0;
  while (v[n] != 0 && (separator == 0 || static_cast<uint8_t>(v[n]) != separator)) ++n;
  hlp_Copy(out, size, v, n);
  *found = true;
  return 0;
}

const IElem kStringMap = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                          tts_kx_zmitmap_ElemCompareKeysString, tts_kx_zmitmap_ElemCopyString,
                          tts_kx_zmitmap_ElemFreeString};

// Reads one lexicon's configuration: dictionary parts, feature names, feature types and one value
// map per feature. Keys that are missing leave the defaults set by hlp_VoiceSetup. Without "fn"
// there are no features, and hlp_FeatureString then yields just "|;", which normally leads to the
// default alternative.
TAMR_ERROR hlp_ReadFeatures(BeAdaptObject *o, const char *dict, BeAdaptFeatures *f, bool group) {
  char value[256];
  bool found = false;
  TAMR_ERROR e = hlp_Cfg(o, dict, f->selector, "nrdctpart", value, sizeof value, &found);
  if (e != 0) return e;
  if (found) f->parts = static_cast<uint8_t>(tts_kx_cstdlib_atoi(value));
  if (group) {
    if ((e = hlp_Cfg(o, dict, f->selector, "maxnrword", value, sizeof value, &found)) != 0) return e;
    if (found) o->maxnrword = static_cast<uint8_t>(tts_kx_cstdlib_atoi(value));
  }
  if ((e = hlp_Cfg(o, dict, f->selector, "fn", value, sizeof value, &found)) != 0 || !found) return e;
  // The names, each at most 9 bytes, at most 10 of them.
  TAMR_U32 names = 0;
  for (const char *p = value; *p != 0;) {
    const char *end = p;
    while (*end != 0 && *end != ';') ++end;
    const TAMR_U32 n = static_cast<TAMR_U32>(end - p);
    if (n > 0) {
      // One name too many or too long drops the whole feature set, not just that name, since the
      // position of a value in the feature string carries its meaning. Setup still succeeds, with
      // a count of 0.
      if (names == KX_BE_ADAPT_MAX_FEATURES || n >= KX_BE_ADAPT_FEATURE_NAME) {
        hlp_Trace(o, "%s: features beyond the configuration's room refused: %s", dict, value);
        f->count = 0;
        return 0;
      }
      hlp_Copy(f->names[names], KX_BE_ADAPT_FEATURE_NAME, p, n);
      // NLU is the type of every feature until an "ft" key says otherwise.
      f->types[names] = BE_ADAPT_FEAT_NLU;
      ++names;
    }
    p = *end != 0 ? end + 1 : end;
  }
  TAMR_U32 count = names;
  if ((e = hlp_Cfg(o, dict, f->selector, "ft", value, sizeof value, &found)) != 0) return e;
  if (found) {
    static constexpr const char *kTypes[] = {"NLU", "PRM", "BND", "LNG"};
    // With an "ft" key the number of recognised types becomes the feature count, capped by the
    // names. Three names with "PRM;BND" leave two features, and the third name is not used.
    count = 0;
    for (const char *p = value; *p != 0;) {
      const char *end = p;
      while (*end != 0 && *end != ';') ++end;
      for (TAMR_U32 t = 0; t < 4; ++t) {
        if (static_cast<TAMR_U32>(end - p) == 3 && tts_kx_cstdlib_strncmp(p, kTypes[t], 3) == 0 && count < names)
          f->types[count++] = t;
      }
      p = *end != 0 ? end + 1 : end;
    }
  }
  // Set before the maps are opened; if opening fails, the error ends the setup, and
  // hlp_FreeFeatureMaps copes with the entries still null.
  f->count = static_cast<uint8_t>(count);
  for (TAMR_U32 i = 0; i < count; ++i) {
    if ((e = tts_kx_zmitmap_ObjOpen(o->g.rsrc->pHeap, 0, &f->maps[i], kStringMap)) != 0) return e;
    // Map entries sit under numbered keys: for a feature named "pos" these are "1pos", "2pos" and
    // so on. The first missing number ends the list, so entries after a gap are not read.
    for (TAMR_U32 k = 1;; ++k) {
      char key[16 + KX_BE_ADAPT_FEATURE_NAME];
      TAMR_U32 kl = 0;
      char digits[12];
      TAMR_U32 dn = 0;
      // The digits come out lowest first and are copied back in reverse, so k = 12 is stored as
      // '2', '1' and written as "12".
      for (TAMR_U32 v = k; v != 0; v /= 10) digits[dn++] = static_cast<char>('0' + v % 10);
      while (dn > 0) key[kl++] = digits[--dn];
      for (const char *p = f->names[i]; *p != 0; ++p) key[kl++] = *p;
      key[kl] = 0;
      if ((e = hlp_Cfg(o, dict, f->selector, key, value, sizeof value, &found)) != 0) return e;
      if (!found) break;
      // A value "a;b" maps a to b. One without ';' is passed over, but the numbering goes on
      // behind it.
      char *semi = tts_kx_cstdlib_strchr(value, ';');
      if (semi == nullptr) continue;
      *semi = 0;
      e = tts_kx_zmitmap_Insert(f->maps[i], value, semi + 1);
      // Only running out of memory stops the setup here; other insert results are passed over and
      // the next entry is read.
      if (e == KX_ZMITMAP_ERR_NO_MEMORY) return hlp_NoMemory(o);
    }
  }
  return 0;
}

// A voice lexicon and its configuration are the voice's: read from the
// voice dictionary when that holds the lexicon, else from the language's
// main dictionary (where a lexicon serves every voice of the language).
TAMR_ERROR hlp_LexiconPlace(BeAdaptObject *o, const char *lexicon, BeAdaptFeatures *f) {
  // Selector 2 asks for the voice's slot. The slot counts as holding the lexicon only when it has
  // both a directory length and tables; otherwise 0 is stored, and that selector then serves the
  // configuration reads and the lexicon lookups alike.
  TAMR_U16 selector = 2;
  const DctLkpSlot *voice = o->g.dct->fe_GetDct(o->g.hDct, lexicon, &selector);
  if (voice == nullptr) return hlp_NoMemory(o);
  f->selector = voice->u32DirLen != 0 && voice->rom.pTables != nullptr ? 2 : 0;
  return 0;
}

// Shared by open and reopen, so each setting is reset before it is read; otherwise a value from
// the previous voice could survive when the new one lacks the key. The feature maps are the
// exception: the caller must have freed them, because hlp_ReadFeatures opens new ones over the
// pointers.
TAMR_ERROR hlp_VoiceSetup(BeAdaptObject *o) {
  GlobalBeAdaptObject *g = &o->g;
  KxParamc *params = g->rsrc->pParamc;
  o->training = 0;
  g->prmigexists = 0;
  if (params != nullptr) {
    const char *text = nullptr;
    if (tts_kx_paramc_ParamGetStr(params, "voicelexicontraining", &text) == 0 && text != nullptr)
      o->training = tts_kx_cstdlib_strcmp(text, "yes") == 0 ? 1 : 0;
    TAMR_U32 v = 0;
    if (tts_kx_paramc_ParamGetUInt(params, "prmigexists", &v) == 0) g->prmigexists = v == 1 ? 1 : 0;
  }
  char value[16];
  TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(g->hDct, g->dct, "usetntag", "", value, sizeof value);
  if (e != 0) return e;
  g->usetntag = value[0] == '1' ? 1 : 0;
  if ((e = tts_kx_com_mosynt_GetCfgParamVal(g->hDct, g->dct, "docclassmap", "", value, sizeof value)) != 0) return e;
  g->docclassmap = tts_kx_cstdlib_strncmp(value, "yes", 3) == 0 ? 1 : 0;
  // A reopen finds the layer buffers of the last sentences.
  tts_kx_com_depes_FreeLayers(g->rsrc, &g->layers);
  if ((e = tts_kx_com_depes_InitLayers(g->rsrc, &g->layers)) != 0) return e;
  tts_kx_globalbeadapt_SetLayerPlan(g, g->prmigexists != 0);
  // One of the two grammar modules is enough to set the flag. With neither a grammar nor a
  // single-word lexicon, processing stops early.
  o->grammar = (g->depes->pfExistModule(g->hDepes, "pre_be_adapt") != 0 ||
                g->depes->pfExistModule(g->hDepes, "post_be_adapt") != 0)
                   ? 1
                   : 0;
  TAMR_S32 exists = 0;
  if ((e = g->dct->QueryDictExists(g->hDct, "adaptlex", &exists)) != 0) return e;
  o->hasLex = exists != 0 ? 1 : 0;
  if ((e = g->dct->QueryDictExists(g->hDct, "adaptlexmw", &exists)) != 0) return e;
  o->hasLexMw = exists != 0 ? 1 : 0;
  // Defaults for absent configuration keys: one dictionary part and groups of at most two words.
  // They must precede hlp_ReadFeatures, which overwrites them only with values it finds.
  o->single.parts = o->group.parts = 1;
  o->maxnrword = 2;
  o->single.selector = o->group.selector = 0;
  if (o->hasLex != 0 && ((e = hlp_LexiconPlace(o, "adaptlex", &o->single)) != 0 ||
                         (e = hlp_ReadFeatures(o, "adaptcfg", &o->single, false)) != 0))
    return e;
  if (o->hasLexMw != 0 && ((e = hlp_LexiconPlace(o, "adaptlexmw", &o->group)) != 0 ||
                           (e = hlp_ReadFeatures(o, "adaptcfgmw", &o->group, true)) != 0))
    return e;
  return 0;
}


TAMR_ERROR hlp_GetShared(BeAdaptObject *o) {
  return tts_kx_globalbeadapt_GetShared(&o->g, &o->held, KX_BE_ADAPT_ERR_INVALID_ARG);
}

// Also used for an object whose setup failed halfway. The object itself goes last, because each
// earlier step still reads the resources, layers or held flags stored in it.
void hlp_Release(BeAdaptObject *o) {
  hlp_FreeFeatureMaps(o);
  tts_kx_com_depes_FreeLayers(o->g.rsrc, &o->g.layers);
  tts_kx_globalbeadapt_FreePostText(&o->g);
  tts_kx_globalbeadapt_ReleaseShared(&o->g, o->held);
  tts_kx_heap_Free(o->g.rsrc->pHeap, o);
}

TAMR_ERROR hlp_Object(KX_HSAFE h, BeAdaptObject **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_BE_ADAPT_CHECK, 1) != 0) return KX_BE_ADAPT_ERR_INVALID_HANDLE;
  *o = static_cast<BeAdaptObject *>(h.pHandleData);
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_be_adapt_ObjOpen(KX_HSAFE, KX_HRESOURCE hOwner, KX_HSAFE *phObj) {
  // The handle is set to the null handle before anything can fail, so a caller never sees a stale
  // one after an error.
  if (phObj == nullptr) return KX_BE_ADAPT_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_BE_ADAPT_ERR_INVALID_ARG;
  BeAdaptObject *o = tts_kx_heap_New<BeAdaptObject>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoBeAdapt, KX_BE_ADAPT_MSG_NO_MEMORY, nullptr);
    return KX_BE_ADAPT_ERR_NO_MEMORY;
  }
  // Must come before the first step that can fail, since hlp_Release takes the heap from here.
  o->g.rsrc = r;
  o->g.mosynt = 0;
  o->g.hResource = hOwner;
  e = hlp_GetShared(o);
  if (e == 0) e = hlp_VoiceSetup(o);
  if (e != 0) {
    hlp_Release(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_BE_ADAPT_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_be_adapt_ObjClose(KX_HSAFE hObj) {
  BeAdaptObject *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Release(o);
  return 0;
}

// Keeps the shared interfaces and the object, and rebuilds only what depends on the voice. On
// failure the object is not released; the handle stays valid and still has to be closed.
TAMR_ERROR tts_kx_be_adapt_ObjReopen(KX_HSAFE hObj) {
  BeAdaptObject *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_FreeFeatureMaps(o);
  return hlp_VoiceSetup(o);
}

TAMR_ERROR tts_kx_be_adapt_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  BeAdaptObject *o = nullptr;
  return hlp_Object(hObj, &o);
}

TAMR_ERROR tts_kx_be_adapt_ProcessEnd(KX_HSAFE hObj) {
  BeAdaptObject *o = nullptr;
  return hlp_Object(hObj, &o);
}

// ---- the sentence ----

namespace {

constexpr TAMR_U32 KEY_SIZE = 256;

// What one sentence call passes around. `text` points at the database's own bytes, so writing
// through it changes the stored sentence. `textLen` is taken once; the edits in the lexicon pass
// swap one byte for another and keep it true.
struct Pass {
  BeAdaptObject *o;
  const iLingDB *ld;
  KX_HSAFE hDb;
  TAMR_U16 sentence;
  char *text;  // the sentence text, in place
  TAMR_U32 textLen;
};

// An unset or empty field reads as "", never null, so callers can search the text directly. The
// pointer comes from a direct read, not from a copy made here.
TAMR_ERROR hlp_Text(const Pass &s, TAMR_U16 rec, uint8_t field, const char **out) {
  *out = "";
  TAMR_U16 set = 0;
  TAMR_ERROR e = s.ld->LD_enquireField(s.hDb, rec, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = s.ld->LD_readDirectField(s.hDb, rec, field, &data, &count)) != 0) return e;
  if (data != nullptr && count > 0) *out = static_cast<const char *>(data);
  return 0;
}

TAMR_ERROR hlp_U16(const Pass &s, TAMR_U16 rec, uint8_t field, TAMR_U16 *v) {
  TAMR_U16 count = 0;
  *v = 0;
  return s.ld->LD_readField(s.hDb, rec, field, 1, v, &count);
}

TAMR_ERROR hlp_Type(const Pass &s, TAMR_U16 rec, TAMR_U32 *type) {
  TAMR_U16 count = 0;
  *type = 0;
  return s.ld->LD_readField(s.hDb, rec, LD_W_TYPE, 1, type, &count);
}

// The written length includes the terminating NUL.
TAMR_ERROR hlp_WriteText(const Pass &s, TAMR_U16 rec, uint8_t field, const char *text) {
  TAMR_U16 w = 0;
  return s.ld->LD_writeField(s.hDb, rec, field, static_cast<TAMR_U16>(hlp_Len(text) + 1), text, &w);
}

bool hlp_Lexical(TAMR_U32 type) { return type == WORD_DCT || type == 9 || type == WORD_USER; }

bool hlp_HasStress(const char *t) {
  return tts_kx_cstdlib_strchr(t, '\'') != nullptr || tts_kx_cstdlib_strchr(t, '"') != nullptr;
}

// The canonical text of a word into out (empty when 256 bytes or more).
TAMR_ERROR hlp_Canonical(const Pass &s, TAMR_U16 word, char *out) {
  out[0] = 0;
  TAMR_U16 from = 0, to = 0;
  TAMR_ERROR e = hlp_U16(s, word, LD_W_FROMPOS, &from);
  if (e == 0) e = hlp_U16(s, word, LD_W_TOPOS, &to);
  if (e != 0) return e;
  // An end position beyond the text is pulled back, so the copy stays inside the sentence. An
  // empty or reversed range leaves `out` empty, which callers take as no key.
  if (to > s.textLen) to = static_cast<TAMR_U16>(s.textLen);
  if (from >= to || static_cast<TAMR_U32>(to - from) >= KEY_SIZE) return 0;
  hlp_Copy(out, KEY_SIZE, s.text + from, static_cast<TAMR_U32>(to - from));
  e = s.o->g.dct->ConvertToCanonicalWordUtf(s.o->g.hDct, "normal", out, KEY_SIZE);
  if (e != 0 || hlp_Len(out) >= KEY_SIZE - 1) out[0] = 0;
  return e;
}

// Keeps prominence in line with stress marks when the transcription changes. If a mark appears
// where there was none, prominence "0" becomes "1"; if the new text has no mark, a prominence
// other than "0" becomes "0". A word at "2" that is still stressed keeps its "2". The old
// transcription must be read before the new one is written, or the comparison would see no change.
TAMR_ERROR hlp_AdjustWordRecord(const Pass &s, TAMR_U16 word, const char *phon) {
  const char *prm = nullptr, *old = nullptr;
  void *data = nullptr;
  TAMR_U16 count = 0;
  // A word without a prominence reads as unaccented, "0", as the layers and
  // the back end read it: only a change is written.
  TAMR_U16 set = 0;
  TAMR_ERROR e = s.ld->LD_enquireField(s.hDb, word, LD_W_PRM, &set);
  if (e != 0) return e;
  prm = "0";
  if (set != 0) {
    if ((e = s.ld->LD_readDirectField(s.hDb, word, LD_W_PRM, &data, &count)) != 0) return e;
    prm = data != nullptr && count > 0 ? static_cast<const char *>(data) : "";
  }
  if ((e = hlp_Text(s, word, LD_W_PHON, &old)) != 0) return e;
  const bool now = hlp_HasStress(phon);
  if (now && !hlp_HasStress(old) && tts_kx_cstdlib_strcmp(prm, "0") == 0) e = hlp_WriteText(s, word, LD_W_PRM, "1");
  else if (!now && tts_kx_cstdlib_strcmp(prm, "0") != 0) e = hlp_WriteText(s, word, LD_W_PRM, "0");
  if (e == 0) e = hlp_WriteText(s, word, LD_W_PHON, phon);
  return e;
}

// The value of one feature for a word.
TAMR_ERROR hlp_FeatureValue(const Pass &s, const BeAdaptFeatures &f, TAMR_U32 i, TAMR_U16 word, char *out,
                            TAMR_U32 size) {
  out[0] = 0;
  const char *key = "";
  char number[8];
  TAMR_ERROR e = 0;
  if (f.types[i] == BE_ADAPT_FEAT_NLU) {
    const char *nlu = "";
    if ((e = hlp_Text(s, word, LD_W_NLU, &nlu)) != 0) return e;
    zmitmap_iterator *it = nullptr;
    if (tts_kx_zmitmap_IteratorOpen(f.maps[i], nullptr, 0, &it) != 0) return 0;
    void *k = nullptr, *v = nullptr;
    TAMR_U32 n = 0;
    // Each map key found anywhere in the word's NLU text adds its mapped value, in the order of
    // the map, so several hits are joined without a separator. No hit leaves the value empty; the
    // raw NLU text is not used instead.
    while (tts_kx_zmitmap_IteratorNext(it, &k, &v) == 0) {
      if (tts_kx_cstdlib_strstr(nlu, static_cast<const char *>(k)) == nullptr) continue;
      for (const char *p = static_cast<const char *>(v); *p != 0 && n + 1 < size; ++p) out[n++] = *p;
    }
    out[n] = 0;
    tts_kx_zmitmap_IteratorClose(it);
    return 0;
  }
  if (f.types[i] == BE_ADAPT_FEAT_PRM) {
    e = hlp_Text(s, word, LD_W_PRM, &key);
  } else if (f.types[i] == BE_ADAPT_FEAT_LNG) {
    e = hlp_Text(s, word, LD_W_LNG, &key);
  } else {
    // The boundary after the word: the last phrase record met before the
    // next record starting after it; 0 at the end of the sentence.
    TAMR_U16 wFrom = 0, rec = 0;
    // 3 is the answer when a later record is reached without meeting a phrase record.
    TAMR_U32 code = 3;
    if ((e = hlp_U16(s, word, LD_W_FROMPOS, &wFrom)) != 0) return e;
    if ((e = s.ld->LD_nextInSent(s.hDb, word, &rec)) != 0) return e;
    for (;;) {
      if (rec == 0) {
        code = 0;
        break;
      }
      TAMR_U32 type = 0;
      TAMR_U16 from = 0;
      if ((e = hlp_Type(s, rec, &type)) != 0 || (e = hlp_U16(s, rec, LD_W_FROMPOS, &from)) != 0) return e;
      // Tested before the position check, so a phrase record that itself starts after the word
      // still counts. For a word at 4 followed by a phrase record at 10 with priority 2, the code
      // is 2; were the record at 10 a plain word, it would stay 3.
      if (type == WORD_PHRASE) {
        TAMR_U16 p = 0;
        if ((e = hlp_U16(s, rec, LD_W_PRIORITY, &p)) != 0) return e;
        code = p;
      }
      if (from > wFrom) break;
      if ((e = s.ld->LD_nextInSent(s.hDb, rec, &rec)) != 0) return e;
    }
    TAMR_U32 n = 0;
    char digits[8];
    do {
      digits[n++] = static_cast<char>('0' + code % 10);
      code /= 10;
    } while (code != 0);
    for (TAMR_U32 j = 0; j < n; ++j) number[j] = digits[n - 1 - j];
    number[n] = 0;
    key = number;
  }
  if (e != 0) return e;
  void *mapped = nullptr;
  // A value with no entry in the feature's map is used as it is.
  if (tts_kx_zmitmap_FindReadOnly(f.maps[i], key, &mapped) == 0 && mapped != nullptr) key = static_cast<char *>(mapped);
  hlp_Copy(out, size, key, hlp_Len(key));
  return 0;
}

// Builds the string that tts_kx_hlp_ChooseAlternative searches for: the values 1 and 3 give
// "|1:3;". An empty value keeps its place, as in "|:3;", so later values do not shift.
TAMR_ERROR hlp_FeatureString(const Pass &s, const BeAdaptFeatures &f, TAMR_U16 word, char *out, TAMR_U32 size) {
  TAMR_U32 n = 0;
  out[n++] = '|';
  for (TAMR_U32 i = 0; i < f.count; ++i) {
    char value[64];
    const TAMR_ERROR e = hlp_FeatureValue(s, f, i, word, value, sizeof value);
    if (e != 0) return e;
    if (i > 0 && n + 1 < size) out[n++] = ':';
    for (const char *p = value; *p != 0 && n + 2 < size; ++p) out[n++] = *p;
  }
  out[n++] = ';';
  out[n] = 0;
  return 0;
}

// The n-th '_'-separated part of a transcription.
void hlp_Part(const char *t, TAMR_U32 n, char *out, TAMR_U32 size) {
  const char *p = t;
  for (TAMR_U32 i = 0; i < n && p != nullptr; ++i) {
    // The first search skips the first character, as in tts_kx_hlp_CntNrPhonWord. For "_a_b", part
    // 0 is "_a" and part 1 is "b". A part that does not exist comes out empty.
    p = tts_kx_cstdlib_strchr(i == 0 && p == t && *p != 0 ? p + 1 : p, '_');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) {
    out[0] = 0;
    return;
  }
  const char *end = tts_kx_cstdlib_strchr(p == t && *p != 0 ? p + 1 : p, '_');
  hlp_Copy(out, size, p, end != nullptr ? static_cast<TAMR_U32>(end - p) : hlp_Len(p));
}

// NLU of the two pieces of a split word: ranges stay consistent.
TAMR_ERROR hlp_SplitNlu(const Pass &s, TAMR_U16 source, TAMR_U16 copy) {
  const char *nlu = "";
  TAMR_ERROR e = hlp_Text(s, source, LD_W_NLU, &nlu);
  if (e != 0 || nlu[0] == 0) return e;
  const TAMR_U32 len = hlp_Len(nlu);
  KxHeap *heap = s.o->g.rsrc->pHeap;
  // One block holds three strings: the normalised input, the text for the first piece and the text
  // for the second. Working on copies matters because the source field is overwritten below.
  char *buf = tts_kx_heap_New<char>(heap, 3 * (len + 1));
  if (buf == nullptr) return hlp_NoMemory(s.o);
  char *base = buf, *src = buf + len + 1, *cpy = buf + 2 * (len + 1);
  for (TAMR_U32 i = 0; i <= len; ++i) {
    base[i] = nlu[i];
    // Only an "e_" or "s_" at the start of an item is raised to upper case, so the comparisons
    // below need one spelling; the same letters inside a name are left alone.
    if (i + 1 < len && nlu[i + 1] == '_' && (i == 0 || nlu[i - 1] == ';')) {
      if (nlu[i] == 'e') base[i] = 'E';
      if (nlu[i] == 's') base[i] = 'S';
    }
  }
  // Items: source turns "E_" into "I_" unless its "S_" twin is there (then
  // dropped); the copy turns "S_" into "I_" unless its "E_" twin follows.
  TAMR_U32 ns = 0, nc = 0;
  for (const char *item = base; item != nullptr && *item != 0;) {
    const char *end = tts_kx_cstdlib_strchr(item, ';');
    const TAMR_U32 n = end != nullptr ? static_cast<TAMR_U32>(end - item) : hlp_Len(item);
    auto twin = [&](char c, const char *from) {
      for (const char *t = from; t != nullptr && *t != 0;) {
        const char *te = tts_kx_cstdlib_strchr(t, ';');
        const TAMR_U32 tn = te != nullptr ? static_cast<TAMR_U32>(te - t) : hlp_Len(t);
        if (tn == n && t[0] == c && tts_kx_cstdlib_strncmp(t + 1, item + 1, n - 1) == 0) return true;
        t = te != nullptr ? te + 1 : nullptr;
      }
      return false;
    };
    const bool isE = n > 1 && item[0] == 'E' && item[1] == '_';
    const bool isS = n > 1 && item[0] == 'S' && item[1] == '_';
    auto put = [&](char *out, TAMR_U32 &o, char first) {
      if (o > 0) out[o++] = ';';
      out[o++] = first;
      for (TAMR_U32 i = 1; i < n; ++i) out[o++] = item[i];
    };
    // For "S_X;E_X" the first piece gets "S_X" and the second "E_X". With "S_X" alone the second
    // piece gets "I_X", and with "E_X" alone the first one does, so a span still opens once and
    // closes once.
    if (!(isE && twin('S', base))) put(src, ns, isE ? 'I' : item[0]);
    if (!(isS && twin('E', end != nullptr ? end + 1 : nullptr))) put(cpy, nc, isS ? 'I' : item[0]);
    item = end != nullptr ? end + 1 : nullptr;
  }
  src[ns] = 0;
  cpy[nc] = 0;
  // The second piece cannot begin the phrase again, so its "PHR:B-" becomes "PHR:I-".
  for (char *p = tts_kx_cstdlib_strstr(cpy, "PHR:B-"); p != nullptr; p = tts_kx_cstdlib_strstr(p, "PHR:B-")) p[4] = 'I';
  e = hlp_WriteText(s, source, LD_W_NLU, src);
  if (e == 0) e = hlp_WriteText(s, copy, LD_W_NLU, cpy);
  tts_kx_heap_Free(heap, buf);
  return e;
}

// Divides the source's range: with a word at 10 to 20 and `start` 15, the source ends at 14 and
// the copy runs from 15 to 20. The byte at 14 is the former hyphen. The old end has to be read
// before the source is shortened.
TAMR_ERROR hlp_CopyWordRec(const Pass &s, TAMR_U16 source, TAMR_U16 copy, TAMR_U16 start) {
  static constexpr uint8_t kTexts[] = {LD_W_PHON, LD_W_TNTAG, LD_W_POS,  LD_W_CGN,  LD_W_LNG,  LD_W_MULTIPHON,
                                       LD_W_INPUTSPACETAG, LD_W_HEXA, LD_W_ORILNG, LD_W_SILTYPE, LD_W_PRM};
  static constexpr uint8_t kNumbers[] = {LD_W_PRIORITY, LD_W_SILDUR, LD_W_OOV};
  TAMR_U32 type = 0;
  TAMR_U16 to = 0, w = 0, set = 0;
  TAMR_ERROR e = hlp_Type(s, source, &type);
  if (e == 0) e = s.ld->LD_writeField(s.hDb, copy, LD_W_TYPE, 1, &type, &w);
  if (e == 0) e = hlp_U16(s, source, LD_W_TOPOS, &to);
  if (e == 0) e = s.ld->LD_writeField(s.hDb, copy, LD_W_FROMPOS, 1, &start, &w);
  if (e == 0) e = s.ld->LD_writeField(s.hDb, copy, LD_W_TOPOS, 1, &to, &w);
  const TAMR_U16 end = static_cast<TAMR_U16>(start - 1);
  if (e == 0) e = s.ld->LD_writeField(s.hDb, source, LD_W_TOPOS, 1, &end, &w);
  for (uint8_t f : kTexts) {
    if (e != 0) break;
    // Fields not set in the source stay unset in the copy. Transcription and prominence are copied
    // too, which gives hlp_AdjustWordRecord an earlier state to compare the new part with.
    if ((e = s.ld->LD_enquireField(s.hDb, source, f, &set)) != 0 || set == 0) continue;
    const char *t = "";
    if ((e = hlp_Text(s, source, f, &t)) == 0) e = hlp_WriteText(s, copy, f, t);
  }
  for (uint8_t f : kNumbers) {
    if (e != 0) break;
    if ((e = s.ld->LD_enquireField(s.hDb, source, f, &set)) != 0 || set == 0) continue;
    TAMR_U16 v = 0;
    if ((e = hlp_U16(s, source, f, &v)) == 0) e = s.ld->LD_writeField(s.hDb, copy, f, 1, &v, &w);
  }
  if (e == 0) e = hlp_SplitNlu(s, source, copy);
  return e;
}

bool hlp_NluHas(const char *nlu, const char *a, const char *b) {
  return tts_kx_cstdlib_strstr(nlu, a) != nullptr || (b != nullptr && tts_kx_cstdlib_strstr(nlu, b) != nullptr);
}

// Applies the chosen transcription to w (and its group); *applied false
// when the combination does not fit. *last is the record the pass
// continues after.
TAMR_ERROR hlp_UpdateLdb(const Pass &s, TAMR_U16 w, const char *entry, TAMR_U32 k, bool group, bool *applied,
                         TAMR_U16 *last) {
  *applied = false;
  *last = w;
  char features[256], phon[KEY_SIZE], part[KEY_SIZE];
  TAMR_ERROR e = hlp_FeatureString(s, group ? s.o->group : s.o->single, w, features, sizeof features);
  if (e != 0) return e;
  if (!tts_kx_hlp_ChooseAlternative(entry, features, phon, sizeof phon)) return 0;
  hlp_Trace(s.o, "adapted transcription= %s", phon);
  // From here the case depends on k words in the text against p parts in the transcription. One to
  // one rewrites, one to many splits, many to one merges and two to two rewrites both; other
  // combinations leave the records alone.
  const TAMR_U32 p = tts_kx_hlp_CntNrPhonWord(phon);
  if (k == 1 && p == 1) {
    *applied = true;
    return hlp_AdjustWordRecord(s, w, phon);
  }
  if (k == 1) {
    TAMR_U16 from = 0, to = 0;
    if ((e = hlp_U16(s, w, LD_W_FROMPOS, &from)) != 0 || (e = hlp_U16(s, w, LD_W_TOPOS, &to)) != 0) return e;
    // A split needs exactly one hyphen between neighbouring parts: "a-b-c" fits three parts and no
    // other number. This also guarantees that the hyphen search below finds p - 1 hyphens.
    if (to > s.textLen || tts_kx_hlp_CntNrHyphen(s.text, from, to) + 1 != p) return 0;
    *applied = true;
    hlp_Part(phon, 0, part, sizeof part);
    if ((e = hlp_AdjustWordRecord(s, w, part)) != 0) return e;
    TAMR_U16 piece = w, pieceFrom = from;
    TAMR_U32 at = from;
    for (TAMR_U32 i = 1; i < p; ++i) {
      while (s.text[at] != '-') ++at;
      s.text[at] = ' ';
      ++at;
      // after the records that start where the previous piece starts
      TAMR_U16 after = piece, next = 0;
      // Records that start at the same position as the piece belong before the new word, so the
      // insertion point moves past them.
      for (;;) {
        if ((e = s.ld->LD_nextInSent(s.hDb, after, &next)) != 0) return e;
        TAMR_U16 nf = 0;
        if (next == 0 || (e = hlp_U16(s, next, LD_W_FROMPOS, &nf)) != 0 || nf != pieceFrom) break;
        after = next;
      }
      if (e != 0) return e;
      TAMR_U16 created = 0;
      if ((e = s.ld->LD_createNext(s.hDb, after, &created)) != 0) return e;
      if ((e = hlp_CopyWordRec(s, piece, created, static_cast<TAMR_U16>(at))) != 0) return e;
      hlp_Part(phon, i, part, sizeof part);
      if ((e = hlp_AdjustWordRecord(s, created, part)) != 0) return e;
      piece = created;
      pieceFrom = static_cast<TAMR_U16>(at);
    }
    *last = piece;
    return 0;
  }
  // The group's lexical words after w.
  TAMR_U16 others[8];
  TAMR_U32 n = 0;
  for (TAMR_U16 r = w; n + 1 < k && n < 8;) {
    if ((e = s.ld->LD_nextInSent(s.hDb, r, &r)) != 0) return e;
    if (r == 0) break;
    TAMR_U32 type = 0;
    if ((e = hlp_Type(s, r, &type)) != 0) return e;
    if (hlp_Lexical(type)) others[n++] = r;
  }
  // Fewer words than the key was built from: the group cannot be matched to its records, so
  // nothing is changed.
  if (n + 1 != k) return 0;
  if (p == 1) {
    const char *nlu = "";
    if ((e = hlp_Text(s, w, LD_W_NLU, &nlu)) != 0) return e;
    // A merge must not swallow a span boundary. It is refused when a span ends on the first word,
    // begins on a later one, or ends on a word before the last. All these tests run before the
    // first write, so a refusal leaves the records as they were.
    if (hlp_NluHas(nlu, "E_", "e_")) return 0;
    for (TAMR_U32 i = 0; i < n; ++i) {
      if ((e = hlp_Text(s, others[i], LD_W_NLU, &nlu)) != 0) return e;
      if (hlp_NluHas(nlu, "S_", "s_") || hlp_NluHas(nlu, "B-", nullptr)) return 0;
      if (i + 1 < n && hlp_NluHas(nlu, "E_", "e_")) return 0;
    }
    *applied = true;
    if ((e = hlp_AdjustWordRecord(s, w, phon)) != 0) return e;
    for (TAMR_U32 i = 0; i < n; ++i) {
      TAMR_U16 wTo = 0, oTo = 0, written = 0;
      if ((e = hlp_U16(s, w, LD_W_TOPOS, &wTo)) != 0 || (e = hlp_U16(s, others[i], LD_W_TOPOS, &oTo)) != 0) return e;
      // Joins the text the same way: for words at 0 to 3 and 4 to 8, byte 3 becomes '-' and the
      // first word then runs from 0 to 8.
      if (wTo < s.textLen) s.text[wTo] = '-';
      if ((e = s.ld->LD_writeField(s.hDb, w, LD_W_TOPOS, 1, &oTo, &written)) != 0) return e;
      const char *wn = "", *on = "";
      if ((e = hlp_Text(s, w, LD_W_NLU, &wn)) != 0 || (e = hlp_Text(s, others[i], LD_W_NLU, &on)) != 0) return e;
      if (hlp_NluHas(on, "E_", "e_")) {
        // The 2 extra bytes are for the ';' between the texts and the NUL.
        const TAMR_U32 size = hlp_Len(wn) + hlp_Len(on) + 2;
        char *joined = tts_kx_heap_New<char>(s.o->g.rsrc->pHeap, size);
        if (joined == nullptr) return hlp_NoMemory(s.o);
        hlp_Copy(joined, size, wn, hlp_Len(wn));
        for (const char *item = on; item != nullptr && *item != 0;) {
          const char *end = tts_kx_cstdlib_strchr(item, ';');
          const TAMR_U32 len = end != nullptr ? static_cast<TAMR_U32>(end - item) : hlp_Len(item);
          // Only the span ends of the absorbed word are carried over, because the merged word is
          // now where those spans close. Its other items go away with the record.
          if (len > 1 && (item[0] == 'E' || item[0] == 'e') && item[1] == '_') {
            TAMR_U32 j = hlp_Len(joined);
            if (j > 0 && joined[j - 1] != ';') joined[j++] = ';';
            for (TAMR_U32 c = 0; c < len; ++c) joined[j++] = item[c];
            joined[j] = 0;
          }
          item = end != nullptr ? end + 1 : nullptr;
        }
        e = hlp_WriteText(s, w, LD_W_NLU, joined);
        tts_kx_heap_Free(s.o->g.rsrc->pHeap, joined);
        if (e != 0) return e;
      }
      if ((e = s.ld->LD_deleteRec(s.hDb, others[i])) != 0) return e;
    }
    return 0;
  }
  // Both records and the text between them stay; each word simply gets its own part.
  if (k == 2 && p == 2) {
    *applied = true;
    hlp_Part(phon, 0, part, sizeof part);
    if ((e = hlp_AdjustWordRecord(s, w, part)) != 0) return e;
    hlp_Part(phon, 1, part, sizeof part);
    *last = others[0];
    return hlp_AdjustWordRecord(s, others[0], part);
  }
  return 0;
}

TAMR_ERROR hlp_Lookup(const Pass &s, const char *dict, const BeAdaptFeatures &f, const char *key, const char **entry) {
  *entry = nullptr;
  char **results = nullptr;
  TAMR_U16 count = f.selector;
  uint8_t separator = 0;
  const TAMR_ERROR e = s.o->g.dct->PartLookupUtf(s.o->g.hDct, dict, key, &results, &count, &separator, f.parts);
  // Only a single result counts as a hit; several results are treated like none.
  if (e == 0 && count == 1 && results != nullptr) *entry = results[0];
  return e;
}

// Tries the longest group first at each lexical word and shortens it until an entry is applied.
// After a hit it goes on behind the last record touched, so words just split off or rewritten are
// not looked up again.
TAMR_ERROR hlp_VoiceLexicon(const Pass &s) {
  BeAdaptObject *o = s.o;
  TAMR_U16 w = 0;
  TAMR_ERROR e = s.ld->LD_findChild(s.hDb, LD_WORD_REC, s.sentence, &w);
  char key[KEY_SIZE], canon[KEY_SIZE];
  while (e == 0 && w != 0) {
    TAMR_U32 type = 0;
    if ((e = hlp_Type(s, w, &type)) != 0) break;
    TAMR_U16 last = w;
    if (hlp_Lexical(type)) {
      bool found = false;
      for (TAMR_U32 n = o->maxnrword; n > 0 && !found;) {
        TAMR_U16 group[8];
        TAMR_U32 k = 0;
        // Rebuilt for each group length, since the previous attempt appended other words and
        // transcriptions to the key.
        if ((e = hlp_Canonical(s, w, key)) != 0) break;
        group[k++] = w;
        TAMR_U32 len = hlp_Len(key);
        for (TAMR_U16 r = w; key[0] != 0 && k < n && k < 8;) {
          if ((e = s.ld->LD_nextInSent(s.hDb, r, &r)) != 0 || r == 0) break;
          TAMR_U32 t = 0;
          // A phrase record ends the group, so no entry reaches across a phrase boundary. Other
          // non-lexical records are stepped over.
          if ((e = hlp_Type(s, r, &t)) != 0 || t == WORD_PHRASE) break;
          if (!hlp_Lexical(t)) continue;
          if ((e = hlp_Canonical(s, r, canon)) != 0) break;
          const TAMR_U32 cl = hlp_Len(canon);
          if (len + 1 + cl > KEY_SIZE - 1) break;
          key[len++] = '_';
          hlp_Copy(key + len, KEY_SIZE - len, canon, cl);
          len += cl;
          group[k++] = r;
        }
        if (e != 0) break;
        for (TAMR_U32 i = 0; key[0] != 0 && i < k; ++i) {
          const char *phon = "";
          if ((e = hlp_Text(s, group[i], LD_W_PHON, &phon)) != 0) break;
          const TAMR_U32 pl = hlp_Len(phon);
          // The full key does not fit in 255 bytes. Emptying it skips the lookup for this length,
          // and a shorter group is tried next.
          if (len + 1 + pl > KEY_SIZE - 1) {
            key[0] = 0;
            break;
          }
          // Spellings come first, then transcriptions: two words "a" and "b" spoken "x" and "y"
          // give "a_b:x_y".
          key[len++] = i == 0 ? ':' : '_';
          hlp_Copy(key + len, KEY_SIZE - len, phon, pl);
          len += pl;
        }
        if (e != 0) break;
        hlp_Trace(o, "voice lexicon key= %s", key);
        if (key[0] != 0) {
          const char *entry = nullptr;
          if (k == 1 && (e = hlp_Lookup(s, "adaptlex", o->single, key, &entry)) != 0) break;
          if (entry != nullptr && (e = hlp_UpdateLdb(s, w, entry, 1, false, &found, &last)) != 0) break;
          // A single word that "adaptlex" did not settle is also looked up in the group lexicon.
          if (!found && o->hasLexMw != 0) {
            if ((e = hlp_Lookup(s, "adaptlexmw", o->group, key, &entry)) != 0) break;
            if (entry != nullptr && (e = hlp_UpdateLdb(s, w, entry, k, true, &found, &last)) != 0) break;
          }
        }
        // Continues below the length actually reached. If n was 4 but only two words could be
        // joined, the next attempt uses one word, not the same two again.
        n = k - 1;
      }
      if (e != 0) break;
    }
    e = s.ld->LD_nextInSent(s.hDb, last, &w);
  }
  return e;
}

// Reads the sentence text in place; false when it is shorter than 2 bytes.
TAMR_ERROR hlp_SentenceText(Pass *s, bool *usable) {
  *usable = false;
  TAMR_U16 set = 0;
  TAMR_ERROR e = s->ld->LD_enquireField(s->hDb, s->sentence, LD_SE_TEXT, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = s->ld->LD_readDirectField(s->hDb, s->sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
  if (data == nullptr || count < 2) return 0;
  s->text = static_cast<char *>(data);
  s->textLen = hlp_Len(s->text);
  *usable = true;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_be_adapt_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  BeAdaptObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (result != nullptr) *result = KX_RESULTS_FULL;
  GlobalBeAdaptObject *g = &o->g;
  Pass s{o, g->ld, hLingDb, 0, nullptr, 0};
  if ((e = s.ld->LD_findChild(hLingDb, LD_SENTENCE_REC, 0, &s.sentence)) != 0) return e;
  bool usable = false;
  if ((e = hlp_SentenceText(&s, &usable)) != 0 || !usable) return e;
  TAMR_U16 w = 0;
  // Done for each usable sentence, even when there is neither lexicon nor grammar and the call
  // returns just below.
  if ((e = s.ld->LD_writeField(hLingDb, s.sentence, LD_SE_SYNTAX, 1, "", &w)) != 0) return e;
  if (o->hasLex == 0 && o->grammar == 0) return 0;
  g->question = 0;
  char *out = nullptr;
  e = tts_kx_globalbeadapt_SetupDepesInput(g, hLingDb, s.sentence, "pre_be_adapt", true);
  // When the first grammar module does not run successfully, its output step is skipped and the
  // sentence goes on unchanged to the lexicon pass.
  if (e == 0 && g->depes->pfExecModule(g->hDepes, "pre_be_adapt") == 0) {
    e = tts_kx_globalbeadapt_DoPostprocessing(g, s.text, &out, false);
    if (e == 0) e = s.ld->LD_setPhonInDepes(hLingDb, 0);
    if (e == 0) {
      hlp_Trace(o, "%s O1: %s", "pre_be_adapt", out);
      e = tts_kx_globalbeadapt_OutputToLingDB(g, hLingDb, s.sentence, s.text, out);
    }
  }
  if (e == 0 && o->hasLex != 0 && o->training == 0) e = hlp_VoiceLexicon(s);
  // The input is built again because the lexicon pass may have changed words, transcriptions and
  // text since the first grammar pass.
  if (e == 0) e = tts_kx_globalbeadapt_SetupDepesInput(g, hLingDb, s.sentence, "post_be_adapt", false);
  if (e == 0) {
    // The module's result is ignored on purpose: postprocessing and output follow either way. In
    // training mode neither the voice lexicon nor this module is run.
    if (o->training == 0) (void)g->depes->pfExecModule(g->hDepes, "post_be_adapt");
    e = tts_kx_globalbeadapt_DoPostprocessing(g, s.text, &out, true);
  }
  if (e == 0) {
    hlp_Trace(o, "%s O1: %s", "post_be_adapt", out);
    e = s.ld->LD_setPhonInDepes(hLingDb, 1);
  }
  if (e == 0) e = tts_kx_globalbeadapt_OutputToLingDB(g, hLingDb, s.sentence, s.text, out);
  if (e == 0) e = s.ld->LD_checkBEConsistency(hLingDb, 4, 1, nullptr, nullptr);
  // The layer buffers stay for the next pass and sentence (each pass starts
  // them empty); they go with the object.
  return e;
}

namespace {

// The entries are matched by position, so the null slots must be kept for the functions to land in
// the right places.
constexpr IFeBeadapt kTable = {
    nullptr, nullptr, nullptr, nullptr, tts_kx_be_adapt_ObjOpen, tts_kx_be_adapt_ObjClose, tts_kx_be_adapt_ObjReopen,
    nullptr, nullptr, nullptr, nullptr, nullptr, tts_kx_be_adapt_ProcessStart, tts_kx_be_adapt_Process,
    tts_kx_be_adapt_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_be_adapt_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_BE_ADAPT_ERR_INVALID_ARG, KX_BE_ADAPT_ERR_NOT_SUPPORTED);
}
