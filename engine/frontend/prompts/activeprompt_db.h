// Active-prompt database (APDB): the in-memory form of one prompt file of a
// domain for one voice. Opens from broker data or a caller's memory block,
// decides where recorded prompts come from, registers a voice add-on's
// unit-id offset in the parameter store, checks on first use that it fits
// the current voice and answers prompt lookups by name.
#ifndef KX_FRONTEND_PROMPTS_ACTIVEPROMPT_DB_H
#define KX_FRONTEND_PROMPTS_ACTIVEPROMPT_DB_H

#include "frontend/prompts/domain_mngr.h"
#include "frontend/prompts/domain_mngr_utils.h"
#include "kx_tts.h"
#include "platform/riffreader.h"
#include "platform/vector.h"

// File: RIFF-family form "APDB", version 7.2.0 at most; every chunk lies
// directly in the form; numbers little-endian; u32 values at offsets that
// are multiples of 4 from the payload start.
//
//   ATTR  (key, value) NUL-terminated pairs; key <= 63, value <= 255 bytes;
//         "Format" "7.1.0" first
//   PHGP  pairs "PGnn" -> blank-separated phoneme strings (groups 00..99)
//   STRP  string pool, addressed by byte offset
//   UIDP  u32 unit ids
//   WRDP  8-byte words: u16 transcription offset (from the prompt's
//         phonetic text), u16 first unit (from the prompt's unit index),
//         u16 unit count, u16 pause (0 none, 0xFFFF unspecified)
//   APPR  text prompts, RECP recorded prompts: u32 count N, N records of 24:
//          0 u32 name (STRP offset)     4 u8 begin char   5 u8 end char
//          6 u8 begin cond (0..7)       7 u8 end cond
//          8 u16 user-normalised text  10 u16 system-normalised text
//         12 u32 unit index            16 u16 phonetic text
//         18 u16 word count            20 u32 first word (WRDP index)
//         text offsets are from the name string; 0xFFFF for none
//   TNAL  u32 STRP offset of an alias, u32 STRP offset of a listed type
//   U8VP  bytes, one row per WRDP word, one column per "IdxU8V:" attribute
//   ALV1  u32 per text prompt of the APPR group: ALV2 offset or 0xFFFFFFFF
//   ALV2  alignment bytes; prompt word k (from 1) at offset + k
//
// Every record, string, index and table entry is checked at open; a file
// that points outside its chunks is refused with KX_DOMAIN_ERR_DATA.

// Newest file version read: 7.2.0 (byte 0 major, 1 minor, 2 patch).
constexpr TAMR_U32 KX_APDB_VERSION = 0x00000207;
constexpr TAMR_U32 KX_APDB_RECORD_SIZE = 24;
constexpr TAMR_U32 KX_APDB_WORD_SIZE = 8;
constexpr TAMR_U32 KX_APDB_PHONEME_GROUPS = 100;
constexpr TAMR_U16 KX_APDB_NO_TEXT = 0xFFFF;
constexpr TAMR_U32 KX_APDB_HANDLE_CHECK = 316;
constexpr TAMR_U32 KX_APDB_TRACE_LOAD = 203;
constexpr TAMR_U32 KX_APDB_TRACE_PROMPT = 204;

enum : TAMR_U32 { KX_APDB_TEXT_PROMPT = 1, KX_APDB_RECORDED_PROMPT = 2 };
enum : TAMR_U32 { KX_APDB_UNCHECKED = 0, KX_APDB_INCOMPATIBLE = 1, KX_APDB_COMPATIBLE = 2 };
enum : TAMR_U32 { KX_APDB_URI_SPEECHBASE = 1, KX_APDB_URI_PLAIN = 2 };

// Display forms of the boundary conditions 0 to 7.
extern const char *const AP_BOUNDARYCND_STR[8];

// One group of prompts (one APPR or RECP chunk); 32 bytes in the vector.
struct PartsGroup {
  TAMR_U32 u32Kind;
  char *pTypes;  // "|"-separated text-normalisation types, owned
  TAMR_U32 u32Count;
  const unsigned char *pRecords;  // into the form data
};
static_assert(sizeof(PartsGroup) == 32, "group records are 32 bytes");

