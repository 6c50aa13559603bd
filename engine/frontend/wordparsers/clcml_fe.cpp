// The nested front end of one extra language: opening its record, store,
// registry, pipeline, streams and database; one run over a stretch of text
// that collects the words' transcriptions, the normalised sentence text, the
// word starts and the language changes; and the close that runs every step.
#include "frontend/wordparsers/clcml_fe.h"

#include "platform/cstdlib.h"
#include "platform/hdrpars.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "streams/marker.h"

namespace {

// Runs a second front end inside the outer one, with its own resource record, parameter store and
// object registry, while heap, broker, log and data class are lent by the outer record. Opening
// fills a ClcmlLanguageFE step by step, and a failure at any step hands the partly filled object
// to the close function, which tests what was opened. A run clears the nested database, writes the
// text to the input stream, calls the started components in order and then reads the words back.
// Transcriptions go to the caller's buffer; the other results stay in the object until the next
// run.
constexpr TAMR_U32 kTraceLevel = 4;
constexpr const char *kTextType = "text/plain;charset=utf-8";

bool hlp_IsNull(KX_HSAFE h) { return h.pHandleData == nullptr; }

// Lets the close function carry on after a failing step and still return the earliest error, since
// later ones do not replace it.
void hlp_Keep(TAMR_ERROR e, TAMR_ERROR *first) {
  if (e != 0 && *first == 0) *first = e;
}

TAMR_ERROR hlp_NoMemory(KxLog *log) {
  tts_kx_log_OutPublic(log, &tts_kx_modInfoFeClcml, KX_CLCML_MSG_NO_MEMORY, nullptr);
  return KX_CLCML_ERR_NO_MEMORY;
}

// Changes ASCII letters only; bytes of multi-byte UTF-8 characters pass through unchanged.
char hlp_Lower(char ch) { return ch >= 'A' && ch <= 'Z' ? (char)(ch - 'A' + 'a') : ch; }

// The first three characters of `s`, lower-cased, into `out` (4 bytes).
void hlp_Code3(const char *s, char *out) {
  // A null `s` gives an empty code and a shorter one ends early: "EN" becomes "en", "ENGx" becomes
  // "eng".
  TAMR_U32 i = 0;
  for (; s != nullptr && i < 3 && s[i] != '\0'; ++i) out[i] = hlp_Lower(s[i]);
  out[i] = '\0';
}

// The nested parameters set before the pipeline header is read.
TAMR_ERROR hlp_SetNestedParameters(ClcmlLanguageFE *fe, const char *config) {
  KxParamc *store = fe->rsrc->pParamc;
  KxParamc *outer = fe->outer->pParamc;
  struct Text {
    const char *name, *value;
  };
  const Text texts[] = {{"inputmimetype", kTextType},
                        {"numberoutputtranscriptions", "1"},
                        {"numberpartialorthvariants", "1"},
                        {"clmvariants", "no"},
                        {"norichtranscription", "false"},
                        {"clcpppipelinemode", "internal"},
                        {"fedatapackaging", config},
                        {"foreignpron", "yes"},
                        {"fedataprefix", ""},
                        {"feextcfgdataprefix", ""}};
  // The first failure is kept in e and makes the later settings be skipped.
  TAMR_ERROR e = tts_kx_paramc_ParamSetInt(store, "readmode", 1);
  if (e == 0) e = tts_kx_paramc_ParamSetInt(store, "infiniteloopdetectlimit", 10000);
  for (const Text &t : texts)
    if (e == 0) e = tts_kx_paramc_ParamSetStr(store, t.name, t.value);
  // These two are inherited from the outer store. A name that is absent there is simply left unset
  // and is no error.
  const char *const copied[] = {"noclmset", "datapackagename"};
  for (const char *name : copied) {
    const char *v = nullptr;
    if (e == 0 && outer != nullptr && tts_kx_paramc_ParamGetStr(outer, name, &v) == 0 && v != nullptr)
      e = tts_kx_paramc_ParamSetStr(store, name, v);
  }
  return e;
}

// Reads the pipeline header of the configuration into a tag map (caller
// frees); the data stays open in fe->header.
TAMR_ERROR hlp_ReadHeader(ClcmlLanguageFE *fe, zmitmap **map) {
  *map = nullptr;
  RsrcRecord *r = fe->rsrc;
  char name[512];
  TAMR_ERROR e = tts_kx_brokeraux_ComposeBrokerString(r, "pipeline", KX_BRKAUX_FRONTEND, 1, nullptr, nullptr,
                                                      nullptr, name, sizeof name);
  if (e != 0) return e == 9 ? KX_CLCML_ERR_INVALID_ARG : e;
  if ((e = tts_kx_brk_DataOpen(r->pBroker, name, &fe->header)) != 0) {
    // The close function closes any header that is not null, so a failed open must not leave a
    // value here.
    fe->header = nullptr;
    return e;
  }
  TAMR_U32 size = 0;
  const void *mapped = nullptr;
  if ((e = tts_kx_brk_DataMapEx(r->pBroker, fe->header, 0, &size, &mapped)) != 0) return e;
  // The parser wants a terminated text; the mapped bytes need not be.
  char *text = static_cast<char *>(tts_kx_heap_Alloc(r->pHeap, (size_t)size + 1));
  if (text == nullptr) {
    tts_kx_brk_DataUnmap(r->pBroker, fe->header, mapped);
    return hlp_NoMemory(r->pLog);
  }
  // An empty header skips the copy and becomes an empty text.
  if (size != 0) tts_kx_cstdlib_memcpy(text, mapped, size);
  text[size] = '\0';
  // The parser works on the copy, so the mapping can go now; the data object itself is closed
  // later with the front end.
  tts_kx_brk_DataUnmap(r->pBroker, fe->header, mapped);
  vector *maps = nullptr;
  e = tts_kx_hdrpars_ReadHeader(fe->hRsrc, nullptr, text, map, &maps);
  tts_kx_heap_Free(r->pHeap, text);
  if (e != 0) return e;
  if (maps != nullptr) {
    for (TAMR_U32 i = 0; i < tts_kx_vector_GetSize(maps); ++i) {
      void *m = nullptr;
      // The vector hands out the address of its element, which is itself a map pointer, hence the
      // extra dereference.
      if (tts_kx_vector_GetElemAt(maps, i, &m) && m != nullptr) tts_kx_hdrpars_FreeHeader(*static_cast<zmitmap **>(m));
    }
    tts_kx_vector_ObjClose(maps);
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeClcml, KX_CLCML_MSG_HEADER_ELEMENTS, "%s%s", "header", name);
    return KX_CLCML_ERR_INVALID_ARG;
  }
  return 0;
}

