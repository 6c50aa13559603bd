// Word records of a sentence: the tokens that text normalisation made
// (types 5 to 7) become word records carrying their span's tag, every
// token is deleted, the dictionary service cuts the sentence text into raw
// tokens once more, and those are merged into the word list in text order
// as words of types 0 to 3. With a versioned dictionary the stretches of
// Latin text are marked for the tokenizer by SET_LANG markers.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// The array is allocated with one entry more than the capacity says: 11 entries for a capacity of
// 10.
constexpr TAMR_U16 kLangInitial = 10;  // capacity; room for one more
constexpr TAMR_U16 kLangGrowth = 10;



// A string field when the record has it; *text null otherwise.
TAMR_ERROR hlp_Optional(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, const char **text,
                        TAMR_U16 *count) {
  *text = nullptr;
  *count = 0;
  // Asking first turns a missing field into null text with result 0, so an error always means a
  // failed database call.
  TAMR_U16 isSet = 0;
  TAMR_ERROR e = o->ld->LD_enquireField(hDb, rec, field, &isSet);
  if (e != 0 || !isSet) return e;
  void *value = nullptr;
  e = o->ld->LD_readDirectField(hDb, rec, field, &value, count);
  if (e == 0) *text = static_cast<const char *>(value);
  return e;
}

// Stops at the first failed write and returns its error.
TAMR_ERROR hlp_WriteSpan(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 word, TAMR_U32 type, TAMR_U16 from, TAMR_U16 to) {
  TAMR_U16 written = 0;
  TAMR_ERROR e = o->ld->LD_writeField(hDb, word, LD_W_TYPE, 1, &type, &written);
  if (e == 0) e = o->ld->LD_writeField(hDb, word, LD_W_FROMPOS, 1, &from, &written);
  if (e == 0) e = o->ld->LD_writeField(hDb, word, LD_W_TOPOS, 1, &to, &written);
  return e;
}

// A string copied from a token field into a word field (the count as read).
TAMR_ERROR hlp_Copy(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 word, uint8_t field, const char *text, TAMR_U16 count) {
  // Writes as many elements as the read reported, without measuring the text again.
  TAMR_U16 written = 0;
  return o->ld->LD_writeField(hDb, word, field, count, text, &written);
}

TAMR_ERROR hlp_AddLangMarker(FeOneword *o, OnewordCall *call, TAMR_U32 position, const char *argument) {
  // Growth goes by ten: a capacity of 10 becomes 20, with 21 entries allocated. It is worked out
  // in 32 bits because langCapacity holds only 16, and a size beyond that is reported as lack of
  // memory.
  if (call->langCount >= call->langCapacity) {
    const TAMR_U32 capacity = (TAMR_U32)call->langCapacity + kLangGrowth;
    if (capacity + 1 > 0xffff) return oneword_loc_NoMemory(o);
    auto *grown = static_cast<MarkerT *>(
        tts_kx_heap_Realloc(o->rsrc->pHeap, call->langMarkers, sizeof(MarkerT) * (capacity + 1)));
    // The result is held apart until it is known to be good, so call->langMarkers still points to
    // the old array when the growth fails.
    if (grown == nullptr) return oneword_loc_NoMemory(o);
    call->langMarkers = grown;
    call->langCapacity = (TAMR_U16)capacity;
  }
  MarkerT &m = call->langMarkers[call->langCount++];
  // Memory gained by growing is not zeroed, so all fields are reset before three of them are set.
  m = MarkerT{};
  m.type = MARKER_SET_LANG;
  m.curPos = position;
  // Only the pointer is stored, so the argument must outlive the marker list; the callers pass
  // string literals.
  m.arg.str = const_cast<char *>(argument);
  return 0;
}

