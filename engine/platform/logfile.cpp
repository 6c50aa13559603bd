// Log configuration and the log-file subscriber.
#include "platform/logfile.h"

#include <stdarg.h>

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/paramc.h"

namespace {

// ---- configuration from the "logging" header ----

struct TagParam {
  const char *tag;
  const char *param;
};

// Maps header tag names to parameter names. Configuration writes the right-hand names and
// lf_ClassOpen later reads the logfile ones through kParams, so a rename here must be made there
// too.
constexpr TagParam kTagParams[] = {
    {"LOG.DIAGNOSTIC", "logfile.enabled"},
    {"LOG.DIAGNOSTIC.LEVEL", "logfile.filter.level"},
    {"LOG.DIAGNOSTIC.DIR", "logfile.filename.1"},
    {"LOG.DIAGNOSTIC.FILEMAXSIZEMB", "logfile.max_size"},
    {"LOG.DIAGNOSTIC.FILEMIMETYPE", "logfile.filemimetype"},
    {"LOG.DIAGNOSTIC.MODULES", "logfile.filter.modules"},
    {"LOG.TSO", "logtso.enabled"},
    {"LOG.TSO.LEVEL", "logtso.filter.level"},
    {"LOG.TSO.FILENAME", "logtso.filename"},
};

// The broker hands back an untyped pointer, so it is received in a local and cast only after
// success. On failure *table keeps whatever the caller had in it.
TAMR_ERROR hlp_Query(KX_HRESOURCE, RsrcRecord *rsrc, const char *brokerString, KX_HSAFE *hClass,
                     const ILogSubscriber **table) {
  const void *t = nullptr;
  TAMR_ERROR e = tts_kx_brk_InterfaceQueryEx(rsrc->pBroker, brokerString, 1, 1, hClass, &t);
  if (e == 0) *table = static_cast<const ILogSubscriber *>(t);
  return e;
}

TAMR_ERROR hlp_Release(KX_HRESOURCE, RsrcRecord *rsrc, const char *brokerString) {
  (void)brokerString;
  // The broker keeps loaded interfaces until its own object is closed.
  return rsrc->pBroker ? 0 : KX_LOG_ERR_INVALID_ARG;
}

}  // namespace

const KxLogBrokerLink tts_kx_logcfg_BrokerLink = {tts_kx_logcfg_Configure, hlp_Query, hlp_Release};

// Walks the tags of the header and turns each into a parameter. Having nothing to read counts as
// success; only a failed ParamSetStr is reported, and it also ends the walk.
TAMR_ERROR tts_kx_logcfg_Configure(KX_HRESOURCE, RsrcRecord *rsrc) {
  if (rsrc == nullptr || rsrc->pBroker == nullptr || rsrc->pParamc == nullptr) return 0;
  KxBrkTagIterator *it = nullptr;
  if (tts_kx_brk_TagIteratorOpen(rsrc->pBroker, "logging", "*", 1, &it) != 0) return 0;
  TAMR_ERROR result = 0;
  const char *name = nullptr, *value = nullptr;
  while (result == 0 && tts_kx_brk_TagIteratorNext(it, &name, &value, nullptr) == 0) {
    if (value == nullptr || tts_kx_cstdlib_strcmp(name, "BROKERSTRING") == 0) continue;
    // A tag that is not in the table is stored under its own name, so a header can set a parameter
    // such as logfile.max_size directly.
    const char *param = name;
    for (const TagParam &tp : kTagParams)
      if (tts_kx_cstdlib_strcmp(tp.tag, name) == 0) param = tp.param;
    const char *existing = nullptr;
    // An existing parameter wins over the header. It also means that when two tags lead to the
    // same parameter, the first one iterated is kept.
    if (tts_kx_paramc_ParamGetStr(rsrc->pParamc, param, &existing) == 0) continue;
    char buf[512];
    const char *v = value;
    if (tts_kx_cstdlib_strcmp(name, "LOG.DIAGNOSTIC.FILEMAXSIZEMB") == 0) {
      // The tag counts in megabytes and the parameter in bytes, so six zeros are appended as text:
      // "5" becomes "5000000". The limit of 505 characters leaves room for the zeros and the
      // terminator in 512 bytes; a longer value is skipped.
      if (tts_kx_auxil_strlcpy(buf, value, sizeof buf) >= sizeof buf - 6) continue;
      tts_kx_auxil_strlcat(buf, "000000", sizeof buf);
      v = buf;
    } else if (tts_kx_cstdlib_strcmp(name, "LOG.DIAGNOSTIC.MODULES") == 0) {
      tts_kx_WZ_MapModuleNamesToIds(value, buf, sizeof buf);
      v = buf;
    }
    if (tts_kx_paramc_ParamSetStr(rsrc->pParamc, param, v) != 0) result = KX_LOG_ERR_FAILED;
  }
  // Every way out of the loop leads here, including a failed set, so the iterator is closed
  // exactly once.
  tts_kx_brk_TagIteratorClose(it);
  return result;
}