// Loads `name` into the nested registry when absent and takes a reference.
TAMR_ERROR hlp_UseObject(ClcmlLanguageFE *fe, const char *name, const char *component, const void **table,
                         bool *held) {
  TAMR_ERROR e = tts_kx_clcpipeline_LoadObject(fe->hRsrc, name, component, fe->objects, nullptr);
  KxObjcEntry *entry = nullptr;
  if (e == 0) e = tts_kx_objc_GetObject(fe->rsrc->pObjc, name, &entry);
  if (e != 0) return e;
  *table = entry->object.pInterface;
  *held = true;
  // The reference is already noted in *held at this point, so a missing interface still gets its
  // object released on close.
  if (*table == nullptr) return KX_CLCML_ERR_INVALID_ARG;
  return 0;
}

// Opens the parts in order of dependence and returns at the first failure without undoing
// anything; the caller must then run tts_kx_clcml_ObjClose on the object.
TAMR_ERROR hlp_Open(ClcmlLanguageFE *fe, const char *config) {
  RsrcRecord *outer = fe->outer;
  TAMR_ERROR e = tts_kx_rsrc_Open(outer->pHeap, outer->pCritSecClass, outer->pBroker, outer->pLog, &fe->hRsrc);
  if (e != 0) return e;
  if ((e = tts_kx_InitRsrcFunction(fe->hRsrc, &fe->rsrc)) != 0) return e;
  fe->rsrc->pDataClass = outer->pDataClass;
  KxParamc *store = nullptr;
  if ((e = tts_kx_paramc_ObjOpen(nullptr, fe->hRsrc, &store)) != 0) return e;
  // The store goes into the nested record at once, because the calls that follow reach it through
  // that record.
  fe->rsrc->pParamc = store;
  KxObjc *registry = nullptr;
  if ((e = tts_kx_objc_ObjOpen(nullptr, fe->hRsrc, &registry)) != 0) return e;
  fe->rsrc->pObjc = registry;
  if ((e = hlp_SetNestedParameters(fe, config)) != 0) return e;

  zmitmap *map = nullptr;
  if ((e = hlp_ReadHeader(fe, &map)) != 0) return e;
  // From here to the freeing of the map, errors are carried in e instead of returned, so that the
  // map is freed on both paths.
  if ((e = tts_kx_pipeline_ObjectsListOpen(outer->pHeap, &fe->objects)) != 0) {
    e = hlp_NoMemory(outer->pLog);
  }
  const void *table = nullptr;
  if (e == 0 && (e = hlp_UseObject(fe, "SYNTHSTREAM", "synthstream", &table, &fe->ssHeld)) == 0)
    fe->ss = static_cast<const ISynthStream *>(table);
  if (e == 0 && (e = hlp_UseObject(fe, "LINGDB", "lingdb", &table, &fe->ldHeld)) == 0)
    fe->ld = static_cast<const iLingDB *>(table);
  if (e == 0) e = tts_kx_clcpipeline_ObjOpen(fe->hRsrc, map, nullptr, fe->objects, &fe->pipeline, nullptr);
  tts_kx_hdrpars_FreeHeader(map);
  if (e != 0) return e;
  // The header's parameters may have changed these.
  if ((e = tts_kx_paramc_ParamSetStr(store, "nativetypeofchar", "utf-8")) != 0) return e;
  if ((e = tts_kx_paramc_ParamSetStr(store, "inputmimetype", kTextType)) != 0) return e;

  // A handle whose open failed is put back to null, here and for the database and the input
  // stream, so that closing skips it.
  if ((e = fe->ss->ObjOpen(tts_kx_safeh_GetNullHandle(), fe->hRsrc, &fe->hSet)) != 0) {
    fe->hSet = tts_kx_safeh_GetNullHandle();
    return e;
  }
  if ((e = fe->ld->LD_objOpen(tts_kx_safeh_GetNullHandle(), fe->hRsrc, &fe->hDb)) != 0) {
    fe->hDb = tts_kx_safeh_GetNullHandle();
    return e;
  }
  if ((e = fe->ss->StreamOpen(fe->hSet, KX_MOD_FE_CLCML, kTextType, nullptr, KX_SYNTHSTREAM_WRITE, &fe->hInput)) !=
      0) {
    fe->hInput = tts_kx_safeh_GetNullHandle();
    return e;
  }
  // A component that cannot start ends the nested pipeline before it.
  fe->u16Active = 0;
  for (TAMR_U16 i = 0; i < fe->pipeline->count; ++i) {
    const PipelineComponent *c = fe->pipeline->components[i];
    // Positions count from 1: the component at index 0 starts at position 1. The position is set
    // before the component's start function runs.
    if ((e = fe->ss->SetPipelinePos(fe->hSet, (TAMR_U16)(i + 1))) != 0) return e;
    const TAMR_ERROR started =
        c->table->pfProcessStart != nullptr ? c->table->pfProcessStart(c->object, fe->hSet) : 0;
    // A failed start is logged but does not fail the open. If the component at index 2 fails,
    // u16Active stays 2, so runs call indexes 0 and 1 and closing ends just those two.
    if (started != 0) {
      tts_kx_log_OutText(outer->pLog, &tts_kx_modInfoFeClcml, kTraceLevel, 0,
                         "ProcessStart failed for %s (%x): the nested pipeline ends before it", c->name,
                         (unsigned)started);
      break;
    }
    fe->u16Active = (TAMR_U16)(i + 1);
  }
  const char *langcode = nullptr;
  // This code becomes the language of words and runs that name none. A missing parameter is not an
  // error.
  if (tts_kx_paramc_ParamGetStr(store, "langcode", &langcode) == 0) hlp_Code3(langcode, fe->szLangcode);
  return 0;
}

