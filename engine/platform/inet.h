// Interface of the internet service object "INET" (component "inetspi"):
// fetching the data a URI names, and the property maps that carry the
// request and reply attributes of a fetch. This build reads local files
// only: a URI is taken unchanged as a file name (no scheme is removed, no
// base URI is applied) and typed by its extension; it is either streamed
// (InetFetchOpen, InetFetchRead, InetFetchClose) or mapped whole
// (InetFetch, InetFetchFree). Cookies, proxies, vectors, caching and error
// queues are in the table and answer "not supported".
#ifndef KX_PLATFORM_INET_H
#define KX_PLATFORM_INET_H

#include <stdint.h>

#include "kx_tts.h"
#include "platform/errcodes.h"

constexpr TAMR_U16 KX_MOD_INETSPI = 79;
constexpr TAMR_U32 KX_INET_GROUP = 1;
constexpr TAMR_ERROR KX_INET_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_INETSPI, KX_INET_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x84f02001
constexpr TAMR_ERROR KX_INET_ERR_READ = tts_kx_err_Make(KX_MOD_INETSPI, KX_INET_GROUP, KX_ERR_READ);  // 0x84f02004
constexpr TAMR_ERROR KX_INET_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_INETSPI, KX_INET_GROUP, KX_ERR_INVALID_ARG);  // 0x84f02007
constexpr TAMR_ERROR KX_INET_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_INETSPI, KX_INET_GROUP, KX_ERR_INVALID_HANDLE);  // 0x84f02008
constexpr TAMR_ERROR KX_INET_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_INETSPI, KX_INET_GROUP, KX_ERR_NO_MEMORY);  // 0x84f0200a
// End of a streamed fetch: not a failure (no failure bit), low 13 bits 3.
constexpr TAMR_ERROR KX_INET_END_OF_DATA = 0x04F02003;

// Safe-handle kinds: the service instance, property maps, map iterators,
// and the two kinds of fetch.
constexpr TAMR_U32 KX_INET_CHECK = 1602;
constexpr TAMR_U32 KX_INET_MAP_CHECK = 1603;
constexpr TAMR_U32 KX_INET_ITERATOR_CHECK = 1604;
constexpr TAMR_U32 KX_INET_STREAM_CHECK = 1605;
constexpr TAMR_U32 KX_INET_MAPPED_CHECK = 1606;

// Public messages of the module "INETSPI".
enum : TAMR_U32 {
  KX_INET_MSG_NO_MEMORY = 525,
  KX_INET_MSG_FETCH_MODE = 526,
  KX_INET_MSG_OPEN = 527,
  KX_INET_MSG_REPLY = 528,
  KX_INET_MSG_READ = 529,
  KX_INET_MSG_CLOSE = 530,
};

// A property value: a type and the value. Type 0 holds an unsigned 32-bit
// number in u32, type 2 a NUL-terminated string in `value`; types 1, 3, 4
// and 7 are other plain values, kept as the eight bytes of the union as
// given. Types 5, 6 and above 7 are refused when stored. A map stores
// copies (a string with a copy of its text); values read from a map
// belong to it.
struct KxInetValue {
  TAMR_U32 type;
  union {
    const void *value;
    TAMR_U32 u32;
    uint64_t u64;
  };
};
constexpr TAMR_U32 KX_INET_VALUE_U32 = 0;
constexpr TAMR_U32 KX_INET_VALUE_STRING = 2;

// Names of the reply properties a streamed fetch open stores.
#define KX_INET_INFO_SIZE "inet.info.sizeBytes"
#define KX_INET_INFO_NAME "inet.info.absoluteName"
#define KX_INET_INFO_MIME "inet.info.mimeType"

// Operations without a meaning in this build accept any arguments, do
// nothing and return KX_INET_ERR_NOT_SUPPORTED.
typedef TAMR_ERROR (*KxInetNotSupportedFn)(...);

struct zmitstring;

