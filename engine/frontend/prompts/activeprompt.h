// Prompt matching and insertion: the prompts of a database tried on the
// chunks of a sentence's normalised text or of its input orthography, and
// the substitution of a matched prompt in the sentence's text, markers and
// linguistic-database words.
//
// The sentence is handed over as the caller's heap text (zero-terminated,
// compared byte by byte), the caller's heap array of markers whose first
// entry is the SYNC marker (its current position is the base: text index i
// is current position base + i) and the chunk list. Text and marker array
// may be reallocated. Markers that matching removes (SET_PHON markers
// covered by a prompt) are taken out of the array; their arguments stay
// with whoever owns the array's strings. Strings this layer puts into new
// markers (prompt ids, audio references) live in the owner's string list
// until its next consultation.
#ifndef KX_FRONTEND_PROMPTS_ACTIVEPROMPT_H
#define KX_FRONTEND_PROMPTS_ACTIVEPROMPT_H

#include "frontend/lingdb/database/lingdb.h"
#include "frontend/prompts/activeprompt_db.h"
#include "frontend/prompts/domain.h"
#include "kx_tts.h"
#include "streams/marker.h"

// The linguistic database of the synthesis: its operation table and handle.
struct ApLingDb {
  const iLingDB *pLd;
  KX_HSAFE hDb;
};

// Trace-tuning ids of matching and insertion.
enum : TAMR_U32 {
  KX_AP_TRACE_ORI_DB = 213,        // BEG / END around a database on the input orthography
  KX_AP_TRACE_ORI_DB_BEFORE = 214,
  KX_AP_TRACE_ORI_DB_AFTER = 215,
  KX_AP_TRACE_ORI_INFO = 216,
  KX_AP_TRACE_ORI_PROMPT = 217,
  KX_AP_TRACE_ORI_PROMPT_BEFORE = 218,
  KX_AP_TRACE_ORI_PROMPT_AFTER = 219,
  KX_AP_TRACE_ORI_ATTEMPT = 220,
  KX_AP_TRACE_ORI_BEGIN_CONTEXT = 221,
  KX_AP_TRACE_ORI_END_CONTEXT = 222,
  KX_AP_TRACE_ORI_DEACTIVATED = 223,
  KX_AP_TRACE_DB = 273,            // BEG / END / INFO around a database on normalised text
  KX_AP_TRACE_DB_BEFORE = 274,
  KX_AP_TRACE_DB_AFTER = 275,
  KX_AP_TRACE_INFO = 276,
  KX_AP_TRACE_PROMPT = 277,
  KX_AP_TRACE_PROMPT_BEFORE = 278,
  KX_AP_TRACE_PROMPT_AFTER = 279,
  KX_AP_TRACE_ATTEMPT = 280,
  KX_AP_TRACE_BEGIN_CONTEXT = 281,
  KX_AP_TRACE_END_CONTEXT = 282,
  KX_AP_TRACE_DEACTIVATED = 283,
};
// Event logged after every insertion: "APID" and the prompt id.
constexpr TAMR_U32 KX_AP_EVENT_PROMPT_ID = 14;

// ---- Matching on the normalised text ----

// Tries the database's prompts on every active chunk from `chunk` on (also
// chunks that insertions add behind it); 0 without doing anything when the
// database is disabled or does not fit the voice.
TAMR_ERROR tts_kx_activeprompt_db_Consult(activeprompt_db *database, char **text, MarkerT **markers,
                                          TAMR_U16 *markerCount, const ApLingDb *lingdb, CILE *chunk);
// Tries one prompt (of a group with type list `types`) on one chunk and
// inserts it at its first match; 0 when it was inserted or did not match.
TAMR_ERROR tts_kx_activeprompt_Consult(const ActivePrompt *prompt, const char *types, char **text, MarkerT **markers,
                                       TAMR_U16 *markerCount, CILE *chunk, const ApLingDb *lingdb, TAMR_S16 *shift);

// ---- Insertion into the linguistic database ----

// Substitutes `prompt` for the text region [start, start + length) (text
// indices; length 0 for a user prompt, whose region is its "_PR_" word).
// *shift receives the net number of bytes added to the text.
TAMR_ERROR tts_kx_activeprompt_Insert(const ActivePrompt *prompt, TAMR_U32 start, TAMR_U32 length, TAMR_U32 base,
                                      char **text, MarkerT **markers, TAMR_U16 *markerCount, TAMR_U32 markerIndex,
                                      CILE *chunk, const ApLingDb *lingdb, TAMR_S16 *shift);

// ---- Matching on the input orthography ----

// Cuts matches of the prompts' user-normalised texts out of the UTF-8 input
// text, leaving an INSERT_PROMPT marker in their place; only databases with
// the "OriOrth" attribute take part.
TAMR_ERROR tts_kx_activeprompt_db_ConsultOriOrth(activeprompt_db *database, char **text, MarkerT **markers,
                                                 TAMR_U16 *markerCount, CILE *chunk);
TAMR_ERROR tts_kx_activeprompt_ConsultOriOrth(const ActivePrompt *prompt, char **text, MarkerT **markers,
                                              TAMR_U16 *markerCount, CILE *chunk, TAMR_S16 *shift);
// Puts the prompt's system-normalised text back at text index `position`
// (the INSERT_PROMPT marker at `markerIndex`) as a protected "_PR_" token.
TAMR_ERROR tts_kx_activeprompt_InsertOrth(const ActivePrompt *prompt, TAMR_U32 position, TAMR_U32 base, char **text,
                                          MarkerT **markers, TAMR_U16 *markerCount, TAMR_U32 markerIndex,
                                          const ApLingDb *lingdb, TAMR_S16 *shift);

#endif
