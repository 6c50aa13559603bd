// The token normaliser's reads and writes of the sentence database, the
// domain ranges set from the sentence's escape regions, and the solution,
// match and alignment lists of one sentence.
#include "frontend/normalisation/tokentn_sentence.h"

#include <type_traits>

#include "platform/cstdlib.h"

namespace {

constexpr TAMR_U32 kTrace = KX_LOG_LEVEL_TRACE;
constexpr TAMR_U32 kDetail = 5;
// A list's capacity counts usable entries; the buffer behind it holds one more, here 4 entries for
// a capacity of 3. hlp_ListInit and hlp_ListReset both keep this rule, so code that fills a list
// may rely on the spare entry.
constexpr TAMR_U16 kListRoom = 3;

KxHeap *hlp_Heap(const TokenTnObject *o) { return o->rsrc->pHeap; }

TAMR_ERROR hlp_NoMemory(const TokenTnObject *o) {
  tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_MEMORY);
  return KX_TOKENTN_ERR_NO_MEMORY;
}

TAMR_ERROR hlp_IsSet(const TokenTnObject *o, TAMR_U16 id, uint8_t field, bool *set) {
  TAMR_U16 isSet = 0;
  // On a failed query *set is false as well, so a caller that ignores the error code still treats
  // the field as absent.
  const TAMR_ERROR e = o->ld->LD_enquireField(o->hDb, id, field, &isSet);
  *set = e == 0 && isSet != 0;
  return e;
}

// A one-value position field; the two messages differ between start and end.
TAMR_ERROR hlp_ReadPos(TokenTnObject *o, TAMR_U16 id, uint8_t field, TAMR_U16 *value, TAMR_U32 missing,
                       TAMR_U32 empty) {
  // Unlike the type and tag readers, this one treats an absent field as an error, because a record
  // without a position has no span. `missing` is reported when the field is not set or cannot be
  // queried, `empty` when the read fails or does not give exactly one value. *value is written on
  // success alone.
  bool set = false;
  if (hlp_IsSet(o, id, field, &set) != 0 || !set) {
    tokentn_loc_Public(o, missing);
    return KX_TOKENTN_ERR_GENERAL;
  }
  TAMR_U16 n = 0, v = 0;
  if (o->ld->LD_readField(o->hDb, id, field, 1, &v, &n) != 0 || n != 1) {
    tokentn_loc_Public(o, empty);
    return KX_TOKENTN_ERR_GENERAL;
  }
  *value = v;
  return 0;
}

TAMR_ERROR hlp_FirstToken(TokenTnObject *o, TAMR_U16 *id) {
  *id = 0;
  // Record id 0 stands for "no record", and the token walks below end on it. A missing sentence
  // record and a sentence without tokens both come back as success with id 0, so a walk over them
  // simply does nothing.
  TAMR_U16 sentence = 0;
  TAMR_ERROR e = o->ld->LD_findChild(o->hDb, LD_SENTENCE_REC, 0, &sentence);
  if (e == 0) e = o->ld->LD_findChild(o->hDb, LD_TOKEN_REC, sentence, id);
  // A sentence without token records.
  if (e == LD_ERR_NO_CHILD) {
    *id = 0;
    e = 0;
  }
  return e;
}

TAMR_ERROR hlp_Next(TokenTnObject *o, TAMR_U16 id, TAMR_U16 *next) { return o->ld->LD_nextInSent(o->hDb, id, next); }

// Start, end and type of a token record.
TAMR_ERROR hlp_Span(TokenTnObject *o, TAMR_U16 id, TAMR_U16 *from, TAMR_U16 *to, TAMR_U32 *type) {
  *from = *to = 0;
  *type = 0;
  TAMR_ERROR e = tts_kx_tokenRecordReadFieldLD_T_FROMPOS(o, id, from);
  if (e == 0) e = tts_kx_tokenRecordReadFieldLD_T_TOPOS(o, id, to);
  if (e == 0) e = tts_kx_tokenRecordReadFieldLD_T_TYPE(o, id, type);
  return e;
}

// The test goes by the numeric order of the token types: whatever is numbered above TOKEN_WSPACE
// counts as not basic. That decides which records may be deleted under an expansion and which ones
// a match must not cut.
bool hlp_Basic(TAMR_U32 type) { return type <= TOKEN_WSPACE; }

bool hlp_Equal(const char *a, const char *b) {
  // Null equals nothing, not even another null, so a domain without a marker cannot match a
  // missing default name.
  return a != nullptr && b != nullptr && tts_kx_cstdlib_strcmp(a, b) == 0;
}

// [from, to) of the sentence in the scratch text.
const char *hlp_Cut(TokenTnObject *o, TAMR_U16 from, TAMR_U16 to) {
  // The one scratch buffer is overwritten by each call, so a result must be used before the next
  // cut. It needs room for the sentence length plus a terminator. A reversed span, or one that
  // ends past the sentence, gives an empty text instead of a read out of bounds.
  if (o->scratch == nullptr) return "";
  const TAMR_U16 n = to > from && to <= o->sentenceLength ? (TAMR_U16)(to - from) : 0;
  if (n != 0) tts_kx_cstdlib_memcpy(o->scratch, o->sentence + from, n);
  o->scratch[n] = 0;
  return o->scratch;
}

