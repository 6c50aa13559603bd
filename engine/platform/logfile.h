// Log configuration from the "logging" header, and the "logfile" log
// subscriber that writes text entries and public messages into numbered
// text files, following changes of its parameters.
#ifndef KX_PLATFORM_LOGFILE_H
#define KX_PLATFORM_LOGFILE_H

#include "platform/log.h"

constexpr TAMR_U32 KX_LOGFILE_CHECK = 472934;
constexpr TAMR_ERROR KX_LOG_ERR_FILE_OPEN = tts_kx_err_Make(KX_MOD_LOG, 1, KX_ERR_FILE_OPEN);
constexpr TAMR_ERROR KX_LOG_ERR_WRITE = tts_kx_err_Make(KX_MOD_LOG, 1, KX_ERR_WRITE);

// The link through which log classes read the "logging" header and find
// their component subscribers in the broker of their resource record.
extern const KxLogBrokerLink tts_kx_logcfg_BrokerLink;

// Sets the logging parameters from the tags of the "logging" header; a
// parameter that exists already keeps its value. No broker, no header:
// nothing to do.
TAMR_ERROR tts_kx_logcfg_Configure(KX_HRESOURCE hResource, RsrcRecord *rsrc);

// Entry of the "logfile" component (versions 0 and 1): an ILogSubscriber table.
TAMR_ERROR tts_kx_logsub_logfile_GetInterface(TAMR_U32 version, const void **table);

// Files have neither header nor footer.
const char *tts_kx_txtfmt_getFileHeader(void);
const char *tts_kx_txtfmt_getFileFooter(void);

#endif
