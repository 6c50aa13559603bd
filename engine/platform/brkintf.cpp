// Interface query: the loaded-interface cache, the built-in component table
// and the dynamic-module path for components in separate libraries.
#include "platform/broker.h"
#include "core/compquery.h"
#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/hdrpars.h"
#include "platform/logfile.h"
#include "platform/safeh.h"

namespace {

// Stand-in for components that are not part of this build yet.
TAMR_ERROR hlp_NotBuilt_GetInterface(TAMR_U32, const void **table) {
  if (table) *table = nullptr;
  return KX_BRK_ERR_NOT_SUPPORTED;
}

const KxBrkInterfaceRow *g_extraRows = nullptr;

// Loaded-interface record; storing it moves the module handle and class.
struct LoadedInterface {
  KxOsspiSubHandle *module;
  const void *table;
  KX_HSAFE hClass;
};

TAMR_ERROR hlp_IntfCopy(const void *value, KxHeap *heap, void **stored) {
  auto *src = const_cast<LoadedInterface *>(static_cast<const LoadedInterface *>(value));
  auto *rec = tts_kx_heap_New<LoadedInterface>(heap);
  if (rec == nullptr) return KX_BRK_ERR_NO_MEMORY;
  *rec = *src;
  src->module = nullptr;
  src->hClass = tts_kx_safeh_GetNullHandle();
  *stored = rec;
  return 0;
}

void hlp_IntfFree(void *stored, KxHeap *heap) {
  auto *rec = static_cast<LoadedInterface *>(stored);
  if (rec == nullptr) return;
  KX_HSAFE null = tts_kx_safeh_GetNullHandle();
  if (rec->table != nullptr && !tts_kx_safeh_HandlesEqual(rec->hClass, null)) {
    auto *pm = static_cast<const IPipelineModule *>(rec->table);
    if (pm->pfClassClose) pm->pfClassClose(rec->hClass);
  }
  if (rec->module) tts_kx_osspi_DynModClose(rec->module);
  tts_kx_heap_Free(heap, rec);
}

void hlp_Fail(KxLog *log, const char *bs, TAMR_ERROR e) {
  tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0,
                     "brk_InterfaceQuery : BrokerString=%s: Module Not Found (%x)", bs, e);
}

void hlp_Public(KxLog *log, bool quiet, TAMR_U32 id, const char *bs, TAMR_ERROR e) {
  if (quiet) return;
  if (id == 265 || id == 266)
    tts_kx_log_OutPublic(log, &tts_kx_modInfoBroker, id, "%s%s%s%x", "module", bs, "wzerror", e);
  else
    tts_kx_log_OutPublic(log, &tts_kx_modInfoBroker, id, "%s%s%s%x", "BrokerString", bs, "wzError", e);
}

const char *hlp_TagText(zmitmap *tagMap, const char *tag) {
  void *v = nullptr;
  if (tts_kx_zmitmap_Find(tagMap, tag, &v) != 0 || v == nullptr) return nullptr;
  return static_cast<HdrTag *>(v)->text;
}

}  // namespace

extern const IElem BRK_INTF_IELEM;
const IElem BRK_INTF_IELEM = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                              tts_kx_zmitmap_ElemCompareKeysString, hlp_IntfCopy, hlp_IntfFree};

void tts_kx_engbrk_loc_ClearInterfaces(KxBrokerClass *cls) {
  if (cls && cls->interfaces) tts_kx_zmitmap_Clear(cls->interfaces);
}

bool tts_kx_brkhlp_IsPlaceholder(KxGetInterfaceFn function) { return function == &hlp_NotBuilt_GetInterface; }

void tts_kx_brkhlp_SetExtraComponents(const KxBrkInterfaceRow *rows) { g_extraRows = rows; }

#define KX_ROW_FE(bs, sym) {bs, &hlp_NotBuilt_GetInterface, "kx_fe.so", sym}
#define KX_ROW(bs, lib, sym) {bs, &hlp_NotBuilt_GetInterface, lib, sym}
#define KX_ROW_LIB(bs, lib, sym) {bs, nullptr, lib, sym}