// The alphabet of a type-5 span: 'L' Latin, 'N' native.
TAMR_ERROR hlp_Alphabet(const FeOneword *o, const OnewordCall *call, const char *tag, char *alphabet) {
  // These tags are settled before the escape tags are needed, so they work even where o->escTags
  // is null.
  if (oneword_loc_TagIs(tag, "phon") || oneword_loc_TagIs(tag, "prompt") ||
      oneword_loc_TagIs(tag, "internal-tamrek-system-norm")) {
    *alphabet = 'N';
    return 0;
  }
  if (o->escTags == nullptr) return KX_ONEWORD_ERR_NO_ESCAPE_TAGS;
  if (oneword_loc_TagIs(tag, "latin")) {
    *alphabet = 'L';
  } else if (tts_kx_cstdlib_strcmp(tag, call->nativeTag) == 0) {
    *alphabet = 'N';
  } else {
    // An entry counts only when '|' follows the match directly. With "abc|de_fg|", the tag "abc"
    // is native, "de_fg" is Latin because of its underscore, and "ab" is not listed and so falls
    // to Latin, as does an empty tag.
    const char *at = tag[0] != 0 ? tts_kx_cstdlib_strstr(o->escTags, tag) : nullptr;
    if (at != nullptr && at[tts_kx_cstdlib_strlen(tag)] == '|')
      *alphabet = tts_kx_cstdlib_strchr(tag, '_') != nullptr ? 'L' : 'N';
    else
      *alphabet = 'L';
  }
  return 0;
}

// Normalised tokens become words; every token of the sentence goes.
TAMR_ERROR hlp_NormalisedWords(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  TAMR_U16 token = 0, previous = 0;
  TAMR_ERROR e = ld->LD_enquireChild(hDb, LD_TOKEN_REC, call->sentence, &token);
  while (e == 0 && token != 0) {
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, hDb, token, &type)) != 0) break;
    // Three token types become words of the same type number; tokens of other types are only
    // deleted.
    if (type == TOKEN_USER_TN || type == TOKEN_INT_TN || type == TOKEN_CASEGENDER) {
      TAMR_U16 from = 0, to = 0, tagCount = 0, normCount = 0, extraCount = 0;
      const char *tag = nullptr, *norm = nullptr, *extra = nullptr;
      if ((e = oneword_loc_ReadU16(o, hDb, token, LD_T_FROMPOS, &from)) != 0) break;
      if ((e = oneword_loc_ReadU16(o, hDb, token, LD_T_TOPOS, &to)) != 0) break;
      if ((e = hlp_Optional(o, hDb, token, LD_T_TNTAG, &tag, &tagCount)) != 0) break;
      // Only under the tag "phon" is the normalised text a transcription, and so only then is it
      // read and stored as the word's LD_W_PHON.
      const bool phon = tag != nullptr && oneword_loc_TagIs(tag, "phon");
      if (phon && (e = hlp_Optional(o, hDb, token, LD_T_NORM, &norm, &normCount)) != 0) break;
      if (type == TOKEN_USER_TN && (e = hlp_Optional(o, hDb, token, LD_T_LANGMAP, &extra, &extraCount)) != 0) break;
      if (type == TOKEN_INT_TN && (e = hlp_Optional(o, hDb, token, LD_T_INPUTSPACETAG, &extra, &extraCount)) != 0)
        break;
      TAMR_U16 word = 0;
      // The first word is created as a child of the sentence and later ones behind their
      // predecessor, which keeps the words in token order.
      e = previous == 0 ? ld->LD_createChild(hDb, LD_WORD_REC, call->sentence, &word)
                        : ld->LD_createNext(hDb, previous, &word);
      if (e != 0) break;
      previous = word;
      if ((e = hlp_WriteSpan(o, hDb, word, type, from, to)) != 0) break;
      if (tag != nullptr && (e = hlp_Copy(o, hDb, word, LD_W_TNTAG, tag, tagCount)) != 0) break;
      if (norm != nullptr && (e = hlp_Copy(o, hDb, word, LD_W_PHON, norm, normCount)) != 0) break;
      if (extra != nullptr) {
        // The extra field depends on the type: a user token hands its language map to the word's
        // language, an internal one its input-space tag. A case-and-gender token has none.
        const uint8_t field = type == TOKEN_USER_TN ? LD_W_LNG : LD_W_INPUTSPACETAG;
        if ((e = hlp_Copy(o, hDb, word, field, extra, extraCount)) != 0) break;
      }
      if (o->versioned && type == TOKEN_USER_TN && tag != nullptr) {
        char alphabet = 'N';
        if ((e = hlp_Alphabet(o, call, tag, &alphabet)) != 0) break;
        // A marker is needed only where the alphabet changes. With base 100, a Latin span at 12
        // after native text gives a marker at 112, and a second Latin span right after it gives
        // none.
        if (alphabet != call->langState) {
          const char *argument = alphabet == 'L' ? "latin" : "normal";
          // At position 0 the start marker set up by oneword_BuildWordRecords is changed, which
          // avoids two language markers at the same place.
          if (from == 0)
            call->langMarkers[1].arg.str = const_cast<char *>(argument);
          else if ((e = hlp_AddLangMarker(o, call, call->base + from, argument)) != 0)
            break;
          call->langState = alphabet;
        }
      }
    }
    // The successor must be known before the token is deleted.
    TAMR_U16 next = 0;
    if ((e = ld->LD_nextInSent(hDb, token, &next)) != 0) break;
    if ((e = ld->LD_deleteRec(hDb, token)) != 0) break;
    token = next;
  }
  return e;
}

