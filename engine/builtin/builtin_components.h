// Entry functions of the components in the built-in table, declared here so
// that the table needs no header of the subsystems that define them.
#ifndef KX_BUILTIN_COMPONENTS_H
#define KX_BUILTIN_COMPONENTS_H

#include "kx_tts.h"

// Declares one entry function per component, all with the same signature, so a single
// function-pointer type can refer to any of them. A caller passes a version number and the address
// of a `const void *`, and gets a `TAMR_ERROR` back as the status. The interface type is erased in
// that pointer, so the caller has to cast it to the type belonging to the component it asked for,
// and the compiler cannot check that cast. The declarations need only the basic types from
// `kx_tts.h`, which keeps subsystem types out of whatever includes them.
TAMR_ERROR tts_kx_brkhlp_NotBuilt_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_logsub_logfile_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_lingdb_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_compquery_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_dctlkp_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_dcteg_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_udwl_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_unixlit_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_ara_parser_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_word_seg_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_ttseg_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_xcoder_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_xcoder_mrksync_GetInterface(TAMR_U32 version, const void **table);

// A declaration here does not register a component or pull in its code. The linker needs a
// definition only once something refers to the function, for example by taking its address, so a
// build that drops a component must also drop such references.
TAMR_ERROR tts_kx_fe_depes_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_pp_text_parser_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_pp_sent_parser_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_pp_word_parser_GetInterface(TAMR_U32 version, const void **table);
// The four `wparser` entries differ in name only, not in type. Exchanging two of them where they
// are used still compiles and links, so the pairing of name and entry has to be checked by hand.
TAMR_ERROR tts_kx_wparserDctMaxWords_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_wparserDag_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_wparserDctPlusRules_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_wparserJparser_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_phonmap_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_phonmapmrk_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_CLM_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_oneword_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_phrasing_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_be_adapt_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_prmfx_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_global_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_pos_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_hmogrph_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_featextract_GetInterface(TAMR_U32 version, const void **table);
// The signature must stay in step with the definition. In C++ a definition with other parameter
// types is a separate overload, so a reference through this declaration is left unresolved at link
// time.
TAMR_ERROR tts_kx_select_bet3_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_synth_bet3_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_initlingdb_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_lid_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_deinitlingdb_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_tokentn_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_uselect_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_ttteg_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_normout_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_tbmeg_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_puncsptn_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_abbrtn_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_sprop_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_pw_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_zjmc_155mrf22_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_zjmc_vssq5_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_zjmc_sch1_GetInterface(TAMR_U32 version, const void **table);
// Three different functions end in `lookup_GetInterface`; the part before it is what selects the
// component, so search for the full name when tracing a use.
TAMR_ERROR tts_kx_lookup_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_pmk_lookup_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_rhelp2_lookup_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_synth_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_synth_bet1b_GetInterface(TAMR_U32 version, const void **table);

// Audio insertion: the URI fetch service, the audio fetcher, the inserter.
TAMR_ERROR tts_kx_inetspi_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_audiofetch_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_audioinserter_GetInterface(TAMR_U32 version, const void **table);

// Prompt domains: the domain manager and the three prompt components.
TAMR_ERROR tts_kx_domain_mngr_GetInterface(TAMR_U32 version, const void **table);
// This name is a prefix of the next two up to `_GetInterface`, so a text search or rename on the
// shorter stem also hits those.
TAMR_ERROR tts_kx_fe_prompt_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_promptorth_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_promptoriorth_GetInterface(TAMR_U32 version, const void **table);

// Voice switching: escape sequences in the text, and after language identification.
TAMR_ERROR tts_kx_voice_switch_GetInterface(TAMR_U32 version, const void **table);
// Distinct from the function above despite the shared ending: the `fe_` is part of the linked
// name, and leaving it out silently selects the other component.
TAMR_ERROR tts_kx_fe_voice_switch_GetInterface(TAMR_U32 version, const void **table);

// Mixed-language text: nested front ends run on foreign stretches.
TAMR_ERROR tts_kx_fe_clcml_GetInterface(TAMR_U32 version, const void **table);

#endif