const char *tts_kx_txtfmt_getFileHeader(void) { return ""; }
const char *tts_kx_txtfmt_getFileFooter(void) { return ""; }

namespace {

// ---- the file writer ----

constexpr size_t kNameMax = 256;
constexpr size_t kLineMax = 3072;     // 3071 characters and the terminator
constexpr size_t kMessageMax = 2048;  // 2047 characters and the terminator
constexpr TAMR_U16 kModuleMax = 64;

// State of the current output file. After opening, changes and writes both happen under the lock
// of LogFileClass, because a directory change closes and replaces the file that hlp_Record writes
// to.
struct FileWriter {
  RsrcRecord *rsrc;
  char dir[kNameMax];
  char name[kNameMax];
  uint64_t maxSize;
  // Bytes counted for the current file; hlp_Record compares this with maxSize before it writes.
  uint64_t written;
  // Number for the next file name, already one past the number in the current name.
  uint64_t counter;
  KxFile *file;
};

// Builds the next file name and advances the counter, so each call gives a new name. With dir
// "logs" and counter 0 the result is "logs/parlovane_0.txt" and the counter becomes 1; an empty
// dir gives a bare file name without the slash.
void hlp_MakeName(FileWriter *w) {
  char num[24];
  tts_kx_WZ_utoa((TAMR_U32)w->counter, num, 10);
  w->name[0] = 0;
  tts_kx_auxil_strlcat(w->name, w->dir, sizeof w->name);
  if (w->dir[0]) tts_kx_auxil_strlcat(w->name, "/", sizeof w->name);
  tts_kx_auxil_strlcat(w->name, "parlovane_", sizeof w->name);
  tts_kx_auxil_strlcat(w->name, num, sizeof w->name);
  tts_kx_auxil_strlcat(w->name, ".txt", sizeof w->name);
  ++w->counter;
}

TAMR_ERROR hlp_Switch(FileWriter *w) {
  if (w->file) {
    KxFile *f = w->file;
    // The pointer is cleared before the close result is known, so a failed close cannot lead to a
    // second close of the same stream.
    w->file = nullptr;
    TAMR_ERROR e = tts_kx_filespi_fclose(f);
    if (e != 0) return e;
  }
  hlp_MakeName(w);
  w->written = 0;
  if (tts_kx_filespi_fopen(w->rsrc->pDataClass, w->rsrc->pHeap, w->name, "w", &w->file) != 0) {
    w->file = nullptr;
    return KX_LOG_ERR_FILE_OPEN;
  }
  return 0;
}

// Opens the file under the name already built by hlp_MakeName and does not advance the counter. A
// failed open is not reported; it leaves the writer without a file.
void hlp_SessionStart(FileWriter *w) {
  if (w->file) return;
  if (tts_kx_filespi_fopen(w->rsrc->pDataClass, w->rsrc->pHeap, w->name, "w", &w->file) != 0) {
    w->file = nullptr;
    w->written = 0;
    return;
  }
  size_t size = tts_kx_filespi_GetFileSize(w->file);
  // A stream that cannot tell its size is counted from 0.
  w->written = size == KX_FILESPI_NO_SIZE ? 0 : size;
}

void hlp_SessionStop(FileWriter *w) {
  if (w->file) tts_kx_filespi_fclose(w->file);
  w->file = nullptr;
}

// Numbering restarts at 0 for the new directory. The switch closes the old file first, then opens
// the first name built from the new directory.
TAMR_ERROR hlp_SetDir(FileWriter *w, const char *dir) {
  tts_kx_auxil_strlcpy(w->dir, dir, sizeof w->dir);
  w->counter = 0;
  return hlp_Switch(w);
}

TAMR_ERROR hlp_Record(FileWriter *w, const char *line, size_t len) {
  // The limit is checked before writing, so an entry is never split over two files. With maxSize
  // 100 and 80 bytes written, an entry of 20 still fits, while one of 30 starts the next file. An
  // entry longer than maxSize also gets a new file and is written there whole.
  if (w->maxSize < len || w->written + len > w->maxSize) {
    TAMR_ERROR e = hlp_Switch(w);
    if (e != 0) return e;
  }
  // Without an open file the entry is dropped and the call still succeeds.
  if (w->file == nullptr) return 0;
  if (tts_kx_filespi_fwrite(line, 1, len, w->file) == 0) return KX_LOG_ERR_WRITE;
  w->written += len;
  TAMR_ERROR e = tts_kx_filespi_fflush(w->file);
  // Application streams offer no flush; an entry written without one is written.
  if ((e & 0x1fff) == KX_ERR_NOT_SUPPORTED) e = 0;
  return e;
}

// ---- the component ----

struct LogFileClass {
  RsrcRecord *rsrc;
  int enabled;
  TAMR_S32 level;
  int allModules;
  TAMR_U16 modules[kModuleMax];
  TAMR_U16 moduleCount;
  KxLock *lock;
  FileWriter writer;
  KxParamListener listener;
};

// Borrows the class without owning it. lf_ObjClose reaches the heap through cls, so the class has
// to outlive its objects.
struct LogFileObject {
  LogFileClass *cls;
};

// The order matters: lf_ClassOpen pairs these names by index with its defaults, and its loops
// count to 5.
const char *const kParams[] = {"logfile.enabled", "logfile.filter.level", "logfile.filter.modules",
                               "logfile.filename.1", "logfile.max_size"};

// Enabled when the value read as a number is above 0 or starts with 'T'/'t'.
bool hlp_ParseEnabled(const char *v, int *enabled) {
  // A false return leaves *enabled untouched. Otherwise "2" and "true" both give 1, and "0" gives
  // 0.
  if (v == nullptr || v[0] == 0) return false;
  *enabled = (tts_kx_cstdlib_atoi(v) > 0 || v[0] == 'T' || v[0] == 't') ? 1 : 0;
  return true;
}

// "all" selects every module; decimal ids make a list. Anything else, or 64
// ids or more, makes the list invalid and leaves the old selection.
bool hlp_ParseModules(LogFileClass *c, const char *v) {
  int all = 0;
  TAMR_U16 ids[kModuleMax];
  TAMR_U16 count = 0;
  const char *p = v;
  while (*p) {
    while (*p == ' ') ++p;
    if (*p == 0) break;
    const char *b = p;
    while (*p && *p != ' ') ++p;
    size_t n = (size_t)(p - b);
    if (n == 3 && tts_kx_WZ_strnicmp(b, "all", 3) == 0) {
      all = 1;
      continue;
    }
    TAMR_U32 id = 0;
    for (size_t i = 0; i < n; ++i) {
      if (b[i] < '0' || b[i] > '9') return false;
      id = id * 10 + (TAMR_U32)(b[i] - '0');
      // Checking after each digit keeps id small enough that the next multiplication by 10 cannot
      // overflow, however long the token is.
      if (id > 0xffff) return false;
    }
    if (count + 1 >= kModuleMax) return false;
    ids[count++] = (TAMR_U16)id;
    all = 0;
  }
  c->allModules = all;
  c->moduleCount = count;
  tts_kx_cstdlib_memcpy(c->modules, ids, count * sizeof(TAMR_U16));
  return true;
}

// Applies one parameter, both at opening and on a later change. An empty value is ignored after
// opening but is processed during it, where an empty directory is a normal setting. Unknown names
// are accepted without effect.
TAMR_ERROR hlp_Apply(LogFileClass *c, const char *name, const char *value, bool atOpen) {
  if (value == nullptr || (value[0] == 0 && !atOpen)) return 0;
  if (tts_kx_cstdlib_strcmp(name, "logfile.enabled") == 0) {
    int en = 0;
    if (!hlp_ParseEnabled(value, &en)) return KX_LOG_ERR_INVALID_ARG;
    c->enabled = en;
  } else if (tts_kx_cstdlib_strcmp(name, "logfile.filter.level") == 0) {
    TAMR_S32 lv = tts_kx_cstdlib_atoi(value);
    if (lv < 0) return KX_LOG_ERR_INVALID_ARG;
    c->level = lv;
  } else if (tts_kx_cstdlib_strcmp(name, "logfile.filter.modules") == 0) {
    // The result is ignored on purpose of the fallback: a bad list leaves the previous selection,
    // which at opening is every module.
    hlp_ParseModules(c, value);
  } else if (tts_kx_cstdlib_strcmp(name, "logfile.filename.1") == 0) {
    // At opening only the directory text is stored, since the remaining parameters are still
    // unread; lf_ClassOpen builds the name afterwards. Later changes switch files at once.
    if (atOpen)
      tts_kx_auxil_strlcpy(c->writer.dir, value, sizeof c->writer.dir);
    else
      hlp_SetDir(&c->writer, value);
  } else if (tts_kx_cstdlib_strcmp(name, "logfile.max_size") == 0) {
    c->writer.maxSize = (uint64_t)tts_kx_cstdlib_strtoul(value, nullptr, 10);
  }
  return 0;
}

// Called when a watched parameter changes. It holds the lock because a new directory swaps the
// file while another thread may be writing an entry. A rejected value is not reported; the old
// setting stays.
TAMR_ERROR hlp_Notify(void *userData, const char *name, const char *value) {
  auto *c = static_cast<LogFileClass *>(userData);
  tts_kx_critsec_Enter(c->lock);
  hlp_Apply(c, name, value, false);
  tts_kx_critsec_Leave(c->lock);
  return 0;
}

LogFileClass *hlp_Class(KX_HSAFE h) {
  // The check number must match before the pointer is cast, so a handle made by another component
  // is refused.
  if (h.u32Check != KX_LOGFILE_CHECK || h.pHandleData == nullptr) return nullptr;
  return static_cast<LogFileClass *>(h.pHandleData);
}

TAMR_ERROR lf_ClassClose(KX_HSAFE hClass);

// Opens in stages: record, lock, parameters, first file, listeners. A failure after the allocation
// goes through lf_ClassClose, and *phClass stays null until everything has succeeded.
TAMR_ERROR lf_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  if (phClass) *phClass = KX_HSAFE{nullptr, 0};
  RsrcRecord *rec = nullptr;
  if (phClass == nullptr || tts_kx_InitRsrcFunction(hRsrc, &rec) != 0) return KX_LOG_ERR_INVALID_ARG;
  auto *c = tts_kx_heap_New<LogFileClass>(rec->pHeap);
  if (c == nullptr) return KX_LOG_ERR_NO_MEMORY;
  c->rsrc = rec;
  c->writer.rsrc = rec;
  // Has to be set before the parameters are applied, because an invalid module list falls back to
  // it.
  c->allModules = 1;
  KX_HSAFE h{c, KX_LOGFILE_CHECK};
  TAMR_ERROR e = tts_kx_critsec_ObjOpen(rec->pCritSecClass, rec->pHeap, &c->lock);
  if (e == 0 && rec->pParamc == nullptr) e = KX_LOG_ERR_NULL_ARG;
  const char *defaults[] = {"0", "0", "all", "", "0"};
  for (int i = 0; e == 0 && i < 5; ++i) {
    const char *v = nullptr;
    if (tts_kx_paramc_ParamGetStr(rec->pParamc, kParams[i], &v) != 0) {
      // A missing parameter is created with its default and then read back, so found and defaulted
      // values take the same path through hlp_Apply.
      e = tts_kx_paramc_ParamSetStr(rec->pParamc, kParams[i], defaults[i]);
      if (e == 0) e = tts_kx_paramc_ParamGetStr(rec->pParamc, kParams[i], &v);
    }
    if (e == 0) e = hlp_Apply(c, kParams[i], v, true);
  }
  if (e == 0) {
    c->writer.counter = 0;
    // Runs after the loop so that the name contains the configured directory. It uses up number 0,
    // so the first later switch opens number 1.
    hlp_MakeName(&c->writer);
    if (c->enabled) hlp_SessionStart(&c->writer);
    c->listener = KxParamListener{c, nullptr, hlp_Notify};
    // Listeners come last: hlp_Notify needs the lock and a writer that is already set up.
    for (int i = 0; e == 0 && i < 5; ++i) e = tts_kx_paramc_ListenerAdd(rec->pParamc, kParams[i], &c->listener);
  }
  if (e != 0) {
    lf_ClassClose(h);
    return e;
  }
  *phClass = h;
  return 0;
}

