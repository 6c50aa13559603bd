// The data class: the engine's platform table over the application's
// data-stream and mapping functions, the read cache behind it, data handles
// that map windows of named data, and the small file layer.
#ifndef KX_PLATFORM_DATACLASS_H
#define KX_PLATFORM_DATACLASS_H

#include <stddef.h>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"

constexpr TAMR_U16 KX_MOD_OSSPI = 6;

constexpr TAMR_ERROR KX_OSSPI_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_MOD_OSSPI, 1, KX_ERR_NOT_SUPPORTED);  // 0x80602001
// The application reported success for an open but handed back no handle.
constexpr TAMR_ERROR KX_OSSPI_ERR_FILE_OPEN = tts_kx_err_Make(KX_MOD_OSSPI, 1, KX_ERR_FILE_OPEN);  // 0x80602003
// Offset beyond the data, or nothing read.
constexpr TAMR_ERROR KX_OSSPI_ERR_READ = tts_kx_err_Make(KX_MOD_OSSPI, 1, KX_ERR_READ);  // 0x80602004
// Null handle or pointer, invalid seek.
constexpr TAMR_ERROR KX_OSSPI_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_OSSPI, 1, KX_ERR_INVALID_ARG);  // 0x80602007
constexpr TAMR_ERROR KX_OSSPI_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_OSSPI, 1, KX_ERR_NO_MEMORY);  // 0x8060200a
// Map or unmap in the wrong state.
constexpr TAMR_ERROR KX_OSSPI_ERR_STATE = tts_kx_err_Make(KX_MOD_OSSPI, 1, KX_ERR_INVALID_STATE);  // 0x80602011

// Value of tts_kx_filespi_GetFileSize when the file or the entry is missing.
constexpr size_t KX_FILESPI_NO_SIZE = 0x80602000u;
// Value of tts_kx_filespi_ftell when the entry is empty.
constexpr size_t KX_FILESPI_NO_TELL = 0xffffffffu;

// Sizes the data class gives its read cache.
constexpr TAMR_U32 KX_CACHE_BLOCK_COUNT = 16;
constexpr TAMR_U32 KX_CACHE_BLOCK_SIZE = 512;
constexpr TAMR_U32 KX_CACHE_LARGEST_READ = 256;

struct KxDataClass;
struct KxCacheClass;
struct KxCacheObj;

// The engine's copy of the application's functions: the stream entries of
// KX_DATA_STREAM_INTERFACE (without pfError) and the five mapping entries.
// Empty mapping entries mean the application maps nothing.
struct KxDataAppFunctions {
  TAMR_ERROR (*pfOpen)(void *hDataClass, void *hHeap, const char *name, const char *mode, void **stream);
  TAMR_ERROR (*pfClose)(void *stream);
  size_t (*pfRead)(void *buffer, size_t elementSize, size_t count, void *stream);
  TAMR_ERROR (*pfSeek)(void *stream, size_t offset, KX_STREAM_ORIGIN origin, KX_STREAM_DIRECTION direction);
  size_t (*pfGetSize)(void *stream);
  size_t (*pfWrite)(const void *buffer, size_t elementSize, size_t count, void *stream);
  TAMR_ERROR (*pfMapOpen)(void *hDataClass, void *hHeap, const char *name, void **mapping);
  TAMR_ERROR (*pfMapClose)(void *mapping);
  TAMR_ERROR (*pfMap)(void *mapping, size_t offset, size_t *size, const void **pointer);
  TAMR_ERROR (*pfUnmap)(void *mapping, const void *pointer);
  TAMR_ERROR (*pfFreeze)(void *mapping);
};

// Fills `out` from the install record's tables; `mapping` may be null.
void tts_kx_osspi_AppFunctionsFromInstall(const KX_DATA_STREAM_INTERFACE *streams,
                                          const KX_DATA_MAPPING_INTERFACE *mapping, KxDataAppFunctions *out);

