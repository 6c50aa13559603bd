// The built-in component table: every component of the engine by broker
// string, with its entry function. Rows of components that are not part of
// this build yet point at one stand-in entry.
#include "builtin/builtin_components.h"
#include "platform/broker.h"
#include "streams/synthstream.h"

TAMR_ERROR tts_kx_brkhlp_NotBuilt_GetInterface(TAMR_U32, const void **table) {
  if (table) *table = nullptr;
  return KX_BRK_ERR_NOT_SUPPORTED;
}

bool tts_kx_brkhlp_IsPlaceholder(KxGetInterfaceFn function) {
  return function == &tts_kx_brkhlp_NotBuilt_GetInterface;
}

namespace {

// The stream set's entry takes an 8-bit version and hands out its own table
// type; a wider version is refused, not cut.
TAMR_ERROR hlp_SynthStreamRow(TAMR_U32 version, const void **table) {
  // The caller's table is cleared before the version is looked at, so each failing return leaves
  // null there and not an old pointer. A null `table` is accepted; the call then gives only the
  // result code.
  if (table) *table = nullptr;
  // This has to come before the cast to 8 bits below. Version 0x101 would be cut to 0x01 and pass
  // for version 1; here it is over 0xff and is refused.
  if (version > 0xff) return KX_SYNTHSTREAM_ERR_NOT_SUPPORTED;
  // A typed local is needed because the stream set's entry writes through a pointer to its own
  // table type, while the rows share the `const void **` form.
  const ISynthStream *t = nullptr;
  TAMR_ERROR e = tts_kx_synthstream_GetInterface((uint8_t)version, &t);
  if (e == 0 && table) *table = t;
  return e;
}

}  // namespace

#define KX_ROW_FE(bs, sym) {bs, &tts_kx_brkhlp_NotBuilt_GetInterface, "kx_fe.so", sym}
#define KX_ROW(bs, lib, sym) {bs, &tts_kx_brkhlp_NotBuilt_GetInterface, lib, sym}
// Leaves the function pointer null, so a user of the row has to test it before a call. Such a row
// holds no reference to the component's code, and the table links without it.
#define KX_ROW_LIB(bs, lib, sym) {bs, nullptr, lib, sym}