// Also cleans up after a partly completed open, which is why the parameter store, the listener and
// the lock are tested first.
TAMR_ERROR lf_ClassClose(KX_HSAFE hClass) {
  LogFileClass *c = hlp_Class(hClass);
  if (c == nullptr) return KX_LOG_ERR_INVALID_ARG;
  hlp_SessionStop(&c->writer);
  // The listener must be gone before the lock is closed and the class freed, since a notification
  // would use both.
  if (c->rsrc->pParamc && c->listener.pfNotify)
    for (const char *p : kParams) tts_kx_paramc_ListenerRemove(c->rsrc->pParamc, p, &c->listener);
  if (c->lock) tts_kx_critsec_ObjClose(c->lock);
  tts_kx_heap_Free(c->rsrc->pHeap, c);
  return 0;
}

TAMR_ERROR lf_ObjOpen(KX_HSAFE hClass, void **phObject) {
  if (phObject) *phObject = nullptr;
  LogFileClass *c = hlp_Class(hClass);
  if (c == nullptr || phObject == nullptr) return KX_LOG_ERR_INVALID_ARG;
  auto *o = tts_kx_heap_New<LogFileObject>(c->rsrc->pHeap);
  if (o == nullptr) return KX_LOG_ERR_NO_MEMORY;
  o->cls = c;
  *phObject = o;
  return 0;
}