// Platform table of a data class, entry numbers on the right. Entries 0-4
// and 6 are the read cache's; 10-14 too when the application maps. The rest
// have no source in the install record and stay empty, so the operations
// built on them answer "not supported".
struct KxDataTable {
  TAMR_ERROR (*pfOpen)(KxDataClass *dataClass, void *hHeap, const char *name, const char *mode,
                       void **stream);                                                          // 0
  TAMR_ERROR (*pfClose)(void *stream);                                                          // 1
  size_t (*pfRead)(void *buffer, size_t elementSize, size_t count, void *stream);               // 2
  TAMR_ERROR (*pfSeek)(void *stream, size_t offset, KX_STREAM_ORIGIN origin,
                       KX_STREAM_DIRECTION direction);                                          // 3
  size_t (*pfGetSize)(void *stream);                                                            // 4
  size_t (*pfTell)(void *stream);                                                               // 5
  size_t (*pfWrite)(const void *buffer, size_t elementSize, size_t count, void *stream);        // 6
  TAMR_ERROR (*pfFlush)(void *stream);                                                          // 7
  TAMR_ERROR (*pfRename)(KxDataClass *dataClass, void *hHeap, const char *oldName, const char *newName);  // 8
  TAMR_ERROR (*pfRemove)(KxDataClass *dataClass, void *hHeap, const char *name);               // 9
  TAMR_ERROR (*pfMapOpen)(KxDataClass *dataClass, void *hHeap, const char *name, void **mapping);  // 10
  TAMR_ERROR (*pfMapClose)(void *mapping);                                                      // 11
  TAMR_ERROR (*pfMap)(void *mapping, size_t offset, size_t *size, const void **pointer);        // 12
  TAMR_ERROR (*pfUnmap)(void *mapping, const void *pointer);                                    // 13
  TAMR_ERROR (*pfFreeze)(void *mapping);                                                        // 14
  // The two last arguments mean what the application makes of them.
  TAMR_ERROR (*pfDataReplace)(KxDataClass *dataClass, void *hHeap, const char *name, void *first,
                              void *second);                                                    // 15
  TAMR_U32 (*pfTime)(KxDataClass *dataClass, TAMR_U32 *scratch);                               // 16
  TAMR_ERROR (*pfCtime)(KxDataClass *dataClass, TAMR_U32 time, TAMR_U16 size, char *buffer);   // 17
  TAMR_ERROR (*pfFindOpen)(KxDataClass *dataClass, void *hHeap, const char *pattern, void **find);  // 18
  TAMR_ERROR (*pfFindNext)(void *find, char *name, TAMR_U16 size);                              // 19
  TAMR_ERROR (*pfFindClose)(void *find);                                                        // 20
  TAMR_ERROR (*pfDynModOpen)(KxDataClass *dataClass, void *hHeap, const char *name, void **module);  // 21
  TAMR_ERROR (*pfDynModClose)(void *module);                                                    // 22
  TAMR_ERROR (*pfDynModObjLoad)(void *module, const char *symbol, void **object);               // 23
  TAMR_ERROR (*pfDynModObjUnload)(void *module, void *object);                                  // 24
};

// One per engine class; the class and instance resource records point to it.
// `app` is borrowed (the engine class record's copy) and must outlive it.
struct KxDataClass {
  KxHeap *heap;
  void *hHeap;
  KxDataTable *table;
  KxDataClass *self;  // the "data class" argument of the table entries
  const KxDataAppFunctions *app;
  void *hDataClass;
  KxCacheObj *cache;
  KxCacheClass *cacheClass;
};

// ---- Data class ----

// Builds the class over the application's functions: stream entries always,
// mapping entries only when the application's mapping Open is present, and a
// read cache of 16 blocks of 512 bytes serving reads of up to 256 bytes.
TAMR_ERROR tts_kx_osspi_cb_cache_ClassOpen(KxHeap *heapObject, void *hHeap, KxLockClass *lockClass,
                                           const KxDataAppFunctions *applicationFunctions, void *hDataClass,
                                           KxDataClass **dataClass);