// Appends `n` bytes to the lent transcription buffer.
TAMR_ERROR hlp_Append(ClcmlLanguageFE *fe, TAMR_U32 *length, const char *s, TAMR_U32 n) {
  // The buffer is lent for the length of one run, so this may be called only from within
  // tts_kx_clcml_Process.
  ClcmlBuffer *b = fe->buffer;
  // The sum is made in 64 bits so that it cannot wrap, and it is capped at 0x7FFFFFFF including
  // the NUL.
  if ((uint64_t)*length + n + 1 > 0x7FFFFFFFu) return hlp_NoMemory(fe->outer->pLog);
  TAMR_ERROR e = tts_kx_clcml_BufferReserve(fe->outer->pHeap, fe->outer->pLog, b, *length + n + 1);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(b->data + *length, s, n);
  *length += n;
  b->data[*length] = '\0';
  return 0;
}

// Removes the first occurrence of `what` from the transcription.
void hlp_RemoveFirst(char *s, TAMR_U32 *length, const char *what) {
  char *hit = tts_kx_cstdlib_strstr(s, what);
  if (hit == nullptr) return;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(what);
  // Source and target overlap, so memmove is needed; the extra 1 moves the NUL along.
  tts_kx_cstdlib_memmove(hit, hit + n, tts_kx_cstdlib_strlen(hit + n) + 1);
  *length -= n;
}

