// The demo engine directory through the public functions.
#include "demo_engine.h"

#include "builtin/builtin_components.h"
#include "platform/broker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "tools/cmudict.h"

namespace kxtest {

namespace {

bool Slurp(const std::filesystem::path &path, std::string *out) {
  // Opening at the end lets tellg give the size at once; the seek back to the start has to come
  // before the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  // One read of the whole file: the speech data is tens of megabytes, too
  // slow to take a character at a time in sanitizer builds.
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out->resize(static_cast<size_t>(size));
  in.seekg(0);
  // An empty file counts as read. On failure `out` may already be resized, so its content means
  // nothing unless the result is true.
  return static_cast<bool>(in.read(out->data(), size)) || size == 0;
}


}  // namespace

// Each data file is mapped whole once, at its first open, and stays mapped
// until the object goes; streams read from the mapping and mapping windows
// point into it, so nothing is copied and only the pages touched are read.
// A large file (the coded speech) is not mapped: its streams and windows
// are read with pread, a window into a buffer kept for the next one. Its
// windows are scattered over tens of megabytes, and the kernel maps cached
// pages around every fault into a mapping (a whole large folio of the page
// cache at once), so a whole-file mapping would leave most of the file
// resident after a long text; mapping each window on its own cost a map, an
// unmap and a fault per unit, a tenth of the synthesis time. A window larger
// than a buffer should hold is read into a buffer of its own all the same.
class DemoMappedFiles {
 public:
  // The entries are positional and have to follow the field order of the two interface structures.
  explicit DemoMappedFiles(std::string dir) : dir_(std::move(dir)) {
    streams_ = {&SOpen, &SClose, &SRead, &SSeek, &SGetSize, &SError, &SWrite};
    mapping_ = {&MOpen, &MClose, &MMap, &MUnmap, &MFreeze};
  }
  ~DemoMappedFiles() {
    for (auto &kv : files_) {
      if (kv.second.base != nullptr) munmap(kv.second.base, kv.second.size);
      if (kv.second.fd >= 0) close(kv.second.fd);
    }
  }
  DemoMappedFiles(const DemoMappedFiles &) = delete;
  DemoMappedFiles &operator=(const DemoMappedFiles &) = delete;

  // The record is given pointers to this object's own tables and to the object itself as the data
  // class, which comes back as `cls` in SOpen and MOpen. The object therefore has to outlive every
  // use of the record.
  void Install(KX_INSTALL *record) {
    record->pIDataStream = &streams_;
    record->pIDataMapping = &mapping_;
    record->hDataClass = this;
  }
  const std::vector<std::string> &Missing() const { return missing_; }
  size_t WindowsMapped() {
    std::lock_guard<std::mutex> hold(windowLock_);
    return windowsMapped_;
  }
  size_t WindowsOpen() {
    std::lock_guard<std::mutex> hold(windowLock_);
    return windows_.size();
  }

 private:
  struct File {
    void *base = nullptr;  // null for an empty file
    size_t size = 0;
    // An entry with false remembers a name that could not be opened, so a later open neither tries
    // the disk again nor lists the name twice in missing_.
    bool present = false;
    int fd = -1;  // a large file: kept open, not mapped
    // The mapping functions get just the File as their handle; this leads them back to the lock,
    // the windows and the spare buffers.
    DemoMappedFiles *owner = nullptr;
  };
  // Files from this size on read each window into a buffer.
  static constexpr size_t kOwnWindowsFrom = size_t{4} << 20;
  // 262144 bytes. A returned buffer holding more than this is freed instead of kept, so one huge
  // window does not stay in memory.
  static constexpr size_t kLargestSpare = size_t{256} << 10;
  struct Stream {
    const File *file;
    // May lie past the end of the file after a forward seek; SRead then finds nothing available
    // and returns 0.
    size_t pos;
  };

