// Voice parts of the synthesiser: the voice-data name composed from the
// voice parameters, the opening of one part's voice font (and in PSOLA mode
// its pitch marks), the add-on voices
// that follow the parameter "voiceaddons.<voice>", and the split of global
// unit ids (one numbering over the main voice and its add-ons, part after
// part) into voice part and local id.
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "backend/waveform/decoders/rhelp2_lkp.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

namespace {

// A parameter's text ("" for an empty value); a missing one returns the
// store's code.
TAMR_ERROR hlp_Param(RsrcRecord *rsrc, const char *name, const char **text) {
  *text = "";
  // *text is a valid string even when the call fails, so callers can test its first character
  // without a null check. It points at the store's own text and must not be freed.
  const char *t = nullptr;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, name, &t);
  if (e == 0 && t != nullptr) *text = t;
  return e;
}

// Appends to a name of KX_SYNTH_NAME_SIZE bytes; false once it no longer fits.
struct NameBuilder {
  char *buf;
  // Stays set once a piece did not fit, so the caller can add all pieces and test once at the end.
  bool cut = false;
  void Add(const char *s) {
    // strlcat returns the length the full text would have had; a value of the buffer size or more
    // means it was truncated.
    if (tts_kx_auxil_strlcat(buf, s, KX_SYNTH_NAME_SIZE) >= KX_SYNTH_NAME_SIZE) cut = true;
  }
};