const KxBrkInterfaceRow psBrkInterfaceTable[] = {
    KX_ROW_FE("fe/fe_prmfx", "fe_prmfx_GetInterface"),
    KX_ROW("voice_switch", "kx_engine.so", "voice_switch_GetInterface"),
    {"compquery", &tts_kx_compquery_GetInterface, "kx_engine.so", "compquery_GetInterface"},
    KX_ROW_FE("fe/fe_abbrtn", "fe_abbrtn_GetInterface"),
    KX_ROW_FE("fe/fe_dctlkp", "fe_dctlkp_GetInterface"),
    KX_ROW_FE("fe/fe_deinitlingdb", "fe_deinitlingdb_GetInterface"),
    KX_ROW_FE("fe/fe_depes", "fe_depes_GetInterface"),
    KX_ROW_FE("fe_clm", "CLM_GetInterface"),
    KX_ROW_FE("fe/fe_global", "fe_global_GetInterface"),
    KX_ROW_FE("fe/fe_hmogrph", "fe_hmogrph_GetInterface"),
    KX_ROW_FE("fe/fe_initlingdb", "fe_initlingdb_GetInterface"),
    KX_ROW_FE("fe/fe_normout", "fe_normout_GetInterface"),
    KX_ROW_FE("fe/fe_oneword", "fe_oneword_GetInterface"),
    KX_ROW_FE("fe/fe_clcml", "fe_clcml_GetInterface"),
    KX_ROW_FE("fe/fe_phrasing", "fe_phrasing_GetInterface"),
    KX_ROW_FE("fe/fe_pos", "fe_pos_GetInterface"),
    KX_ROW_FE("fe/fe_puncsptn", "fe_puncsptn_GetInterface"),
    KX_ROW_FE("fe/fe_udwl", "fe_udwl_GetInterface"),
    KX_ROW_FE("fe/fe_pw", "fe_pw_GetInterface"),
    KX_ROW_FE("fe/fe_araparser", "fe_ara_parser_GetInterface"),
    KX_ROW_FE("fe/fe_wordseg", "fe_word_seg_GetInterface"),
    KX_ROW_FE("fe/be_adapt", "be_adapt_GetInterface"),
    KX_ROW_FE("fe/fe_sprop", "fe_sprop_GetInterface"),
    KX_ROW_FE("fe/fe_unixlit", "fe_unixlit_GetInterface"),
    KX_ROW_FE("fe/tokentn", "tokentn_GetInterface"),
    KX_ROW("inetspi", "kx_common.so", "inetspi_GetInterface"),
    KX_ROW_FE("lingdb", "lingdb_GetInterface"),
    KX_ROW_FE("phonmap", "phonmap_GetInterface"),
    KX_ROW_FE("phonmap/mrk", "phonmapmrk_GetInterface"),
    KX_ROW_FE("pp/text_parser", "pp_text_parser_GetInterface"),
    KX_ROW_FE("pp/sent_parser", "pp_sent_parser_GetInterface"),
    KX_ROW_FE("pp/word_parser", "pp_word_parser_GetInterface"),
    KX_ROW("synthstream", "kx_engine.so", "synthstream_GetInterface"),
    KX_ROW("tts/eng", "kx_engine.so", "ttseg_GetInterface"),
    KX_ROW_FE("pp/wparser_jparser", "wparserJparser_GetInterface"),
    KX_ROW_FE("pp/wparser_dctmaxwords", "wparserDctMaxWords_GetInterface"),
    KX_ROW_FE("pp/wparser_dctplusrules", "wparserDctPlusRules_GetInterface"),
    KX_ROW_FE("pp/wparser_dag", "wparserDag_GetInterface"),
    KX_ROW("select/bet3", "kx_bet3.so", "select_bet3_GetInterface"),
    KX_ROW("synth/bet3", "kx_bet3.so", "synth_bet3_GetInterface"),
    KX_ROW("be/featextract", "kx_bet1.so", "featextract_GetInterface"),
    KX_ROW("uselect/bet1", "kx_bet1.so", "uselect_GetInterface"),
    KX_ROW("synth/bet1", "kx_bet1.so", "synth_GetInterface"),
    KX_ROW("synth/bet1b", "kx_bet1b.so", "synth_bet1b_GetInterface"),
    KX_ROW("decoder/155mrf22", "kx_bet1.so", "zjmc_155mrf22_GetInterface"),
    KX_ROW("decoder/vssq5", "kx_bet1.so", "zjmc_vssq5_GetInterface"),
    KX_ROW("decoder/sch1", "kx_bet1.so", "zjmc_sch1_GetInterface"),
    KX_ROW_FE("dcteg", "dcteg_GetInterface"),
    KX_ROW_FE("fe/fe_lid", "fe_lid_GetInterface"),
    KX_ROW_FE("fe/fe_voice_switch", "fe_voice_switch_GetInterface"),
    KX_ROW("audiofetch", "kx_engine.so", "audiofetch_GetInterface"),
    KX_ROW("audioinserter", "kx_engine.so", "audioinserter_GetInterface"),
    KX_ROW_FE("domain_mngr", "domain_mngr_GetInterface"),
    KX_ROW_FE("fe/fe_prompt", "fe_prompt_GetInterface"),
    KX_ROW_FE("fe/fe_promptorth", "fe_promptorth_GetInterface"),
    KX_ROW_FE("fe/fe_promptoriorth", "fe_promptoriorth_GetInterface"),
    KX_ROW("synth_lkp", "kx_becommon.so", "lookup_GetInterface"),
    KX_ROW("synth_pmk_lkp", "kx_bet1.so", "pmk_lookup_GetInterface"),
    KX_ROW("synth_rhelp2_lkp", "kx_bet1.so", "rhelp2_lookup_GetInterface"),
    KX_ROW_FE("ttt/re", "ttteg_GetInterface"),
    KX_ROW_FE("ttt/tbm", "tbmeg_GetInterface"),
    KX_ROW_FE("xcoder", "xcoder_GetInterface"),
    KX_ROW_FE("xcoder/mrksync", "xcoder_mrksync_GetInterface"),
    {"logfile", &tts_kx_logsub_logfile_GetInterface, "kx_common.so", "logsub_logfile_GetInterface"},
    KX_ROW_LIB("sorvelcoder/56swf8", "kx_sorvelcoder_56swf8.so", "zjsmc_56swf8_GetInterface"),
    KX_ROW_LIB("sorvelcoder/83swf11", "kx_sorvelcoder_83swf11.so", "zjsmc_83swf11_GetInterface"),
    KX_ROW_LIB("sorvelcoder/112mrf16", "kx_sorvelcoder_112mrf16.so", "zjsmc_112mrf16_GetInterface"),
    KX_ROW_LIB("sorvelcoder/155mrf22", "kx_sorvelcoder_155mrf22.so", "zjsmc_155mrf22_GetInterface"),
    KX_ROW_LIB("sorvelcoder/encrypt", "kx_sorvelcoder_encrypt.so", "zjsmc_encrypt_GetInterface"),
    KX_ROW_LIB("sorvelcoder/vssq4", "kx_sorvelcoder_vssq4.so", "zjsmc_vssq4_GetInterface"),
    KX_ROW_LIB("sorvelcoder/vssq5", "kx_sorvelcoder_vssq5.so", "zjsmc_vssq5_GetInterface"),
    KX_ROW_LIB("sorvelcoder/sch1", "kx_sorvelcoder_sch1.so", "zjsmc_sch1_GetInterface"),
    {nullptr, nullptr, "kx_dummy.so", nullptr},
};