TAMR_ERROR hlp_Write(TokenTnObject *o, TAMR_U16 id, uint8_t field, TAMR_U16 count, const void *data) {
  TAMR_U16 written = 0;
  const TAMR_ERROR e = o->ld->LD_writeField(o->hDb, id, field, count, data, &written);
  // A short write counts as a failure too, since a partly written field would be read back as a
  // valid but wrong value.
  return e != 0 || written != count ? KX_TOKENTN_ERR_GENERAL : 0;
}

TAMR_U16 hlp_Length(const char *s) {
  // The cap at 0xFFFE leaves room for the callers' "+ 1" for the terminator: with 0xFFFF that sum
  // would wrap to 0 in 16 bits. Null has length 0.
  const size_t n = s != nullptr ? tts_kx_cstdlib_strlen(s) : 0;
  return (TAMR_U16)(n >= 0xFFFF ? 0xFFFE : n);
}

// Sets *list to n entries and one spare one, zeroed.
template <typename List>
TAMR_ERROR hlp_ListInit(TokenTnObject *o, List *list) {
  using Entry = typename std::remove_pointer<decltype(list->entries)>::type;
  list->entries = tts_kx_heap_New<Entry>(hlp_Heap(o), kListRoom + 1);
  list->count = 0;
  list->capacity = list->entries != nullptr ? kListRoom : 0;
  return list->entries != nullptr ? 0 : hlp_NoMemory(o);
}

template <typename List>
void hlp_ListFree(TokenTnObject *o, List *list) {
  // Pointer and sizes are cleared together, so a list that was freed reads as empty with no room.
  tts_kx_heap_Free(hlp_Heap(o), list->entries);
  list->entries = nullptr;
  list->capacity = list->count = 0;
}

template <typename List>
TAMR_ERROR hlp_ListReset(TokenTnObject *o, List *list, TAMR_U16 n) {
  using Entry = typename std::remove_pointer<decltype(list->entries)>::type;
  // Prepares the list for up to n entries and empties it. Below 3 the buffer stays as it is,
  // however large it has grown. At exactly 3 a grown buffer is cut back to 4 entries, and above 3
  // it is resized on every call: n = 10 gives 11 entries and capacity 10. The entries are not
  // cleared here. On failure the pointer and capacity are left unchanged.
  list->count = 0;
  if (n < kListRoom) return 0;
  if (n == kListRoom && list->capacity <= kListRoom) return 0;
  void *bigger = tts_kx_heap_Realloc(hlp_Heap(o), list->entries, ((size_t)n + 1) * sizeof(Entry));
  if (bigger == nullptr) return hlp_NoMemory(o);
  list->entries = static_cast<Entry *>(bigger);
  list->capacity = n;
  return 0;
}

}  // namespace

// ---- sentence and fields ----

TAMR_ERROR tts_kx_tokentn_ReadSentence(TokenTnObject *o) {
  // Must run before anything that uses the sentence text, such as the dump or hlp_Cut. The object
  // keeps the pointer that the database hands out and makes no copy here, so the text has to stay
  // in place while the object uses it. Each failure is reported under one message and one error
  // code.
  tokentn_loc_Trace(o, kTrace, "tokentn : ReadSentence Begin");
  o->sentence = nullptr;
  o->sentenceLength = 0;
  TAMR_U16 id = 0;
  bool set = false;
  TAMR_ERROR e = o->ld->LD_findChild(o->hDb, LD_SENTENCE_REC, 0, &id);
  if (e == 0) e = hlp_IsSet(o, id, LD_SE_TEXT, &set);
  if (e == 0 && set) {
    void *text = nullptr;
    TAMR_U16 count = 0;
    e = o->ld->LD_readDirectField(o->hDb, id, LD_SE_TEXT, &text, &count);
    // An absent or empty text field is not an error: the function succeeds and leaves the sentence
    // null with length 0, which users of the text have to test for.
    if (e == 0 && text != nullptr && count != 0) {
      // The text is used as a C string: it must end inside the field.
      const char *t = static_cast<const char *>(text);
      TAMR_U16 n = 0;
      while (n < count && t[n] != 0) ++n;
      // n equals count when no terminator was found. A field of 6 bytes holding "hello" and its
      // zero stops at n = 5, which becomes the sentence length.
      if (n == count) {
        e = KX_TOKENTN_ERR_GENERAL;
      } else {
        o->sentence = t;
        o->sentenceLength = n;
      }
    }
  }
  if (e != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_SENTENCE);
    e = KX_TOKENTN_ERR_GENERAL;
  }
  tokentn_loc_Trace(o, kTrace, "tokentn : ReadSentence End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_FROMPOS(TokenTnObject *o, TAMR_U16 id, TAMR_U16 *value) {
  return hlp_ReadPos(o, id, LD_T_FROMPOS, value, KX_TOKENTN_MSG_TOPOS, KX_TOKENTN_MSG_FROMPOS);
}

TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_TOPOS(TokenTnObject *o, TAMR_U16 id, TAMR_U16 *value) {
  return hlp_ReadPos(o, id, LD_T_TOPOS, value, KX_TOKENTN_MSG_FROMPOS, KX_TOKENTN_MSG_TOPOS);
}

TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_TYPE(TokenTnObject *o, TAMR_U16 id, TAMR_U32 *value) {
  // An absent type is accepted and leaves *value untouched, so the caller must preset it; hlp_Span
  // sets 0 first. A field that is set but cannot be read as one value is an error.
  bool set = false;
  if (hlp_IsSet(o, id, LD_T_TYPE, &set) != 0 || !set) return 0;
  TAMR_U16 n = 0;
  TAMR_U32 v = 0;
  if (o->ld->LD_readField(o->hDb, id, LD_T_TYPE, 1, &v, &n) != 0 || n != 1) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_TYPE);
    return KX_TOKENTN_ERR_GENERAL;
  }
  *value = v;
  return 0;
}

TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_TNTAG(TokenTnObject *o, TAMR_U16 id, char *tag) {
  // The caller's buffer must hold KX_TOKENTN_TAG_BYTES. It is made an empty string first, so an
  // absent tag reads as "".
  tag[0] = 0;
  bool set = false;
  if (hlp_IsSet(o, id, LD_T_TNTAG, &set) != 0 || !set) return 0;
  TAMR_U16 n = 0;
  const TAMR_ERROR e = o->ld->LD_readField(o->hDb, id, LD_T_TNTAG, KX_TOKENTN_TAG_BYTES, tag, &n);
  // The terminator goes after the bytes read, or over the last byte when the tag fills the buffer,
  // so a long tag is cut rather than left open.
  tag[n < KX_TOKENTN_TAG_BYTES ? n : KX_TOKENTN_TAG_BYTES - 1] = 0;
  return e;
}

TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_LANGMAP(TokenTnObject *o, TAMR_U16 id, const char **value) {
  // An absent field leaves *value as the caller set it, whereas the LD_T_NORM reader below clears
  // it first. Callers of this one must therefore preset the pointer.
  bool set = false;
  if (hlp_IsSet(o, id, LD_T_LANGMAP, &set) != 0 || !set) return 0;
  void *p = nullptr;
  TAMR_U16 n = 0;
  const TAMR_ERROR e = o->ld->LD_readDirectField(o->hDb, id, LD_T_LANGMAP, &p, &n);
  if (e == 0) *value = static_cast<const char *>(p);
  return e;
}

TAMR_ERROR tts_kx_tokenRecordDirectReadFieldLD_T_NORM(TokenTnObject *o, TAMR_U16 id, const char **value) {
  *value = nullptr;
  bool set = false;
  if (hlp_IsSet(o, id, LD_T_NORM, &set) != 0 || !set) return 0;
  void *p = nullptr;
  TAMR_U16 n = 0;
  const TAMR_ERROR e = o->ld->LD_readDirectField(o->hDb, id, LD_T_NORM, &p, &n);
  if (e == 0) *value = static_cast<const char *>(p);
  return e;
}

// ---- partial matches ----

TAMR_U32 tts_kx_partialMatchFoundInBasicToken(TokenTnObject *o, TnKey span, const char *) {
  // Walks the token records and answers 1 when an edge of the span falls strictly inside a basic
  // token. If a record cannot be read the answer is 0, so a database error does not reject a
  // match.
  if (o == nullptr || o->ld == nullptr) return 0;
  TAMR_U16 id = 0;
  if (hlp_FirstToken(o, &id) != 0) return 0;
  const TAMR_S32 f = span.from, t = span.to;
  while (id != 0) {
    TAMR_U16 s = 0, e = 0;
    TAMR_U32 type = 0;
    // Ending the walk at the first record that starts beyond the span relies on the records being
    // in ascending order of start.
    if (hlp_Span(o, id, &s, &e, &type) != 0 || s > t) return 0;
    // Touching edges do not count as a cut. For span 3,8 a token 0,3 passes, since 3 is not below
    // its end, while a token 5,10 is cut because 8 lies between 5 and 10. A span lying inside a
    // longer token is also a cut.
    if (hlp_Basic(type) && !(s == f && e == t) && ((s < f && f < e) || (s < t && t < e))) {
      tokentn_loc_Trace(o, kDetail, "Regex match %d,%d bisects basic token %d,%d", (int)f, (int)t, (int)s, (int)e);
      return 1;
    }
    if (hlp_Next(o, id, &id) != 0) return 0;
  }
  return 0;
}

// ---- dump ----

