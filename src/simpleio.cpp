// System-allocator heap and file-backed data streams of the service.
#include "simpleio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

void *simple_heap_Malloc(void *, size_t size) { return std::malloc(size); }
void *simple_heap_Calloc(void *, size_t count, size_t size) { return std::calloc(count, size); }
void *simple_heap_Realloc(void *, void *block, size_t size) { return std::realloc(block, size); }
void simple_heap_Free(void *, void *block) { std::free(block); }

KX_HEAP_INTERFACE SimpleHeap = {simple_heap_Malloc, simple_heap_Calloc, simple_heap_Realloc, simple_heap_Free};

TAMR_ERROR simpleStream_Open(void *hDataClass, void *, const char *name, const char *, void **file) {
  if (file == nullptr) return kStreamErrNullArg;
  *file = nullptr;
  if (name == nullptr) return kStreamErrNullArg;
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
  if (static_cast<unsigned>(origin) > KX_STREAM_SEEK_END) return kStreamErrInvalidArg;
  if (direction != KX_STREAM_FORWARD && direction != KX_STREAM_BACKWARD) return kStreamErrInvalidArg;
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
  std::fseek(f, saved, SEEK_SET);
  if (end < 0) return 0;
  // Sizes are 32-bit on the engine's side.
  return static_cast<size_t>(static_cast<unsigned long>(end) & 0xFFFFFFFFul);
}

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

}  // namespace

std::string replace_str(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c == '/') c = '_';
  return out;
}

std::optional<std::string> getFilePath(std::string_view name, std::string_view enginePath) {
  std::string path;
  if (!name.empty() && name.front() == '/') {
    path.assign(name);
  } else if (name.find('/') != std::string_view::npos && name.find("userdct") == std::string_view::npos) {
    path.append(enginePath).append("voice/dat_files/").append(replace_str(name)).append(".dat");
  } else if (name == "sysdct" || name == "lid" || name == "clm") {
    path.append(enginePath).append("common/").append(name).append(".dat");
  } else {
    return std::nullopt;
  }
  if (path.size() > kMaxDataPath || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

KX_HEAP_INTERFACE *getSimpleHeap() { return &SimpleHeap; }
KX_DATA_STREAM_INTERFACE *getSimpleStream() { return &SimpleStream; }

std::FILE *openRegularFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = why;
    return nullptr;
  }
  // Reads of a regular file never wait; the flag goes so that nothing
  // downstream sees a short read taken for an error.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE *file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

std::optional<std::string> readFile(const std::string &name) {
  std::FILE *file = openRegularFile(name);
  if (file == nullptr) return std::nullopt;
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}
