// The domain manager "DOMAINMNGR": owns the prompt databases of an engine
// instance grouped by domain, keeps the stack of enabled domains (automatic
// entries at the bottom, marker-enabled ones above) and runs the prompt
// consultations of the three prompt components. The databases reach their
// services (resource record, INET, AUDIOFETCHER, the string list) through
// the first members of this record.
#ifndef KX_FRONTEND_PROMPTS_DOMAIN_MNGR_H
#define KX_FRONTEND_PROMPTS_DOMAIN_MNGR_H

#include "kx_tts.h"
#include "platform/inet.h"
#include "platform/rsrc.h"
#include "platform/vector.h"
#include "platform/zmitmap.h"
#include "streams/marker.h"

struct iLingDB;
struct ISynthStream;

struct domain_mngr {
  KX_HRESOURCE hRsrc;           // the owner's resource handle
  RsrcRecord *pRsrc;            // resolved from hRsrc at open
  const IInetspi *pInet;        // shared "INET", null when there is none
  KX_HSAFE hInet;
  const void *pAudioFetcher;    // shared "AUDIOFETCHER", null when there is none
  KX_HSAFE hAudioFetcher;
  vector *pStrings;             // strings that live until the next consultation
  const ISynthStream *pSynthStream;
  const iLingDB *pLingDb;
  TAMR_U32 u32AutomaticCount;   // stack entries at the bottom put there by automatic enabling
  zmitmap *pDomains;            // domain name -> domain record
  vector *pStack;               // domain *, bottom first
  TAMR_U32 u32OriOrthConsulted; // 1 once the input orthography was consulted
};

constexpr TAMR_U32 KX_DOMAIN_MNGR_CHECK = 285;
constexpr char KX_DOMAIN_MNGR_CONTENT_TYPE[] = "application/x-parlovane-activeprompt-db";

// The interface table of "DOMAINMNGR": four empty slots, then the object
// slots that line up with every component table.
struct IDomain_Mngr {
  void (*pfReserved[4])(void);
  TAMR_ERROR (*ObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
  TAMR_ERROR (*ObjClose)(KX_HSAFE hObj);
  TAMR_ERROR (*ObjReopen)(KX_HSAFE hObj);
  TAMR_ERROR (*ProcessStart)(KX_HSAFE hObj);
  TAMR_ERROR (*ProcessEnd)(KX_HSAFE hObj);
  TAMR_ERROR (*EnableDomain)(KX_HSAFE hObj, const char *name);
  TAMR_ERROR (*DisableDomain)(KX_HSAFE hObj, const char *name);
  TAMR_ERROR (*DisableAllDomains)(KX_HSAFE hObj);
  int (*ActivePromptExists)(KX_HSAFE hObj, const char *promptName);
  TAMR_ERROR (*ConsultActivePromptDbs)(KX_HSAFE hObj, char **text, MarkerT **markers, TAMR_U16 *count,
                                       TAMR_S16 *shift, KX_HSAFE hLingDb);
  TAMR_ERROR (*ConsultOriOrth)(KX_HSAFE hObj, char **text, MarkerT **markers, TAMR_U16 *count);
  TAMR_ERROR (*InsertPromptOrth)(KX_HSAFE hObj, char **text, MarkerT **markers, TAMR_U16 *count, TAMR_S16 *shift,
                                 KX_HSAFE hLingDb);
  TAMR_ERROR (*ExternalDBRegister)(KX_HSAFE hObj);
  TAMR_ERROR (*ActivePromptFind)(KX_HSAFE hObj, const char *promptName, struct ActivePrompt *prompt);
  TAMR_ERROR (*ResourceTypes)(KX_HSAFE hObj, const char *const **contentTypes);
  TAMR_ERROR (*ResourceLoad)(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                             size_t size, KX_HSAFE fetchProperties, KX_HSAFE *phResource);
  TAMR_ERROR (*ResourceUnload)(KX_HSAFE hObj, KX_HSAFE hResource);
  TAMR_ERROR (*ResourceEnable)(KX_HSAFE hObj, KX_HSAFE hResource);
  TAMR_ERROR (*ResourceDisable)(KX_HSAFE hObj, KX_HSAFE hResource);
};

TAMR_ERROR tts_kx_domain_mngr_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR domain_mngr_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR domain_mngr_ObjClose(KX_HSAFE hObj);
TAMR_ERROR domain_mngr_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR domain_mngr_ProcessStart(KX_HSAFE hObj);
TAMR_ERROR domain_mngr_ProcessEnd(KX_HSAFE hObj);
TAMR_ERROR domain_mngr_EnableDomain(KX_HSAFE hObj, const char *name);
TAMR_ERROR domain_mngr_DisableDomain(KX_HSAFE hObj, const char *name);
TAMR_ERROR domain_mngr_DisableAllDomains(KX_HSAFE hObj);
int domain_mngr_ActivePromptExists(KX_HSAFE hObj, const char *promptName);
TAMR_ERROR domain_mngr_ActivePromptFind(KX_HSAFE hObj, const char *promptName, struct ActivePrompt *prompt);
TAMR_ERROR domain_mngr_ConsultActivePromptDbs(KX_HSAFE hObj, char **text, MarkerT **markers, TAMR_U16 *count,
                                              TAMR_S16 *shift, KX_HSAFE hLingDb);
TAMR_ERROR domain_mngr_ConsultOriOrth(KX_HSAFE hObj, char **text, MarkerT **markers, TAMR_U16 *count);
TAMR_ERROR domain_mngr_InsertPromptOrth(KX_HSAFE hObj, char **text, MarkerT **markers, TAMR_U16 *count,
                                        TAMR_S16 *shift, KX_HSAFE hLingDb);
TAMR_ERROR domain_mngr_ExternalDBRegister(KX_HSAFE hObj);
TAMR_ERROR domain_mngr_ResourceTypes(KX_HSAFE hObj, const char *const **contentTypes);
TAMR_ERROR domain_mngr_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                                    size_t size, KX_HSAFE fetchProperties, KX_HSAFE *phResource);
TAMR_ERROR domain_mngr_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource);
TAMR_ERROR domain_mngr_ResourceEnable(KX_HSAFE hObj, KX_HSAFE hResource);
TAMR_ERROR domain_mngr_ResourceDisable(KX_HSAFE hObj, KX_HSAFE hResource);

// Shared by the object and the consultations (domain_mngr_consult.cpp).
domain_mngr *domain_mngr_loc_Object(KX_HSAFE h, TAMR_ERROR *e);
// Applies a SET_DOMAIN argument: empty, null or "normal" disables the last
// marker-enabled domain, anything else enables that domain.
void domain_mngr_loc_ApplySetDomain(domain_mngr *m, const char *argument);
// Pops the top entry above the automatic ones; 0x88e02011 when there is none.
TAMR_ERROR domain_mngr_loc_DisableLast(domain_mngr *m);

#endif