// A string field of a word, or "" when absent.
const char *hlp_WordString(ClcmlLanguageFE *fe, TAMR_U16 word, uint8_t field, TAMR_U16 *count) {
  void *data = nullptr;
  *count = 0;
  // A failed read counts as an absent field, so a single unreadable word does not end the run.
  if (fe->ld->LD_readDirectField(fe->hDb, word, field, &data, count) != 0 || data == nullptr || *count == 0)
    return "";
  const char *s = static_cast<const char *>(data);
  // Only a terminated string inside the field's elements counts.
  return tts_kx_cstdlib_memchr(s, 0, *count) != nullptr ? s : "";
}

// Walks the sentence's words and joins their transcriptions with '_' or, where a pause follows,
// with '#'. Two words "ab" and "cd", the second with a pause, give "ab_cd#"; without the pause the
// result is "ab_cd".
TAMR_ERROR hlp_CollectWords(ClcmlLanguageFE *fe, TAMR_U16 sentence, const char *textType, char *current) {
  const bool mpthree = textType != nullptr && tts_kx_cstdlib_strcmp(textType, "mpthree") == 0;
  TAMR_U32 length = 0;
  TAMR_U16 counted = 0;
  TAMR_U16 word = 0;
  TAMR_ERROR e = fe->ld->LD_enquireChild(fe->hDb, LD_WORD_REC, sentence, &word);
  // A sentence without words is a success with an empty transcription.
  if (e != 0) return 0;
  for (; word != 0 && e == 0;) {
    TAMR_U32 type = 0;
    TAMR_U16 count = 0;
    fe->ld->LD_readField(fe->hDb, word, LD_W_TYPE, 1, &type, &count);
    // Other word types are passed over and not counted, so word indexes in the results refer to
    // these three types alone.
    if (count == 1 && (type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER)) {
      const char *phon = hlp_WordString(fe, word, LD_W_PHON, &count);
      if (mpthree) {
        char language[4];
        hlp_Code3(hlp_WordString(fe, word, LD_W_LNG, &count), language);
        if (language[0] == '\0') tts_kx_cstdlib_memcpy(language, fe->szLangcode, sizeof language);
        // A change is noted where the language differs from the word before. Starting from "eng",
        // words in eng, fre, fre, eng give the changes (1, fre) and (3, eng).
        if (tts_kx_cstdlib_strcmp(language, current) != 0) {
          if (fe->u16ChangeCount < KX_CLCML_MAX_CHANGES) {
            ClcmlLanguageChange &ch = fe->changes[fe->u16ChangeCount++];
            ch.u16Word = counted;
            tts_kx_cstdlib_memcpy(ch.szLanguage, language, sizeof ch.szLanguage);
          }
          // Updated even when the table is full: further changes are dropped, but the comparison
          // still runs against the latest language.
          tts_kx_cstdlib_memcpy(current, language, 4);
        }
      }
      TAMR_U16 silence = 0;
      TAMR_U16 n = 0;
      TAMR_U16 isSet = 0;
      if (fe->ld->LD_enquireField(fe->hDb, word, LD_W_SILDUR, &isSet) == 0 && isSet != 0)
        fe->ld->LD_readField(fe->hDb, word, LD_W_SILDUR, 1, &silence, &n);
      // Both the element count and the duration must be non-zero, so an unset or unreadable field
      // means no pause.
      const bool pause = n == 1 && silence != 0;
      // A word without sounds adds no text, but its pause is moved to the word before: "ab_"
      // becomes "ab#". At the very start there is nothing to mark.
      if (phon[0] == '\0' || tts_kx_cstdlib_strcmp(phon, "_") == 0) {
        if (pause && length != 0) {
          char &last = fe->buffer->data[length - 1];
          if (last == '_' || last == '#') last = '#';
        }
      } else {
        e = hlp_Append(fe, &length, phon, (TAMR_U32)tts_kx_cstdlib_strlen(phon));
        if (e == 0) e = hlp_Append(fe, &length, pause ? "#" : "_", 1);
      }
      // Words without sounds are counted too, which keeps the index in step with the words of the
      // accepted types.
      ++counted;
    }
    // Failing to find a next word is the normal end of the walk and is not reported; an append
    // error is.
    if (e == 0 && fe->ld->LD_nextInSent(fe->hDb, word, &word) != 0) break;
  }
  if (e != 0) return e;
  char *t = fe->buffer->data;
  // Drops the separator after the last word. A final '#' stays, as it marks a real pause.
  if (length != 0 && t[length - 1] == '_') t[--length] = '\0';
  // The longer form has to go first: "a_\TQ\_b" becomes "ab", whereas removing the shorter one
  // first would leave "a__b". One occurrence of each is removed.
  hlp_RemoveFirst(t, &length, "_\\TQ\\_");
  hlp_RemoveFirst(t, &length, "\\TQ\\");
  return 0;
}

