// Interface of the internet service object "INET": fetching the data a URI
// names, and the property maps that go with a fetch. Its table begins with
// the slots every component table shares, so that it can be opened as a
// shared object of a pipeline.
#ifndef KX_PLATFORM_INET_H
#define KX_PLATFORM_INET_H

#include "kx_tts.h"
#include "platform/pipemod.h"

// A property value; type 2 is a NUL-terminated string.
struct KxInetValue {
  TAMR_U32 type;
  const void *value;
};
constexpr TAMR_U32 KX_INET_VALUE_STRING = 2;

struct IInetspi {
  IPipelineModule base;
  // Opens and maps the data of `uri` whole; the fetch handle owns the
  // mapping and the texts until InetFetchFree.
  TAMR_ERROR (*InetFetch)(KX_HSAFE service, const char *uri, KX_HSAFE properties, TAMR_U32 reserved,
                          KX_HSAFE *fetch, const char **absoluteUri, const char **contentType, const void **data,
                          TAMR_U32 *size);
  TAMR_ERROR (*InetFetchFree)(KX_HSAFE service, KX_HSAFE fetch);
  TAMR_ERROR (*MapCreate)(KX_HRESOURCE hRsrc, KX_HSAFE *map);
  TAMR_ERROR (*MapClone)(KX_HRESOURCE hRsrc, KX_HSAFE map, KX_HSAFE *clone);
  TAMR_ERROR (*MapSetProperty)(KX_HSAFE map, const char *name, const KxInetValue *value);
  TAMR_ERROR (*MapDestroy)(KX_HSAFE map);
};

#endif