#undef KX_ROW_FE
#undef KX_ROW
#undef KX_ROW_LIB

const unsigned psBrkInterfaceTableRows = sizeof(psBrkInterfaceTable) / sizeof(psBrkInterfaceTable[0]) - 1;

TAMR_ERROR tts_kx_brkhlp_GetBuiltinInterface(const char *brokerString, KxGetInterfaceFn *function,
                                             const char **library, const char **symbol) {
  if (function) *function = nullptr;
  if (library) *library = nullptr;
  if (symbol) *symbol = nullptr;
  if (brokerString == nullptr) return KX_BRK_ERR_NOT_REGISTERED;
  // Extra rows come first, so that tests can stand in for built-in components.
  const KxBrkInterfaceRow *hit = nullptr;
  for (const KxBrkInterfaceRow *r = g_extraRows; r != nullptr && r->brokerString != nullptr; ++r) {
    if (tts_kx_cstdlib_strcmp(r->brokerString, brokerString) == 0) {
      hit = r;
      break;
    }
  }
  for (const KxBrkInterfaceRow *r = psBrkInterfaceTable; hit == nullptr && r->brokerString != nullptr; ++r) {
    if (tts_kx_cstdlib_strcmp(r->brokerString, brokerString) == 0) hit = r;
  }
  if (hit == nullptr) return KX_BRK_ERR_NOT_REGISTERED;
  if (hit->pfGetInterface != nullptr) {
    if (function) *function = hit->pfGetInterface;
  } else {
    if (library) *library = hit->library;
    if (symbol) *symbol = hit->symbol;
  }
  return 0;
}

TAMR_ERROR tts_kx_engbrk_InterfaceQuery(KxBroker *obj, const char *brokerString, uint8_t version, KX_HSAFE *cls,
                                        const void **table) {
  return tts_kx_engbrk_InterfaceQueryEx(obj, brokerString, version, 0, cls, table);
}

