// The broker call layer every module uses: checked calls dispatched through
// the broker table kept in the resource record, the composition of data
// broker strings from the engine's parameters, and bounded string helpers.
#ifndef KX_PLATFORM_BRKCALLS_H
#define KX_PLATFORM_BRKCALLS_H

#include "platform/broker.h"

// The broker table copied into a resource record (null when none is).
const IBroker *tts_kx_brk_Table(const RsrcRecord *rsrc);

TAMR_ERROR tts_kx_brk_ClassOpen(KX_HRESOURCE hRsrc, const IBroker *table, const KxBrokerInstallInfo *info,
                                KxBrokerClass **cls);
TAMR_ERROR tts_kx_brk_ClassClose(KxBrokerClass *cls);
TAMR_ERROR tts_kx_brk_ClassUpdate(KxBrokerClass *cls);
TAMR_ERROR tts_kx_brk_ObjOpen(const char *identifier, KxBrokerClass *cls, KxBroker **obj);
TAMR_ERROR tts_kx_brk_ObjClose(KxBroker *obj);
TAMR_ERROR tts_kx_brk_SetLog(KxBroker *obj, KxLog *log);
TAMR_ERROR tts_kx_brk_ObjGetClass(KxBroker *obj, KxBrokerClass **cls);
TAMR_ERROR tts_kx_brk_InterfaceQuery(KxBroker *obj, const char *brokerString, uint8_t version, KX_HSAFE *cls,
                                     const void **table);
TAMR_ERROR tts_kx_brk_InterfaceQueryEx(KxBroker *obj, const char *brokerString, uint8_t version, TAMR_U16 quiet,
                                       KX_HSAFE *cls, const void **table);
TAMR_ERROR tts_kx_brk_InterfaceRelease(KxBroker *obj, const void *table);
TAMR_ERROR tts_kx_brk_TagQuery(KxBroker *obj, const char *brokerString, const char *tag, const char **value);
TAMR_ERROR tts_kx_brk_TagQueryEx(KxBroker *obj, const char *brokerString, const char *tag, TAMR_U16 mode,
                                 const char **value);
TAMR_ERROR tts_kx_brk_TagRelease(KxBroker *obj, const char *value);
TAMR_ERROR tts_kx_brk_TagIteratorOpen(KxBroker *obj, const char *brokerString, const char *query, TAMR_U16 mode,
                                      KxBrkTagIterator **it);
TAMR_ERROR tts_kx_brk_TagIteratorNext(KxBrkTagIterator *it, const char **name, const char **value,
                                      zmitmap **attributes);
TAMR_ERROR tts_kx_brk_TagIteratorClose(KxBrkTagIterator *it);
TAMR_ERROR tts_kx_brk_ComponentTableIteratorOpen(KxBroker *obj, const char *query, KxBrkComponentIterator **it);
TAMR_ERROR tts_kx_brk_ComponentTableIteratorNext(KxBrkComponentIterator *it, const char **brokerString,
                                                 const KxBrkComponentInfo **info);
TAMR_ERROR tts_kx_brk_ComponentTableIteratorClose(KxBrkComponentIterator *it);
TAMR_ERROR tts_kx_brk_ComponentPathQuery(KxBroker *obj, const char *brokerString, const char **path);
TAMR_ERROR tts_kx_brk_ComponentPathRelease(KxBroker *obj, const char *path);
TAMR_ERROR tts_kx_brk_DataOpen(KxBroker *obj, const char *name, KxBrkData **data);
TAMR_ERROR tts_kx_brk_DataOpenEx(KxBroker *obj, const char *name, TAMR_U16 flags, KxBrkData **data);
TAMR_ERROR tts_kx_brk_DataClose(KxBroker *obj, KxBrkData *data);
TAMR_ERROR tts_kx_brk_DataMap(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 length, const void **ptr);
TAMR_ERROR tts_kx_brk_DataMapEx(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 *size, const void **ptr);
TAMR_ERROR tts_kx_brk_DataUnmap(KxBroker *obj, KxBrkData *data, const void *ptr);
TAMR_ERROR tts_kx_brk_DataFreeze(KxBroker *obj, KxBrkData *data);
TAMR_ERROR tts_kx_brk_DataReplace(KxBroker *obj, const char *brokerString, void *first, void *second);
TAMR_ERROR tts_kx_brk_AddSystemInfo(KxBrokerClass *cls, const char *text);
TAMR_ERROR tts_kx_brk_GetSystemInfo(KxBrokerClass *cls, char **text, size_t *size);
TAMR_ERROR tts_kx_brk_FreeSystemInfo(KxBrokerClass *cls, char *text);

// Kinds of composed data names.
enum : TAMR_U16 { KX_BRKAUX_FRONTEND = 0, KX_BRKAUX_EXTRA_CONFIG = 1, KX_BRKAUX_VOICE = 2 };

// Composes the lower-cased data broker string of `item`. Returns 0; the
// plain status 9 when the result does not fit (the buffer then holds the
// cut, not lower-cased string); or the parameter store's failure when the
// packaging is "clc" and "fecfg" is not set.
TAMR_ERROR tts_kx_brokeraux_ComposeBrokerString(RsrcRecord *rsrc, const char *item, TAMR_U16 kind, int withPrefix,
                                                const char *language, const char *voice, const char *engineKind,
                                                char *buffer, size_t size);

// Copies at most size - 1 bytes and terminates (nothing for size 0);
// returns strlen(src).
size_t tts_kx_auxil_strlcpy(char *dst, const char *src, size_t size);
// Appends while there is room and terminates; returns strlen(dst) + strlen(src).
size_t tts_kx_auxil_strlcat(char *dst, const char *src, size_t size);

// Joins a directory path and a name with '/', removing "." segments and
// "x/.." pairs; with `dropLast` the last component of `dir` is dropped
// first (the directory of a file). `out` holds `size` bytes; returns 9 when
// the result does not fit, else 0.
TAMR_ERROR tts_kx_brokeraux_JoinPath(const char *dir, const char *name, int dropLast, char *out, size_t size);

#endif