TAMR_ERROR hlp_Start(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 word, TAMR_U16 textLen, TAMR_U16 *start) {
  if (word == 0) {
    *start = textLen;
    return 0;
  }
  return oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, start);
}

// Raw tokens merged into the words in text order.
TAMR_ERROR hlp_MergeRawTokens(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  const TAMR_U16 textLen = (TAMR_U16)tts_kx_cstdlib_strlen(call->text);
  TAMR_U16 token = 0, cursor = 0;
  TAMR_ERROR e = ld->LD_enquireChild(hDb, LD_TOKEN_REC, call->sentence, &token);
  if (e == 0) e = ld->LD_enquireChild(hDb, LD_WORD_REC, call->sentence, &cursor);
  // Without raw tokens the words made from normalised text are already the full list.
  if (e != 0 || token == 0) return e;
  TAMR_U16 firstStart = 0;
  if (cursor != 0 && (e = oneword_loc_ReadU16(o, hDb, cursor, LD_W_FROMPOS, &firstStart)) != 0) return e;
  // Once this word stands in front, the merge below has a cursor that starts at the beginning of
  // the raw text.
  if (cursor != 0 && firstStart > 0) {
    // The text before the first word: its first token becomes the first word.
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0, word = 0;
    if ((e = oneword_loc_ReadType(o, hDb, token, &type)) != 0) return e;
    if ((e = oneword_loc_ReadU16(o, hDb, token, LD_T_FROMPOS, &from)) != 0) return e;
    if ((e = oneword_loc_ReadU16(o, hDb, token, LD_T_TOPOS, &to)) != 0) return e;
    if ((e = ld->LD_createPrev(hDb, cursor, &word)) != 0) return e;
    if ((e = hlp_WriteSpan(o, hDb, word, type, from, to)) != 0) return e;
    cursor = word;
    if ((e = ld->LD_nextInSent(hDb, token, &token)) != 0) return e;
  }
  while (token != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0;
    if ((e = oneword_loc_ReadType(o, hDb, token, &type)) != 0) return e;
    if ((e = oneword_loc_ReadU16(o, hDb, token, LD_T_FROMPOS, &from)) != 0) return e;
    TAMR_U16 word = 0;
    if (cursor == 0) {
      // No word to merge into: the raw words stand in text order.
      if ((e = ld->LD_createChild(hDb, LD_WORD_REC, call->sentence, &word)) != 0) return e;
    } else {
      // The word that starts at the token, else the last one before it.
      TAMR_U16 start = 0;
      if ((e = hlp_Start(o, hDb, cursor, textLen, &start)) != 0) return e;
      // Moves on while the next word starts no later than the token. With words at 0, 5 and 9, a
      // token at 7 stops at the word at 5 and one at 9 at the word at 9. The cursor does not move
      // back, so the tokens must come in text order.
      while (start < from) {
        TAMR_U16 next = 0;
        if ((e = ld->LD_nextInSent(hDb, cursor, &next)) != 0) return e;
        if (next == 0) break;
        TAMR_U16 nextStart = 0;
        if ((e = hlp_Start(o, hDb, next, textLen, &nextStart)) != 0) return e;
        if (nextStart > from) break;
        cursor = next;
        start = nextStart;
      }
      TAMR_U32 cursorType = 0;
      TAMR_U16 count = 0;
      if ((e = ld->LD_readField(hDb, cursor, LD_W_TYPE, 1, &cursorType, &count)) != 0) return e;
      // A raw word goes before a user-normalised word with the same start, and the cursor stays on
      // that word. Otherwise it goes behind the cursor and becomes the new cursor, so the next
      // token is placed after it.
      if (cursorType == WORD_USER_TN && start == from) {
        if ((e = ld->LD_createPrev(hDb, cursor, &word)) != 0) return e;
      } else {
        if ((e = ld->LD_createNext(hDb, cursor, &word)) != 0) return e;
        cursor = word;
      }
    }
    if ((e = oneword_loc_ReadU16(o, hDb, token, LD_T_TOPOS, &to)) != 0) return e;
    if ((e = hlp_WriteSpan(o, hDb, word, type, from, to)) != 0) return e;
    // The first raw word of an otherwise empty sentence becomes the cursor, and the tokens after
    // it take the merging branch.
    if (cursor == 0) cursor = word;
    TAMR_U16 next = 0;
    if ((e = ld->LD_nextInSent(hDb, token, &next)) != 0) return e;
    if ((e = ld->LD_deleteRec(hDb, token)) != 0) return e;
    token = next;
  }
  return 0;
}

}  // namespace