// The cache keeps the log but writes nothing to it.
TAMR_ERROR tts_kx_osspi_cb_cache_SetLog(KxDataClass *dataClass, const void *logInterface, void *logObject);
TAMR_ERROR tts_kx_osspi_cb_cache_ClassClose(KxDataClass *dataClass);

// ---- Read cache ----
// Shared by every instance of a class. Cached stream operations run under
// the cache lock for their whole length (the application's functions are
// called while it is held); mapping operations take no lock.

TAMR_ERROR tts_kx_cache_ClassOpen(KxHeap *heapObject, KxLockClass *lockClass, const KxDataAppFunctions *app,
                                  void *hDataClass, KxCacheClass **cacheClass);
TAMR_ERROR tts_kx_cache_ClassClose(KxCacheClass *cacheClass);
// Any of the three numbers 0: no block cache, the object only forwards.
// Otherwise the block count is raised to 2 and the largest cached read
// limited to the block size.
TAMR_ERROR tts_kx_cache_ObjOpen(KxCacheClass *cacheClass, TAMR_U32 blockCount, TAMR_U32 blockSize,
                                TAMR_U32 largestRead, KxCacheObj **cache);
// Frees blocks, descriptors and their names. Handles still open must not be
// used afterwards; their application streams stay open.
TAMR_ERROR tts_kx_cache_ObjClose(KxCacheObj *cache);
TAMR_ERROR tts_kx_cache_ObjSetLog(KxCacheObj *cache, const void *logInterface, void *logObject);

// Cached streams (table entries 0-4 and 6 of a data class over `cache`).
// One application stream per name is shared by all handles of the name;
// each handle keeps its own position.
TAMR_ERROR tts_kx_cache_datastream_Open(KxCacheObj *cache, void *hHeap, const char *name, const char *mode,
                                        void **stream);
TAMR_ERROR tts_kx_cache_datastream_Close(void *stream);
// Returns whole elements delivered; never delivers bytes past the end of the data.
size_t tts_kx_cache_datastream_Read(void *buffer, size_t elementSize, size_t count, void *stream);
TAMR_ERROR tts_kx_cache_datastream_Seek(void *stream, size_t offset, KX_STREAM_ORIGIN origin,
                                        KX_STREAM_DIRECTION direction);
size_t tts_kx_cache_datastream_GetSize(void *stream);
size_t tts_kx_cache_datastream_Write(const void *buffer, size_t elementSize, size_t count, void *stream);

// Cached mappings: forward to the application's mapping functions.
TAMR_ERROR tts_kx_cache_mapping_Open(KxCacheObj *cache, void *hHeap, const char *name, void **mapping);
TAMR_ERROR tts_kx_cache_mapping_Close(void *mapping);
TAMR_ERROR tts_kx_cache_mapping_Map(void *mapping, size_t offset, size_t *size, const void **pointer);
TAMR_ERROR tts_kx_cache_mapping_Unmap(void *mapping, const void *pointer);
TAMR_ERROR tts_kx_cache_mapping_Freeze(void *mapping);

// ---- Data handles: windows of named data ----

struct KxDataHandle;

// Opens through the mapping entries, falling back to a stream opened "rb"
// when there are none or the mapping answers "not supported".
TAMR_ERROR tts_kx_osspi_DataOpen(KxDataClass *dataClass, KxHeap *heapObject, const char *name,
                                 KxDataHandle **handle);