TAMR_ERROR tts_kx_dumpTokenRecordsInLingDB(TokenTnObject *o, const char *title, TAMR_U32 withPrefix) {
  // Needs the sentence text read beforehand. Besides logging, it checks each record: a span that
  // is reversed or runs past the sentence ends the dump with an error.
  if (o == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  if (o->sentence == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
    return KX_TOKENTN_ERR_INVALID_ARG;
  }
  const char *prefix = withPrefix == 1 ? "<LOGFE> " : "";
  tokentn_loc_Trace(o, kTrace, "%stokentn : dumpTokenRecordsInLingDB : Begin : %s", prefix,
                    title != nullptr ? title : "");
  TAMR_U16 id = 0;
  TAMR_ERROR e = hlp_FirstToken(o, &id);
  while (e == 0 && id != 0) {
    TAMR_U16 from = 0, to = 0;
    TAMR_U32 type = 0;
    char tag[KX_TOKENTN_TAG_BYTES];
    tag[0] = 0;
    const char *norm = nullptr, *langMap = nullptr;
    if ((e = hlp_Span(o, id, &from, &to, &type)) != 0) break;
    // Tag, normalised text and language map are read just for the token types whose log line shows
    // them; for the rest the presets above stay in force.
    if (type == TOKEN_USER_TN || type == TOKEN_INT_TN) e = tts_kx_tokenRecordReadFieldLD_T_TNTAG(o, id, tag);
    if (e == 0 && type == TOKEN_INT_TN) e = tts_kx_tokenRecordDirectReadFieldLD_T_NORM(o, id, &norm);
    if (e == 0 && type == TOKEN_INT_TN) e = tts_kx_tokenRecordReadFieldLD_T_LANGMAP(o, id, &langMap);
    if (e != 0) break;
    if (to < from) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_BAD_SPAN, "%s%d%s%d", "fromPos=", (int)from, " toPos=", (int)to);
      e = KX_TOKENTN_ERR_GENERAL;
      break;
    }
    if (to > o->sentenceLength) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_BAD_SPAN, "%s%d%s%d", "toPos=", (int)to, " sentLen=",
                         (int)o->sentenceLength);
      e = KX_TOKENTN_ERR_GENERAL;
      break;
    }
    const char *text = hlp_Cut(o, from, to);
    // Types above TOKEN_DCT other than the two handled below are passed over without a log line.
    if (type <= TOKEN_DCT) {
      const char *name = "";
      if (o->ld->LD_getTokenType(o->hDb, type, &name) != 0 || name == nullptr) name = "";
      tokentn_loc_Trace(o, kDetail, "%s[dbId=%d] %3d,%3d %-15s \"%s\"", prefix, (int)id, (int)from, (int)to, name,
                        text);
    } else if (type == TOKEN_INT_TN) {
      tokentn_loc_Trace(o, kDetail, "%s[dbId=%d] %3d,%3d %-15s \"%s\" \"%s\" langMap=\"%s\"", prefix, (int)id,
                        (int)from, (int)to, tag, text, norm != nullptr ? norm : "",
                        langMap != nullptr && langMap[0] != 0 ? langMap : "(empty)");
    } else if (type == TOKEN_USER_TN) {
      tokentn_loc_Trace(o, kDetail, "%s[dbId=%d] %3d,%3d ESC(%-9s) \"%s\" ", prefix, (int)id, (int)from, (int)to,
                        tag, text);
    }
    e = hlp_Next(o, id, &id);
  }
  tokentn_loc_Trace(o, kTrace, "%stokentn : dumpTokenRecordsInLingDB End (%x)", prefix, (unsigned)e);
  return e;
}

// ---- writing an expansion ----

TAMR_ERROR tts_kx_move2PreviousNonUserTNLingDBTokenRec(TokenTnObject *o, TAMR_U16 from, TAMR_U16 to,
                                                       TAMR_U16 *record) {
  // Finds the record after which the expansion of [from, to) is to be created. *record is left
  // alone when no place is found, so the caller has to preset it; with 0,
  // tts_kx_saveExpansionInLingDB creates the record as a child of the sentence instead.
  TAMR_U16 id = 0;
  TAMR_ERROR e = hlp_FirstToken(o, &id);
  while (e == 0 && id != 0) {
    TAMR_U16 s = 0, end = 0;
    TAMR_U32 type = 0;
    if ((e = hlp_Span(o, id, &s, &end, &type)) != 0) return e;
    if (type != TOKEN_USER_TN && end == to) {
      // The record ending the span; a later one starting before it still
      // belongs before the expansion.
      *record = id;
      TAMR_U16 next = 0;
      if ((e = hlp_Next(o, id, &next)) != 0) return e;
      while (next != 0) {
        if ((e = hlp_Span(o, next, &s, &end, &type)) != 0) return e;
        // Records that start exactly at `from` are stepped over without becoming the anchor. An
        // expansion record, or one that starts later, ends the search and keeps the anchor found
        // so far.
        if (type == TOKEN_INT_TN || s > from) return 0;
        if (s < from) {
          *record = next;
          return 0;
        }
        if ((e = hlp_Next(o, next, &next)) != 0) return e;
      }
      return 0;
    }
    // Reached when no earlier record ended exactly at `to`. For span 4,12 over tokens 0,4 then 4,9
    // then 9,12, the token 4,9 becomes the anchor and 9,12 stops the loop because it does not
    // start at 4. Records that share the start but end before `to` move the anchor on, so shorter
    // spans stay in front.
    if (s >= from) {
      *record = id;
      TAMR_U16 next = 0;
      if ((e = hlp_Next(o, id, &next)) != 0) return e;
      while (next != 0) {
        if ((e = hlp_Span(o, next, &s, &end, &type)) != 0) return e;
        if (s != from || end >= to) return 0;
        *record = next;
        if ((e = hlp_Next(o, next, &next)) != 0) return e;
      }
      return 0;
    }
    // A record other than a user escape that reaches beyond the span ends the walk with no anchor
    // set.
    if (type != TOKEN_USER_TN && end > to) return 0;
    e = hlp_Next(o, id, &id);
  }
  return e;
}