struct activeprompt_db {
  domain_mngr *pOwner;
  zmitriff_chunkdata *pFormData;
  KX_HSAFE hFetch;
  TAMR_U32 u32Enabled;
  TAMR_U32 u32Compatibility;
  TAMR_U32 u32OriOrth;
  TAMR_U32 u32UriMode;
  char *pUri;
  char *pName;
  char szMode[12];
  char szFormat[12];
  char szLng[8];
  char *pVoice;
  char szRawDataVersion[8];
  char szReduction[12];
  char szReductionVersion[8];
  char szUnitIDType[12];
  char szVoiceComponentID[40];
  char *pAddonName;
  char *pTNType;
  char *pDomain;
  char *pURISuffix;
  char *pPhrasePunctuation;
  char *pAllPunctuation;
  char *pAddonListParam;
  char *pAddonOffsetParam;
  char *pAddonUsageParam;
  TAMR_U32 u32ListenersAdded;
  TAMR_S32 s32AddonOffset;
  TAMR_U32 u32AddonUsage;
  char *pUriPrefix;
  const unsigned char *pSTRP, *pUIDP, *pWRDP, *pU8VP, *pALV1, *pALV2;
  TAMR_U32 u32STRPSize, u32UIDPSize, u32WRDPSize, u32U8VPSize, u32ALV1Size, u32ALV2Size;
  vector *pGroups;           // PartsGroup
  char **ppPhonemeGroups;    // KX_APDB_PHONEME_GROUPS heap strings or null
  TAMR_U32 u32HasPhonemeGroups;
  TAMR_U32 u32HasWordPrm, u32HasPhrsBnd;
  TAMR_U16 u16U8VColumns, u16WordPrmColumn, u16PhrsBndColumn;
};

// Read-only view of one prompt record; every pointer points into the
// database's form data and lives as long as the database.
struct ActivePrompt {
  activeprompt_db *pDb;
  TAMR_U32 u32Kind;
  const char *pName;
  uint8_t u8BeginChar, u8EndChar;
  TAMR_U32 u32BeginCond, u32EndCond;
  const char *pUserNorm, *pSystemNorm, *pPhonetic;  // null where absent
  TAMR_U16 u16Words;
  TAMR_U32 u32FirstWord;
  TAMR_U32 u32UnitIndex;
  const unsigned char *pUnitIds;  // UIDP entry at the unit index; null for a recorded prompt
  const unsigned char *pWords;    // WRDP entry at the first word
  TAMR_U32 u32Index;              // position in its group
};

// `name` null or empty stands for "in-memory APDB". With `data` the file is
// read from that block (borrowed for the database's lifetime), else as
// broker data of `name`. `fetch` passes to the database only on success.
TAMR_ERROR tts_kx_activeprompt_db_ObjOpen(domain_mngr *owner, const char *contentType, const char *name,
                                          const void *data, TAMR_U32 size, KX_HSAFE fetch,
                                          activeprompt_db **database);
TAMR_ERROR tts_kx_activeprompt_db_ObjClose(activeprompt_db *database);
// Looks a prompt up by name, ignoring letter case; KX_DOMAIN_ERR_NOT_FOUND
// when there is none or the database is disabled or does not fit the voice.
TAMR_ERROR tts_kx_activeprompt_db_Get(activeprompt_db *database, const char *promptName, ActivePrompt *prompt);
// Appends every non-empty group type list and "|" (nothing when the
// database does not fit the voice).
TAMR_ERROR tts_kx_activeprompt_db_GetTNTypes(activeprompt_db *database, zmitstring *out);
// Runs the compatibility check when it has not run yet; the state.
TAMR_U32 tts_kx_activeprompt_db_CheckCompatibility(activeprompt_db *database);
// The view of record `index` of group `group`; KX_DOMAIN_ERR_INVALID_ARG
// outside the groups.
TAMR_ERROR tts_kx_activeprompt_db_GetRecord(activeprompt_db *database, TAMR_U32 group, TAMR_U32 index,
                                            ActivePrompt *prompt);
// Phoneme strings of group `number` for a condition-7 record; null when the
// file has no such group, the group is empty or the number is above 99
// (the condition then fails).
const char *tts_kx_activeprompt_db_PhonemeGroup(const activeprompt_db *database, TAMR_U32 number);

// Listener of the add-on parameters.
TAMR_ERROR activeprompt_db_ParamCheckChange(void *database, const char *name, const char *value, int *allow);
TAMR_ERROR activeprompt_db_ParamLearnChange(void *database, const char *name, const char *value);

// The chunk reader (activeprompt_db_file.cpp): reads every chunk after the
// version list into `db`, then checks every table reference.
TAMR_ERROR activeprompt_db_loc_ReadChunks(activeprompt_db *db, zmitriff_reader *reader, const unsigned char *form,
                                          TAMR_U32 formSize, TAMR_U32 formBase, TAMR_U32 *hasRecordings);
void activeprompt_db_loc_FreeFileFields(activeprompt_db *db);

#endif