// Copies n bytes and adds the terminator, so it also serves for a name inside a longer list. The
// copy is freed through the same heap.
char *hlp_CopyText(KxHeap *heap, const char *text, size_t n) {
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (copy == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

KxRhelp2Lookup *hlp_Source(const SynthVoicePart &p) { return static_cast<KxRhelp2Lookup *>(p.unitSource); }

TAMR_ERROR hlp_PartUnits(const SynthVoicePart &p, TAMR_U32 *units) {
  *units = 0;
  // A part holds either a unit source or a lookup; with neither it counts 0 units.
  if (p.unitSource != nullptr) return tts_kx_Rhelp2_Lookup_NrUnits(hlp_Source(p), units);
  if (p.lookup == nullptr) return 0;
  return tts_kx_Lookup_NrUnits(p.lookup, units);
}

// Closes what one part holds and frees its name.
TAMR_ERROR hlp_ClosePart(SynthInstance *inst, SynthVoicePart *p) {
  // Goes on closing after a failure so that nothing stays open, and returns the first error. The
  // part is left empty, so values such as its unit count must be read beforehand.
  TAMR_ERROR e = tts_kx_Lookup_ObjClose(&p->lookup);
  KxRhelp2Lookup *source = hlp_Source(*p);
  const TAMR_ERROR s = tts_kx_Rhelp2_Lookup_ObjClose(&source);
  if (e == 0) e = s;
  auto *marks = static_cast<KxPmkLookup *>(p->pitchMarks);
  const TAMR_ERROR m = tts_kx_Pmk_Lookup_ObjClose(&marks);
  if (e == 0) e = m;
  tts_kx_heap_Free(inst->rsrc->pHeap, p->name);
  *p = SynthVoicePart{};
  return e;
}

// The pitch marks of a voice font or unit source for PSOLA synthesis:
// "<name>/pmk", whose fingerprint must be the data's.
TAMR_ERROR hlp_OpenPitchMarks(SynthInstance *inst, const char *name, KxLookup *lookup, KxRhelp2Lookup *source,
                              KxPmkLookup **marks) {
  *marks = nullptr;
  char pmk[KX_SYNTH_NAME_SIZE];
  // strlcpy and strlcat return the length they needed, so a name that would be cut is refused
  // before anything is opened.
  if (tts_kx_auxil_strlcpy(pmk, name, sizeof pmk) >= sizeof pmk || tts_kx_auxil_strlcat(pmk, "/pmk", sizeof pmk) >= sizeof pmk)
    return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  KxPmkLookup *l = nullptr;
  TAMR_ERROR e = tts_kx_Pmk_Lookup_ObjOpen(inst->hRsrc, inst->classRsrc, pmk, &l);
  if (e != 0) return e;
  const char *theirs = nullptr;
  char ours[KX_SYNTH_NAME_SIZE];
  e = tts_kx_Pmk_Lookup_Fingerprint(l, &theirs);
  // The fingerprint comes from whichever data the part holds, the unit source or the lookup.
  if (e == 0)
    e = source != nullptr ? tts_kx_Rhelp2_Lookup_Fingerprint(source, ours, sizeof ours)
                          : tts_kx_Lookup_Fingerprint(lookup, ours, sizeof ours);
  // Marks of another recording would point at wrong samples, so the two texts must be identical.
  if (e == 0 && tts_kx_cstdlib_strcmp(theirs, ours) != 0) {
    tts_kx_log_OutText(inst->rsrc->pLog, &tts_kx_modInfoSynth, 1, 0, "pitch marks %s belong to another voice font", pmk);
    e = KX_SYNTH_ERR_INCOMPATIBLE;
  }
  if (e != 0) {
    tts_kx_Pmk_Lookup_ObjClose(&l);
    return e;
  }
  // "pmksync" switches the realignment of units adjacent in the recording.
  TAMR_U32 sync = 0;
  // A missing parameter counts as off. The setting belongs to the instance, so the part opened
  // last decides it for all parts.
  inst->pmkSync = tts_kx_paramc_ParamGetUInt(inst->rsrc->pParamc, "pmksync", &sync) == 0 && sync != 0 ? 1 : 0;
  *marks = l;
  return 0;
}

// Appends a part (the array grows by one).
TAMR_ERROR hlp_Append(SynthInstance *inst, const SynthVoicePart &part) {
  void *p = inst->parts;
  // Growing may move the array, so references into inst->parts do not outlive this call.
  if (!synth_loc_Reserve(inst->rsrc->pHeap, &p, &inst->partCapacity, inst->partCount + 1, sizeof(SynthVoicePart)))
    return KX_SYNTH_ERR_NO_MEMORY;
  inst->parts = static_cast<SynthVoicePart *>(p);
  // The handles and the name now belong to the array. When this function fails they stay with the
  // caller, who closes the part.
  inst->parts[inst->partCount++] = part;
  return 0;
}

// The next ';'-terminated name of a list from *at; false at the end (a
// final name without ';' is not taken).
bool hlp_NextName(const char *list, size_t *at, const char **name, size_t *length) {
  // From "a;b;c" the calls yield "a" and "b", then false. The name points into the list and is not
  // terminated, so its length must be used.
  const char *s = list + *at;
  const char *end = s;
  while (*end != 0 && *end != ';') ++end;
  if (*end != ';') return false;
  *name = s;
  *length = (size_t)(end - s);
  *at += *length + 1;
  return true;
}

bool hlp_ListHas(const char *list, const char *name) {
  size_t at = 0, n = 0;
  const char *item = nullptr;
  const size_t want = tts_kx_cstdlib_strlen(name);
  // Lengths are compared first, so "ab" does not match "abc"; an empty name is never found.
  while (hlp_NextName(list, &at, &item, &n))
    if (n == want && n != 0 && tts_kx_cstdlib_memcmp(item, name, n) == 0) return true;
  return false;
}

bool hlp_HasAddon(const SynthInstance *inst, const char *name, size_t n) {
  // Starts at 1 because part 0 is the main voice, which has an empty name and is no add-on.
  for (TAMR_U32 k = 1; k < inst->partCount; ++k) {
    const char *have = inst->parts[k].name;
    if (tts_kx_cstdlib_strlen(have) == n && tts_kx_cstdlib_memcmp(have, name, n) == 0) return true;
  }
  return false;
}

}  // namespace

TAMR_ERROR tts_kx_vf_MakeLower(char *text) {
  if (text == nullptr) return KX_SYNTH_ERR_INVALID_ARG;
  // The cast keeps bytes above 127 from reaching tolower as negative values.
  for (char *p = text; *p != 0; ++p) *p = (char)tts_kx_cstdlib_tolower((unsigned char)*p);
  return 0;
}

// Builds "synth/<voice>/<reduction>/<coder>" plus a rate ending, with "<fecfg>/" after the voice
// if withConfig is set. `name` must have KX_SYNTH_NAME_SIZE bytes, since the whole size is copied
// into it at the end.
TAMR_ERROR synth_CreateBrokerString(RsrcRecord *rsrc, char *name, int withConfig) {
  if (name == nullptr) return KX_SYNTH_ERR_INVALID_ARG;
  name[0] = 0;
  if (rsrc == nullptr || rsrc->pParamc == nullptr) return KX_SYNTH_ERR_INVALID_ARG;
  NameBuilder b{name};
  const char *who = "";
  TAMR_ERROR e = 0;
  // A non-empty "voiceaddon" goes before "voice"; synth_AddDataPart relies on this to compose an
  // add-on's name.
  if (hlp_Param(rsrc, "voiceaddon", &who) != 0 || who[0] == 0) {
    if ((e = hlp_Param(rsrc, "voice", &who)) != 0) return e;
  }
  b.Add("synth/");
  b.Add(who);
  b.Add("/");
  if (withConfig) {
    const char *cfg = "";
    if ((e = hlp_Param(rsrc, "fecfg", &cfg)) != 0) return e;
    b.Add(cfg);
    b.Add("/");
  }
  const char *reduction = "";
  if ((e = hlp_Param(rsrc, "reduction", &reduction)) != 0) return e;
  // Any reduction text containing "dev" or "DEV" is shortened to plain "dev".
  const bool dev = tts_kx_cstdlib_strstr(reduction, "dev") != nullptr || tts_kx_cstdlib_strstr(reduction, "DEV") != nullptr;
  b.Add(dev ? "dev" : reduction);
  b.Add("/");
  const char *coder = "";
  if ((e = hlp_Param(rsrc, "coder", &coder)) != 0) return e;
  b.Add(coder);
  const char *bitrate = "", *overhead = "";
  // Both values must be present and non-empty; a missing one is no error but leads to the ending
  // derived from the coder or the frequency.
  const bool rates = hlp_Param(rsrc, "bitrate", &bitrate) == 0 && hlp_Param(rsrc, "overheadframes", &overhead) == 0 &&
                     bitrate[0] != 0 && overhead[0] != 0;
  if (rates) {
    b.Add("/");
    b.Add(bitrate);
    b.Add("/");
    b.Add(overhead);
  } else if (!b.cut) {
    // A coder named after its rate ("155mrf22") ends the name in "155mr/f22";
    // any other gets the rate in kHz.
    size_t n = tts_kx_cstdlib_strlen(name);
    // After the loop d is the index of the first trailing digit: for a name ending in "mrf22",
    // name[d - 1] is the 'f'.
    size_t d = n;
    while (d > 0 && name[d - 1] >= '0' && name[d - 1] <= '9') --d;
    if (d > 0 && name[d - 1] == 'f') {
      // The slash adds one character, so there must be room for it and the terminator.
      if (n + 1 >= KX_SYNTH_NAME_SIZE) {
        b.cut = true;
      } else {
        // Moves the 'f', the digits and the terminator up by one: for "f22", n - d is 2 and 4
        // bytes move. The slash then takes the old place of the 'f'.
        tts_kx_cstdlib_memmove(name + d, name + d - 1, n - d + 2);
        name[d - 1] = '/';
      }
    } else {
      TAMR_U32 hz = 0;
      if ((e = tts_kx_paramc_ParamGetUInt(rsrc->pParamc, "frequencyhz", &hz)) != 0) {
        name[0] = 0;
        return e;
      }
      char khz[16];
      // Integer division drops the remainder: 22050 gives "22" and 11025 gives "11".
      tts_kx_WZ_utoa((unsigned)(hz / 1000), khz, 10);
      b.Add("/");
      b.Add(khz);
    }
  }
  // A truncated name might match other data, so it is emptied and refused.
  if (b.cut) {
    name[0] = 0;
    return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  }
  // Lower case is applied before the package step, so the composed broker string is not changed by
  // it.
  tts_kx_vf_MakeLower(name);
  const char *package = "";
  if ((e = hlp_Param(rsrc, "datapackagename", &package)) != 0) {
    name[0] = 0;
    return e;
  }
  if (package[0] != 0) {
    // A second buffer is needed because `name` is itself an input of the composition.
    char packaged[KX_SYNTH_NAME_SIZE];
    e = tts_kx_brokeraux_ComposeBrokerString(rsrc, name, KX_BRKAUX_FRONTEND, 0, nullptr, nullptr, nullptr, packaged,
                                             sizeof packaged);
    if (e == 9) e = KX_SYNTH_ERR_BUFFER_TOO_SMALL;
    if (e != 0) {
      name[0] = 0;
      return e;
    }
    tts_kx_cstdlib_memcpy(name, packaged, KX_SYNTH_NAME_SIZE);
  }
  return 0;
}

// Opens the data of one part: a unit source for coder "1175mrf22", else a lookup, and in PSOLA
// mode the pitch marks too. On success the caller owns the handles.
TAMR_ERROR synth_GetDataHandles(SynthInstance *inst, const char *name, KxLookup **lookup, void **unitSource,
                                void **pitchMarks) {
  *lookup = nullptr;
  *unitSource = nullptr;
  *pitchMarks = nullptr;
  const char *coder = "";
  TAMR_ERROR e = hlp_Param(inst->rsrc, "coder", &coder);
  if (e != 0) return e;
  // The polyphone unit source (coder "1175mrf22") serves PSOLA synthesis
  // only.
  KxRhelp2Lookup *source = nullptr;
  if (tts_kx_cstdlib_strcmp(coder, "1175mrf22") == 0) {
    // Refused before anything is opened, so there is nothing to close.
    if (inst->mode != KX_SYNTH_MODE_PSOLA) return KX_SYNTH_ERR_NOT_SUPPORTED;
    const void *table = nullptr;
    e = tts_kx_rhelp2_lookup_GetInterface(1, &table);
    if (e != 0) return e;
    e = static_cast<const IRhelp2Lookup *>(table)->pfObjOpen(inst->hRsrc, name, &source);
    if (e != 0) return e;
    *unitSource = source;
  } else {
    e = tts_kx_Lookup_ObjOpen(inst->hRsrc, inst->classRsrc, name, lookup);
    // Other modes need no pitch marks, so they are done here, as is a failed open.
    if (e != 0 || inst->mode != KX_SYNTH_MODE_PSOLA) return e;
  }
  KxPmkLookup *marks = nullptr;
  e = hlp_OpenPitchMarks(inst, name, *lookup, source, &marks);
  if (e != 0) {
    // Without matching pitch marks the voice data is of no use in PSOLA mode, so whichever handle
    // was opened is closed again.
    tts_kx_Lookup_ObjClose(lookup);
    tts_kx_Rhelp2_Lookup_ObjClose(&source);
    *unitSource = nullptr;
    return e;
  }
  *pitchMarks = marks;
  return 0;
}

// Has to run before any add-on is opened: the part appended first gets index 0, which the add-on
// functions pass over. Its global ids start at 0.
TAMR_ERROR synth_loc_OpenMainPart(SynthInstance *inst, const char *name) {
  SynthVoicePart part{};
  TAMR_ERROR e = synth_GetDataHandles(inst, name, &part.lookup, &part.unitSource, &part.pitchMarks);
  if (e != 0) return e;
  // The main voice gets an empty name rather than null, because hlp_HasAddon and hlp_ListHas take
  // the length of part names.
  part.name = hlp_CopyText(inst->rsrc->pHeap, "", 0);
  if (part.name == nullptr) e = KX_SYNTH_ERR_NO_MEMORY;
  if (e == 0) e = hlp_PartUnits(part, &part.units);
  // The recording must play at the rate the output announces.
  TAMR_U16 freq = 0;
  // Only a rate that can be read and differs is refused.
  if (e == 0 && tts_kx_Lookup_Freq(part.lookup, &freq) == 0 && (TAMR_S32)freq != inst->sampleRate) {
    tts_kx_log_OutPublic(inst->rsrc->pLog, &tts_kx_modInfoSynth, KX_SYNTH_MSG_RATE, "%s%s%s%u%s%u", "brokerStr", name,
                         "voiceFreq", (unsigned)freq, "frequencyhz", (unsigned)inst->sampleRate);
    e = KX_SYNTH_ERR_INCOMPATIBLE;
  }
  if (e == 0) e = hlp_Append(inst, part);
  // Reached also when the append failed; the array has then not taken the handles over.
  if (e != 0) hlp_ClosePart(inst, &part);
  return e;
}

// Opens one add-on and numbers its units after those of the last part. An empty name does nothing
// and returns 0.
TAMR_ERROR synth_AddDataPart(SynthInstance *inst, const char *name) {
  if (name == nullptr || name[0] == 0) return 0;
  RsrcRecord *r = inst->rsrc;
  // Set first because the name composition reads the voice from this parameter; it stays set on
  // return.
  TAMR_ERROR e = tts_kx_paramc_ParamSetStr(r->pParamc, "voiceaddon", name);
  char composed[KX_SYNTH_NAME_SIZE];
  // Keeps the text valid for the log line below when setting the parameter fails.
  composed[0] = 0;
  if (e == 0) e = synth_CreateBrokerString(r, composed, 0);
  SynthVoicePart part{};
  if (e == 0) e = synth_GetDataHandles(inst, composed, &part.lookup, &part.unitSource, &part.pitchMarks);
  if (e != 0) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoSynth, KX_SYNTH_MSG_ADDON, "%s%s", "brokerStr", composed);
    return e;
  }
  if (inst->partCount > 0) {
    const SynthVoicePart &prev = inst->parts[inst->partCount - 1];
    // With 2000 units in the main voice and 500 in the first add-on, the first add-on starts at
    // 2000 and the second at 2500.
    part.firstGid = prev.firstGid + prev.units;
  }
  e = hlp_PartUnits(part, &part.units);
  if (e == 0) {
    part.name = hlp_CopyText(r->pHeap, name, tts_kx_cstdlib_strlen(name));
    if (part.name == nullptr) e = KX_SYNTH_ERR_NO_MEMORY;
  }
  if (e == 0) e = hlp_Append(inst, part);
  if (e != 0) hlp_ClosePart(inst, &part);
  return e;
}