  // The file of data name `name` ('/' written '_', ".dat" added), mapped
  // at its first use; null when there is none.
  const File *Find(const char *name) {
    std::string key = name;
    auto it = files_.find(key);
    if (it != files_.end()) return it->second.present ? &it->second : nullptr;
    std::string file = key;
    std::replace(file.begin(), file.end(), '/', '_');
    File f;
    bool ok = false;
    const int fd = open((dir_ + "/" + file + ".dat").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      f.size = (size_t)st.st_size;
      f.present = ok = true;
      // At 4 MiB (4194304 bytes) and above the descriptor is kept and base stays null. This choice
      // is what the `fd >= 0` tests in the read and window functions rely on.
      if (f.size >= kOwnWindowsFrom) {
        f.fd = fd;
      } else if (f.size > 0) {
        void *p = mmap(nullptr, f.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) ok = false;
        else f.base = p;
      }
    }
    // A mapping stays valid after its descriptor is closed, so a small file needs none from here
    // on. For a large file f.fd equals fd and the descriptor stays open until the destructor.
    if (fd >= 0 && f.fd != fd) close(fd);
    f.owner = this;
    if (!ok) missing_.push_back(key);
    // Streams and mapping handles hold pointers to these entries. That works because a std::map
    // does not move its elements when others are added, and entries are not erased; a container
    // that relocates its elements would break open handles.
    File &kept = files_[key] = ok ? f : File{};
    return ok ? &kept : nullptr;
  }
  static const unsigned char *Bytes(const File *f) { return static_cast<const unsigned char *>(f->base); }

  static TAMR_ERROR SOpen(void *cls, void *, const char *name, const char *mode, void **out) {
    if (out != nullptr) *out = nullptr;
    if (name == nullptr || mode == nullptr || out == nullptr) return kStreamFault;
    // Any mode that could write is answered as if the file did not exist, before the name is
    // looked up, so it does not appear among the missing ones.
    if (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr || std::strchr(mode, '+') != nullptr)
      return kStreamNotFound;  // read-only
    const File *f = static_cast<DemoMappedFiles *>(cls)->Find(name);
    if (f == nullptr) return kStreamNotFound;
    *out = new Stream{f, 0};
    return 0;
  }
  // Frees the position alone; the File belongs to files_ and may be shared by other streams.
  static TAMR_ERROR SClose(void *h) {
    delete static_cast<Stream *>(h);
    return 0;
  }
  static size_t SRead(void *buf, size_t es, size_t n, void *h) {
    auto *s = static_cast<Stream *>(h);
    if (es == 0 || n == 0 || buf == nullptr) return 0;
    const size_t avail = s->pos < s->file->size ? s->file->size - s->pos : 0;
    // Whole elements only: with 10 bytes left and elements of 4, two are read and the position
    // moves by 8. Dividing the available bytes first also keeps `elements * es` within the file
    // size, however large n is.
    size_t elements = std::min(n, avail / es);
    if (s->file->fd >= 0) {
      // pread takes the position as an argument and leaves the descriptor's own offset alone, so
      // several streams and windows can share one descriptor.
      const ssize_t got = elements == 0 ? 0 : pread(s->file->fd, buf, elements * es, (off_t)s->pos);
      if (got < 0) return 0;
      // A short read is cut down to the complete elements it brought, and the position moves by
      // those alone.
      elements = (size_t)got / es;
    } else {
      std::memcpy(buf, Bytes(s->file) + s->pos, elements * es);
    }
    s->pos += elements * es;
    return elements;
  }
  static TAMR_ERROR SSeek(void *h, size_t off, KX_STREAM_ORIGIN origin, KX_STREAM_DIRECTION dir) {
    auto *s = static_cast<Stream *>(h);
    if (dir != KX_STREAM_FORWARD && dir != KX_STREAM_BACKWARD) return kStreamFault;
    size_t base = 0;
    switch (origin) {
      case KX_STREAM_SEEK_SET: base = 0; break;
      case KX_STREAM_SEEK_CUR: base = s->pos; break;
      case KX_STREAM_SEEK_END: base = s->file->size; break;
      default: return kStreamFault;
    }
    // From the start of the file the direction is ignored and the offset is the new position.
    // Otherwise it is added to or taken from the base: 30 backward from 100 gives 70.
    if (origin == KX_STREAM_SEEK_SET || dir == KX_STREAM_FORWARD) {
      s->pos = base + off;
    } else {
      // Going back beyond the start would wrap the unsigned position, so it fails and leaves the
      // position as it was.
      if (off > base) return kStreamFault;
      s->pos = base - off;
    }
    return 0;
  }
  static size_t SGetSize(void *h) { return static_cast<Stream *>(h)->file->size; }
  static TAMR_ERROR SError(void *) { return 0; }
  static size_t SWrite(const void *, size_t, size_t, void *) { return 0; }

