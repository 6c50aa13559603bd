// The part of the domain-manager object that the prompt databases reach
// through their owner: the resource handle and the shared services.
#ifndef KX_FRONTEND_PROMPTS_DOMAIN_MNGR_H
#define KX_FRONTEND_PROMPTS_DOMAIN_MNGR_H

#include "kx_tts.h"
#include "platform/inet.h"
#include "platform/rsrc.h"
#include "platform/vector.h"

struct domain_mngr {
  KX_HRESOURCE hRsrc;           // the owner's resource handle
  RsrcRecord *pRsrc;            // resolved from hRsrc at open
  const IInetspi *pInet;        // shared "INET", null when there is none
  KX_HSAFE hInet;
  const void *pAudioFetcher;    // shared "AUDIOFETCHER", null when there is none
  KX_HSAFE hAudioFetcher;
  vector *pStrings;             // strings that live until the next consultation
};

#endif
