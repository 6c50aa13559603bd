// Reader of the APDB chunks into the database object, and the check of every
// record, string, index and table reference against the bytes present.
#include <cstdint>

#include "frontend/prompts/activeprompt_db.h"
#include "platform/cstdlib.h"
#include "platform/rsrc.h"

namespace {

constexpr TAMR_U32 kKeyRoom = 64;     // key: 63 bytes and the terminator
constexpr TAMR_U32 kValueRoom = 256;  // value: 255 bytes and the terminator

// Carries the target database, the chunk reader and the owner's heap and log through the helpers.
// It owns none of them, and activeprompt_db_loc_ReadChunks builds it on its stack for one read.
struct Ctx {
  activeprompt_db *db;
  zmitriff_reader *reader;
  KxHeap *heap;
  KxLog *log;
};

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters: bytes 34 12 (hex) give 0x1234. The caller must have checked that two bytes are present.
TAMR_U16 hlp_U16(const unsigned char *p) { return (TAMR_U16)(p[0] | (p[1] << 8)); }
TAMR_U32 hlp_U32(const unsigned char *p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}

// Logs and returns the error in one expression, so a failed allocation can be left with a single
// return statement.
TAMR_ERROR hlp_NoMemory(Ctx &c) {
  tts_kx_log_OutPublic(c.log, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, "");
  return KX_DOMAIN_ERR_NO_MEMORY;
}

// Refuses a file whose records or tables point outside their chunks.
TAMR_ERROR hlp_BadTable(KxLog *log, const activeprompt_db *db, const char *chunk) {
  tts_kx_log_OutPublic(log, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_BAD_TABLE, "%s%s%s%s", "apdb", db->pName, "chunk",
                       chunk);
  return KX_DOMAIN_ERR_DATA;
}

// Replaces a heap string field with a copy of `value`.
TAMR_ERROR hlp_SetHeapString(Ctx &c, char **field, const char *value) {
  // The copy is made before the old string is freed, so a failed allocation leaves the field with
  // its former value. A key that occurs twice ends with its last value and does not leak the
  // first.
  char *copy = nullptr;
  if (tts_kx_domain_mngr_utils_DuplicateString(c.heap, value, &copy) != 0) return hlp_NoMemory(c);
  tts_kx_heap_Free(c.heap, *field);
  *field = copy;
  return 0;
}

// Reads the pair at *offset: key, then value (empty when the key ends the
// payload). Length and termination failures are the RIFF reader's.
TAMR_ERROR hlp_ReadPair(Ctx &c, const unsigned char *data, TAMR_U32 size, TAMR_U32 *offset, char *key,
                        char *value) {
  // Length goes in as the room of the buffer and comes back as the distance to move on in the
  // payload, which is why it is set again before the value is read.
  TAMR_U32 length = kKeyRoom;
  TAMR_ERROR rc = tts_kx_zmitriff_reader_ReadStringZ(c.reader, data, size, *offset, key, &length);
  if (rc != 0) return rc;
  *offset += length;
  value[0] = 0;
  // A key that ends exactly at the end of the payload is accepted with the empty value set just
  // above; reading on would start outside the chunk.
  if (*offset >= size) return 0;
  length = kValueRoom;
  rc = tts_kx_zmitriff_reader_ReadStringZ(c.reader, data, size, *offset, value, &length);
  if (rc != 0) return rc;
  *offset += length;
  return 0;
}

// Stores one attribute pair by comparing the key with the known names. Short values go to fixed
// arrays limited by their room, the others to heap strings that activeprompt_db_loc_FreeFileFields
// releases. An unknown key is no error: it falls through to the log line and changes nothing.
TAMR_ERROR hlp_Attribute(Ctx &c, const char *key, const char *value) {
  activeprompt_db *db = c.db;
  auto is = [&](const char *k) { return tts_kx_cstdlib_strcmp(key, k) == 0; };
  auto copy = [&](char *field, TAMR_U32 room) { tts_kx_domain_mngr_utils_CopyString(field, value, room); };
  if (is("Format")) return 0;  // read only as the first pair
  // The rest of the reader takes unit ids as 4-byte entries, for instance when it divides the UIDP
  // size by 4, so a file that declares another size is refused.
  if (is("UnitIDSize")) {
    if (tts_kx_WZ_atoi(value) != 4) {
      tts_kx_log_OutPublic(c.log, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, "");
      return KX_DOMAIN_ERR_NOT_SUPPORTED;
    }
  } else if (is("Lng")) {
    copy(db->szLng, sizeof db->szLng);
  } else if (is("Voice")) {
    if (TAMR_ERROR rc = hlp_SetHeapString(c, &db->pVoice, value)) return rc;
  } else if (is("AddonName")) {
    if (TAMR_ERROR rc = hlp_SetHeapString(c, &db->pAddonName, value)) return rc;
  } else if (is("RawDataVersion")) {
    copy(db->szRawDataVersion, sizeof db->szRawDataVersion);
  } else if (is("Reduction")) {
    copy(db->szReduction, sizeof db->szReduction);
  } else if (is("ReductionVersion")) {
    copy(db->szReductionVersion, sizeof db->szReductionVersion);
  } else if (is("UnitIDType")) {
    copy(db->szUnitIDType, sizeof db->szUnitIDType);
  } else if (is("VoiceComponentID")) {
    copy(db->szVoiceComponentID, sizeof db->szVoiceComponentID);
  } else if (is("Domain")) {
    if (TAMR_ERROR rc = hlp_SetHeapString(c, &db->pDomain, value)) return rc;
  } else if (is("TNType")) {
    if (TAMR_ERROR rc = hlp_SetHeapString(c, &db->pTNType, value)) return rc;
  } else if (is("PhrasePunctuation")) {
    if (TAMR_ERROR rc = hlp_SetHeapString(c, &db->pPhrasePunctuation, value)) return rc;
  } else if (is("AllPunctuation")) {
    if (TAMR_ERROR rc = hlp_SetHeapString(c, &db->pAllPunctuation, value)) return rc;
  } else if (is("Mode")) {
    copy(db->szMode, sizeof db->szMode);
  } else if (is("URISuffix")) {
    if (TAMR_ERROR rc = hlp_SetHeapString(c, &db->pURISuffix, value)) return rc;
  } else if (is("OriOrth")) {
    // The presence of the key decides and its value is not looked at, so even "OriOrth" with the
    // value "0" turns the flag on.
    db->u32OriOrth = 1;
  } else if (is("IdxU8V:WordPrm")) {
    db->u32HasWordPrm = 1;
    db->u16WordPrmColumn = (TAMR_U16)tts_kx_WZ_atou(value);
    // Both "IdxU8V:" branches add one column, and the total is the row width of U8VP. It is
    // complete only after the last ATTR chunk, so the column numbers are tested later, in
    // hlp_CheckTables.
    ++db->u16U8VColumns;
  } else if (is("IdxU8V:PhrsBnd")) {
    db->u32HasPhrsBnd = 1;
    db->u16PhrsBndColumn = (TAMR_U16)tts_kx_WZ_atou(value);
    ++db->u16U8VColumns;
  }
  tts_kx_log_OutText(c.log, &tts_kx_DomainMngrModule, KX_LOG_LEVEL_DETAIL, 0, "APDB attribute %s=%s", key, value);
  return 0;
}

TAMR_ERROR hlp_ReadATTR(Ctx &c, const unsigned char *data, TAMR_U32 size) {
  char key[kKeyRoom], value[kValueRoom];
  TAMR_U32 offset = 0;
  // The flag is local to the call, so each non-empty ATTR chunk has to begin with its own "Format"
  // pair.
  bool first = true;
  while (offset < size) {
    if (TAMR_ERROR rc = hlp_ReadPair(c, data, size, &offset, key, value)) return rc;
    if (first) {
      first = false;
      if (tts_kx_cstdlib_strcmp(key, "Format") != 0) {
        tts_kx_log_OutText(c.log, &tts_kx_DomainMngrModule, KX_LOG_LEVEL_DETAIL, 0,
                           "APDB Format: 7.0.0 not supported");
        return KX_DOMAIN_ERR_NOT_SUPPORTED;
      }
      tts_kx_domain_mngr_utils_CopyString(c.db->szFormat, value, sizeof c.db->szFormat);
      // The comparison is exact: any format string but "7.1.0" is refused before another attribute
      // of this chunk is stored.
      if (tts_kx_cstdlib_strcmp(c.db->szFormat, "7.1.0") != 0) {
        tts_kx_log_OutText(c.log, &tts_kx_DomainMngrModule, KX_LOG_LEVEL_DETAIL, 0, "APDB Format: %s not implemented",
                           c.db->szFormat);
        return KX_DOMAIN_ERR_NOT_SUPPORTED;
      }
      continue;
    }
    if (TAMR_ERROR rc = hlp_Attribute(c, key, value)) return rc;
  }
  return 0;
}

TAMR_ERROR hlp_ReadPHGP(Ctx &c, const unsigned char *data, TAMR_U32 size) {
  activeprompt_db *db = c.db;
  // A second PHGP chunk keeps using the existing array, so its groups add to or replace those read
  // before. hlp_SetHeapString frees the old entry, which relies on unset entries being null.
  if (db->ppPhonemeGroups == nullptr) {
    db->ppPhonemeGroups = tts_kx_heap_New<char *>(c.heap, KX_APDB_PHONEME_GROUPS);
    if (db->ppPhonemeGroups == nullptr) return hlp_NoMemory(c);
  }
  db->u32HasPhonemeGroups = 1;
  char key[kKeyRoom], value[kValueRoom];
  TAMR_U32 offset = 0;
  while (offset < size) {
    if (TAMR_ERROR rc = hlp_ReadPair(c, data, size, &offset, key, value)) return rc;
    // The length is tested first, so the characters at 2 and 3 belong to the key. Two decimal
    // digits limit the group to 0..99, which is within the array; "PG07" gives 0 * 10 + 7 = 7.
    const bool named = tts_kx_cstdlib_strlen(key) == 4 && key[0] == 'P' && key[1] == 'G' &&
                       tts_kx_cstdlib_isdigit((unsigned char)key[2]) && tts_kx_cstdlib_isdigit((unsigned char)key[3]);
    // The pair has already been consumed, so a key of another form is passed over without ending
    // the chunk.
    if (!named) continue;
    const int group = (key[2] - '0') * 10 + (key[3] - '0');
    if (TAMR_ERROR rc = hlp_SetHeapString(c, &db->ppPhonemeGroups[group], value)) return rc;
  }
  return 0;
}

// Adds one PartsGroup for an APPR or RECP chunk. Only the record count is checked here; the
// records themselves wait for hlp_CheckTables, because the tables they refer to may come later in
// the file.
TAMR_ERROR hlp_ReadGroup(Ctx &c, TAMR_U32 kind, const unsigned char *data, TAMR_U32 size) {
  activeprompt_db *db = c.db;
  TAMR_U32 position = 0, count = 0;
  if (TAMR_ERROR rc = tts_kx_domain_mngr_utils_GetU32(data, size, &position, &count)) return rc;
  // The sum is done in 64 bits so that a huge count cannot wrap round to a small size. A count of
  // 2 needs 4 + 2 * 24 = 52 bytes; bytes beyond the records are tolerated.
  if (4u + (uint64_t)count * KX_APDB_RECORD_SIZE > size) {
    return hlp_BadTable(c.log, db, kind == KX_APDB_TEXT_PROMPT ? "APPR" : "RECP");
  }
  if (kind == KX_APDB_TEXT_PROMPT) {
    const TAMR_U32 groups = tts_kx_vector_GetSize(db->pGroups);
    for (TAMR_U32 i = 0; i < groups; ++i) {
      PartsGroup *g = nullptr;
      tts_kx_vector_GetElemAt(db->pGroups, i, (void **)&g);
      if (g->u32Kind == KX_APDB_TEXT_PROMPT) {
        // A further text group is only reported; it is still added below.
        tts_kx_log_OutPublic(c.log, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_MORE_GROUPS, "%s%s", "chunk", "APPR");
      }
    }
  }
  PartsGroup g{};
  g.u32Kind = kind;
  g.u32Count = count;
  g.pRecords = data + 4;
  // The group takes the type list in force at this moment, so a "TNType" attribute affects only
  // groups that follow it. Without one, or with an empty one, the list is "*".
  const char *types = db->pTNType != nullptr && db->pTNType[0] != 0 ? db->pTNType : "*";
  if (tts_kx_domain_mngr_utils_DuplicateString(c.heap, types, &g.pTypes) != 0) return hlp_NoMemory(c);
  // The vector's copy duplicates the type list; this one goes either way.
  const int added = tts_kx_vector_Add(db->pGroups, &g);
  tts_kx_heap_Free(c.heap, g.pTypes);
  return added ? 0 : hlp_NoMemory(c);
}

// A NUL-terminated string at `offset` of the string pool.
bool hlp_PoolString(const activeprompt_db *db, uint64_t offset) {
  // The offset is 64 bits wide because callers pass sums of a u32 and one or two u16 values, which
  // could wrap in 32 bits. The search covers only the rest of the pool: with 10 bytes and offset 7
  // it looks at 3.
  if (db->pSTRP == nullptr || offset >= db->u32STRPSize) return false;
  return tts_kx_cstdlib_memchr(db->pSTRP + offset, 0, db->u32STRPSize - (size_t)offset) != nullptr;
}

// Extends the type list of the first group that already lists the given type by "|" and the alias;
// later groups with the same type stay as they are. The strings are resolved at once, so STRP must
// precede TNAL in the file.
TAMR_ERROR hlp_ReadTNAL(Ctx &c, const unsigned char *data, TAMR_U32 size) {
  activeprompt_db *db = c.db;
  TAMR_U32 position = 0, aliasOffset = 0, typeOffset = 0;
  if (TAMR_ERROR rc = tts_kx_domain_mngr_utils_GetU32(data, size, &position, &aliasOffset)) return rc;
  if (TAMR_ERROR rc = tts_kx_domain_mngr_utils_GetU32(data, size, &position, &typeOffset)) return rc;
  if (!hlp_PoolString(db, aliasOffset) || !hlp_PoolString(db, typeOffset)) return hlp_BadTable(c.log, db, "TNAL");
  const char *alias = (const char *)db->pSTRP + aliasOffset;
  const char *type = (const char *)db->pSTRP + typeOffset;
  const TAMR_U32 groups = tts_kx_vector_GetSize(db->pGroups);
  for (TAMR_U32 i = 0; i < groups; ++i) {
    PartsGroup *g = nullptr;
    tts_kx_vector_GetElemAt(db->pGroups, i, (void **)&g);
    if (!tts_kx_domain_mngr_utils_ListContainsString(g->pTypes, type)) continue;
    const size_t had = tts_kx_cstdlib_strlen(g->pTypes), more = tts_kx_cstdlib_strlen(alias);
    // The 2 extra bytes hold the separator and the terminator: "date" and "time" need 4 + 4 + 2 =
    // 10. The memcpy below takes more + 1 bytes and so brings the alias's terminator along.
    char *grown = (char *)tts_kx_heap_Realloc(c.heap, g->pTypes, had + more + 2);
    if (grown == nullptr) return hlp_NoMemory(c);
    grown[had] = '|';
    tts_kx_cstdlib_memcpy(grown + had + 1, alias, more + 1);
    g->pTypes = grown;
    return 0;
  }
  tts_kx_log_OutPublic(c.log, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_BAD_ALIAS, "%s%s%s%s", "chunk", "TNAL",
                       "alias", alias);
  return KX_DOMAIN_ERR_DATA;
}

// Checks one record of a group at position `index`.
bool hlp_RecordFits(const activeprompt_db *db, const PartsGroup &g, TAMR_U32 index) {
  const unsigned char *r = g.pRecords + (size_t)index * KX_APDB_RECORD_SIZE;
  const uint64_t name = hlp_U32(r);
  // Both conditions must be 0..7, the range of the eight entries of AP_BOUNDARYCND_STR.
  if (r[6] > 7 || r[7] > 7 || !hlp_PoolString(db, name)) return false;
  const TAMR_U16 texts[3] = {hlp_U16(r + 8), hlp_U16(r + 10), hlp_U16(r + 16)};
  for (TAMR_U16 t : texts) {
    if (t != KX_APDB_NO_TEXT && !hlp_PoolString(db, name + t)) return false;
  }
  const TAMR_U16 phonetic = texts[2];
  // These are held in 64 bits so that the sums below cannot wrap and slip under a limit.
  const uint64_t unitIndex = hlp_U32(r + 12), words = hlp_U16(r + 18), firstWord = hlp_U32(r + 20);
  const uint64_t wordEntries = db->u32WRDPSize / KX_APDB_WORD_SIZE, unitEntries = db->u32UIDPSize / 4;
  // With 10 word entries, first word 8 and 2 words fit, while 3 do not. If there is no WRDP, the
  // entry count is 0, so only a record without words passes and pWRDP is never read.
  if (firstWord + words > wordEntries) return false;
  // An index equal to the entry count is allowed, which suits a prompt without units; the word
  // loop refuses any units beyond the end. For recorded prompts the unit index is not checked.
  if (g.u32Kind == KX_APDB_TEXT_PROMPT && unitIndex > unitEntries) return false;
  for (uint64_t k = 0; k < words; ++k) {
    const unsigned char *w = db->pWRDP + (size_t)(firstWord + k) * KX_APDB_WORD_SIZE;
    // Transcriptions are located from the phonetic text, so a record that has words but no
    // phonetic text is refused.
    if (phonetic == KX_APDB_NO_TEXT || !hlp_PoolString(db, name + phonetic + hlp_U16(w))) return false;
    // The three values add up to the end of the word's units: index 10, first unit 3 and count 2
    // need at least 15 entries.
    if (g.u32Kind == KX_APDB_TEXT_PROMPT && unitIndex + hlp_U16(w + 2) + hlp_U16(w + 4) > unitEntries) return false;
    // Rows follow the WRDP numbering, not the prompt's: word entry 4 with 3 columns needs (4 + 1)
    // * 3 = 15 bytes.
    if (db->pU8VP != nullptr && (firstWord + k + 1) * db->u16U8VColumns > db->u32U8VPSize) return false;
  }
  if (g.u32Kind == KX_APDB_TEXT_PROMPT && db->pALV1 != nullptr) {
    if (((uint64_t)index + 1) * 4 > db->u32ALV1Size) return false;
    const uint64_t o = hlp_U32(db->pALV1 + (size_t)index * 4);
    // Words count from 1, so the last byte read is at o + words and must lie inside the table:
    // offset 20 with 3 words needs a size of at least 24. The value 0xffffffff marks a prompt
    // without alignment and needs no ALV2.
    if (o != 0xffffffffu && (db->pALV2 == nullptr || o + words >= db->u32ALV2Size)) return false;
  }
  return true;
}

// Must run after the last chunk, when the tables, their sizes and the column count are final. The
// first record that does not fit refuses the whole file, so lookups can follow offsets without
// checking them again.
TAMR_ERROR hlp_CheckTables(KxLog *log, const activeprompt_db *db) {
  // Columns count from 0, so with two of them the highest valid number is 1.
  if (db->u32HasWordPrm && db->u16WordPrmColumn >= db->u16U8VColumns) return hlp_BadTable(log, db, "U8VP");
  if (db->u32HasPhrsBnd && db->u16PhrsBndColumn >= db->u16U8VColumns) return hlp_BadTable(log, db, "U8VP");
  const TAMR_U32 groups = tts_kx_vector_GetSize(db->pGroups);
  for (TAMR_U32 i = 0; i < groups; ++i) {
    PartsGroup *g = nullptr;
    tts_kx_vector_GetElemAt(db->pGroups, i, (void **)&g);
    for (TAMR_U32 j = 0; j < g->u32Count; ++j) {
      if (!hlp_RecordFits(db, *g, j)) return hlp_BadTable(log, db, g->u32Kind == KX_APDB_TEXT_PROMPT ? "APPR" : "RECP");
    }
  }
  return 0;
}

void hlp_Table(const unsigned char *data, TAMR_U32 size, const unsigned char **table, TAMR_U32 *tableSize) {
  *table = data;
  *tableSize = size;
}

}  // namespace