  static TAMR_ERROR MOpen(void *cls, void *, const char *name, void **out) {
    if (out != nullptr) *out = nullptr;
    if (name == nullptr || out == nullptr) return kStreamFault;
    const File *f = static_cast<DemoMappedFiles *>(cls)->Find(name);
    if (f == nullptr) return kStreamNotFound;
    *out = const_cast<File *>(f);
    return 0;
  }
  // The handle is the entry in files_ itself, so there is nothing to free.
  static TAMR_ERROR MClose(void *) { return 0; }
  // Gives a pointer to part of a file, either straight into the whole-file mapping or, for a large
  // file, into a buffer filled for this window. An offset at or past the end fails, which also
  // covers an empty file.
  static TAMR_ERROR MMap(void *h, size_t off, size_t *size, const void **ptr) {
    const auto *f = static_cast<const File *>(h);
    if (ptr != nullptr) *ptr = nullptr;
    if (size == nullptr || ptr == nullptr || off >= f->size) return kStreamFault;
    // A size of 0 asks for the rest of the file, and a larger one is cut at its end: at offset 900
    // of 1000 bytes, a request for 200 gives 100. The caller gets the real length back through
    // `size`.
    const size_t n = *size == 0 ? f->size - off : std::min(*size, f->size - off);
    *size = n;
    if (f->fd < 0) {
      *ptr = Bytes(f) + off;
      return 0;
    }
    DemoMappedFiles *o = f->owner;
    // Held to the end of the function, the read included, as the window table, the spare list and
    // the counter are all shared by the large files.
    std::lock_guard<std::mutex> hold(o->windowLock_);
    ++o->windowsMapped_;
    std::vector<unsigned char> buffer;
    // Taking the last spare saves an allocation when its capacity is enough; resize grows it
    // otherwise.
    if (!o->spare_.empty()) {
      buffer.swap(o->spare_.back());
      o->spare_.pop_back();
    }
    buffer.resize(n);
    // A partial window is not handed out. At this point nothing has been entered in windows_, so a
    // failure leaves no window to give back.
    if (pread(f->fd, buffer.data(), n, (off_t)off) != (ssize_t)n) return kStreamFault;
    *ptr = buffer.data();
    Window &w = o->windows_[*ptr];
    // Swapping vectors hands over the storage without moving the bytes, so the address already put
    // in `ptr` stays valid and matches the key. Copying the buffer instead would leave the caller
    // with a dangling pointer.
    w.buffer.swap(buffer);
    ++w.uses;
    return 0;
  }
  static TAMR_ERROR MUnmap(void *h, const void *p) {
    const auto *f = static_cast<const File *>(h);
    // Windows of a small file point into its lasting mapping, so giving one back needs no work and
    // the address is not checked.
    if (f->fd < 0) return 0;
    DemoMappedFiles *o = f->owner;
    std::lock_guard<std::mutex> hold(o->windowLock_);
    const auto it = o->windows_.find(p);
    // Just the exact address given out by MMap is known here; a pointer into the middle of a
    // window fails.
    if (it == o->windows_.end()) return kStreamFault;
    if (--it->second.uses > 0) return 0;
    // The buffer has to be moved out before the entry is erased, as erasing would free it.
    if (it->second.buffer.size() <= kLargestSpare) o->spare_.push_back(std::move(it->second.buffer));
    o->windows_.erase(it);
    return 0;
  }
  static TAMR_ERROR MFreeze(void *) { return 0; }