TAMR_ERROR lf_ObjClose(void *hObject) {
  auto *o = static_cast<LogFileObject *>(hObject);
  if (o == nullptr) return KX_LOG_ERR_NULL_ARG;
  tts_kx_heap_Free(o->cls->rsrc->pHeap, o);
  return 0;
}

bool hlp_ModuleSelected(const LogFileClass *c, TAMR_U16 id) {
  if (c->allModules) return true;
  for (TAMR_U16 i = 0; i < c->moduleCount; ++i)
    if (c->modules[i] == id) return true;
  return false;
}

size_t hlp_Printf(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  size_t n = tts_kx_log_VFormat(buf, size, format, ap, false);
  va_end(ap);
  return n;
}

// Time text from the data class's ctime entry, line breaks removed; empty
// when the data services offer no time.
void hlp_TimeText(RsrcRecord *rsrc, char *buf, size_t size) {
  buf[0] = 0;
  TAMR_U32 now = tts_kx_osspi_time(rsrc->pDataClass, nullptr);
  // The size is passed as 16 bits, so a caller's buffer has to stay below 65536 bytes.
  if (tts_kx_osspi_ctime(rsrc->pDataClass, now, (TAMR_U16)size, buf) != 0) {
    buf[0] = 0;
    return;
  }
  size_t n = tts_kx_cstdlib_strlen(buf);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
}