TAMR_ERROR tts_kx_saveExpansionInLingDB(TokenTnObject *o, const char *tokenName, const char *expansion,
                                        TAMR_U16 offset, TAMR_U16 after, TAMR_U16 *created, TnKey span) {
  *created = 0;
  // `offset` counts characters dropped from the front of the expansion, and the language map is
  // cut by the same amount so that the two stay in step. With offset 2, "abcde" is stored as "cde"
  // in 4 bytes, and a map of length 5 also gives 4 bytes. An offset past the end stores an empty
  // text.
  const TAMR_U16 length = hlp_Length(expansion);
  const char *text = expansion != nullptr && offset <= length ? expansion + offset : "";
  tokentn_loc_Trace(o, kTrace, "tokentn : saveExpansionInLingDB Begin (%s)", text);
  TAMR_U16 id = 0;
  TAMR_ERROR e = 0;
  // `after` names the record the new one follows; 0 means there is none, and the record is created
  // under the sentence record.
  if (after != 0) {
    e = o->ld->LD_createNext(o->hDb, after, &id);
  } else {
    TAMR_U16 sentence = 0;
    e = o->ld->LD_findChild(o->hDb, LD_SENTENCE_REC, 0, &sentence);
    if (e == 0) e = o->ld->LD_createChild(o->hDb, LD_TOKEN_REC, sentence, &id);
  }
  // The id is handed out before the fields are written. If a write then fails, the caller holds
  // the id of a record that exists but is incomplete; it is not removed here.
  if (e == 0) {
    *created = id;
    const TAMR_U32 type = TOKEN_INT_TN;
    const TAMR_U16 from = (TAMR_U16)span.from, to = (TAMR_U16)span.to;
    const char *name = tokenName != nullptr ? tokenName : "";
    e = hlp_Write(o, id, LD_T_TYPE, 1, &type);
    if (e == 0) e = hlp_Write(o, id, LD_T_FROMPOS, 1, &from);
    if (e == 0) e = hlp_Write(o, id, LD_T_TOPOS, 1, &to);
    if (e == 0) e = hlp_Write(o, id, LD_T_TNTAG, (TAMR_U16)(hlp_Length(name) + 1), name);
    if (e == 0) e = hlp_Write(o, id, LD_T_NORM, (TAMR_U16)(hlp_Length(text) + 1), text);
    const AlignmentData &a = o->alignment;
    // Word marks are stored for more than one input word, and the count is held to the room of the
    // allocated array.
    if (e == 0 && a.inputCount > 1 && a.outputStarts != nullptr)
      e = hlp_Write(o, id, LD_T_MRK, a.inputCount <= a.room ? a.inputCount : a.room, a.outputStarts);
    const StrRes &map = o->languageMap;
    if (e == 0 && map.text != nullptr && map.length > offset)
      e = hlp_Write(o, id, LD_T_LANGMAP, (TAMR_U16)(map.length - offset + 1), map.text + offset);
  }
  tokentn_loc_Trace(o, kTrace, "tokentn : saveExpansionInLingDB End (%x) ", (unsigned)e);
  return e;
}

TAMR_ERROR tts_kx_deleteSubsumedTokensInLingDB(TokenTnObject *o, TnKey span) {
  // Removes the basic tokens that lie wholly within the span. Tokens reaching over an edge and
  // records of other types, such as the new expansion itself, are kept. For span 4,12 the tokens
  // 4,9 and 9,12 go, while 0,4 stays.
  tokentn_loc_Trace(o, kTrace, "tokentn : deleteSubsumedTokens (between %d,%d) Begin ", (int)span.from,
                    (int)span.to);
  TAMR_U16 id = 0, stayed = 0;
  TAMR_ERROR e = hlp_FirstToken(o, &id);
  while (e == 0 && id != 0) {
    TAMR_U16 s = 0, end = 0;
    TAMR_U32 type = 0;
    if ((e = hlp_Span(o, id, &s, &end, &type)) != 0 || s >= span.to) break;
    if (s < span.from || end > span.to || !hlp_Basic(type)) {
      // Remembers the last record kept, because the walk cannot go on from a record once it is
      // deleted.
      stayed = id;
      e = hlp_Next(o, id, &id);
      continue;
    }
    // A record that cannot go would be read again as part of the next
    // expansion: the failure ends the expansion.
    if ((e = o->ld->LD_deleteRec(o->hDb, id)) != 0) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_DELETE, "%s%d", "tokenRecId", (int)id);
      break;
    }
    tokentn_loc_Trace(o, kDetail, "deleting key %d", (int)id);
    // Resumes behind the last record kept, or from the first token when nothing has been kept yet.
    e = stayed != 0 ? hlp_Next(o, stayed, &id) : hlp_FirstToken(o, &id);
  }
  tokentn_loc_Trace(o, kTrace, "tokentn : deleteSubsumedTokens End (%x) ", (unsigned)e);
  return e;
}

