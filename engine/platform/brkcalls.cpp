// Broker call layer, data broker-string composition and the directory scan
// that registers header and data files found below the install directories.
#include "platform/brkcalls.h"

#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/hdrpars.h"
#include "platform/paramc.h"

// Routes broker calls through a function table kept in the resource record, composes lower-case
// broker strings from engine parameters, and scans directories for files to register. ClassOpen
// copies the table into the record; the other wrappers look it up again from the class, object or
// iterator they get, check some arguments and forward the call. The lookup yields null when slot 2
// of the table is empty, so a wrapper used before the table is in place answers
// KX_BRK_ERR_INVALID_ARG. The scan is separate: ClassUpdate walks the class's directories
// recursively, turns headers or bare data files into tag maps and passes these to the class's
// registration.
const IBroker *tts_kx_brk_Table(const RsrcRecord *rsrc) {
  if (rsrc == nullptr || rsrc->brokerInterface[2] == nullptr) return nullptr;
  return reinterpret_cast<const IBroker *>(rsrc->brokerInterface);
}

namespace {

// A null class gives a null table, so the wrappers need one test for both a missing handle and a
// missing table.
const IBroker *hlp_OfClass(KxBrokerClass *cls) { return cls ? tts_kx_brk_Table(cls->rsrc) : nullptr; }
const IBroker *hlp_OfObj(KxBroker *obj) { return obj ? hlp_OfClass(obj->cls) : nullptr; }
// Iterators keep their resource record as their first field.
const IBroker *hlp_OfIter(const void *it) {
  // Reads the first pointer of the iterator without knowing its type. Moving the record away from
  // the front of an iterator structure would break Next and Close for that iterator.
  return it ? tts_kx_brk_Table(*static_cast<RsrcRecord *const *>(it)) : nullptr;
}

}  // namespace

TAMR_ERROR tts_kx_brk_ClassOpen(KX_HRESOURCE hRsrc, const IBroker *table, const KxBrokerInstallInfo *info,
                                KxBrokerClass **cls) {
  if (cls) *cls = nullptr;
  RsrcRecord *rec = nullptr;
  // The shared null resource is refused because the copy below would otherwise write a table into
  // a record that is not the caller's own.
  if (table == nullptr || cls == nullptr || tts_kx_InitRsrcFunction(hRsrc, &rec) != 0 ||
      rec == &tts_kx_g_NullResource)
    return KX_BRK_ERR_INVALID_ARG;
  // The copy comes before the open, so code running inside pfClassOpen can already find the table
  // through the record. It needs room for a whole IBroker in brokerInterface.
  tts_kx_cstdlib_memcpy(rec->brokerInterface, table, sizeof(IBroker));
  return table->pfClassOpen(hRsrc, info, cls);
}

