// The heap, data-stream and mapping functions the service installs in the
// engine: the system allocator, and the engine's data names found as files
// below the engine directory.
#ifndef KX_SERVICE_SIMPLEIO_H
#define KX_SERVICE_SIMPLEIO_H

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "kx_tts.h"

// A path is formed in 255 bytes: at most this many characters.
inline constexpr size_t kMaxDataPath = 254;

// Result codes of the stream functions (public codes of the interface).
inline constexpr TAMR_ERROR kStreamErrOpen = 0x80000003;
inline constexpr TAMR_ERROR kStreamErrRead = 0x80000004;
inline constexpr TAMR_ERROR kStreamErrNullArg = 0x80000006;
inline constexpr TAMR_ERROR kStreamErrInvalidArg = 0x80000007;
inline constexpr TAMR_ERROR kStreamErrClose = 0x80000103;
inline constexpr TAMR_ERROR kStreamErrSeek = 0x80000104;
inline constexpr TAMR_ERROR kStreamErrMap = 0x8000010f;

// `text` with every "/" replaced by "_".
std::string replace_str(std::string_view text);

// The file of data `name` below `enginePath`, first matching rule:
//   begins with "/"                     the name itself
//   holds "/" but not "userdct"         enginePath "voice/dat_files/" name ("/" -> "_") ".dat"
//   exactly "sysdct", "lid" or "clm"    enginePath "common/" name ".dat"
// Any other name has no file, and a path longer than kMaxDataPath is
// refused: both give nothing.
std::optional<std::string> getFilePath(std::string_view name, std::string_view enginePath);

// Interface tables; the heap ignores its handle, the stream opens every
// file read-only whatever mode is asked for. The stream's data class (the
// install record's hDataClass, handed to every open) is the engine
// directory the names map into: a `const std::string *` ending with "/",
// borrowed for as long as the engine runs. Without one nothing opens.
KX_HEAP_INTERFACE *getSimpleHeap();
KX_DATA_STREAM_INTERFACE *getSimpleStream();

// Read-only mapping functions over the same files and the same data class:
// a file is mapped whole at its first open and shared by every later open,
// windows point into it and need no unmapping, so the engine reads its data
// in place instead of copying it through streams. A window past the end of
// a file (any window of an empty one) is refused with kStreamErrMap.
KX_DATA_MAPPING_INTERFACE *getSimpleMapping();

// The whole contents of file `name`, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string &name);

// Opens `path` for reading when it names a regular file; null with errno
// set otherwise. The open never waits: a FIFO without a writer or a device
// would hold the service inside its open (and a folder opens but reads
// nothing), so the file is opened non-blocking and checked on its
// descriptor before anything is read.
std::FILE *openRegularFile(const std::string &path);

// The same check, giving the open read-only descriptor (-1 with errno set).
int openRegularFd(const std::string &path);

#endif