// ---- domains ----

namespace {

bool hlp_IsNormal(const TokenTnObject *o, const TnDomain *d) {
  return d->remappedToNormal != 0 || hlp_Equal(tts_kx_FEData_DomainMarker(d), o->defaultDomainName);
}

bool hlp_Virtual(const TnDomainSet *set, const TnDomain *d) {
  // A virtual domain is one with no rules to run: no lists in the set, none named, an index out of
  // range or an empty list. The index test has to stand before the last one, which reads the list
  // by that index.
  return set->ruleListCount == 0 || d->hasRuleList == 0 || d->ruleListIndex >= set->ruleListCount ||
         set->ruleLists[d->ruleListIndex].count == 0;
}

TAMR_ERROR hlp_AddRange(TokenTnObject *o, TAMR_U16 from, TAMR_U16 to, TAMR_U16 number, TAMR_U16 block) {
  TnDomainRange *r = nullptr;
  TAMR_ERROR e = tts_kx_FERuntimeData_AddDomainRange(o, &r);
  if (e != 0) return e;
  r->start = (TAMR_S16)from;
  r->end = (TAMR_S16)to;
  r->domainNumber = number;
  r->blockIndex = block;
  r->active = 1;
  return 0;
}

// One escape region [from, to) tagged `tag`, against the searched block `b`.
TAMR_ERROR hlp_Region(TokenTnObject *o, const char *tag, TAMR_U16 from, TAMR_U16 to, TAMR_U16 b) {
  // Makes one or more domain ranges out of an escape region. A remapping of the tag is tried
  // first; otherwise the tag is looked up among the markers of the searched block. A tag the block
  // does not know is no error and adds nothing, as other searched blocks may know it.
  TnDomainSet *searched = nullptr;
  TAMR_ERROR e = tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, b, &searched);
  if (e != 0 || searched == nullptr) return e;
  const char *target = nullptr;
  TAMR_U16 number = 0, block = b;
  if (tts_kx_FEData_blockData_IsRemappable(o, tag, &target, &number, &block) == 1) {
    tokentn_loc_Trace(o, kDetail, "domain %s is remappable to %s", tag, target != nullptr ? target : "");
    TnDomainSet *set = nullptr;
    // A remapping to a domain that does not exist is logged and skipped, so bad mapping data costs
    // this one region and not the whole sentence.
    if (tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, block, &set) != 0 || set == nullptr ||
        number >= set->domainCount) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_REMAP_UNDEFINED, "%s%s", "skipping undefined remapped domain:",
                         target != nullptr ? target : "");
      return 0;
    }
  } else {
    TAMR_U16 i = 0;
    while (i < searched->domainCount && !hlp_Equal(tts_kx_FEData_DomainMarker(&searched->domains[i]), tag)) ++i;
    if (i == searched->domainCount) return 0;
    number = i;
  }
  TnDomainSet *set = nullptr;
  if ((e = tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, block, &set)) != 0) return e;
  const TnDomain *d = &set->domains[number];
  if ((e = hlp_AddRange(o, from, to, number, block)) != 0) return e;
  tokentn_loc_Trace(o, kDetail, "Set Active Domain[%s:%s] range %d,%d", set->name, tts_kx_FEData_DomainMarker(d),
                    (int)from, (int)to);
  // A normal domain brings in the other normal domains of the searched block over the same region.
  // If domains 0, 2 and 5 are normal and the tag leads to 2 of that block, ranges are added for 2,
  // 0 and 5.
  if (!hlp_IsNormal(o, d)) return 0;
  tokentn_loc_Trace(o, kDetail, "normal domain OR was remapped to EscNormal - set additional domains, if any");
  for (TAMR_U16 k = 0; k < searched->domainCount; ++k) {
    const TnDomain *other = &searched->domains[k];
    // The skip needs both block and number to agree: when the target lies in another block, the
    // domain with the same number here is a different one and still gets its range.
    if ((b == block && k == number) || !hlp_IsNormal(o, other)) continue;
    if ((e = hlp_AddRange(o, from, to, k, b)) != 0) return e;
    tokentn_loc_Trace(o, kDetail, "Set (as mapped to normal ) Active Domain[%s:%s] range %d,%d", searched->name,
                      tts_kx_FEData_DomainMarker(other), (int)from, (int)to);
  }
  return 0;
}