TAMR_ERROR tts_kx_brk_ClassClose(KxBrokerClass *cls) {
  const IBroker *t = hlp_OfClass(cls);
  // Closing a null class counts as success, unlike the other class calls. The lookup above accepts
  // null, so the order of the two lines does no harm.
  if (cls == nullptr) return 0;
  return t ? t->pfClassClose(cls) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_ClassUpdate(KxBrokerClass *cls) {
  const IBroker *t = hlp_OfClass(cls);
  return t ? t->pfClassUpdate(cls) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_ObjOpen(const char *identifier, KxBrokerClass *cls, KxBroker **obj) {
  const IBroker *t = hlp_OfClass(cls);
  // Cleared before the table is tested, so the caller gets a null object even when the class has
  // no table. A null obj itself is passed on to the implementation.
  if (obj) *obj = nullptr;
  return t ? t->pfObjOpen(identifier, cls, obj) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_ObjClose(KxBroker *obj) {
  const IBroker *t = hlp_OfObj(obj);
  return t ? t->pfObjClose(obj) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_SetLog(KxBroker *obj, KxLog *log) {
  const IBroker *t = hlp_OfObj(obj);
  return t ? t->pfSetLog(obj, log) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_ObjGetClass(KxBroker *obj, KxBrokerClass **cls) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || cls == nullptr) {
    if (cls) *cls = nullptr;
    return KX_BRK_ERR_INVALID_ARG;
  }
  TAMR_ERROR e = t->pfObjGetClass(obj, cls);
  // The output is null on every failure, whatever the implementation left in it.
  if (e != 0) *cls = nullptr;
  return e;
}

TAMR_ERROR tts_kx_brk_InterfaceQuery(KxBroker *obj, const char *brokerString, uint8_t version, KX_HSAFE *cls,
                                     const void **table) {
  const IBroker *t = hlp_OfObj(obj);
  // Only the object is checked here; the strings and output pointers go to the implementation as
  // given. The Ex form rejects a null string or table pointer itself, but also leaves cls
  // unchecked.
  return t ? t->pfInterfaceQuery(obj, brokerString, version, cls, table) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_InterfaceQueryEx(KxBroker *obj, const char *brokerString, uint8_t version, TAMR_U16 quiet,
                                       KX_HSAFE *cls, const void **table) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || brokerString == nullptr || table == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfInterfaceQueryEx(obj, brokerString, version, quiet, cls, table);
}

TAMR_ERROR tts_kx_brk_InterfaceRelease(KxBroker *obj, const void *table) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || table == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfInterfaceRelease(obj, table);
}

TAMR_ERROR tts_kx_brk_TagQuery(KxBroker *obj, const char *brokerString, const char *tag, const char **value) {
  const IBroker *t = hlp_OfObj(obj);
  return t ? t->pfTagQuery(obj, brokerString, tag, value) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_TagQueryEx(KxBroker *obj, const char *brokerString, const char *tag, TAMR_U16 mode,
                                 const char **value) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || brokerString == nullptr || tag == nullptr || value == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfTagQueryEx(obj, brokerString, tag, mode, value);
}

TAMR_ERROR tts_kx_brk_TagRelease(KxBroker *obj, const char *value) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || value == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfTagRelease(obj, value);
}

TAMR_ERROR tts_kx_brk_TagIteratorOpen(KxBroker *obj, const char *brokerString, const char *query, TAMR_U16 mode,
                                      KxBrkTagIterator **it) {
  if (it) *it = nullptr;
  const IBroker *t = hlp_OfObj(obj);
  // Empty strings are refused like null ones, and the iterator output has been cleared by then.
  if (t == nullptr || brokerString == nullptr || brokerString[0] == 0 || query == nullptr || query[0] == 0 ||
      it == nullptr)
    return KX_BRK_ERR_INVALID_ARG;
  return t->pfTagIteratorOpen(obj, brokerString, query, mode, it);
}

TAMR_ERROR tts_kx_brk_TagIteratorNext(KxBrkTagIterator *it, const char **name, const char **value,
                                      zmitmap **attributes) {
  const IBroker *t = hlp_OfIter(it);
  // The attributes pointer is not checked, so a null one reaches the implementation.
  if (t == nullptr || name == nullptr || value == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfTagIteratorNext(it, name, value, attributes);
}

TAMR_ERROR tts_kx_brk_TagIteratorClose(KxBrkTagIterator *it) {
  const IBroker *t = hlp_OfIter(it);
  return t ? t->pfTagIteratorClose(it) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_ComponentTableIteratorOpen(KxBroker *obj, const char *query, KxBrkComponentIterator **it) {
  const IBroker *t = hlp_OfObj(obj);
  // On refused arguments the caller's iterator variable keeps its old value, and an empty query is
  // passed on; both differ from TagIteratorOpen.
  if (t == nullptr || query == nullptr || it == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfComponentTableIteratorOpen(obj, query, it);
}

TAMR_ERROR tts_kx_brk_ComponentTableIteratorNext(KxBrkComponentIterator *it, const char **brokerString,
                                                 const KxBrkComponentInfo **info) {
  const IBroker *t = hlp_OfIter(it);
  return t ? t->pfComponentTableIteratorNext(it, brokerString, info) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_ComponentTableIteratorClose(KxBrkComponentIterator *it) {
  const IBroker *t = hlp_OfIter(it);
  return t ? t->pfComponentTableIteratorClose(it) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_ComponentPathQuery(KxBroker *obj, const char *brokerString, const char **path) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || brokerString == nullptr || path == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfComponentPathQuery(obj, brokerString, path);
}

TAMR_ERROR tts_kx_brk_ComponentPathRelease(KxBroker *obj, const char *path) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || path == nullptr) return KX_BRK_ERR_INVALID_ARG;
  // The call's outcome is not reported: once the arguments pass the checks, the result is 0.
  t->pfComponentPathRelease(obj, path);
  return 0;
}

TAMR_ERROR tts_kx_brk_DataOpen(KxBroker *obj, const char *name, KxBrkData **data) {
  const IBroker *t = hlp_OfObj(obj);
  return t ? t->pfDataOpen(obj, name, data) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_DataOpenEx(KxBroker *obj, const char *name, TAMR_U16 flags, KxBrkData **data) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || name == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfDataOpenEx(obj, name, flags, data);
}

TAMR_ERROR tts_kx_brk_DataClose(KxBroker *obj, KxBrkData *data) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfDataClose(obj, data);
}

TAMR_ERROR tts_kx_brk_DataMap(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 length, const void **ptr) {
  const IBroker *t = hlp_OfObj(obj);
  // Offset and length are not compared with the data's size here; any range check is up to the
  // implementation.
  if (t == nullptr || data == nullptr || ptr == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfDataMap(obj, data, offset, length, ptr);
}

TAMR_ERROR tts_kx_brk_DataMapEx(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 *size, const void **ptr) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || data == nullptr || size == nullptr || ptr == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfDataMapEx(obj, data, offset, size, ptr);
}

TAMR_ERROR tts_kx_brk_DataUnmap(KxBroker *obj, KxBrkData *data, const void *ptr) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || data == nullptr || ptr == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfDataUnmap(obj, data, ptr);
}

TAMR_ERROR tts_kx_brk_DataFreeze(KxBroker *obj, KxBrkData *data) {
  const IBroker *t = hlp_OfObj(obj);
  if (t == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfDataFreeze(obj, data);
}

TAMR_ERROR tts_kx_brk_DataReplace(KxBroker *obj, const char *brokerString, void *first, void *second) {
  const IBroker *t = hlp_OfObj(obj);
  // The second pointer may be null as far as this layer is concerned; only the first is required.
  if (t == nullptr || brokerString == nullptr || first == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return t->pfDataReplace(obj, brokerString, first, second);
}

TAMR_ERROR tts_kx_brk_AddSystemInfo(KxBrokerClass *cls, const char *text) {
  const IBroker *t = hlp_OfClass(cls);
  return t ? t->pfAddSystemInfo(cls, text) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_GetSystemInfo(KxBrokerClass *cls, char **text, size_t *size) {
  const IBroker *t = hlp_OfClass(cls);
  return t ? t->pfGetSystemInfo(cls, text, size) : KX_BRK_ERR_INVALID_ARG;
}

TAMR_ERROR tts_kx_brk_FreeSystemInfo(KxBrokerClass *cls, char *text) {
  const IBroker *t = hlp_OfClass(cls);
  return t ? t->pfFreeSystemInfo(cls, text) : KX_BRK_ERR_INVALID_ARG;
}

// ---- bounded strings and composition ----

size_t tts_kx_auxil_strlcpy(char *dst, const char *src, size_t size) {
  // The full source length is returned even when the copy is cut, so a result of size or more
  // means truncation. With size 4 and "hello", dst becomes "hel" and 5 is returned.
  size_t n = tts_kx_cstdlib_strlen(src);
  if (size == 0) return n;
  size_t k = n < size - 1 ? n : size - 1;
  tts_kx_cstdlib_memcpy(dst, src, k);
  dst[k] = 0;
  return n;
}

size_t tts_kx_auxil_strlcat(char *dst, const char *src, size_t size) {
  size_t srcLen = tts_kx_cstdlib_strlen(src);
  size_t dstLen = 0;
  while (dstLen < size && dst[dstLen]) ++dstLen;
  // The scan above stops at size, so a dst without a terminator is not read past its end. A full
  // buffer is left unchanged, and the sum still tells the caller whether text was lost.
  if (size == 0 || dstLen >= size - 1) return dstLen + srcLen;
  // One byte is kept for the terminator. With size 8, "abcd" and "efghi", room is 3, dst becomes
  // "abcdefg" and the result 9 shows the cut.
  size_t room = size - dstLen - 1;
  size_t k = srcLen < room ? srcLen : room;
  tts_kx_cstdlib_memcpy(dst + dstLen, src, k);
  dst[dstLen + k] = 0;
  return dstLen + srcLen;
}

namespace {

// A parameter's text, or null when it is not set.
const char *hlp_Param(RsrcRecord *rsrc, const char *name) {
  const char *v = nullptr;
  // A record without a parameter store is treated like one whose parameter is not set.
  if (rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(rsrc->pParamc, name, &v) != 0) return nullptr;
  return v;
}

// True when the voice is the language name followed by exactly "uni": "enuuni" for "enu" compares
// 3 characters and then finds "uni". The match over n characters ensures that voice + n still lies
// inside the voice string.
bool hlp_IsUniversalVoice(const char *voice, const char *language) {
  if (voice == nullptr || language == nullptr) return false;
  size_t n = tts_kx_cstdlib_strlen(language);
  if (tts_kx_WZ_strnicmp(voice, language, n) != 0) return false;
  return tts_kx_cstdlib_strcmp(voice + n, "uni") == 0;
}

// Appends and keeps track of whether everything fitted.
struct Composer {
  // The flag stays set once any piece is cut, so the composing code can add all its pieces and
  // test once at the end. Null pieces are skipped, which lets unset parameters be passed straight
  // in.
  char *buf;
  size_t size;
  bool cut = false;
  void Add(const char *s) {
    if (s && tts_kx_auxil_strlcat(buf, s, size) >= size) cut = true;
  }
};

}  // namespace

// Builds package, prefix, packaging and item in that order, leaving out the parts that are not
// set. For a front-end item with package "pkg", prefix "x/", packaging "clc", language "enu",
// voice "v1", fecfg "c1" and engine kind "bet3" the result is "pkg:x/clc/enu/v1/c1/bet3/item". On
// an error the buffer may hold a partial string, so it must not be used.
TAMR_ERROR tts_kx_brokeraux_ComposeBrokerString(RsrcRecord *rsrc, const char *item, TAMR_U16 kind, int withPrefix,
                                                const char *language, const char *voice, const char *engineKind,
                                                char *buffer, size_t size) {
  if (rsrc == nullptr || item == nullptr || buffer == nullptr || size == 0) return KX_BRK_ERR_INVALID_ARG;
  // The appends look for the end of the existing text, so the buffer must start as an empty
  // string.
  buffer[0] = 0;
  Composer c{buffer, size};
  const char *package = hlp_Param(rsrc, "datapackagename");
  bool withPackage = package != nullptr && package[0] != 0;
  if (withPackage) {
    c.Add(package);
    c.Add(":");
  }
  // Stays null without a prefix request, which reduces the result to the optional package and the
  // item.
  const char *packaging = nullptr;
  if (withPrefix) {
    packaging = hlp_Param(rsrc, "fedatapackaging");
    if (kind == KX_BRKAUX_VOICE) {
      c.Add(voice);
      c.Add("/");
    } else if (kind == KX_BRKAUX_EXTRA_CONFIG) {
      const char *cfg = hlp_Param(rsrc, "fecfg");
      const char *prefixName = "fedataprefix";
      // The extra configuration prefix is used for this one fecfg value or for a universal voice;
      // otherwise the front-end prefix applies. The voice argument wins over the "voice"
      // parameter.
      if (cfg != nullptr && tts_kx_cstdlib_strcmp(cfg, "mpthreeml") == 0) {
        prefixName = "feextcfgdataprefix";
      } else {
        const char *v = voice ? voice : hlp_Param(rsrc, "voice");
        if (hlp_IsUniversalVoice(v, language)) prefixName = "feextcfgdataprefix";
      }
      c.Add(hlp_Param(rsrc, prefixName));
    } else if (kind == KX_BRKAUX_FRONTEND) {
      c.Add(hlp_Param(rsrc, "fedataprefix"));
    }
  }
  if (packaging != nullptr && packaging[0] != 0) {
    // This value expands into a folder path that needs a language; any other packaging text is
    // added as it stands.
    if (tts_kx_cstdlib_strcmp(packaging, "clc") == 0) {
      if (language == nullptr) return KX_BRK_ERR_INVALID_ARG;
      c.Add("clc/");
      c.Add(language);
      // A universal voice gets no folder of its own. The voice kind is left out too, because its
      // string already starts with the voice name.
      if (voice != nullptr && !hlp_IsUniversalVoice(voice, language) && kind != KX_BRKAUX_VOICE) {
        c.Add("/");
        c.Add(voice);
      }
      const char *cfg = nullptr;
      // Read directly instead of through hlp_Param, because here an unset fecfg is an error whose
      // code goes back to the caller.
      TAMR_ERROR e = rsrc->pParamc ? tts_kx_paramc_ParamGetStr(rsrc->pParamc, "fecfg", &cfg) : KX_BRK_ERR_INVALID_ARG;
      if (e != 0) return e;
      c.Add("/");
      c.Add(cfg);
      if (engineKind != nullptr) {
        // The fallback when the engine kind contains none of the names tested below; the first
        // match wins.
        const char *gen = "bet1";
        if (tts_kx_cstdlib_strstr(engineKind, "bet2"))
          gen = "bet2";
        else if (tts_kx_cstdlib_strstr(engineKind, "bet3"))
          gen = "bet3";
        else if (tts_kx_cstdlib_strstr(engineKind, "bet4"))
          gen = "bet4";
        c.Add("/");
        c.Add(gen);
      }
    } else {
      c.Add(packaging);
    }
    // The colon is used once: after the package if there is one, else after the packaging. Without
    // a package the example above becomes "x/clc/enu/v1/c1/bet3:item".
    c.Add(withPackage ? "/" : ":");
  }
  c.Add(item);
  // Reported before the lower-casing, so a cut string is left in its original case. JoinPath uses
  // the same 9 for a result or segment list that does not fit.
  if (c.cut) return 9;
  // The cast keeps bytes above 127 from reaching tolower as negative values.
  for (char *p = buffer; *p; ++p) *p = (char)tts_kx_cstdlib_tolower((unsigned char)*p);
  return 0;
}

// ---- paths and the directory scan ----

TAMR_ERROR tts_kx_brokeraux_JoinPath(const char *dir, const char *name, int dropLast, char *out, size_t size) {
  // Joins and normalises by splitting both inputs into segments and writing the survivors. With
  // dropLast, "/a/b/x.hdr" and "../c.dat" give a, b, "..", c.dat; ".." cancels b, and the result
  // is "/a/c.dat".
  if (dir == nullptr || name == nullptr || out == nullptr || size == 0) return KX_BRK_ERR_INVALID_ARG;
  // Written before the inputs are read, so out must not share memory with dir or name.
  out[0] = 0;
  // Segments are collected as [start, end) pairs of the two inputs.
  constexpr int kMaxSegments = 128;
  const char *segStart[kMaxSegments];
  size_t segLen[kMaxSegments];
  int count = 0;
  // Only dir decides this; leading slashes in name are skipped, so "a" and "/b" give "a/b".
  bool absolute = dir[0] == '/';
  auto addSegments = [&](const char *s, bool dropTheLast) -> bool {
    int first = count;
    while (*s) {
      while (*s == '/') ++s;
      if (*s == 0) break;
      const char *b = s;
      while (*s && *s != '/') ++s;
      if (count == kMaxSegments) return false;
      segStart[count] = b;
      segLen[count] = (size_t)(s - b);
      ++count;
    }
    // The comparison with first limits the drop to segments of this input; an input without
    // segments loses nothing.
    if (dropTheLast && count > first) --count;
    return true;
  };
  if (!addSegments(dir, dropLast != 0) || !addSegments(name, false)) return 9;
  // Remove "." and "x/.." pairs.
  int w = 0;
  for (int i = 0; i < count; ++i) {
    if (segLen[i] == 1 && segStart[i][0] == '.') continue;
    // A ".." with nothing to cancel is kept, so "../../a" stays as it is, and "/../a" keeps its
    // ".." as well.
    if (segLen[i] == 2 && segStart[i][0] == '.' && segStart[i][1] == '.' && w > 0 &&
        !(segLen[w - 1] == 2 && segStart[w - 1][0] == '.' && segStart[w - 1][1] == '.')) {
      --w;
      continue;
    }
    // Compacts in place; w never passes i, so no unread segment is overwritten.
    segStart[w] = segStart[i];
    segLen[w] = segLen[i];
    ++w;
  }
  size_t n = 0;
  auto put = [&](const char *s, size_t len) -> bool {
    // The strict limit leaves room for the terminator written after each piece.
    if (n + len >= size) return false;
    tts_kx_cstdlib_memcpy(out + n, s, len);
    n += len;
    out[n] = 0;
    return true;
  };
  if (absolute && !put("/", 1)) return 9;
  for (int i = 0; i < w; ++i) {
    if (i > 0 && !put("/", 1)) return 9;
    if (!put(segStart[i], segLen[i])) return 9;
  }
  return 0;
}

namespace {

constexpr size_t kPathMax = 1024;

bool hlp_EndsWith(const char *s, const char *suffix) {
  size_t n = tts_kx_cstdlib_strlen(s), m = tts_kx_cstdlib_strlen(suffix);
  // The strict length test means that a name consisting of the suffix alone does not match. Case
  // matters.
  return n > m && tts_kx_cstdlib_strcmp(s + n - m, suffix) == 0;
}

// Moves a tag's text into FULLPATHCOMPONENT joined to the header's folder.
TAMR_ERROR hlp_ResolveComponent(KxHeap *heap, zmitmap *map, const char *headerPath) {
  const char *names[] = {"COMPONENT", "COMMONCOMPONENT"};
  for (int k = 0; k < 2; ++k) {
    void *v = nullptr;
    // Only the first tag found is handled, COMPONENT before COMMONCOMPONENT. A map with neither is
    // left unchanged and counts as success.
    if (tts_kx_zmitmap_Find(map, names[k], &v) != 0) continue;
    char path[kPathMax];
    // Dropping the last segment turns the header's path into its folder: "/d/v/x.hdr" with the
    // text "x.dat" gives "/d/v/x.dat".
    TAMR_ERROR e = tts_kx_brokeraux_JoinPath(headerPath, static_cast<HdrTag *>(v)->text, 1, path, sizeof path);
    if (e != 0) return KX_BRK_ERR_INVALID_ARG;
    HdrTag full{path, nullptr, nullptr};
    e = tts_kx_zmitmap_Insert(map, "FULLPATHCOMPONENT", &full);
    // Removed only after the insert has succeeded, so a failed insert leaves the original tag in
    // the map.
    if (e == 0) e = tts_kx_zmitmap_Remove(map, names[k]);
    // Both tags end up under the same name, so this extra tag keeps the information that the
    // component was a common one.
    if (e == 0 && k == 1) {
      HdrTag common{"1", nullptr, nullptr};
      e = tts_kx_zmitmap_Insert(map, "COMMON", &common);
    }
    (void)heap;
    return e;
  }
  return 0;
}

// Holds what one scan needs while it recurses. Out of memory is the error that ends the whole
// scan; most other failures only skip a file, a listing or a subdirectory.
struct Scanner {
  KxBrokerClass *cls;
  RsrcRecord *rsrc;

  // Calls `fn` for every name the find operation lists for `pattern`.
  template <typename Fn>
  TAMR_ERROR List(const char *dir, const char *pattern, Fn fn) {
    char full[kPathMax];
    if (tts_kx_brokeraux_JoinPath(dir, "", 0, full, sizeof full) != 0 || tts_kx_auxil_strlcat(full, "/", sizeof full) >= sizeof full ||
        tts_kx_auxil_strlcat(full, pattern, sizeof full) >= sizeof full)
      return KX_BRK_ERR_INVALID_ARG;
    KxOsspiSubHandle *find = nullptr;
    TAMR_ERROR e = tts_kx_osspi_FindOpen(rsrc->pDataClass, rsrc->pHeap, full, &find);
    if (e != 0) return e;
    char name[256];
    // Any non-zero result ends the listing, so a failure while reading entries looks like a normal
    // end.
    while (tts_kx_osspi_FindNext(find, name, sizeof name) == 0) {
      e = fn(name);
      if (e != 0) break;
    }
    // Reached after a callback error too, so the handle is released on both ways out. During a
    // recursive scan each level keeps its handle open until its subdirectories are done.
    tts_kx_osspi_FindClose(find);
    return e;
  }

  // Reads one header and registers its maps. The found flag is set from the name alone, so even an
  // unreadable header keeps Dir from registering the bare data files beside it.
  TAMR_ERROR Header(const char *dir, const char *name, bool *found) {
    if (tts_kx_cstdlib_strlen(name) <= 4 || !hlp_EndsWith(name, ".hdr")) return 0;
    *found = true;
    char path[kPathMax];
    if (tts_kx_brokeraux_JoinPath(dir, name, 0, path, sizeof path) != 0) return 0;
    zmitmap *one = nullptr;
    vector *many = nullptr;
    TAMR_ERROR e = tts_kx_hdrpars_ReadHeader(cls->hRsrc, path, nullptr, &one, &many);
    if (e != 0) {
      tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoBroker, 276, "%s%s", "file", path);
      // Only the low 13 bits are compared, so the code is recognised whatever the upper bits hold.
      // Other read errors are logged and the scan goes on with the next file.
      return (e & 0x1fff) == KX_ERR_NO_MEMORY ? e : 0;
    }
    // The reader delivers either a single map or a vector of maps; without a vector the loop runs
    // once on the single map.
    TAMR_U32 n = many ? tts_kx_vector_GetSize(many) : 1;
    TAMR_ERROR first = 0;
    for (TAMR_U32 i = 0; i < n; ++i) {
      zmitmap *map = one;
      if (many) {
        void *slot = nullptr;
        tts_kx_vector_GetElemAt(many, i, &slot);
        // The vector holds map pointers, so the slot is the address of a pointer and needs one
        // more dereference.
        map = *static_cast<zmitmap **>(slot);
      }
      e = hlp_ResolveComponent(rsrc->pHeap, map, path);
      if (e != 0) {
        // A map that cannot be resolved never reaches registration and is freed here. One that was
        // passed to RegisterMap is not touched again in this loop, whatever the result.
        tts_kx_hdrpars_FreeHeader(map);
      } else {
        e = tts_kx_engbrk_loc_RegisterMap(cls, map, path);
      }
      // The loop continues after an error so that the remaining maps are still registered or
      // freed.
      if (e != 0 && first == 0) first = e;
    }
    if (many) tts_kx_vector_ObjClose(many);
    return (first & 0x1fff) == KX_ERR_NO_MEMORY ? first : 0;
  }

  // Registers a data file that has no header, using the file name without ".dat" as broker string:
  // "voice.dat" has 9 characters, so 5 are copied and bs becomes "voice".
  TAMR_ERROR DataFile(const char *dir, const char *name) {
    size_t n = tts_kx_cstdlib_strlen(name);
    if (n <= 4 || !hlp_EndsWith(name, ".dat")) return 0;
    char path[kPathMax], bs[256];
    // The shortened name must leave a byte for the terminator, so 255 characters is the limit;
    // longer names are skipped.
    if (tts_kx_brokeraux_JoinPath(dir, name, 0, path, sizeof path) != 0 || n - 4 >= sizeof bs) return 0;
    tts_kx_cstdlib_memcpy(bs, name, n - 4);
    bs[n - 4] = 0;
    zmitmap *map = nullptr;
    TAMR_ERROR e = tts_kx_hdrpars_CreateSurrogateTagMap(rsrc->pHeap, bs, path, &map);
    // Returned unfiltered, so any failure to create the map ends this directory's data listing,
    // while a failed registration ends it only when memory runs out.
    if (e != 0) return e;
    e = tts_kx_engbrk_loc_RegisterMap(cls, map, path);
    return (e & 0x1fff) == KX_ERR_NO_MEMORY ? e : 0;
  }

  // A listing whose pattern ends in '/' names the subdirectories.
  TAMR_ERROR Dir(const char *dir, int depth) {
    // Bounds the recursion, for instance when directory links form a loop. The starting directory
    // has depth 0, so 32 levels below it are still scanned.
    if (depth > 32) return 0;
    bool anyHeader = false;
    TAMR_ERROR e = List(dir, "*.hdr", [&](const char *name) { return Header(dir, name, &anyHeader); });
    if ((e & 0x1fff) == KX_ERR_NO_MEMORY) return e;
    // Data files are registered by name only where no header name was seen, because headers
    // describe their components themselves.
    if (!anyHeader) {
      e = List(dir, "*.dat", [&](const char *name) { return DataFile(dir, name); });
      if ((e & 0x1fff) == KX_ERR_NO_MEMORY) return e;
    }
    // The result of this last listing is what Dir returns, so a missing find operation becomes
    // visible to ClassUpdate here, although the earlier listings let that error pass.
    return List(dir, "*/", [&](const char *name) -> TAMR_ERROR {
      // Following these two entries would scan the same directory again or climb out of the tree.
      if (tts_kx_cstdlib_strcmp(name, ".") == 0 || tts_kx_cstdlib_strcmp(name, "..") == 0) return 0;
      char sub[kPathMax];
      if (tts_kx_brokeraux_JoinPath(dir, name, 0, sub, sizeof sub) != 0) return 0;
      TAMR_ERROR r = Dir(sub, depth + 1);
      // A failing subdirectory does not stop its siblings unless memory has run out.
      return (r & 0x1fff) == KX_ERR_NO_MEMORY ? r : 0;
    });
  }
};

}  // namespace

TAMR_ERROR tts_kx_engbrk_ClassUpdate(KxBrokerClass *cls) {
  if (cls == nullptr) return KX_BRK_ERR_INVALID_ARG;
  tts_kx_log_OutText(cls->rsrc->pLog, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "ClassUpdate : Begin");
  TAMR_ERROR e = 0;
  // Classes of any other kind scan nothing and return 0.
  if (cls->u16Kind == 2) {
    Scanner sc{cls, cls->rsrc};
    if (cls->rootDir) e = sc.Dir(cls->rootDir, 0);
    // The listed directories follow the root only while no error has occurred; null entries are
    // skipped.
    for (TAMR_U16 i = 0; e == 0 && i < cls->u16DirCount; ++i)
      if (cls->dirs[i]) e = sc.Dir(cls->dirs[i], 0);
    // The error is logged but kept in e, so the caller still receives it.
    if ((e & 0x1fff) == KX_ERR_NOT_SUPPORTED) {
      // Without find operations in the data services there is nothing to scan.
      tts_kx_log_OutText(cls->rsrc->pLog, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0,
                         "ClassUpdate : directory listing not supported (%x)", e);
    }
  }
  tts_kx_log_OutText(cls->rsrc->pLog, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "ClassUpdate : End (%x)", e);
  return e;
}