  std::string dir_;
  KX_DATA_STREAM_INTERFACE streams_{};
  KX_DATA_MAPPING_INTERFACE mapping_{};
  std::map<std::string, File> files_;
  std::vector<std::string> missing_;
  std::mutex windowLock_;
  struct Window {
    std::vector<unsigned char> buffer;
    size_t uses = 0;
  };
  std::map<const void *, Window> windows_;  // by the address given out
  std::vector<std::vector<unsigned char>> spare_;  // buffers of windows given back
  size_t windowsMapped_ = 0;
};

std::string DemoHeaders(const std::string &demoDir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty range instead of an
  // exception, and the result is an empty text.
  for (const auto &e : std::filesystem::directory_iterator(demoDir + "/voice/hdr_files", ec))
    if (e.path().extension() == ".hdr") files.push_back(e.path());
  // Directory iteration has no defined order; sorting makes the joined text the same on every
  // machine.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto &f : files) {
    std::string doc;
    // One unreadable file drops the whole text, so that the caller does not go on with some of the
    // headers.
    if (!Slurp(f, &doc)) return "";
    text += doc;
  }
  return text;
}

// The initialisers depend on the declaration order in the class: headers_ and heap_ come before
// install_, which is built from both.
DemoEngine::DemoEngine(const std::string &demoDir, size_t bufferBytes, const std::string &moreHeaders, Data data)
    : headers_(DemoHeaders(demoDir) + moreHeaders), install_(heap_, headers_), pcm_(bufferBytes), markBuf_(64) {
  std::error_code ec;
  bool any = false;
  if (data == Data::kMapped) mapped_ = std::make_unique<DemoMappedFiles>(demoDir + "/voice/dat_files");
  for (const auto &e : std::filesystem::directory_iterator(demoDir + "/voice/dat_files", ec)) {
    if (e.path().extension() != ".dat") continue;
    // In mapped mode the files are not read here. One ".dat" file is enough to show that there is
    // data, so the search stops at the first.
    if (mapped_) {
      any = true;
      break;
    }
    std::string name = e.path().stem().string(), bytes;
    if (!Slurp(e.path(), &bytes)) continue;
    // Every '_' of a file name stands for a '/', but the one of a statistical
    // punctuation model's name "statpunc_<model>".
    const size_t own = name.rfind("statpunc_", 0) == 0 ? 9 : 0;
    // The first `own` characters stay as they are: "statpunc_abc" keeps its '_' because the 9
    // characters of the prefix are skipped, while "uselect_demo_full" becomes "uselect/demo/full".
    std::replace(name.begin() + own, name.end(), '_', '/');
    install_.Files().Add(name, std::move(bytes));
    any = true;
  }
  // headers_ includes moreHeaders, so it has to be longer than that for the folder itself to have
  // supplied any.
  loaded_ = headers_.size() > moreHeaders.size() && any;
  if (mapped_) mapped_->Install(install_.Get());
}

// Defined here because DemoMappedFiles is an incomplete type in the header and unique_ptr needs
// the full one to delete it. Members go in reverse order, so engine_ is destroyed before mapped_,
// whose functions and memory it may still use.
DemoEngine::~DemoEngine() = default;

size_t DemoEngine::OwnWindowsMapped() const { return mapped_ ? mapped_->WindowsMapped() : 0; }
size_t DemoEngine::OwnWindowsOpen() const { return mapped_ ? mapped_->WindowsOpen() : 0; }