void hlp_LogDomains(TokenTnObject *o, const TAMR_U16 *blocks, TAMR_U16 n) {
  // Returns early so that the block lookups are not done when their result would not be logged.
  if (tts_kx_log_GetLogLevel(o->rsrc->pLog) < kTrace) return;
  for (TAMR_U16 p = 0; p < n; ++p) {
    TnDomainSet *set = nullptr;
    if (tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, blocks[p], &set) != 0 || set == nullptr) continue;
    for (TAMR_U16 i = 0; i < set->domainCount; ++i) {
      const TnDomain *d = &set->domains[i];
      tokentn_loc_Trace(o, kTrace, "tokentn : domain[%d,%d,%s,type=%d] marker \"%s\"%s %s", (int)p, (int)i,
                        set->name, (int)set->domainType, tts_kx_FEData_DomainMarker(d),
                        d->remappedToNormal != 0 ? "(remapped to normal)" : "",
                        hlp_Virtual(set, d) ? "(VIRTUAL)" : "");
    }
  }
}

}  // namespace

TAMR_ERROR tts_kx_setDomainsOnSentence(TokenTnObject *o) {
  if (o == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  tokentn_loc_Trace(o, kTrace, "tokentn : setDomainsOnSentence Begin");
  // The dump serves the trace alone; its result is ignored, so a record it objects to does not
  // stop the domain setup here.
  if (tts_kx_log_GetLogLevel(o->rsrc->pLog) >= kTrace) tts_kx_dumpTokenRecordsInLingDB(o, "TRACE", 1);
  TAMR_U16 blocks[KX_TOKN_MAX_SEARCH_DOMAINS];
  TAMR_U16 n = 0;
  TAMR_ERROR e = tts_kx_FEData_blockData_getDomains2SearchIn(o, o->identifierCount, o->identifiers, blocks, &n, 0);
  if (e == 0) {
    tokentn_loc_Trace(o, kTrace, "tokentn : %d block(s) to search in", (int)n);
    hlp_LogDomains(o, blocks, n);
  }
  TAMR_U16 id = 0;
  if (e == 0 && n != 0) e = hlp_FirstToken(o, &id);
  // Each user escape record is tried against each block to search in. Two blocks can lead to the
  // same domain and so add the same range twice; tts_kx_mergeDomainsOnSentence removes such
  // repeats.
  while (e == 0 && n != 0 && id != 0) {
    TAMR_U16 from = 0, to = 0;
    TAMR_U32 type = 0;
    if ((e = hlp_Span(o, id, &from, &to, &type)) != 0) break;
    if (type == TOKEN_USER_TN) {
      char tag[KX_TOKENTN_TAG_BYTES];
      if ((e = tts_kx_tokenRecordReadFieldLD_T_TNTAG(o, id, tag)) != 0) break;
      tokentn_loc_Trace(o, kDetail, "doing DB token %s %d,%d", tag, (int)from, (int)to);
      for (TAMR_U16 p = 0; e == 0 && p < n; ++p) e = hlp_Region(o, tag, from, to, blocks[p]);
    }
    if (e == 0) e = hlp_Next(o, id, &id);
  }
  tokentn_loc_Trace(o, kTrace, "tokentn : setDomainsOnSentence End (%x)", (unsigned)e);
  return e;
}

namespace {
// The domain of a range; null when the data no longer names it.
const TnDomain *hlp_RangeDomain(TokenTnObject *o, const TnDomainRange *r, const TnDomainSet **set) {
  // Set and domain are null together on failure, so testing the returned domain is enough.
  TnDomainSet *s = nullptr;
  *set = nullptr;
  if (tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, r->blockIndex, &s) != 0 || s == nullptr ||
      r->domainNumber >= s->domainCount)
    return nullptr;
  *set = s;
  return &s->domains[r->domainNumber];
}
}  // namespace