// The table: four empty slots, then 46 operations in this order. The
// service's own operations check their handle {instance, KX_INET_CHECK}
// (a bad one gives KX_INET_ERR_INVALID_HANDLE); the map operations check
// {map, KX_INET_MAP_CHECK}, the iterator operations {iterator,
// KX_INET_ITERATOR_CHECK}.
struct IInetspi {
  void (*pfReserved[4])(void);
  // Slots 4 to 6 line up with the object slots of every component table,
  // so that a pipeline opens the service as a shared object.
  TAMR_ERROR (*InetObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phInet);
  TAMR_ERROR (*InetObjClose)(KX_HSAFE hInet);
  TAMR_ERROR (*InetObjReopen)(KX_HSAFE hInet);
  // Streamed fetch. `mode` must be 0. With a reply map (not the null
  // handle) the size, the file name and the MIME type are stored in it.
  TAMR_ERROR (*InetFetchOpen)(KX_HSAFE hInet, const char *uri, TAMR_U32 mode, KX_HSAFE *phFetch,
                              KX_HSAFE hReplyMap);
  // Closes the file (a failing close is logged, not returned) and frees the fetch.
  TAMR_ERROR (*InetFetchClose)(KX_HSAFE hInet, KX_HSAFE hFetch);
  // *count: in the bytes wanted, out the bytes read. At the end: 0 bytes
  // and KX_INET_END_OF_DATA. A read error: 0 bytes and KX_INET_ERR_READ.
  TAMR_ERROR (*InetFetchRead)(KX_HSAFE hInet, void *buffer, TAMR_U32 *count, KX_HSAFE hFetch);
  KxInetNotSupportedFn InetSetCookieJar;
  KxInetNotSupportedFn InetGetCookieJar;
  // The URI unchanged, as a new string object the caller closes.
  TAMR_ERROR (*InetGetAbsoluteURI)(KX_HSAFE hInet, const char *uri, zmitstring **absolute);
  // Opens and maps the data of `uri` whole; the property map and the mode
  // are accepted and not read. The fetch owns the mapping and the texts
  // (file name, MIME type) until InetFetchFree. `absoluteUri` may be null.
  TAMR_ERROR (*InetFetch)(KX_HSAFE hInet, const char *uri, KX_HSAFE properties, TAMR_U32 mode, KX_HSAFE *phFetch,
                          const char **absoluteUri, const char **contentType, const void **data, TAMR_U32 *size);
  // Unmaps, closes and frees a mapped fetch. Only the fetch's pointer word
  // is read: some callers keep the fetch as a bare pointer.
  TAMR_ERROR (*InetFetchFree)(KX_HSAFE hInet, KX_HSAFE hFetch);
  KxInetNotSupportedFn InetSetProxyRules;
  // Property maps over the resource's heap.
  TAMR_ERROR (*MapCreate)(KX_HRESOURCE hRsrc, KX_HSAFE *phMap);
  TAMR_ERROR (*MapDestroy)(KX_HSAFE hMap);
  TAMR_ERROR (*MapClone)(KX_HRESOURCE hRsrc, KX_HSAFE hMap, KX_HSAFE *phClone);
  // An absent name gives the map's not-found code and a zeroed value.
  TAMR_ERROR (*MapGetProperty)(KX_HSAFE hMap, const char *name, KxInetValue *value);
  TAMR_ERROR (*MapSetProperty)(KX_HSAFE hMap, const char *name, const KxInetValue *value);
  // Only checks the handle: values read from a map stay the map's.
  TAMR_ERROR (*MapFreeParam)(KX_HSAFE hMap, KxInetValue *value);
  TAMR_ERROR (*MapDeleteProperty)(KX_HSAFE hMap, const char *name);
  // Copies the value of `name` in the source map into the destination map
  // under `newName`.
  TAMR_ERROR (*MapCloneProperty)(KX_HSAFE hSource, const char *name, KX_HSAFE hDestination, const char *newName);
  KxInetNotSupportedFn MapCreateHandle;
  // Iteration in name order; the end gives the map's end code (low 13 bits
  // 0x17). Names and values handed out belong to the map.
  TAMR_ERROR (*MapIteratorCreate)(KX_HSAFE hMap, KX_HSAFE *phIterator);
  TAMR_ERROR (*MapIteratorDestroy)(KX_HSAFE hIterator);
  TAMR_ERROR (*MapGetNextProperty)(KX_HSAFE hIterator, const char **name, KxInetValue *value);
  KxInetNotSupportedFn MapToSOAPString;
  KxInetNotSupportedFn MapFromSOAPString;
  KxInetNotSupportedFn VectorCreate;
  KxInetNotSupportedFn VectorDestroy;
  KxInetNotSupportedFn VectorClone;
  KxInetNotSupportedFn VectorAddElement;
  KxInetNotSupportedFn VectorSetElement;
  KxInetNotSupportedFn VectorGetElement;
  KxInetNotSupportedFn VectorFreeParam;
  KxInetNotSupportedFn VectorLength;
  KxInetNotSupportedFn VectorToSOAPString;
  KxInetNotSupportedFn VectorFromSOAPString;
  KxInetNotSupportedFn CacheObjOpen;
  KxInetNotSupportedFn CacheObjClose;
  KxInetNotSupportedFn CacheOpen;
  KxInetNotSupportedFn CacheClose;
  KxInetNotSupportedFn CacheRead;
  KxInetNotSupportedFn CacheWrite;
  KxInetNotSupportedFn CacheUnlock;
  KxInetNotSupportedFn InetErrorQueueStart;
  KxInetNotSupportedFn InetErrorQueueEnd;
  KxInetNotSupportedFn InetErrorQueueFree;
};
static_assert(sizeof(IInetspi) == 50 * sizeof(void (*)(void)), "four empty slots and 46 operations");

// Versions 0 and 1 (low byte) give the table, any other
// KX_INET_ERR_NOT_SUPPORTED and a null table.
TAMR_ERROR tts_kx_inetspi_GetInterface(TAMR_U32 version, const void **table);

// The MIME type of a file name, by the part from its last "." (compared
// without regard to case); ".L16" and ".pcm" take the rate from the
// parameter "frequencyhz" of `paramc` (8000 when unset or empty). Written
// NUL-terminated into `buffer` (cut to `size`); returns the uncut length.
struct KxParamc;
TAMR_U32 tts_kx_inet_MimeTypeOf(const char *name, KxParamc *paramc, char *buffer, TAMR_U32 size);

#endif