TAMR_ERROR DemoEngine::Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
  auto *self = static_cast<DemoEngine *>(user);
  auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
  if (msg->eMessage == KX_MSG_OUTBUFREQ) {
    out->pOutPcmBuf = self->pcm_.data();
    out->cntPcmBufLen = self->pcm_.size();
    out->pMrkList = self->markBuf_.data();
    // Room in bytes when a buffer is asked for; in the finished buffer the same field is read as a
    // number of marks, and the loop there also stops at the size of markBuf_.
    out->cntMrkListLen = self->markBuf_.size() * sizeof(KX_MARKINFO);
  } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
    // Counts each finished buffer, empty ones too, while the first-buffer time waits for one that
    // has samples.
    ++self->buffers;
    if (!self->gotFirst && out->cntPcmBufLen > 0) {
      self->gotFirst = true;
      self->firstBuffer = Clock::now();
    }
    // Samples are 16 bits wide, so the default buffer of 4096 bytes brings at most 2048 of them.
    const size_t n = out->cntPcmBufLen / 2;
    self->sampleCount += n;
    if (self->keepSamples) {
      const size_t at = self->samples.size();
      self->samples.resize(at + n);
      std::memcpy(self->samples.data() + at, out->pOutPcmBuf, n * 2);
    }
    for (size_t i = 0; i < out->cntMrkListLen && i < self->markBuf_.size(); ++i) {
      const KX_MARKINFO &m = out->pMrkList[i];
      DemoMark d;
      d.type = m.eMrkType;
      d.srcPos = m.cntSrcPos;
      d.srcLen = m.cntSrcTextLen;
      d.destPos = m.cntDestPos;
      d.destLen = m.cntDestLen;
      d.phoneme = m.usPhoneme;
      d.id = m.ulMrkId;
      d.param = m.ulParam;
      if (m.szPromptID != nullptr) d.text = m.szPromptID;
      self->marks.push_back(d);
    }
  } else if (msg->eMessage == KX_MSG_TAIBUFREQ) {
    auto *ta = static_cast<KX_TAOUTDATA *>(msg->pParam);
    // One element more than asked for keeps the pointers non-null for a length of 0 and leaves a
    // zero after the text. Each request replaces the previous buffers, so their content is copied
    // out when they come back filled.
    self->taTextBuf_.assign(ta->cntTextLen + 1, 0);
    self->taInfoBuf_.assign(ta->cntTaInfoLen + 1, KX_TAINFO{});
    ta->pText = self->taTextBuf_.data();
    ta->pTaInfo = self->taInfoBuf_.data();
  } else if (msg->eMessage == KX_MSG_TAIBUFDONE) {
    auto *ta = static_cast<KX_TAOUTDATA *>(msg->pParam);
    // Appended, as an analysis may arrive in several buffers; Analyze empties both results
    // beforehand.
    self->taText.append(ta->pText, ta->cntTextLen);
    for (size_t i = 0; i < ta->cntTaInfoLen; ++i) self->taLanguages.push_back(ta->pTaInfo[i].szLanguage);
  } else if (msg->eMessage == KX_MSG_ENDPROCESS) {
    self->ended = true;
  }
  return 0;
}

TAMR_ERROR DemoEngine::Open(const std::string &voice, TAMR_U16 kHz, const std::vector<KX_PARAM> &extra) {
  TAMR_ERROR e = engine_.Open(&inst_);
  KX_OUTDEVINFO dev{this, &DemoEngine::Callback};
  // Each step runs only if the ones before it succeeded, so the error returned is the first one.
  if (e == 0) e = kx_ttsSetOutDevice(inst_, &dev);
  std::vector<KX_PARAM> params{TextParam(KX_PARAM_LANGUAGE, "english"), TextParam(KX_PARAM_VOICE, voice),
                               NumberParam(KX_PARAM_FREQUENCY, kHz), NumberParam(KX_PARAM_TYPE_OF_CHAR, 2)};
  params.insert(params.end(), extra.begin(), extra.end());
  if (e == 0) e = SetParams(params);
  return e;
}