TAMR_ERROR tts_kx_mergeDomainsOnSentence(TokenTnObject *o) {
  // Works on the ranges that tts_kx_setDomainsOnSentence added, in three steps: switch off exact
  // repeats, join ranges of equally named domains, then prune. Ranges are marked inactive rather
  // than removed in the first two steps, so the indexes in `all` keep matching the pointers in
  // `r`.
  if (o == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  tokentn_loc_Trace(o, kTrace, "tokentn : mergeDomainsOnSentence Begin");
  TAMR_U16 all[KX_TN_MAX_ACTIVE_DOMAINS];
  TAMR_U16 n = 0;
  TAMR_ERROR e = tts_kx_FERuntimeData_GetActiveDomains(o, all, &n, 0, 0, 1);
  TnDomainRange *r[KX_TN_MAX_ACTIVE_DOMAINS];
  for (TAMR_U16 i = 0; e == 0 && i < n; ++i) e = tts_kx_FERuntimeData_GetDomainRange(o, all[i], &r[i]);
  for (TAMR_U16 i = 0; e == 0 && i < n; ++i) {
    for (TAMR_U16 j = (TAMR_U16)(i + 1); r[i]->active != 0 && j < n; ++j) {
      // A repeat has the same block, domain number and span. The earlier range survives, and a
      // range already switched off is not compared again.
      if (r[j]->active != 0 && r[j]->blockIndex == r[i]->blockIndex && r[j]->domainNumber == r[i]->domainNumber &&
          r[j]->start == r[i]->start && r[j]->end == r[i]->end) {
        r[j]->active = 0;
        tokentn_loc_Trace(o, kTrace, "tokentn : Remove duplicate domain %d,%d RANGE %d,%d ?", 1,
                          (int)r[i]->domainNumber, (int)r[i]->start, (int)r[i]->end);
      }
    }
  }
  for (TAMR_U16 i = 0; e == 0 && i < n; ++i) {
    const TnDomainSet *set = nullptr;
    const TnDomain *d = hlp_RangeDomain(o, r[i], &set);
    // The null test must come before hlp_Virtual, which reads through both pointers. Ranges of
    // virtual domains are not extended.
    if (r[i]->active == 0 || d == nullptr || hlp_Virtual(set, d)) continue;
    const char *name = tts_kx_FEData_DomainMarker(d);
    tokentn_loc_Trace(o, kTrace, "tokentn : Modify domain \"%s\" RANGE %d,%d ?", name, (int)r[i]->start,
                      (int)r[i]->end);
    TAMR_S16 end = r[i]->end;
    for (TAMR_U16 j = (TAMR_U16)(i + 1); j < n; ++j) {
      const TnDomainSet *otherSet = nullptr;
      const TnDomain *other = hlp_RangeDomain(o, r[j], &otherSet);
      if (r[j]->active == 0 || other == nullptr || !hlp_Equal(tts_kx_FEData_DomainMarker(other), name)) continue;
      // Joins a later range that begins where the grown range ends, or one with the same span,
      // which happens when two blocks define the same marker. Ranges 0,10 then 10,25 then 25,30
      // become 0,30 in one pass. Since the scan runs forward, a chain is followed in list order.
      if (r[j]->start != end && !(r[j]->start == r[i]->start && r[j]->end == r[i]->end)) continue;
      tokentn_loc_Trace(o, kTrace, "tokentn : Modify domain \"%s\" RANGE %d,%d -> %d %d (merge with %s)", name,
                        (int)r[i]->start, (int)end, (int)r[i]->start, (int)r[j]->end,
                        tts_kx_FEData_DomainMarker(other));
      // The end can grow but not shrink: once 0,10 has grown to 25, a second 0,10 is absorbed
      // without pulling it back.
      if (r[j]->end > end) end = r[j]->end;
      r[j]->active = 0;
    }
    // The new end was held in a local until now because the same-span test above needs the range's
    // original end.
    if (end != r[i]->end) e = tts_kx_FERuntimeData_UpdateDomainRange(o, all[i], end);
  }
  if (e == 0) e = tts_kx_FERuntimeData_PruneAndDumpActiveDomains(o);
  tokentn_loc_Trace(o, kTrace, "tokentn : mergeDomainsOnSentence End (%x)", (unsigned)e);
  return e;
}

// ---- lists ----

TAMR_ERROR tts_kx_initSolutionList(TokenTnObject *o) { return hlp_ListInit(o, &o->solutionList); }
void tts_kx_freeSolutionList(TokenTnObject *o) { hlp_ListFree(o, &o->solutionList); }
TAMR_ERROR tts_kx_resetSolutionList(TokenTnObject *o, TAMR_U16 n) { return hlp_ListReset(o, &o->solutionList, n); }
TAMR_ERROR tts_kx_initMatchList(TokenTnObject *o) { return hlp_ListInit(o, &o->matchList); }
void tts_kx_freeMatchList(TokenTnObject *o) { hlp_ListFree(o, &o->matchList); }
TAMR_ERROR tts_kx_resetMatchList(TokenTnObject *o, TAMR_U16 n) { return hlp_ListReset(o, &o->matchList, n); }

TAMR_ERROR tts_kx_initAlignmentData(TokenTnObject *o) {
  AlignmentData &a = o->alignment;
  // One entry more than there are input words, computed in 32 bits so that the addition cannot
  // wrap.
  const TAMR_U32 room = (TAMR_U32)o->inputWordCount + 1;
  a.inputStarts = tts_kx_heap_New<TAMR_U16>(hlp_Heap(o), room);
  a.outputStarts = a.inputStarts != nullptr ? tts_kx_heap_New<TAMR_U16>(hlp_Heap(o), room) : nullptr;
  a.inputCount = a.outputCount = 0;
  // This one test covers both allocations, as the second is not tried when the first fails. The
  // cleanup then releases whichever array exists and clears the structure.
  if (a.outputStarts == nullptr) {
    tts_kx_freeAlignmentData(o);
    return hlp_NoMemory(o);
  }
  // `room` is a 16-bit field, so it is capped; it later bounds the marks written with an
  // expansion.
  a.room = (TAMR_U16)(room > 0xFFFF ? 0xFFFF : room);
  return 0;
}

void tts_kx_freeAlignmentData(TokenTnObject *o) {
  tts_kx_heap_Free(hlp_Heap(o), o->alignment.inputStarts);
  tts_kx_heap_Free(hlp_Heap(o), o->alignment.outputStarts);
  // Resetting the whole structure drops the pointers, counts and room together, so the null test
  // on outputStarts before the marks are written holds after a free.
  o->alignment = AlignmentData{};
}

// Clears the counts alone; both arrays and their room stay allocated for the next use.
void tts_kx_resetAlignmentData(TokenTnObject *o) { o->alignment.inputCount = o->alignment.outputCount = 0; }