TAMR_ERROR oneword_BuildWordRecords(FeOneword *o, OnewordCall *call) {
  // Matches the "normal" marker set up below, so native text at the start causes no further
  // marker.
  call->langState = 'N';
  if (o->versioned) {
    call->langMarkers = static_cast<MarkerT *>(tts_kx_heap_Calloc(o->rsrc->pHeap, kLangInitial + 1, sizeof(MarkerT)));
    if (call->langMarkers == nullptr) return oneword_loc_NoMemory(o);
    call->langCapacity = kLangInitial;
    // The list opens with a sync marker and a language marker, both at the sentence's base.
    // hlp_NormalisedWords changes the latter by its index 1, so this order must stay.
    call->langMarkers[0].type = MARKER_SYNC;
    call->langMarkers[0].curPos = call->base;
    call->langMarkers[1].type = MARKER_SET_LANG;
    call->langMarkers[1].curPos = call->base;
    call->langMarkers[1].arg.str = const_cast<char *>("normal");
    call->langCount = 2;
  }
  // Has to run before the tokenizer: it clears out the old tokens, so that only raw ones are
  // merged later, and completes the language markers the tokenizer is given.
  TAMR_ERROR e = hlp_NormalisedWords(o, call);
  if (e != 0) return e;
  // Chosen only now, since adding markers may have moved the array and raised its count.
  const MarkerT *markers = o->versioned ? call->langMarkers : call->markers;
  const TAMR_U32 count = o->versioned ? call->langCount : call->markerCount;
  if ((e = o->dct->Tokenize(o->hDct, call->hDb, markers, count)) != 0) return e;
  return hlp_MergeRawTokens(o, call);
}
