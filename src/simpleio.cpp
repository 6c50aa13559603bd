// System-allocator heap and file-backed data streams of the service.
#include "simpleio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>

namespace {

// Gives the engine its memory and its data files through three tables of functions: heap, stream
// and mapping. Stream and mapping opens start the same way: getFilePath turns the engine's name
// into a path, and openRegularFd admits regular files only. A stream then wraps the descriptor in
// a FILE, while a mapping looks for a matching entry in the shared list mappedFiles before it maps
// the file. The list and its open counts change only under mappedLock, and an unused entry is
// unmapped only when a later open of its path finds the file changed.
void *simple_heap_Malloc(void *, size_t size) { return std::malloc(size); }
void *simple_heap_Calloc(void *, size_t count, size_t size) { return std::calloc(count, size); }
void *simple_heap_Realloc(void *, void *block, size_t size) { return std::realloc(block, size); }
void simple_heap_Free(void *, void *block) { std::free(block); }

KX_HEAP_INTERFACE SimpleHeap = {simple_heap_Malloc, simple_heap_Calloc, simple_heap_Realloc, simple_heap_Free};

TAMR_ERROR simpleStream_Open(void *hDataClass, void *, const char *name, const char *, void **file) {
  if (file == nullptr) return kStreamErrNullArg;
  *file = nullptr;
  if (name == nullptr) return kStreamErrNullArg;
  // The data class must point to a std::string with the engine path; the cast cannot check it.
  const auto *enginePath = static_cast<const std::string *>(hDataClass);
  if (enginePath == nullptr) return kStreamErrOpen;
  std::optional<std::string> path = getFilePath(name, *enginePath);
  if (!path) return kStreamErrOpen;
  std::FILE *f = openRegularFile(*path);
  if (f == nullptr) return kStreamErrOpen;
  *file = f;
  return 0;
}

TAMR_ERROR simpleStream_Close(void *file) {
  if (file == nullptr) return kStreamErrNullArg;
  return std::fclose(static_cast<std::FILE *>(file)) == 0 ? 0 : kStreamErrClose;
}

size_t simpleStream_Read(void *buffer, size_t size, size_t count, void *file) {
  if (buffer == nullptr || file == nullptr || size == 0) return 0;
  return std::fread(buffer, size, count, static_cast<std::FILE *>(file));
}

TAMR_ERROR simpleStream_Seek(void *file, size_t offset, KX_STREAM_ORIGIN origin, KX_STREAM_DIRECTION direction) {
  if (file == nullptr) return kStreamErrNullArg;
  // The unsigned cast also refuses a negative origin: -1 becomes 4294967295.
  if (static_cast<unsigned>(origin) > KX_STREAM_SEEK_END) return kStreamErrInvalidArg;
  if (direction != KX_STREAM_FORWARD && direction != KX_STREAM_BACKWARD) return kStreamErrInvalidArg;
  // 2147483647 is the largest offset taken, so the signed move fits in either direction; 100
  // backward from the end becomes fseek(f, -100, SEEK_END).
  if (offset >= (size_t{1} << 31)) return kStreamErrSeek;
  static_assert(SEEK_SET == KX_STREAM_SEEK_SET && SEEK_CUR == KX_STREAM_SEEK_CUR && SEEK_END == KX_STREAM_SEEK_END);
  long move = static_cast<long>(offset) * (direction == KX_STREAM_BACKWARD ? -1 : 1);
  return std::fseek(static_cast<std::FILE *>(file), move, static_cast<int>(origin)) == 0 ? 0 : kStreamErrSeek;
}

size_t simpleStream_GetSize(void *file) {
  if (file == nullptr) return 0;
  auto *f = static_cast<std::FILE *>(file);
  long saved = std::ftell(f);
  if (saved < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(f);
  // Puts the read position back, so asking for the size does not disturb the next read.
  std::fseek(f, saved, SEEK_SET);
  if (end < 0) return 0;
  // Sizes are 32-bit on the engine's side.
  return static_cast<size_t>(static_cast<unsigned long>(end) & 0xFFFFFFFFul);
}

// Tells a read error from the end of the file, which both give a short count in simpleStream_Read.
TAMR_ERROR simpleStream_Error(void *file) {
  if (file == nullptr) return kStreamErrNullArg;
  return std::ferror(static_cast<std::FILE *>(file)) != 0 ? kStreamErrRead : 0;
}

size_t simpleStream_Write(const void *buffer, size_t size, size_t count, void *file) {
  if (buffer == nullptr || file == nullptr || size == 0) return 0;
  return std::fwrite(buffer, size, count, static_cast<std::FILE *>(file));
}

KX_DATA_STREAM_INTERFACE SimpleStream = {simpleStream_Open,    simpleStream_Close, simpleStream_Read,
                                         simpleStream_Seek,    simpleStream_GetSize, simpleStream_Error,
                                         simpleStream_Write};

// A data file mapped whole and read-only. Mappings are shared by every open
// of the same file and stay after their last close, so that the next request
// finds the pages already mapped; a file replaced or rewritten on disk
// (another inode, size or modification time) is mapped anew, and the old
// mapping goes once nobody has it open.
struct MappedFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  void *base = nullptr;  // null for an empty file
  long opens = 0;
};

std::mutex mappedLock;
std::list<MappedFile> mappedFiles;  // list: entries never move while open

bool SameFile(const MappedFile &m, const struct stat &st) {
  return m.dev == st.st_dev && m.ino == st.st_ino && m.size == st.st_size &&
         m.mtime.tv_sec == st.st_mtim.tv_sec && m.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// The mapping of `path` (an open descriptor on it, checked regular), opened
// once more; null when it cannot be mapped.
MappedFile *MapShared(const std::string &path, int fd) {
  struct stat st;
  // Asks the descriptor, not the path, so the identity is that of the file about to be mapped even
  // if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0) return nullptr;
  // Held from the search to the insertion, so two opens of one file cannot both add an entry.
  std::lock_guard<std::mutex> hold(mappedLock);
  for (auto it = mappedFiles.begin(); it != mappedFiles.end();) {
    if (it->path != path) {
      ++it;
    } else if (SameFile(*it, st)) {
      ++it->opens;
      return &*it;
    } else if (it->opens == 0) {  // stale and unused
      if (it->base != nullptr) munmap(it->base, static_cast<size_t>(it->size));
      it = mappedFiles.erase(it);
    } else {
      // Stale but still open: its holders keep their addresses, and a later open of this path
      // drops it once the count is 0.
      ++it;
    }
  }
  MappedFile m;
  m.path = path;
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  m.size = st.st_size;
  m.mtime = st.st_mtim;
  // mmap refuses a length of 0, so an empty file gets an entry with a null base.
  if (m.size > 0) {
    void *p = mmap(nullptr, static_cast<size_t>(m.size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    m.base = p;
  }
  m.opens = 1;
  mappedFiles.push_back(std::move(m));
  return &mappedFiles.back();
}

TAMR_ERROR simpleMapping_Open(void *hDataClass, void *, const char *name, void **mapping) {
  if (mapping == nullptr) return kStreamErrNullArg;
  *mapping = nullptr;
  if (name == nullptr) return kStreamErrNullArg;
  const auto *enginePath = static_cast<const std::string *>(hDataClass);
  if (enginePath == nullptr) return kStreamErrOpen;
  std::optional<std::string> path = getFilePath(name, *enginePath);
  if (!path) return kStreamErrOpen;
  const int fd = openRegularFd(*path);
  if (fd < 0) return kStreamErrOpen;
  MappedFile *m = MapShared(*path, fd);
  close(fd);  // the mapping holds the file
  if (m == nullptr) return kStreamErrOpen;
  *mapping = m;
  return 0;
}

TAMR_ERROR simpleMapping_Close(void *mapping) {
  if (mapping == nullptr) return kStreamErrNullArg;
  std::lock_guard<std::mutex> hold(mappedLock);
  // Only counts down; unmapping is left to MapShared. One close belongs to each successful open,
  // or a mapping in use could look unused.
  --static_cast<MappedFile *>(mapping)->opens;
  return 0;
}

// A window from `offset`: `*size` bytes, cut at the end of the file, or all
// the rest when `*size` is 0. The window stays valid until the mapping's
// last close and beyond: windows need no unmapping.
TAMR_ERROR simpleMapping_Map(void *mapping, size_t offset, size_t *size, const void **address) {
  if (address != nullptr) *address = nullptr;
  if (mapping == nullptr || size == nullptr || address == nullptr) return kStreamErrNullArg;
  const auto *m = static_cast<const MappedFile *>(mapping);
  const auto total = static_cast<size_t>(m->size);
  // Also refuses every offset into an empty file, so the null base is never used. In a 1000-byte
  // file, offset 900 with size 200 yields 100 bytes, and offset 1000 fails.
  if (offset >= total) return kStreamErrMap;
  const size_t rest = total - offset;
  *size = *size == 0 ? rest : std::min(*size, rest);
  *address = static_cast<const unsigned char *>(m->base) + offset;
  return 0;
}

TAMR_ERROR simpleMapping_Unmap(void *mapping, const void *address) {
  return mapping == nullptr || address == nullptr ? kStreamErrNullArg : 0;
}

TAMR_ERROR simpleMapping_Freeze(void *mapping) { return mapping == nullptr ? kStreamErrNullArg : 0; }

KX_DATA_MAPPING_INTERFACE SimpleMapping = {simpleMapping_Open, simpleMapping_Close, simpleMapping_Map,
                                           simpleMapping_Unmap, simpleMapping_Freeze};

}  // namespace

std::string replace_str(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c == '/') c = '_';
  return out;
}

// An absolute name is used as it stands; a name with a slash becomes a voice file, so "a/b" gives
// enginePath + "voice/dat_files/a_b.dat"; six fixed names lie in common/. Anything else, such as a
// relative name containing "userdct", gives no path. enginePath must end in a slash, as none is
// added.
std::optional<std::string> getFilePath(std::string_view name, std::string_view enginePath) {
  std::string path;
  if (!name.empty() && name.front() == '/') {
    path.assign(name);
  } else if (name.find('/') != std::string_view::npos && name.find("userdct") == std::string_view::npos) {
    path.append(enginePath).append("voice/dat_files/").append(replace_str(name)).append(".dat");
  } else if (name == "sysdct" || name == "lid" || name == "clm" || name == "knownigtree" || name == "oovigtree" ||
             name == "statphr_igtree") {
    path.append(enginePath).append("common/").append(name).append(".dat");
  } else {
    return std::nullopt;
  }
  // c_str() would end at an embedded NUL and open another file than the one named.
  if (path.size() > kMaxDataPath || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

KX_HEAP_INTERFACE *getSimpleHeap() { return &SimpleHeap; }
KX_DATA_STREAM_INTERFACE *getSimpleStream() { return &SimpleStream; }
KX_DATA_MAPPING_INTERFACE *getSimpleMapping() { return &SimpleMapping; }

int openRegularFd(const std::string &path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would block before the type check below
  // could refuse it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    // Set after close, which may change errno itself.
    errno = why;
    return -1;
  }
  // Reads of a regular file never wait; the flag goes so that nothing
  // downstream sees a short read taken for an error.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::FILE *openRegularFile(const std::string &path) {
  const int fd = openRegularFd(path);
  if (fd < 0) return nullptr;
  std::FILE *file = fdopen(fd, "rb");
  // The FILE owns the descriptor once fdopen succeeds; on failure it must still be closed here.
  if (file == nullptr) close(fd);
  return file;
}

// An empty file gives an empty string; nullopt means the file could not be opened or read.
std::optional<std::string> readFile(const std::string &name) {
  std::FILE *file = openRegularFile(name);
  if (file == nullptr) return std::nullopt;
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  // fread returns 0 at the end and on an error alike, so the flag is read before fclose and a
  // partial text is dropped.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}