// Maps one window. `size` in: bytes wanted, 0 for everything from the
// offset to the end; out: bytes in the window. With a stream one window at
// a time; the pointer stays valid until DataUnmap, also after DataFreeze.
TAMR_ERROR tts_kx_osspi_DataMap(KxDataHandle *handle, TAMR_U32 offset, TAMR_U32 *size, const void **pointer);
TAMR_ERROR tts_kx_osspi_DataUnmap(KxDataHandle *handle, const void *pointer);
// No more windows follow: the mapping is frozen, a stream closed.
TAMR_ERROR tts_kx_osspi_DataFreeze(KxDataHandle *handle);
// Always frees the handle; returns the result of closing the source.
TAMR_ERROR tts_kx_osspi_DataClose(KxDataHandle *handle);
TAMR_ERROR tts_kx_osspi_DataReplace(KxDataClass *dataClass, KxHeap *heapObject, const char *name, void *first,
                                    void *second);

// Block-stream callbacks through which an archive is read from a data handle
// (the instance): read copies through a mapped window or reads the stream;
// seek takes origin 0 (from the start) or 1 (from the last position) and
// answers 0 on success; error and finished answer 0.
struct BinBlockStreamCallbacks;
extern const BinBlockStreamCallbacks tts_kx_osspi_g_ClcReaderCallbacks;

// ---- Platform entries without a source in the install record ----

// Entry 16's value (also stored in *value when given), 0 when empty.
TAMR_U32 tts_kx_osspi_time(KxDataClass *dataClass, TAMR_U32 *value);
TAMR_ERROR tts_kx_osspi_ctime(KxDataClass *dataClass, TAMR_U32 time, TAMR_U16 size, char *buffer);

struct KxOsspiSubHandle;
TAMR_ERROR tts_kx_osspi_FindOpen(KxDataClass *dataClass, KxHeap *heapObject, const char *pattern,
                                 KxOsspiSubHandle **find);
TAMR_ERROR tts_kx_osspi_FindNext(KxOsspiSubHandle *find, char *name, TAMR_U16 size);
TAMR_ERROR tts_kx_osspi_FindClose(KxOsspiSubHandle *find);
TAMR_ERROR tts_kx_osspi_DynModOpen(KxDataClass *dataClass, KxHeap *heapObject, const char *name,
                                   KxOsspiSubHandle **module);
TAMR_ERROR tts_kx_osspi_DynModClose(KxOsspiSubHandle *module);
TAMR_ERROR tts_kx_osspi_DynModObjLoad(KxOsspiSubHandle *module, const char *symbol, void **object);
TAMR_ERROR tts_kx_osspi_DynModObjUnload(KxOsspiSubHandle *module, void *object);

// ---- Files (header files, log files) ----

struct KxFile;

TAMR_ERROR tts_kx_filespi_fopen(KxDataClass *dataClass, KxHeap *heapObject, const char *name, const char *mode,
                                KxFile **file);
// Always frees the handle; returns the result of closing the stream.
TAMR_ERROR tts_kx_filespi_fclose(KxFile *file);
// Element counts; 0 for a null buffer or file, size 0 or count 0.
size_t tts_kx_filespi_fread(void *buffer, size_t size, size_t count, KxFile *file);
size_t tts_kx_filespi_fwrite(const void *buffer, size_t size, size_t count, KxFile *file);
TAMR_ERROR tts_kx_filespi_fseek(KxFile *file, size_t offset, KX_STREAM_ORIGIN origin,
                                KX_STREAM_DIRECTION direction);
size_t tts_kx_filespi_GetFileSize(KxFile *file);  // KX_FILESPI_NO_SIZE when missing
size_t tts_kx_filespi_ftell(KxFile *file);        // KX_FILESPI_NO_TELL when the entry is empty
TAMR_ERROR tts_kx_filespi_fflush(KxFile *file);
TAMR_ERROR tts_kx_filespi_rename(KxDataClass *dataClass, KxHeap *heapObject, const char *oldName,
                                 const char *newName);
TAMR_ERROR tts_kx_filespi_remove(KxDataClass *dataClass, KxHeap *heapObject, const char *name);

#endif