// Starts a line with time, module id, name, version, a constant 0 and the object's address, each
// followed by '|'. Name and version are cut at 32 characters. The caller's buffer must hold
// kLineMax bytes.
size_t hlp_Prefix(LogFileObject *o, const ModInfo *module, char *line) {
  char timeText[128];
  hlp_TimeText(o->cls->rsrc, timeText, sizeof timeText);
  char name[33], version[33];
  tts_kx_auxil_strlcpy(name, module->szName, sizeof name);
  tts_kx_auxil_strlcpy(version, module->szVersion, sizeof version);
  return hlp_Printf(line, kLineMax, "%s|%hu|%s|%s|%lu|%p|", timeText, module->u16ModuleId, name, version,
                    (unsigned long)0, (void *)o);
}

// Filters first, so a rejected entry costs no formatting. With level 2 configured, entries of
// level 2 pass and those of level 3 are dropped. Formatting uses local buffers, and the lock is
// held only for the write.
TAMR_ERROR lf_OutText(void *hObject, const ModInfo *module, TAMR_U32 level, TAMR_U32, const char *format,
                      va_list args) {
  auto *o = static_cast<LogFileObject *>(hObject);
  if (o == nullptr || module == nullptr || format == nullptr) return KX_LOG_ERR_NULL_ARG;
  LogFileClass *c = o->cls;
  if (!c->enabled || (TAMR_S32)level > c->level || !hlp_ModuleSelected(c, module->u16ModuleId)) return 0;
  char message[kMessageMax];
  va_list copy;
  // Formatting consumes a va_list, so it works on a copy and the caller's list stays usable.
  va_copy(copy, args);
  tts_kx_log_VFormat(message, sizeof message, format, copy, true);
  va_end(copy);
  char line[kLineMax];
  size_t n = hlp_Prefix(o, module, line);
  n += hlp_Printf(line + n, kLineMax - n, "%d|%s\n", (int)level, message);
  if (n >= kLineMax - 1) line[kLineMax - 2] = '\n';
  tts_kx_critsec_Enter(c->lock);
  TAMR_ERROR e = hlp_Record(&c->writer, line, tts_kx_cstdlib_strlen(line));
  tts_kx_critsec_Leave(c->lock);
  return e;
}