// Each row is broker string, entry function, library and symbol. The string is the key and cannot
// be worked out from the symbol: "ttt/re" goes with "ttteg_GetInterface". The rows are not sorted,
// so a binary search would not work on them. New rows belong above the null row, which a walk by
// broker string takes as the end.
const KxBrkInterfaceRow psBrkInterfaceTable[] = {
    {"fe/fe_prmfx", &tts_kx_fe_prmfx_GetInterface, "kx_fe.so", "fe_prmfx_GetInterface"},
    {"voice_switch", &tts_kx_voice_switch_GetInterface, "kx_engine.so", "voice_switch_GetInterface"},
    {"compquery", &tts_kx_compquery_GetInterface, "kx_engine.so", "compquery_GetInterface"},
    {"fe/fe_abbrtn", &tts_kx_fe_abbrtn_GetInterface, "kx_fe.so", "fe_abbrtn_GetInterface"},
    {"fe/fe_dctlkp", &tts_kx_fe_dctlkp_GetInterface, "kx_fe.so", "fe_dctlkp_GetInterface"},
    {"fe/fe_deinitlingdb", &tts_kx_fe_deinitlingdb_GetInterface, "kx_fe.so", "fe_deinitlingdb_GetInterface"},
    {"fe/fe_depes", &tts_kx_fe_depes_GetInterface, "kx_fe.so", "fe_depes_GetInterface"},
    {"fe_clm", &tts_kx_CLM_GetInterface, "kx_fe.so", "CLM_GetInterface"},
    {"fe/fe_global", &tts_kx_fe_global_GetInterface, "kx_fe.so", "fe_global_GetInterface"},
    {"fe/fe_hmogrph", &tts_kx_fe_hmogrph_GetInterface, "kx_fe.so", "fe_hmogrph_GetInterface"},
    {"fe/fe_initlingdb", &tts_kx_fe_initlingdb_GetInterface, "kx_fe.so", "fe_initlingdb_GetInterface"},
    {"fe/fe_normout", &tts_kx_fe_normout_GetInterface, "kx_fe.so", "fe_normout_GetInterface"},
    {"fe/fe_oneword", &tts_kx_fe_oneword_GetInterface, "kx_fe.so", "fe_oneword_GetInterface"},
    {"fe/fe_clcml", &tts_kx_fe_clcml_GetInterface, "kx_fe.so", "fe_clcml_GetInterface"},
    {"fe/fe_phrasing", &tts_kx_fe_phrasing_GetInterface, "kx_fe.so", "fe_phrasing_GetInterface"},
    {"fe/fe_pos", &tts_kx_fe_pos_GetInterface, "kx_fe.so", "fe_pos_GetInterface"},
    {"fe/fe_puncsptn", &tts_kx_fe_puncsptn_GetInterface, "kx_fe.so", "fe_puncsptn_GetInterface"},
    {"fe/fe_udwl", &tts_kx_fe_udwl_GetInterface, "kx_fe.so", "fe_udwl_GetInterface"},
    {"fe/fe_pw", &tts_kx_fe_pw_GetInterface, "kx_fe.so", "fe_pw_GetInterface"},
    {"fe/fe_araparser", &tts_kx_fe_ara_parser_GetInterface, "kx_fe.so", "fe_ara_parser_GetInterface"},
    {"fe/fe_wordseg", &tts_kx_fe_word_seg_GetInterface, "kx_fe.so", "fe_word_seg_GetInterface"},
    {"fe/be_adapt", &tts_kx_be_adapt_GetInterface, "kx_fe.so", "be_adapt_GetInterface"},
    {"fe/fe_sprop", &tts_kx_fe_sprop_GetInterface, "kx_fe.so", "fe_sprop_GetInterface"},
    {"fe/fe_unixlit", &tts_kx_fe_unixlit_GetInterface, "kx_fe.so", "fe_unixlit_GetInterface"},
    {"fe/tokentn", &tts_kx_tokentn_GetInterface, "kx_fe.so", "tokentn_GetInterface"},
    {"inetspi", &tts_kx_inetspi_GetInterface, "kx_common.so", "inetspi_GetInterface"},
    {"lingdb", &tts_kx_lingdb_GetInterface, "kx_fe.so", "lingdb_GetInterface"},
    {"phonmap", &tts_kx_phonmap_GetInterface, "kx_fe.so", "phonmap_GetInterface"},
    {"phonmap/mrk", &tts_kx_phonmapmrk_GetInterface, "kx_fe.so", "phonmapmrk_GetInterface"},
    {"pp/text_parser", &tts_kx_pp_text_parser_GetInterface, "kx_fe.so", "pp_text_parser_GetInterface"},
    {"pp/sent_parser", &tts_kx_pp_sent_parser_GetInterface, "kx_fe.so", "pp_sent_parser_GetInterface"},
    {"pp/word_parser", &tts_kx_pp_word_parser_GetInterface, "kx_fe.so", "pp_word_parser_GetInterface"},
    {"synthstream", &hlp_SynthStreamRow, "kx_engine.so", "synthstream_GetInterface"},
    {"tts/eng", &tts_kx_ttseg_GetInterface, "kx_engine.so", "ttseg_GetInterface"},
    {"pp/wparser_jparser", &tts_kx_wparserJparser_GetInterface, "kx_fe.so", "wparserJparser_GetInterface"},
    {"pp/wparser_dctmaxwords", &tts_kx_wparserDctMaxWords_GetInterface, "kx_fe.so", "wparserDctMaxWords_GetInterface"},
    {"pp/wparser_dctplusrules", &tts_kx_wparserDctPlusRules_GetInterface, "kx_fe.so", "wparserDctPlusRules_GetInterface"},
    {"pp/wparser_dag", &tts_kx_wparserDag_GetInterface, "kx_fe.so", "wparserDag_GetInterface"},
    {"select/bet3", &tts_kx_select_bet3_GetInterface, "kx_bet3.so", "select_bet3_GetInterface"},
    {"synth/bet3", &tts_kx_synth_bet3_GetInterface, "kx_bet3.so", "synth_bet3_GetInterface"},
    {"be/featextract", &tts_kx_featextract_GetInterface, "kx_bet1.so", "featextract_GetInterface"},
    {"uselect/bet1", &tts_kx_uselect_GetInterface, "kx_bet1.so", "uselect_GetInterface"},
    {"synth/bet1", &tts_kx_synth_GetInterface, "kx_bet1.so", "synth_GetInterface"},
    {"synth/bet1b", &tts_kx_synth_bet1b_GetInterface, "kx_bet1b.so", "synth_bet1b_GetInterface"},
    {"decoder/155mrf22", &tts_kx_zjmc_155mrf22_GetInterface, "kx_bet1.so", "zjmc_155mrf22_GetInterface"},
    {"decoder/vssq5", &tts_kx_zjmc_vssq5_GetInterface, "kx_bet1.so", "zjmc_vssq5_GetInterface"},
    {"decoder/sch1", &tts_kx_zjmc_sch1_GetInterface, "kx_bet1.so", "zjmc_sch1_GetInterface"},
    {"dcteg", &tts_kx_dcteg_GetInterface, "kx_fe.so", "dcteg_GetInterface"},
    {"fe/fe_lid", &tts_kx_fe_lid_GetInterface, "kx_fe.so", "fe_lid_GetInterface"},
    {"fe/fe_voice_switch", &tts_kx_fe_voice_switch_GetInterface, "kx_fe.so", "fe_voice_switch_GetInterface"},
    {"audiofetch", &tts_kx_audiofetch_GetInterface, "kx_engine.so", "audiofetch_GetInterface"},
    {"audioinserter", &tts_kx_audioinserter_GetInterface, "kx_engine.so", "audioinserter_GetInterface"},
    {"domain_mngr", &tts_kx_domain_mngr_GetInterface, "kx_fe.so", "domain_mngr_GetInterface"},
    {"fe/fe_prompt", &tts_kx_fe_prompt_GetInterface, "kx_fe.so", "fe_prompt_GetInterface"},
    {"fe/fe_promptorth", &tts_kx_fe_promptorth_GetInterface, "kx_fe.so", "fe_promptorth_GetInterface"},
    {"fe/fe_promptoriorth", &tts_kx_fe_promptoriorth_GetInterface, "kx_fe.so", "fe_promptoriorth_GetInterface"},
    {"synth_lkp", &tts_kx_lookup_GetInterface, "kx_becommon.so", "lookup_GetInterface"},
    {"synth_pmk_lkp", &tts_kx_pmk_lookup_GetInterface, "kx_bet1.so", "pmk_lookup_GetInterface"},
    {"synth_rhelp2_lkp", &tts_kx_rhelp2_lookup_GetInterface, "kx_bet1.so", "rhelp2_lookup_GetInterface"},
    {"ttt/re", &tts_kx_ttteg_GetInterface, "kx_fe.so", "ttteg_GetInterface"},
    {"ttt/tbm", &tts_kx_tbmeg_GetInterface, "kx_fe.so", "tbmeg_GetInterface"},
    {"xcoder", &tts_kx_xcoder_GetInterface, "kx_fe.so", "xcoder_GetInterface"},
    {"xcoder/mrksync", &tts_kx_xcoder_mrksync_GetInterface, "kx_fe.so", "xcoder_mrksync_GetInterface"},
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

// The element count less one for the closing null row: 3 components and the null row give 4 - 1 =
// 3. Adding a component needs no change here, but without the null row the last real component
// would drop out of the count.
const unsigned psBrkInterfaceTableRows = sizeof(psBrkInterfaceTable) / sizeof(psBrkInterfaceTable[0]) - 1;
