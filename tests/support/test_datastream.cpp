// Counting, fault-injecting data-stream and mapping functions for the tests.
#include "test_datastream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/rsrc.h"

namespace kxtest {

namespace {

// Opens a real file with an fopen mode ("rb", "wb+", "ab" ...) the way
// the engine's file functions must: without waiting (a FIFO without a
// writer, a device) and only when it is a regular file, checked on the
// descriptor before anything is read or written. Null when it is not.
std::FILE *OpenRegular(const std::string &path, const std::string &mode) {
  const bool plus = mode.find('+') != std::string::npos;
  int flags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (mode[0] == 'r')
    flags |= plus ? O_RDWR : O_RDONLY;
  else if (mode[0] == 'w')
    flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  else
    flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  // A truncating open must not cut what turns out not to be a file.
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_CREAT stays in the flags, so a missing file is made here for "w" and "a"; only the cutting
  // waits until the descriptor has been checked.
  int fd = open(path.c_str(), flags & ~O_TRUNC, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  const int rest = fcntl(fd, F_GETFL);
  // The order of these tests matters: ftruncate comes last, after the regular-file check.
  // O_NONBLOCK served only the open and is cleared again before the FILE is built.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || rest < 0 ||
      fcntl(fd, F_SETFL, rest & ~O_NONBLOCK) != 0 || (truncate && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  std::FILE *fp = fdopen(fd, mode.c_str());
  // On success the FILE owns the descriptor and fclose releases it; on failure it is still ours to
  // close.
  if (fp == nullptr) close(fd);
  return fp;
}

// Measures by seeking to the end and then restores the position; a failing ftell counts as size 0.
uint64_t FileSize(std::FILE *fp) {
  long here = std::ftell(fp);
  std::fseek(fp, 0, SEEK_END);
  long end = std::ftell(fp);
  std::fseek(fp, here, SEEK_SET);
  return end < 0 ? 0 : (uint64_t)end;
}

}  // namespace

// An open application stream: a shared byte string (memory mode) or a FILE.
struct TestDataStreams::Stream {
  // The static callbacks receive only the handle, so this is their way back to the counters and
  // fault settings.
  TestDataStreams *owner;
  std::string name;
  // Shared with the file table in memory mode, so writes show there at once, and Remove() does not
  // take the bytes from an open stream. Null in directory mode, which is how the callbacks tell
  // the two modes apart.
  Bytes data;
  std::FILE *fp = nullptr;
  // The stream's real position in both modes; the FILE is moved to it before reads and before
  // non-append writes.
  uint64_t pos = 0;
  bool canRead = true;
  bool canWrite = false;
  bool append = false;
  bool error = false;
};

// An open application mapping: a snapshot of the data and its live windows,
// each a separate heap copy so that reads after an unmap are caught.
struct TestDataStreams::Map {
  TestDataStreams *owner;
  std::string name;
  // In memory mode this is the table's own string, so a later stream write shows in windows mapped
  // after it, but not in windows already copied.
  Bytes data;
  std::map<const void *, std::unique_ptr<unsigned char[]>> windows;
};

TestDataStreams::TestDataStreams() {
  streams_ = {&SOpen, &SClose, &SRead, &SSeek, &SGetSize, &SError, &SWrite};
  mapping_ = {&MOpen, &MClose, &MMap, &MUnmap, &MFreeze};
  // Two engine-side sets are built from the same stream table, one without mapping functions, so
  // that App() can offer either without rebuilding.
  tts_kx_osspi_AppFunctionsFromInstall(&streams_, &mapping_, &appWith_);
  tts_kx_osspi_AppFunctionsFromInstall(&streams_, nullptr, &appWithout_);
}

TestDataStreams::TestDataStreams(std::string directory) : TestDataStreams() {
  directory_ = std::move(directory);
  // An empty directory_ means memory mode, so an empty argument becomes "." to keep this object on
  // real files.
  if (directory_.empty()) directory_ = ".";
}

TestDataStreams::~TestDataStreams() {
  // The report is put together before anything is deleted, because it reads names and window
  // counts from the open handles.
  if (!streamsOpen_.empty() || !mappingsOpen_.empty()) {
    std::ostringstream os;
    for (Stream *s : streamsOpen_) os << " stream '" << s->name << "'";
    for (Map *m : mappingsOpen_) os << " mapping '" << m->name << "' (" << m->windows.size() << " window(s))";
    ADD_FAILURE() << "application data left open:" << os.str();
  }
  for (Stream *s : streamsOpen_) {
    if (s->fp) std::fclose(s->fp);
    delete s;
  }
  for (Map *m : mappingsOpen_) delete m;
}

const KxDataAppFunctions *TestDataStreams::App(bool withMapping) {
  return withMapping ? &appWith_ : &appWithout_;
}

void TestDataStreams::Add(const std::string &name, std::string bytes) {
  if (InMemory()) {
    // A new string replaces the old one instead of overwriting it, so streams and mappings already
    // open keep the previous contents.
    files_[name] = std::make_shared<std::string>(std::move(bytes));
    return;
  }
  std::filesystem::path p(PathOf(name));
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

void TestDataStreams::Add(const std::string &name, const void *data, size_t size) {
  Add(name, std::string(static_cast<const char *>(data), size));
}

void TestDataStreams::Remove(const std::string &name) {
  if (InMemory()) {
    files_.erase(name);
    return;
  }
  std::error_code ec;
  std::filesystem::remove(PathOf(name), ec);
}

bool TestDataStreams::Exists(const std::string &name) const { return Snapshot(name) != nullptr; }

std::string TestDataStreams::Contents(const std::string &name) const {
  Bytes b = Snapshot(name);
  return b ? *b : std::string();
}

void TestDataStreams::CopyFilesFrom(const TestDataStreams &other) {
  // The bytes are copied, not the shared pointer, so writes into this table never reach the other
  // one.
  for (auto &kv : other.files_) Add(kv.first, *kv.second);
}

// Memory mode hands out the table's own string without copying; directory mode reads the whole
// file into a new one.
TestDataStreams::Bytes TestDataStreams::Snapshot(const std::string &name) const {
  if (InMemory()) {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second;
  }
  std::FILE *fp = OpenRegular(PathOf(name), "rb");
  if (fp == nullptr) return nullptr;
  auto bytes = std::make_shared<std::string>();
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, fp)) > 0) bytes->append(block, got);
  std::fclose(fp);
  return bytes;
}

long TestDataStreams::Opens(const std::string &name) const {
  auto it = opensByName_.find(name);
  return it == opensByName_.end() ? 0 : it->second;
}

void TestDataStreams::ResetCounts() {
  // Pending faults keep their place relative to the calls still to come.
  auto shift = [](long &at, long base) { at = at > 0 ? std::max(1L, at - base) : 0; };
  // With 10 reads done and a fault set for read 12, the fault moves to read 2 of the new count.
  shift(failOpenAt_, counts_.opens);
  shift(failReadAt_, counts_.reads);
  // This one is a threshold: once passed it is held at 1, so reads keep failing after the reset.
  shift(failReadsFrom_, counts_.reads);
  shift(failSeekAt_, counts_.seeks);
  shift(failCloseAt_, counts_.closes);
  shift(failCallAt_, counts_.calls);
  shift(failMapOpenAt_, counts_.mapOpens);
  shift(failMapAt_, counts_.maps);
  // injected_ is not part of Counts, so InjectedFailure() still tells of faults from before the
  // reset.
  counts_ = Counts{};
  opensByName_.clear();
  openLog_.clear();
  readSizes_.clear();
}

long TestDataStreams::OpenWindows() const {
  long n = 0;
  for (Map *m : mappingsOpen_) n += (long)m->windows.size();
  return n;
}

void TestDataStreams::FailOpenAt(long n, TAMR_ERROR code) {
  failOpenAt_ = n > 0 ? counts_.opens + n : 0;
  failOpenCode_ = code;
}

void TestDataStreams::FailMapOpenAt(long n, TAMR_ERROR code) {
  failMapOpenAt_ = n > 0 ? counts_.mapOpens + n : 0;
  failMapOpenCode_ = code;
}

// Advances the counter shared by opens, reads, seeks, writes, mapping opens and maps, so each of
// those functions must call it exactly once per call. Closes, size queries, error queries, unmaps
// and freezes stay out of the numbering.
bool TestDataStreams::CallFails() {
  ++counts_.calls;
  if (failCallAt_ != 0 && counts_.calls == failCallAt_) {
    ++injected_;
    return true;
  }
  return false;
}

// ---- Stream functions ----

TAMR_ERROR TestDataStreams::SOpen(void *cls, void *, const char *name, const char *mode, void **out) {
  auto *self = static_cast<TestDataStreams *>(cls);
  self->Hook("open");
  if (out) *out = nullptr;
  if (name == nullptr || mode == nullptr || out == nullptr) {
    ADD_FAILURE() << "application open called with a null argument";
    return kStreamFault;
  }
  ++self->counts_.opens;
  ++self->opensByName_[name];
  self->openLog_.emplace_back(name, mode);
  // Taken before the other checks so that the call is numbered even when another fault decides the
  // answer. FailOpenAt is tested first, so its code wins when both hit the same call.
  bool injected = self->CallFails();
  if (self->failOpenAt_ != 0 && self->counts_.opens == self->failOpenAt_) {
    ++self->injected_;
    return self->failOpenCode_;
  }
  if (injected) return kStreamFault;
  // A failure by name does not raise injected_, so InjectedFailure() does not report it.
  auto failed = self->failNames_.find(name);
  if (failed != self->failNames_.end()) return failed->second;

  std::string m(mode);
  auto s = std::make_unique<Stream>();
  s->owner = self;
  s->name = name;
  bool plus = m.find('+') != std::string::npos;
  // "rb" may only read and "wb" or "ab" only write; a '+' adds the other direction. Other first
  // letters are refused.
  if (m[0] == 'r') {
    s->canWrite = plus;
  } else if (m[0] == 'w' || m[0] == 'a') {
    s->canRead = plus;
    s->canWrite = true;
    s->append = m[0] == 'a';
  } else {
    return kStreamFault;
  }
  if (self->InMemory()) {
    auto it = self->files_.find(name);
    // "w" puts a fresh string into the table, so streams already open keep the old contents; "a"
    // creates one only when the name is missing, and "r" never does.
    if (m[0] == 'w' || (m[0] == 'a' && it == self->files_.end())) {
      self->files_[name] = std::make_shared<std::string>();
      it = self->files_.find(name);
    }
    if (it == self->files_.end()) return kStreamNotFound;
    s->data = it->second;
    if (s->append) s->pos = s->data->size();
  } else {
    std::string path = self->PathOf(name);
    // Text modes get a 'b' appended, so "r+" becomes "r+b".
    std::string fm = m.find('b') == std::string::npos ? m + "b" : m;
    s->fp = OpenRegular(path, fm);
    // Whatever made the open fail, such as a missing folder or something that is not a regular
    // file, the answer is the same "not found".
    if (s->fp == nullptr) return kStreamNotFound;
    if (s->append) {
      std::fseek(s->fp, 0, SEEK_END);
      s->pos = (uint64_t)std::ftell(s->fp);
    }
  }
  *out = s.get();
  // Until here the unique_ptr frees the stream on each early return; from now on the set tracks
  // it, and SClose or the destructor deletes it.
  self->streamsOpen_.insert(s.release());
  return 0;
}

TAMR_ERROR TestDataStreams::SClose(void *h) {
  auto *s = static_cast<Stream *>(h);
  TestDataStreams *self = s->owner;
  self->Hook("close");
  if (self->streamsOpen_.erase(s) == 0) {
    ADD_FAILURE() << "application close of a stream that is not open";
    return kStreamFault;
  }
  ++self->counts_.closes;
  TAMR_ERROR rc = 0;
  if (self->failCloseAt_ != 0 && self->counts_.closes == self->failCloseAt_) {
    ++self->injected_;
    rc = kStreamFault;
  }
  // The stream is released even when the close answers an error, so the handle is dead either way
  // and must not be closed again.
  if (s->fp) std::fclose(s->fp);
  delete s;
  return rc;
}

size_t TestDataStreams::SRead(void *buf, size_t es, size_t n, void *h) {
  auto *s = static_cast<Stream *>(h);
  TestDataStreams *self = s->owner;
  self->Hook("read");
  EXPECT_EQ(self->streamsOpen_.count(s), 1u) << "application read of a stream that is not open";
  ++self->counts_.reads;
  // A product that would overflow is held at SIZE_MAX; the bytes available limit it further down.
  size_t want = (es != 0 && n > SIZE_MAX / es) ? SIZE_MAX : es * n;
  self->readSizes_.push_back(want);
  bool injected = self->CallFails();
  if (injected || (self->failReadAt_ != 0 && self->counts_.reads == self->failReadAt_) ||
      (self->failReadsFrom_ != 0 && self->counts_.reads >= self->failReadsFrom_)) {
    // CallFails() has already counted its own fault, so only the read-specific ones are added
    // here.
    if (!injected) ++self->injected_;
    // SError reports this flag until a later read gets past the fault check and clears it.
    s->error = true;
    return 0;
  }
  s->error = false;
  if (es == 0 || n == 0 || buf == nullptr || !s->canRead) return 0;
  uint64_t size = s->data ? s->data->size() : FileSize(s->fp);
  // A seek may have gone past the end; without this test the unsigned subtraction would wrap to a
  // huge count.
  uint64_t avail = s->pos < size ? size - s->pos : 0;
  uint64_t bytes = std::min<uint64_t>(want, avail);
  if (self->shortReads_ != 0) bytes = std::min<uint64_t>(bytes, self->shortReads_);
  // Only whole elements are delivered. With 4-byte elements and 30 bytes left, a request for 10
  // gives 7 elements and moves on by 28 bytes. With ShortReads(10) it gives 2 elements, and a
  // limit below the element size gives 0.
  size_t elements = (size_t)(bytes / es);
  size_t copy = elements * es;
  if (s->data) {
    std::memcpy(buf, s->data->data() + s->pos, copy);
  } else {
    std::fseek(s->fp, (long)s->pos, SEEK_SET);
    copy = std::fread(buf, 1, copy, s->fp);
    // fread may deliver less than asked, so the count is rounded down to whole elements again and
    // pos does not move over a partial one.
    elements = copy / es;
    copy = elements * es;
  }
  s->pos += copy;
  self->counts_.bytesRead += (long)copy;
  return elements;
}

TAMR_ERROR TestDataStreams::SSeek(void *h, size_t off, KX_STREAM_ORIGIN origin, KX_STREAM_DIRECTION dir) {
  auto *s = static_cast<Stream *>(h);
  TestDataStreams *self = s->owner;
  self->Hook("seek");
  ++self->counts_.seeks;
  bool injected = self->CallFails();
  if (injected || (self->failSeekAt_ != 0 && self->counts_.seeks == self->failSeekAt_)) {
    if (!injected) ++self->injected_;
    return kStreamFault;
  }
  // The direction is checked for SEEK_SET too, although it has no effect there. No failing path
  // changes the position.
  if (dir != KX_STREAM_FORWARD && dir != KX_STREAM_BACKWARD) return kStreamFault;
  uint64_t base = 0;
  switch (origin) {
    case KX_STREAM_SEEK_SET: base = 0; break;
    case KX_STREAM_SEEK_CUR: base = s->pos; break;
    case KX_STREAM_SEEK_END: base = s->data ? s->data->size() : FileSize(s->fp); break;
    default: return kStreamFault;
  }
  if (origin == KX_STREAM_SEEK_SET) {
    // Positions past the end are accepted: a read there delivers nothing, and a write in memory
    // mode fills the gap with zeros.
    s->pos = off;
  } else if (dir == KX_STREAM_FORWARD) {
    s->pos = base + off;
  } else {
    // Going back 30 from the end of 100 bytes gives 70; going back 101 would pass the start and is
    // refused.
    if (off > base) return kStreamFault;
    s->pos = base - off;
  }
  return 0;
}

size_t TestDataStreams::SGetSize(void *h) {
  auto *s = static_cast<Stream *>(h);
  s->owner->Hook("getsize");
  ++s->owner->counts_.getSizes;
  return s->data ? s->data->size() : (size_t)FileSize(s->fp);
}

TAMR_ERROR TestDataStreams::SError(void *h) {
  auto *s = static_cast<Stream *>(h);
  s->owner->Hook("error");
  return s->error ? kStreamFault : 0;
}

size_t TestDataStreams::SWrite(const void *buf, size_t es, size_t n, void *h) {
  auto *s = static_cast<Stream *>(h);
  TestDataStreams *self = s->owner;
  self->Hook("write");
  ++self->counts_.writes;
  if (self->CallFails()) {
    s->error = true;
    return 0;
  }
  // Unusable arguments and streams opened for reading only write nothing and leave the error flag
  // as it was, unlike an injected fault.
  if (!s->canWrite || buf == nullptr || es == 0 || n == 0 || n > SIZE_MAX / es) return 0;
  size_t bytes = es * n;
  if (s->data) {
    // Append streams write at the current end whatever was sought before, as O_APPEND does for
    // real files.
    if (s->append) s->pos = s->data->size();
    // With 10 bytes stored and pos 12, writing 4 grows the string to 16 and leaves bytes 10 and 11
    // zero.
    if (s->data->size() < s->pos + bytes) s->data->resize(s->pos + bytes, '\0');
    std::memcpy(&(*s->data)[s->pos], buf, bytes);
  } else {
    if (!s->append) std::fseek(s->fp, (long)s->pos, SEEK_SET);
    bytes = std::fwrite(buf, 1, bytes, s->fp);
    // Without the flush, the bytes would sit in this FILE's buffer and Contents(), which opens the
    // file anew, would miss them.
    std::fflush(s->fp);
    // Takes the start of the written bytes from where the FILE ended up, since an append may have
    // landed elsewhere than pos; the addition below then gives the new end.
    s->pos = (uint64_t)std::ftell(s->fp) - bytes;
  }
  s->pos += bytes;
  self->counts_.bytesWritten += (long)bytes;
  return bytes / es;
}

// ---- Mapping functions ----

TAMR_ERROR TestDataStreams::MOpen(void *cls, void *, const char *name, void **out) {
  auto *self = static_cast<TestDataStreams *>(cls);
  self->Hook("mapopen");
  if (out) *out = nullptr;
  if (name == nullptr || out == nullptr) {
    ADD_FAILURE() << "application mapping open called with a null argument";
    return kStreamFault;
  }
  ++self->counts_.mapOpens;
  self->openLog_.emplace_back(name, "map");
  bool injected = self->CallFails();
  if (self->failMapOpenAt_ != 0 && self->counts_.mapOpens == self->failMapOpenAt_) {
    ++self->injected_;
    return self->failMapOpenCode_;
  }
  if (injected) return kStreamFault;
  // The refusal comes after counting and injected faults, so a refused open still uses up a call
  // number and appears in the log.
  if (self->refuseMapping_) return kStreamNotSupported;
  auto failed = self->failNames_.find(name);
  if (failed != self->failNames_.end()) return failed->second;
  Bytes data = self->Snapshot(name);
  if (!data) return kStreamNotFound;
  auto *m = new Map{self, name, data, {}};
  self->mappingsOpen_.insert(m);
  *out = m;
  return 0;
}

TAMR_ERROR TestDataStreams::MClose(void *h) {
  auto *m = static_cast<Map *>(h);
  TestDataStreams *self = m->owner;
  self->Hook("mapclose");
  if (self->mappingsOpen_.erase(m) == 0) {
    ADD_FAILURE() << "application close of a mapping that is not open";
    return kStreamFault;
  }
  ++self->counts_.mapCloses;
  // Windows still mapped fail the test but are freed together with the mapping below.
  EXPECT_TRUE(m->windows.empty()) << "mapping '" << m->name << "' closed with " << m->windows.size()
                                  << " window(s) still mapped";
  delete m;
  return 0;
}

TAMR_ERROR TestDataStreams::MMap(void *h, size_t off, size_t *size, const void **ptr) {
  auto *m = static_cast<Map *>(h);
  TestDataStreams *self = m->owner;
  self->Hook("map");
  if (ptr) *ptr = nullptr;
  ++self->counts_.maps;
  bool injected = self->CallFails();
  if (injected || (self->failMapAt_ != 0 && self->counts_.maps == self->failMapAt_)) {
    if (!injected) ++self->injected_;
    return kStreamFault;
  }
  if (size == nullptr || ptr == nullptr) return kStreamFault;
  size_t total = m->data->size();
  // An offset equal to the size is refused too, so an empty file can be opened for mapping but
  // never mapped.
  if (off >= total) return kStreamFault;
  // Size 0 asks for all the rest, and larger requests are cut: for 100 bytes at offset 90, both 0
  // and 20 give 10, which the caller gets back through size.
  size_t n = *size == 0 ? total - off : std::min(*size, total - off);
  self->counts_.bytesMapped += (long)n;
  auto copy = std::make_unique<unsigned char[]>(n);
  std::memcpy(copy.get(), m->data->data() + off, n);
  *ptr = copy.get();
  *size = n;
  // The address handed out is the key by which MUnmap finds the window; an address inside the
  // window does not match.
  m->windows[copy.get()] = std::move(copy);
  return 0;
}

TAMR_ERROR TestDataStreams::MUnmap(void *h, const void *ptr) {
  auto *m = static_cast<Map *>(h);
  m->owner->Hook("unmap");
  ++m->owner->counts_.unmaps;
  if (m->windows.erase(ptr) == 0) {
    ADD_FAILURE() << "unmap of a window that is not mapped";
    return kStreamFault;
  }
  return 0;
}

TAMR_ERROR TestDataStreams::MFreeze(void *h) {
  auto *m = static_cast<Map *>(h);
  m->owner->Hook("freeze");
  ++m->owner->counts_.freezes;
  return 0;
}

// ---- Data class over the test functions ----

TestDataClass::TestDataClass(TestHeap &heap, TestDataStreams &files, bool withMapping) : heap_(heap) {
  KxHeap *h = heap.Engine();
  rc_ = tts_kx_critsec_cb_ClassOpen(h, heap.Handle(), locks_.Interface(), locks_.ClassHandle(), &lockClass_);
  // dataClass_ stays null here, and the destructor closes only what was opened.
  if (rc_ != 0) return;
  // The data class is opened on lockClass_, so the lock class must come first and be closed after
  // it.
  rc_ = tts_kx_osspi_cb_cache_ClassOpen(h, heap.Handle(), lockClass_, files.App(withMapping), files.Handle(),
                                        &dataClass_);
}

TAMR_ERROR TestDataClass::OpenResource(KX_HRESOURCE *handle) {
  *handle = KX_HRESOURCE{};
  if (rc_ != 0) return rc_;
  // Later calls hand out the same record; a failed open leaves the next call free to try again.
  if (resource_.pHandleData == nullptr) {
    TAMR_ERROR rc = tts_kx_rsrc_Open(heap_.Engine(), lockClass_, nullptr, nullptr, &resource_);
    if (rc != 0) return rc;
    static_cast<RsrcRecord *>(resource_.pHandleData)->pDataClass = dataClass_;
  }
  *handle = resource_;
  return 0;
}

// Closes in the reverse order of opening. locks_ is destroyed after this body, so its check for
// balanced enters and leaves also covers these closes.
TestDataClass::~TestDataClass() {
  if (resource_.pHandleData) {
    EXPECT_EQ(tts_kx_rsrc_Close(resource_), 0u);
  }
  if (dataClass_) {
    EXPECT_EQ(tts_kx_osspi_cb_cache_ClassClose(dataClass_), 0u);
  }
  if (lockClass_) tts_kx_critsec_cb_ClassClose(&lockClass_);
}

// ---- Sweeps ----

long StreamFaultSweep(const TestDataStreams &files,
                      const std::function<TAMR_ERROR(TestHeap &, TestDataStreams &)> &body, long maxRuns,
                      bool allowSuccessAfterFailure) {
  // A body with five counted calls fails at calls 1 to 5 in turn; run 6 meets no fault, must
  // succeed and ends the sweep with 6.
  for (long run = 1; run <= maxRuns; ++run) {
    TestHeap heap;
    TAMR_ERROR e = 0;
    bool injected = false;
    long leftOpen = 0;
    {
      TestDataStreams streams;
      streams.CopyFilesFrom(files);
      streams.FailCallAt(run);
      e = body(heap, streams);
      injected = streams.InjectedFailure();
      // Read inside the block, because the destructor of streams releases whatever is still open.
      leftOpen = streams.OpenStreams() + streams.OpenMappings();
    }
    if (leftOpen != 0) {
      ADD_FAILURE() << "stream fault sweep run " << run << " left " << leftOpen << " application handle(s) open";
      heap.Forget();
      return run;
    }
    // The leak check precedes the look at injected, so the final run without a fault is checked
    // for leaks as well.
    if (heap.LiveBlocks() != 0) {
      ADD_FAILURE() << "stream fault sweep run " << run << " leaked " << heap.LiveBlocks() << " block(s)\n"
                    << heap.LeakReport();
      heap.Forget();
      return run;
    }
    if (!injected) {
      EXPECT_EQ(e, 0u) << "stream fault sweep: the run without failure did not succeed";
      return run;
    }
    if (e == 0 && !allowSuccessAfterFailure) {
      ADD_FAILURE() << "stream fault sweep run " << run << ": a data call failed but the call reported success";
      return run;
    }
  }
  ADD_FAILURE() << "stream fault sweep did not finish within " << maxRuns << " runs";
  return maxRuns;
}

// ---- Temporary directory ----

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  char *made = mkdtemp(buf.data());
  if (made == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory";
    path_ = ".";
    return;
  }
  path_ = made;
}

TempDir::~TempDir() {
  // "." marks the failed construction; going on would delete the contents of the working
  // directory.
  if (path_ == ".") return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kxtest