// Public messages depend only on the enabled flag; the level and module filters do not apply.
// Message 12 with pairs a=1 and b=2 ends in "SEVERE|12||a=1|b=2", as each pair brings its own
// leading '|'. A null key or value is written as empty text.
TAMR_ERROR lf_OutPublic(void *hObject, const ModInfo *module, TAMR_U32 messageId, size_t count, const char **keys,
                        const char **values) {
  auto *o = static_cast<LogFileObject *>(hObject);
  if (o == nullptr || module == nullptr) return KX_LOG_ERR_NULL_ARG;
  LogFileClass *c = o->cls;
  if (!c->enabled) return 0;
  char line[kLineMax];
  size_t n = hlp_Prefix(o, module, line);
  n += hlp_Printf(line + n, kLineMax - n, "SEVERE|%lu|", (unsigned long)messageId);
  for (size_t i = 0; i < count && n < kLineMax - 1; ++i)
    n += hlp_Printf(line + n, kLineMax - n, "|%s=%s", keys && keys[i] ? keys[i] : "",
                    values && values[i] ? values[i] : "");
  // Here at least two bytes are left, for the newline and the terminator. A full line gives up its
  // last character instead, so the entry still ends in a newline.
  if (n < kLineMax - 1) {
    line[n++] = '\n';
    line[n] = 0;
  } else {
    line[kLineMax - 2] = '\n';
    line[kLineMax - 1] = 0;
  }
  tts_kx_critsec_Enter(c->lock);
  TAMR_ERROR e = hlp_Record(&c->writer, line, tts_kx_cstdlib_strlen(line));
  tts_kx_critsec_Leave(c->lock);
  return e;
}

TAMR_U32 lf_GetLogLevel(void *hObject) {
  auto *o = static_cast<LogFileObject *>(hObject);
  if (o == nullptr) return 0;
  return o->cls->enabled ? (TAMR_U32)o->cls->level : 1;
}

// Answers from the module selection alone; whether logging is enabled plays no part here.
int lf_IsModuleEnabled(void *hObject, TAMR_U16 moduleId) {
  auto *o = static_cast<LogFileObject *>(hObject);
  return o != nullptr && hlp_ModuleSelected(o->cls, moduleId) ? 1 : 0;
}

// Entries are matched by position, so their order must follow ILogSubscriber. A null marks an
// operation this subscriber does not provide.
const ILogSubscriber ITxtWriter = {
    nullptr,      nullptr,      lf_ClassOpen, lf_ClassClose,  lf_ObjOpen, lf_ObjClose, lf_OutText, nullptr,
    lf_OutPublic, nullptr,      lf_GetLogLevel, nullptr,      nullptr,    nullptr,     lf_IsModuleEnabled,
};

}  // namespace

// Versions 0 and 1 share one table. The output is cleared first, so a refused version leaves null
// behind.
TAMR_ERROR tts_kx_logsub_logfile_GetInterface(TAMR_U32 version, const void **table) {
  if (table) *table = nullptr;
  if (table == nullptr || version > 1) return KX_LOG_ERR_NOT_SUPPORTED;
  *table = &ITxtWriter;
  return 0;
}
