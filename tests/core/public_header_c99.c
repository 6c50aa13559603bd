/* Compiled by CTest as strict C99: the public header must need nothing
 * beyond C99, and an application must be able to use its records from C. */
#include "kx_tts.h"

#if defined(__LP64__)
/* C sees the same record sizes as the engine's C++ (full checks are in the
 * C++ layout test). */
typedef char kx_check_markinfo[sizeof(KX_MARKINFO) == 64 ? 1 : -1];
typedef char kx_check_param[sizeof(KX_PARAM) == 132 ? 1 : -1];
typedef char kx_check_outdata[sizeof(KX_OUTDATA) == 40 ? 1 : -1];
#endif

static TAMR_ERROR app_notify(KX_HINSTANCE hInstance, void *pUserData, KX_CALLBACKMSG *pMsg) {
  (void)hInstance;
  (void)pUserData;
  if (pMsg->eMessage == KX_MSG_OUTBUFREQ) {
    KX_OUTDATA *out = (KX_OUTDATA *)pMsg->pParam;
    out->eAudioFormat = KX_16LINEAR;
  }
  return 0;
}

int main(void) {
  KX_CALLBACKMSG msg;
  KX_OUTDATA out;
  KX_OUTDEVINFO dev;
  KX_PARAM params[2];
  KX_INTEXT text;
  KX_HINSTANCE none = {0, 0};
  dev.pUserData = &text;
  dev.pfOutNotify = app_notify;
  params[0].eID = KX_PARAM_LANGUAGE;
  params[0].uValue.szStringValue[0] = '\0';
  params[1].eID = KX_PARAM_FREQUENCY;
  params[1].uValue.usValue = 22;
  text.eTextFormat = KX_NORM_TEXT;
  text.cntTextLength = 5;
  text.szInText = "Hello";
  msg.eMessage = KX_MSG_OUTBUFREQ;
  msg.lValue = 0;
  msg.pParam = &out;
  return (int)dev.pfOutNotify(none, dev.pUserData, &msg) + (int)params[1].uValue.usValue - 22 +
         (int)out.eAudioFormat;
}