// Closes the add-ons the list no longer names, then opens the new ones in list order. Kept add-ons
// stay where they are, so the unit numbering depends on the order of opening, not only on the
// list.
TAMR_ERROR synth_UpdateAddons(SynthInstance *inst, const char *list) {
  if (list == nullptr) list = "";
  KxHeap *heap = inst->rsrc->pHeap;
  // The value may change under us while add-ons open: work on a copy.
  char *copy = hlp_CopyText(heap, list, tts_kx_cstdlib_strlen(list));
  if (copy == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  TAMR_ERROR e = 0;
  for (TAMR_U32 k = 1; k < inst->partCount && e == 0;) {
    SynthVoicePart &p = inst->parts[k];
    if (hlp_ListHas(copy, p.name)) {
      ++k;
      continue;
    }
    // Saved now because closing clears the part, and the parts behind need the number.
    const TAMR_U32 units = p.units;
    e = hlp_ClosePart(inst, &p);
    // The later parts move down and their ids close the gap: if 500 units from 2000 go, the part
    // at 2500 then starts at 2000. k stays, as the next part now has that index.
    for (TAMR_U32 q = k + 1; q < inst->partCount; ++q) {
      inst->parts[q - 1] = inst->parts[q];
      inst->parts[q - 1].firstGid -= units;
    }
    // The part is dropped even if closing it reported an error, since it is already emptied.
    --inst->partCount;
  }
  size_t at = 0, n = 0;
  const char *item = nullptr;
  while (e == 0 && hlp_NextName(copy, &at, &item, &n)) {
    // Skips empty entries, as in ";;", and add-ons already open. A name listed twice is opened
    // once, because the first opening makes it known.
    if (n == 0 || hlp_HasAddon(inst, item, n)) continue;
    char *name = hlp_CopyText(heap, item, n);
    if (name == nullptr) {
      e = KX_SYNTH_ERR_NO_MEMORY;
      break;
    }
    e = synth_AddDataPart(inst, name);
    // synth_AddDataPart keeps its own copy of the name, so this one is freed whether or not the
    // opening succeeded.
    tts_kx_heap_Free(heap, name);
  }
  tts_kx_heap_Free(heap, copy);
  return e;
}

TAMR_ERROR synth_loc_ApplyPendingAddons(SynthInstance *inst) {
  if (inst->pendingAddons == nullptr) return 0;
  char *list = inst->pendingAddons;
  // Detached before the update, so a list that arrives while add-ons open is kept for the next
  // call and not freed here. A list that failed is not tried again.
  inst->pendingAddons = nullptr;
  const TAMR_ERROR e = synth_UpdateAddons(inst, list);
  tts_kx_heap_Free(inst->rsrc->pHeap, list);
  return e;
}

// Closes every part even after a failure and returns the first error. The capacity is cleared with
// the array so that parts can be appended anew.
TAMR_ERROR synth_loc_CloseParts(SynthInstance *inst) {
  TAMR_ERROR first = 0;
  for (TAMR_U32 k = 0; k < inst->partCount; ++k) {
    const TAMR_ERROR e = hlp_ClosePart(inst, &inst->parts[k]);
    if (first == 0) first = e;
  }
  tts_kx_heap_Free(inst->rsrc->pHeap, inst->parts);
  inst->parts = nullptr;
  inst->partCount = inst->partCapacity = 0;
  return first;
}

void synth_loc_DeInitParts(SynthInstance *inst) {
  for (TAMR_U32 k = 0; k < inst->partCount; ++k) {
    // A part has only one of the two, so each is tested. The handles stay open; closing is left to
    // synth_loc_CloseParts.
    if (inst->parts[k].lookup != nullptr) tts_kx_Lookup_DeInit(inst->parts[k].lookup);
    if (inst->parts[k].unitSource != nullptr) tts_kx_Rhelp2_Lookup_Deinit(hlp_Source(inst->parts[k]));
  }
}

TAMR_ERROR tts_kx_synth_splitGID(const SynthInstance *inst, TAMR_U32 gid, TAMR_U32 *part, TAMR_S32 *local) {
  *part = KX_SYNTH_NO_PART;
  *local = 0;
  if (inst->partCount == 0) return 0;
  // Looks for the last part that starts at or below the id. With parts starting at 0, 2000 and
  // 2500, id 2100 is unit 100 of part 1. An id past the end falls to the last part, so the caller
  // must compare the local id with its unit count.
  TAMR_U32 k = 0;
  while (k + 1 < inst->partCount && gid >= inst->parts[k + 1].firstGid) ++k;
  *part = k;
  *local = (TAMR_S32)(gid - inst->parts[k].firstGid);
  return 0;
}

// Needs idCount set and 4 bytes in gids for each id. Fills `parts` and `localIds` side by side, so
// that entry k of both describes the same unit id.
TAMR_ERROR tts_kx_Synth_SetVoicePartsAndRelativeIds(SynthInstance *inst, const uint8_t *gids) {
  SynthBlock &b = inst->block;
  KxHeap *heap = inst->rsrc->pHeap;
  void *ids = b.localIds;
  TAMR_U32 capacity = b.idCapacity;
  if (!synth_loc_Reserve(heap, &ids, &capacity, b.idCount, sizeof(TAMR_S32))) return KX_SYNTH_ERR_NO_MEMORY;
  // Stored at once, before the second reservation can fail, because the array may have moved.
  b.localIds = static_cast<TAMR_S32 *>(ids);
  b.idCapacity = capacity;
  void *parts = b.parts;
  if (!synth_loc_Reserve(heap, &parts, &b.partIdCapacity, b.idCount, sizeof(TAMR_U32))) return KX_SYNTH_ERR_NO_MEMORY;
  b.parts = static_cast<TAMR_U32 *>(parts);
  for (TAMR_U32 k = 0; k < b.idCount; ++k) {
    TAMR_U32 part = 0;
    TAMR_S32 local = 0;
    tts_kx_synth_splitGID(inst, synth_loc_U32(gids + 4 * (size_t)k), &part, &local);
    // An id past its part's units names no recording: the block is refused
    // rather than read beyond the voice font's unit table.
    if (part == KX_SYNTH_NO_PART || (TAMR_U32)local >= inst->parts[part].units) return KX_SYNTH_ERR_INVALID_ARG;
    // Entries are written as the ids are checked, so after a refusal the arrays hold only the ids
    // before the bad one.
    b.parts[k] = part;
    b.localIds[k] = local;
  }
  return 0;
}