// Walks the remaining chunks in file order and hands each to its helper. Plain tables are only
// noted as pointers into `form`, which must therefore outlive their use; a repeated table chunk
// replaces the earlier one, while APPR and RECP chunks add up. On failure, what was stored so far
// stays in `db` for the caller to release.
TAMR_ERROR activeprompt_db_loc_ReadChunks(activeprompt_db *db, zmitriff_reader *reader, const unsigned char *form,
                                          TAMR_U32 formSize, TAMR_U32 formBase, TAMR_U32 *hasRecordings) {
  RsrcRecord *rsrc = db->pOwner->pRsrc;
  Ctx c{db, reader, rsrc->pHeap, rsrc->pLog};
  *hasRecordings = 0;
  for (;;) {
    char id[5];
    TAMR_U32 size = 0;
    TAMR_ERROR rc = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    // Running out of chunks is the normal end of the loop; any other error is passed on.
    if (rc == KX_RIFF_ERR_NOT_FOUND) break;
    if (rc != 0) return rc;
    const uint64_t start = (uint64_t)tts_kx_zmitriff_reader_GetPosition(reader);
    // The first test keeps start - formBase from wrapping below zero in the second. With formBase
    // 12 and start 20 the payload begins at form + 8, and it has to end within formSize.
    if (start < formBase || start - formBase + size > formSize) return hlp_BadTable(c.log, db, id);
    const unsigned char *data = form + (start - formBase);
    auto is = [&](const char *k) { return tts_kx_cstdlib_strcmp(id, k) == 0; };
    if (is("ATTR")) {
      rc = hlp_ReadATTR(c, data, size);
    } else if (is("PHGP")) {
      rc = hlp_ReadPHGP(c, data, size);
    } else if (is("STRP")) {
      hlp_Table(data, size, &db->pSTRP, &db->u32STRPSize);
    } else if (is("UIDP")) {
      hlp_Table(data, size, &db->pUIDP, &db->u32UIDPSize);
    } else if (is("WRDP")) {
      hlp_Table(data, size, &db->pWRDP, &db->u32WRDPSize);
    } else if (is("U8VP")) {
      hlp_Table(data, size, &db->pU8VP, &db->u32U8VPSize);
    } else if (is("ALV1")) {
      hlp_Table(data, size, &db->pALV1, &db->u32ALV1Size);
    } else if (is("ALV2")) {
      hlp_Table(data, size, &db->pALV2, &db->u32ALV2Size);
    } else if (is("APPR")) {
      rc = hlp_ReadGroup(c, KX_APDB_TEXT_PROMPT, data, size);
    } else if (is("RECP")) {
      rc = hlp_ReadGroup(c, KX_APDB_RECORDED_PROMPT, data, size);
      *hasRecordings = 1;
    } else if (is("TNAL")) {
      // Groups count only if they come before the alias chunk. The alias is looked up merely to
      // name it in the message, and stays empty if its offset cannot be resolved.
      if (tts_kx_vector_GetSize(db->pGroups) == 0) {
        // An alias needs the group it extends: none has been read.
        TAMR_U32 position = 0, aliasOffset = 0;
        const char *alias = "";
        if (tts_kx_domain_mngr_utils_GetU32(data, size, &position, &aliasOffset) == 0 &&
            hlp_PoolString(db, aliasOffset)) {
          alias = (const char *)db->pSTRP + aliasOffset;
        }
        tts_kx_log_OutPublic(c.log, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_BAD_ALIAS, "%s%s%s%s", "chunk", "TNAL",
                             "alias", alias);
        rc = KX_DOMAIN_ERR_DATA;
      } else {
        rc = hlp_ReadTNAL(c, data, size);
      }
    } else {
      // An unknown chunk is logged and then closed like the others, so it does not stop the file
      // from opening.
      tts_kx_log_OutText(c.log, &tts_kx_DomainMngrModule, KX_LOG_LEVEL_DETAIL, 0, "Unknown data: %s for %s", id,
                         db->pName);
    }
    if (rc != 0) return rc;
    if ((rc = tts_kx_zmitriff_reader_CloseChunk(reader)) != 0) return rc;
  }
  return hlp_CheckTables(c.log, db);
}

// Releases the heap strings and phoneme groups the chunk helpers stored. The table pointers are
// left alone because they point into the form data, and pGroups with its type lists is not
// released here. Fields are set to null so that no stale pointer remains.
void activeprompt_db_loc_FreeFileFields(activeprompt_db *db) {
  KxHeap *heap = db->pOwner->pRsrc->pHeap;
  char **strings[] = {&db->pVoice, &db->pAddonName, &db->pTNType, &db->pDomain, &db->pURISuffix,
                      &db->pPhrasePunctuation, &db->pAllPunctuation};
  for (char **s : strings) {
    tts_kx_heap_Free(heap, *s);
    *s = nullptr;
  }
  if (db->ppPhonemeGroups != nullptr) {
    for (TAMR_U32 i = 0; i < KX_APDB_PHONEME_GROUPS; ++i) tts_kx_heap_Free(heap, db->ppPhonemeGroups[i]);
    tts_kx_heap_Free(heap, db->ppPhonemeGroups);
    db->ppPhonemeGroups = nullptr;
  }
}