TAMR_ERROR hlp_WordStarts(ClcmlLanguageFE *fe, TAMR_U16 sentence) {
  // Reset before the early return, so a sentence without markers reports no word starts.
  fe->u32WordStartCount = 0;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if (fe->ld->LD_readDirectField(fe->hDb, sentence, LD_SE_MARKERS, &data, &count) != 0 || data == nullptr ||
      count == 0)
    return 0;
  const MarkerT *m = static_cast<const MarkerT *>(data);
  TAMR_U32 words = 0;
  // Counting first lets the array grow in one step, and it is kept for later runs that need no
  // more room.
  for (TAMR_U16 i = 0; i < count; ++i) words += m[i].type == MARKER_WORD ? 1 : 0;
  if (words > fe->u32WordStartCapacity) {
    void *grown = tts_kx_heap_Realloc(fe->outer->pHeap, fe->pWordStarts, (size_t)words * sizeof(TAMR_U32));
    if (grown == nullptr) return hlp_NoMemory(fe->outer->pLog);
    // Replaced only after success; when growing fails, the old array is still owned by the object
    // and freed on close.
    fe->pWordStarts = static_cast<TAMR_U32 *>(grown);
    fe->u32WordStartCapacity = words;
  }
  // Starts are relative to the first marker of any type. With a first marker at 10, words at 10
  // and 16 give 0 and 6; a position before the first marker gives 0 instead of wrapping around.
  for (TAMR_U16 i = 0; i < count; ++i)
    if (m[i].type == MARKER_WORD)
      fe->pWordStarts[fe->u32WordStartCount++] = m[i].curPos >= m[0].curPos ? m[i].curPos - m[0].curPos : 0;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_clcml_BufferReserve(KxHeap *heap, KxLog *log, ClcmlBuffer *buffer, TAMR_U32 size) {
  if (buffer->data != nullptr && buffer->size >= size) return 0;
  // Doubles until the request fits: from 4096, a request of 10000 gives 8192, then 16384. Above
  // 0x3FFFFFFF it takes the exact size, so the doubling cannot overflow.
  TAMR_U32 grown = buffer->size < KX_CLCML_BUFFER_START ? KX_CLCML_BUFFER_START : buffer->size;
  while (grown < size) grown = grown > 0x3FFFFFFFu ? size : grown * 2;
  // Held in a local first, so that on failure the caller keeps its old block and size.
  char *data = static_cast<char *>(tts_kx_heap_Realloc(heap, buffer->data, grown));
  if (data == nullptr) return hlp_NoMemory(log);
  // A new block starts as an empty string; a grown one keeps its contents.
  if (buffer->data == nullptr) data[0] = '\0';
  buffer->data = data;
  buffer->size = grown;
  return 0;
}

TAMR_ERROR tts_kx_clcml_ObjOpen(KX_HRESOURCE hOuter, const char *config, ClcmlLanguageFE **out) {
  if (out == nullptr) return KX_CLCML_ERR_INVALID_ARG;
  *out = nullptr;
  RsrcRecord *outer = nullptr;
  // The shared null resource is refused as well, since the nested front end needs a real heap and
  // real services to borrow.
  if (config == nullptr || tts_kx_InitRsrcFunction(hOuter, &outer) != 0 || outer->pHeap == nullptr ||
      outer == &tts_kx_g_NullResource)
    return KX_CLCML_ERR_INVALID_ARG;
  tts_kx_log_OutTraceTuningData(outer->pLog, KX_CLCML_TRACE_ID, "%s%s", "CLCML", "BEG");
  ClcmlLanguageFE *fe = tts_kx_heap_New<ClcmlLanguageFE>(outer->pHeap);
  if (fe == nullptr) return hlp_NoMemory(outer->pLog);
  // Must be set before anything can fail, because the close function takes the heap from it.
  fe->outer = outer;
  const TAMR_ERROR e = hlp_Open(fe, config);
  if (e != 0) {
    // Undoes whatever was opened; the error of the open is returned, not that of the close.
    tts_kx_clcml_ObjClose(fe);
    return e;
  }
  tts_kx_log_OutTraceTuningData(outer->pLog, KX_CLCML_TRACE_ID, "%s%s", "CLCML", "END");
  *out = fe;
  return 0;
}

TAMR_ERROR tts_kx_clcml_Process(ClcmlLanguageFE *fe, ClcmlBuffer *buffer, const char *text, TAMR_U32 start,
                                TAMR_U32 end, const char *language, const char *textType) {
  if (fe == nullptr || buffer == nullptr || text == nullptr || start > end) return KX_CLCML_ERR_INVALID_ARG;
  KxLog *log = fe->outer->pLog;
  // Guarantees a block even for an empty run, so the caller can read a terminated string after
  // success.
  TAMR_ERROR e = tts_kx_clcml_BufferReserve(fe->outer->pHeap, log, buffer, 1);
  if (e != 0) return e;
  fe->buffer = buffer;
  buffer->data[0] = '\0';
  // The former run's results are dropped before the early return below. The sentence text points
  // into the nested database, which is about to be cleared.
  fe->u16ChangeCount = 0;
  fe->u32WordStartCount = 0;
  fe->pSentenceText = nullptr;
  const bool normalType = textType == nullptr || tts_kx_cstdlib_strcmp(textType, "normal") == 0;
  // A language of "normal" means none was chosen: nothing is announced in the stream, and the
  // nested default is used for comparing.
  const bool hasLanguage = language != nullptr && language[0] != '\0' && tts_kx_cstdlib_strcmp(language, "normal") != 0;
  char current[4];
  if (hasLanguage)
    hlp_Code3(language, current);
  else
    tts_kx_cstdlib_memcpy(current, fe->szLangcode, sizeof current);
  while (end > start && (unsigned char)text[end - 1] <= 0x20) --end;
  // Trailing bytes up to 0x20 were cut above, compared as unsigned so that UTF-8 bytes are kept.
  // If nothing remains, the run succeeds with an empty transcription.
  if (end == start) {
    fe->buffer = nullptr;
    return 0;
  }
  tts_kx_log_OutTraceTuningData(log, KX_CLCML_TRACE_ID, "%s%s", "CLCML", "BEG");
  e = fe->ld->LD_clear(fe->hDb);
  const char esc = 0x1B;
  // Puts an escape sequence before the text, ESC then "\lang=", the language as given and a
  // closing backslash. The written lengths leave out the NUL.
  if (e == 0 && hasLanguage) {
    e = fe->ss->Write(fe->hInput, &esc, 1);
    if (e == 0) e = fe->ss->Write(fe->hInput, "\\lang=", 6);
    if (e == 0) e = fe->ss->Write(fe->hInput, language, (TAMR_U32)tts_kx_cstdlib_strlen(language));
    if (e == 0) e = fe->ss->Write(fe->hInput, "\\", 1);
  }
  // "mpthree" is not announced in the stream; it affects only the collecting of language changes
  // afterwards.
  if (e == 0 && !normalType && tts_kx_cstdlib_strcmp(textType, "mpthree") != 0) {
    e = fe->ss->Write(fe->hInput, &esc, 1);
    if (e == 0) e = fe->ss->Write(fe->hInput, "\\tn=", 4);
    if (e == 0) e = fe->ss->Write(fe->hInput, textType, (TAMR_U32)tts_kx_cstdlib_strlen(textType));
    if (e == 0) e = fe->ss->Write(fe->hInput, "\\", 1);
  }
  if (e == 0) e = fe->ss->Write(fe->hInput, text + start, end - start);
  // Calls just the components that started, in pipeline order, and stops at the first error.
  for (TAMR_U16 i = 0; e == 0 && i < fe->u16Active; ++i) {
    const PipelineComponent *c = fe->pipeline->components[i];
    if (c->table->pfProcess == nullptr) continue;
    tts_kx_log_OutText(log, &tts_kx_modInfoFeClcml, kTraceLevel, 0, "Calling Process for %s", c->name);
    TAMR_U32 result = KX_RESULTS_FULL;
    e = c->table->pfProcess(c->object, fe->hDb, &result);
    TAMR_U32 changed = 0;
    // The dump is a diagnostic: it needs both functions in the table, and a failing status call
    // does not fail the run.
    if (e == 0 && fe->ld->LD_getDBChangedStatus != nullptr && fe->ld->LD_dumpDB != nullptr &&
        fe->ld->LD_getDBChangedStatus(fe->hDb, &changed) == 0 && changed != 0)
      fe->ld->LD_dumpDB(fe->hDb, KX_MOD_FE_CLCML, c->name, 1);
  }
  TAMR_U16 sentence = 0;
  // Without a sentence the run still succeeds, with an empty transcription and no word starts.
  if (e == 0 && fe->ld->LD_findChild(fe->hDb, LD_SENTENCE_REC, 0, &sentence) == 0 && sentence != 0) {
    TAMR_U16 count = 0;
    void *data = nullptr;
    // The text is handed out in place and only when a NUL lies within the field. It stays null
    // otherwise, without an error.
    if (fe->ld->LD_readDirectField(fe->hDb, sentence, LD_SE_TEXT, &data, &count) == 0 && data != nullptr &&
        count != 0 && tts_kx_cstdlib_memchr(data, 0, count) != nullptr)
      fe->pSentenceText = static_cast<const char *>(data);
    e = hlp_CollectWords(fe, sentence, textType, current);
    if (e == 0) e = hlp_WordStarts(fe, sentence);
  }
  tts_kx_log_OutTraceTuningData(log, KX_CLCML_TRACE_ID, "%s%s", "CLCML", "END");
  // The caller's buffer is lent for this run only. After an error it may hold part of a
  // transcription.
  fe->buffer = nullptr;
  return e;
}

TAMR_ERROR tts_kx_clcml_ObjClose(ClcmlLanguageFE *fe) {
  if (fe == nullptr) return 0;
  TAMR_ERROR first = 0;
  RsrcRecord *r = fe->rsrc;
  KxHeap *heap = fe->outer->pHeap;
  // Started components are ended first, while their streams and database are still open.
  for (TAMR_U16 i = 0; fe->pipeline != nullptr && i < fe->u16Active; ++i) {
    const PipelineComponent *c = fe->pipeline->components[i];
    if (c->table->pfProcessEnd != nullptr) hlp_Keep(c->table->pfProcessEnd(c->object), &first);
  }
  if (fe->header != nullptr) hlp_Keep(tts_kx_brk_DataClose(r->pBroker, fe->header), &first);
  // The stream closes before the set it was opened in, and all three handles before the objects
  // are released, since their close functions come from those objects' interfaces.
  if (!hlp_IsNull(fe->hInput)) hlp_Keep(fe->ss->StreamClose(fe->hInput), &first);
  if (!hlp_IsNull(fe->hSet)) hlp_Keep(fe->ss->ObjClose(fe->hSet), &first);
  if (!hlp_IsNull(fe->hDb)) hlp_Keep(fe->ld->LD_objClose(fe->hDb), &first);
  if (fe->pipeline != nullptr) hlp_Keep(tts_kx_clcpipeline_ObjClose(fe->pipeline), &first);
  // Each reference is given back only if it was taken, and before the objects are unloaded.
  if (fe->ldHeld) hlp_Keep(tts_kx_objc_ReleaseObject(r->pObjc, "LINGDB"), &first);
  if (fe->ssHeld) hlp_Keep(tts_kx_objc_ReleaseObject(r->pObjc, "SYNTHSTREAM"), &first);
  if (fe->objects != nullptr) {
    hlp_Keep(tts_kx_clcpipeline_UnloadObjects(fe->hRsrc, fe->objects), &first);
    tts_kx_pipeline_ObjectsListClose(fe->objects);
  }
  // The registry can close only after the unloading above has used it. It and the parameter store
  // are set to null in the record, so closing the record finds no closed parts.
  if (r != nullptr && r->pObjc != nullptr) {
    hlp_Keep(tts_kx_objc_ObjClose(r->pObjc), &first);
    r->pObjc = nullptr;
  }
  if (r != nullptr && r->pParamc != nullptr) {
    hlp_Keep(tts_kx_paramc_ObjClose(r->pParamc), &first);
    r->pParamc = nullptr;
  }
  if (r != nullptr) {
    // The borrowed services stay with the outer record.
    r->pBroker = nullptr;
    r->pLog = nullptr;
    r->pDataClass = nullptr;
    hlp_Keep(tts_kx_rsrc_Close(fe->hRsrc), &first);
  }
  // The word starts and the object itself came from the outer heap, which outlives the nested
  // record, so they can be freed last.
  tts_kx_heap_Free(heap, fe->pWordStarts);
  tts_kx_heap_Free(heap, fe);
  return first;
}