TAMR_ERROR DemoEngine::SetParams(const std::vector<KX_PARAM> &params) {
  return kx_ttsSetParamList(inst_, params.data(), static_cast<TAMR_U16>(params.size()));
}

TAMR_ERROR DemoEngine::Speak(const std::string &text) {
  samples.clear();
  sampleCount = 0;
  marks.clear();
  buffers = 0;
  ended = false;
  gotFirst = false;
  // Taken after the clearing, so that freeing old results is not timed. firstBuffer is not reset
  // and belongs to this run only once gotFirst is true.
  started = Clock::now();
  const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  return kx_ttsProcessText2Speech(inst_, &in);
}

TAMR_ERROR DemoEngine::Analyze(const std::string &text) {
  taLanguages.clear();
  taText.clear();
  const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  return kx_ttsAnalyzeText(inst_, &in);
}

std::string DemoEngine::Diagnostics() const {
  std::string out;
  auto &self = const_cast<DemoEngine &>(*this);
  for (const auto &t : self.install_.Log().Texts())
    out += "log " + t.module + " (" + std::to_string(t.level) + "): " + t.text + "\n";
  for (const auto &p : self.install_.Log().Publics()) {
    out += "message " + p.module + " " + std::to_string(p.id) + ":";
    for (const auto &kv : p.pairs) out += " " + kv.first + "=" + kv.second;
    out += "\n";
  }
  // The in-memory files keep a log of the names opened, and those without a file are reported.
  // Mapped files do not pass through that log and bring their own list below.
  for (const auto &o : self.install_.Files().OpenLog())
    if (!self.install_.Files().Exists(o.first)) out += "missing data: " + o.first + "\n";
  if (mapped_)
    for (const auto &name : mapped_->Missing()) out += "missing data: " + name + "\n";
  return out;
}

// A row whose component is left out of the build points to one common placeholder function, so
// comparing that pointer is enough. A name with no row gives false as well.
bool DemoComponentBuilt(const char *name) {
  for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
    if (std::string(psBrkInterfaceTable[i].brokerString) == name)
      return psBrkInterfaceTable[i].pfGetInterface != &tts_kx_brkhlp_NotBuilt_GetInterface;
  return false;
}

// Marks "h", "#" and "e" give " h e ". With a blank on both sides of each symbol, a search for " e
// " cannot match part of a longer one.
std::string DemoPhones(const std::vector<DemoMark> &marks) {
  std::string out = " ";
  for (const DemoMark &m : marks)
    if ((TAMR_U32)m.type == 0x10000 && m.text != "#") out += m.text + " ";
  return out;
}

std::string DemoVoiceCodes(const std::string &sourceDir, const std::string &wzp) {
  std::ifstream in(sourceDir + "/lang/enu/arpabet.txt", std::ios::binary);
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, char> codes;
  std::string error, out;
  if (!kxtools::ParseVoiceCodes(table, &codes, &error)) return "";
  if (wzp.find(' ') != std::string::npos) return kxtools::WzpToVoiceCodes(wzp, codes, &out, &error) ? out : "";
  // Takes the longest symbol that fits at each position: if the table has both "a" and "aI", the
  // text "aI" becomes one code and i moves by 2. There is no going back to a shorter symbol if the
  // rest then fails to match.
  for (size_t i = 0; i < wzp.size();) {
    size_t best = 0;
    char code = 0;
    for (const auto &[symbol, c] : codes)
      if (symbol.size() > best && wzp.compare(i, symbol.size(), symbol) == 0) {
        best = symbol.size();
        code = c;
      }
    // No symbol fits, so the whole transcription is refused rather than returned in part; going on
    // would also never advance i.
    if (best == 0) return "";
    out.push_back(code);
    i += best;
  }
  return out;
}

}  // namespace kxtest