namespace {

TAMR_ERROR hlp_Query(KxBroker *obj, const char *bs, uint8_t version, bool quiet, KX_HSAFE *hClass,
                     const void **table) {
  KxBrokerClass *bc = obj->cls;
  KxLog *log = obj->log;
  void *v = nullptr;
  if (tts_kx_zmitmap_Find(bc->interfaces, bs, &v) == 0) {
    auto *rec = static_cast<LoadedInterface *>(v);
    if (rec->table == nullptr) {
      hlp_Public(log, quiet, 259, bs, KX_BRK_ERR_NOT_REGISTERED);
      hlp_Fail(log, bs, KX_BRK_ERR_NOT_REGISTERED);
      return KX_BRK_ERR_NOT_REGISTERED;
    }
    *table = rec->table;
    if (hClass) *hClass = rec->hClass;
    return 0;
  }
  LoadedInterface empty{nullptr, nullptr, tts_kx_safeh_GetNullHandle()};
  TAMR_ERROR e = tts_kx_zmitmap_Insert(bc->interfaces, bs, &empty);
  if (e == 0) e = tts_kx_zmitmap_Find(bc->interfaces, bs, &v);
  if (e != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoBroker, 200, "%s%s", "module", bs);
    return e;
  }
  auto *rec = static_cast<LoadedInterface *>(v);

  KxGetInterfaceFn fn = nullptr;
  const char *library = nullptr, *symbol = nullptr;
  KxBrkAddon *addon = tts_kx_engbrk_loc_FindAddon(bc, bs);
  const char *fullPath = addon ? hlp_TagText(addon->tagMap, "FULLPATHCOMPONENT") : nullptr;
  if (fullPath != nullptr) {
    symbol = hlp_TagText(addon->tagMap, "GETINTERFACE");
    if (symbol == nullptr) {
      hlp_Public(log, quiet, 262, bs, KX_BRK_ERR_TAG_NOT_FOUND);
      hlp_Fail(log, bs, KX_BRK_ERR_TAG_NOT_FOUND);
      return KX_BRK_ERR_TAG_NOT_FOUND;
    }
    library = fullPath;
  } else {
    if (addon != nullptr) hlp_Public(log, quiet, 260, bs, KX_BRK_ERR_TAG_NOT_FOUND);
    e = tts_kx_brkhlp_GetBuiltinInterface(bs, &fn, &library, &symbol);
    if (e != 0) {
      hlp_Public(log, quiet, 261, bs, e);
      hlp_Fail(log, bs, e);
      return e;
    }
  }
  if (fn == nullptr) {
    tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0, "brk_InterfaceQuery : osspi_DynModOpen %s, %d",
                       library, 0);
    e = tts_kx_osspi_DynModOpen(bc->rsrc->pDataClass, bc->rsrc->pHeap, library, &rec->module);
    if (e != 0) {
      hlp_Public(log, quiet, 263, bs, e);
      hlp_Fail(log, bs, e);
      return e;
    }
    tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0, "brk_InterfaceQuery : osspi_DynModObjLoad %s",
                       symbol);
    void *sym = nullptr;
    e = tts_kx_osspi_DynModObjLoad(rec->module, symbol, &sym);
    if (e == 0 && sym == nullptr) e = KX_BRK_ERR_NOT_REGISTERED;
    if (e != 0) {
      hlp_Public(log, quiet, 264, bs, e);
      hlp_Fail(log, bs, e);
      return e;
    }
    fn = reinterpret_cast<KxGetInterfaceFn>(sym);
  }
  const void *t = nullptr;
  e = fn(version, &t);
  if (e == 0 && t == nullptr) e = KX_BRK_ERR_NOT_SUPPORTED;
  if (e != 0) {
    hlp_Public(log, quiet, 265, bs, e);
    hlp_Fail(log, bs, e);
    return e;
  }
  rec->table = t;
  auto *pm = static_cast<const IPipelineModule *>(t);
  if (pm->pfClassOpen != nullptr) {
    KX_HSAFE h = tts_kx_safeh_GetNullHandle();
    e = pm->pfClassOpen(bc->hRsrc, &h);
    if (e != 0) {
      hlp_Public(log, quiet, 266, bs, e);
      hlp_Fail(log, bs, e);
      return e;
    }
    rec->hClass = h;
  }
  *table = rec->table;
  if (hClass) *hClass = rec->hClass;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_engbrk_InterfaceQueryEx(KxBroker *obj, const char *brokerString, uint8_t version,
                                          TAMR_U16 quiet, KX_HSAFE *cls, const void **table) {
  if (cls) *cls = tts_kx_safeh_GetNullHandle();
  if (table) *table = nullptr;
  if (obj == nullptr || brokerString == nullptr || table == nullptr) return KX_BRK_ERR_INVALID_ARG;
  tts_kx_critsec_Enter(obj->cls->dataLock);
  TAMR_ERROR e = hlp_Query(obj, brokerString, version, quiet != 0, cls, table);
  tts_kx_critsec_Leave(obj->cls->dataLock);
  return e;
}

TAMR_ERROR tts_kx_engbrk_InterfaceRelease(KxBroker *obj, const void *table) {
  if (obj == nullptr || table == nullptr) return KX_BRK_ERR_INVALID_ARG;
  tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "InterfaceRelease : Begin");
  tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "InterfaceRelease : End");
  return 0;
}
