// The dump of the linguistic database: the current sentence as indented
// XML-like text, to the log or through a caller's output callback.
#include <stdint.h>

#include "frontend/lingdb/database/lingdb_int.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "platform/xmlaux.h"
#include "streams/marker.h"

// Dump text shape (fields only when written):
//   <SentenceRecord>
//     <LD_SE_TEXT> ... </LD_SE_TEXT>                    sentence fields, indent 2
//    <TokenRecord>                                       per token, fields indent 4
//    </TokenRecord>
//    <WordRecord>                                        per word: LD_W_ORTH, fields
//       <SI_LAYER>                                       per layer, fields indent 6
//         <SI_W_TOKEN>                                   per si-token, fields indent 8
//         </SI_W_TOKEN>
//       </SI_LAYER>
//    </WordRecord>
//   </SentenceRecord>

struct LD_DumpCtx {
  // Used to turn record ids into record pointers. Walking from record to record goes through the
  // handle that hlp_DumpText gets separately, so both must name the same database.
  LD_Object *db;
  // Null when the database has no resources attached. The temporary buffers of a dump come from
  // here and go back here.
  KxHeap *heap;
  LD_OutputFn output;
  void *user;
  // When set, string values and marker text are XML-escaped before output. The callers choose it:
  // tts_kx_LD_dumpDB passes false, tts_kx_LD_dumpDBNew and tts_kx_LD_serialize pass true.
  bool escape;
  // Copied from the database when the dump starts. It decides whether tts_kx_LD_printPHON converts
  // its bytes to UTF-8 or prints them as they are.
  bool phonInDepes;
};

namespace {

// Lowest log level at which tts_kx_LD_dumpDB writes anything: at 99 it returns 0 without output,
// at 100 it dumps.
constexpr TAMR_U32 LD_DUMP_LEVEL = 100;
// No unsigned level is below 0, so the level check in LD_dumpDBViaLogging does not hold back
// tts_kx_LD_dumpDBNew.
constexpr TAMR_U32 LD_DUMP_NEW_LEVEL = 0;
// Element limits for the numeric array printers. Longer arrays are cut without a mark in the
// output: 1500 U32 values print as the first 1024.
constexpr unsigned LD_U32_ARRAY_MAX = 1024;
constexpr unsigned LD_U16_ARRAY_MAX = 32;

// Passes on one fragment, often less than a line. The text may sit in a buffer that is freed or
// reused soon after, so a callback that needs it later must copy it during the call.
void hlp_Out(LD_DumpCtx *ctx, const char *text) { ctx->output(ctx->user, text); }

// A value ready to print: borrowed or owned (freed through the heap).
struct hlp_Value {
  // Must be set before Own is called, because Own and the destructor both free through it.
  KxHeap *heap = nullptr;
  const char *text = "";
  char *owned = nullptr;
  hlp_Value() = default;
  // A copy would hold the same owned pointer and free it a second time.
  hlp_Value(const hlp_Value &) = delete;
  hlp_Value &operator=(const hlp_Value &) = delete;
  ~hlp_Value() { tts_kx_heap_Free(heap, owned); }
  // Takes over p, which must come from the same heap, and releases the buffer held before. Text
  // then points into p and is valid as long as this object lives.
  void Own(char *p) {
    tts_kx_heap_Free(heap, owned);
    owned = p;
    text = p;
  }
};

// Makes `length` bytes printable: NUL-terminated and, when the dump escapes,
// XML-escaped. `terminated` says bytes[length] is a readable zero byte.
// False when a buffer cannot be had; the caller then skips the field.
bool hlp_Prepare(LD_DumpCtx *ctx, const char *bytes, size_t length, bool terminated, hlp_Value *value) {
  value->heap = ctx->heap;
  // The value keeps its default empty text, so an empty field still prints as an element and needs
  // no buffer.
  if (length == 0) return true;
  if (ctx->escape) {
    // With no extra bytes there is nothing to escape, and the code falls through to the cheaper
    // borrow or plain copy below.
    const unsigned long extra = tts_kx_xmlaux_calculateExtraEscapeBytes(bytes, length);
    if (extra != 0) {
      // Room for the source, the growth from escaping and a terminator: 3 bytes that grow by 3
      // need 7. Nothing here writes the terminator, so the code relies on tts_kx_xmlaux_escape to
      // do it.
      char *out = static_cast<char *>(tts_kx_heap_Alloc(ctx->heap, length + extra + 1));
      if (out == nullptr) return false;
      tts_kx_xmlaux_escape(out, bytes, length);
      value->Own(out);
      return true;
    }
  }
  // Borrowing avoids an allocation but ties the value to the source bytes, which must outlive it.
  if (terminated) {
    value->text = bytes;
    return true;
  }
  // The byte after the range is not known to be zero, as for a word cut from the middle of the
  // sentence text, so a terminated copy is needed.
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(ctx->heap, length + 1));
  if (copy == nullptr) return false;
  tts_kx_cstdlib_memcpy(copy, bytes, length);
  copy[length] = 0;
  value->Own(copy);
  return true;
}

// Bytes of a string field without its trailing zero bytes.
size_t hlp_Trimmed(const char *bytes, TAMR_U16 count) {
  // Zeros are dropped from the end only, and one inside the text stays counted. "abc" stored with
  // count 4 gives 3, and a field of nothing but zeros gives 0.
  size_t n = count;
  while (n > 0 && bytes[n - 1] == 0) --n;
  return n;
}

// Writes name and value as they come, so the value must already have gone through hlp_Prepare
// where escaping matters. An empty value leaves two spaces between the tags.
void hlp_Line(LD_DumpCtx *ctx, const char *indent, const char *name, const char *value) {
  hlp_Out(ctx, indent);
  hlp_Out(ctx, "<");
  hlp_Out(ctx, name);
  hlp_Out(ctx, "> ");
  hlp_Out(ctx, value);
  hlp_Out(ctx, " </");
  hlp_Out(ctx, name);
  hlp_Out(ctx, ">\n");
}

// Shared by the string printers. The bytes are trimmed, converted to UTF-8 first if fromDepes is
// set, then escaped and written as one line. If a buffer cannot be had, the field is left out and
// no error is reported.
void hlp_PrintString(LD_DumpCtx *ctx, const LD_FieldDesc *field, const char *bytes, TAMR_U16 count,
                     const char *indent, bool fromDepes) {
  const size_t length = hlp_Trimmed(bytes, count);
  if (!fromDepes) {
    hlp_Value value;
    // If length is below count, at least one zero was trimmed, so bytes[length] is a zero inside
    // the field and can serve as terminator. Count 4 with length 3 is borrowed, count 3 with
    // length 3 is copied.
    if (hlp_Prepare(ctx, bytes, length, length < count, &value)) hlp_Line(ctx, indent, field->name, value.text);
    return;
  }
  const TAMR_U32 utf8Length = tts_kx_Utf8_DepesLengthInBytesUtf8(bytes, (TAMR_U32)length);
  // Declared before value because value may borrow this buffer. Destruction runs in reverse order,
  // so the borrower goes first.
  hlp_Value converted;
  converted.heap = ctx->heap;
  // The extra byte is kept out of the capacity given to the converter, which leaves room for the
  // terminator even when the output fills utf8Length.
  char *utf8 = static_cast<char *>(tts_kx_heap_Alloc(ctx->heap, (size_t)utf8Length + 1));
  if (utf8 == nullptr) return;
  converted.Own(utf8);
  TAMR_U32 written = 0;
  tts_kx_utf8_DepesToUtf8(bytes, (TAMR_U32)length, nullptr, utf8, utf8Length, &written, nullptr);
  utf8[written] = 0;
  hlp_Value value;
  if (hlp_Prepare(ctx, utf8, written, true, &value)) hlp_Line(ctx, indent, field->name, value.text);
}

// Growing string for the marker text (the catalogue's serialiser appends
// through a callback that cannot fail, so failure is kept in `status`).
struct LD_StringBuf {
  KxHeap *heap;
  char *data;
  // Bytes in use without the terminator, while capacity counts the terminator too.
  size_t length;
  size_t capacity;
  int status;  // 0, or 10 when memory ran out
};

// Makes room for more bytes plus a terminator. Once status is set it keeps returning false, so
// later appends do nothing and callers can check status once at the end.
bool hlp_Reserve(LD_StringBuf *sb, size_t more) {
  if (sb->status != 0) return false;
  if (sb->length + more + 1 <= sb->capacity) return true;
  // Grows by the request plus 50 spare bytes. An empty buffer asked for 12 gets 62, and a further
  // 60 needs 73, so it becomes 62 + 60 + 50 = 172.
  const size_t capacity = sb->capacity + more + 50;
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(sb->heap, sb->data, capacity));
  // The old pointer stays in data on failure, so the owner can still free it.
  if (grown == nullptr) {
    sb->status = 10;
    return false;
  }
  sb->data = grown;
  sb->capacity = capacity;
  return true;
}

void tts_kx_CB_appendString(void *user, const char *text) {
  LD_StringBuf *sb = static_cast<LD_StringBuf *>(user);
  const size_t n = tts_kx_cstdlib_strlen(text);
  // The callback has no return value, so the text is dropped here and the caller learns of it from
  // status.
  if (!hlp_Reserve(sb, n)) return;
  tts_kx_cstdlib_memcpy(sb->data + sb->length, text, n);
  sb->length += n;
  sb->data[sb->length] = 0;
}

}  // namespace

// ---- Print functions ----

void tts_kx_LD_printLH_U8String(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16 count,
                                const char *indent) {
  hlp_PrintString(ctx, field, static_cast<const char *>(value), count, indent, false);
}

// Converts only when the database marks its phonetic strings as Depes, unlike
// tts_kx_LD_printLH_U8StringToUtf8, which converts regardless of that flag.
void tts_kx_LD_printPHON(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16 count,
                         const char *indent) {
  hlp_PrintString(ctx, field, static_cast<const char *>(value), count, indent, ctx->phonInDepes);
}

void tts_kx_LD_printLH_U8StringToUtf8(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value,
                                      TAMR_U16 count, const char *indent) {
  hlp_PrintString(ctx, field, static_cast<const char *>(value), count, indent, true);
}

void tts_kx_LD_printLH_BOOL(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16,
                            const char *indent) {
  TAMR_U32 flag;
  // Copying the bytes out avoids relying on the alignment of value. Any nonzero number prints as
  // true, not just 1.
  tts_kx_cstdlib_memcpy(&flag, value, sizeof flag);
  hlp_Line(ctx, indent, field->name, flag != 0 ? "true" : "false");
}

void tts_kx_LD_printLH_U16(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16,
                           const char *indent) {
  TAMR_U16 number;
  tts_kx_cstdlib_memcpy(&number, value, sizeof number);
  char digits[34];
  hlp_Line(ctx, indent, field->name, tts_kx_WZ_utoa(number, digits, 10));
}

void tts_kx_LD_printLH_U8(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16,
                          const char *indent) {
  char digits[34];
  hlp_Line(ctx, indent, field->name, tts_kx_WZ_utoa(*static_cast<const uint8_t *>(value), digits, 10));
}

void tts_kx_LD_printLH_U32Array(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16 count,
                                const char *indent) {
  const unsigned n = count < LD_U32_ARRAY_MAX ? count : LD_U32_ARRAY_MAX;
  hlp_Out(ctx, indent);
  hlp_Out(ctx, "<");
  hlp_Out(ctx, field->name);
  hlp_Out(ctx, "> ");
  for (unsigned i = 0; i < n; ++i) {
    TAMR_U32 number;
    tts_kx_cstdlib_memcpy(&number, static_cast<const TAMR_U32 *>(value) + i, sizeof number);
    char digits[36];
    tts_kx_WZ_utoa(number, digits, 10);
    tts_kx_cstdlib_strcat(digits, " ");
    hlp_Out(ctx, digits);
  }
  hlp_Out(ctx, "</");
  hlp_Out(ctx, field->name);
  hlp_Out(ctx, ">\n");
}

void tts_kx_LD_printLH_U16String(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16 count,
                                 const char *indent) {
  const unsigned n = count < LD_U16_ARRAY_MAX ? count : LD_U16_ARRAY_MAX;
  hlp_Out(ctx, indent);
  hlp_Out(ctx, "<");
  hlp_Out(ctx, field->name);
  hlp_Out(ctx, "> ");
  for (unsigned i = 0; i < n; ++i) {
    TAMR_U16 raw;
    tts_kx_cstdlib_memcpy(&raw, static_cast<const TAMR_U16 *>(value) + i, sizeof raw);
    char digits[36];
    // The cast makes the output signed: a stored 65535 prints as -1.
    tts_kx_WZ_itoa((TAMR_S16)raw, digits, 10);
    tts_kx_cstdlib_strcat(digits, " ");
    hlp_Out(ctx, digits);
  }
  hlp_Out(ctx, " </");
  hlp_Out(ctx, field->name);
  hlp_Out(ctx, ">\n");
}

void tts_kx_LD_printTokenType(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16,
                              const char *indent) {
  TAMR_U32 type;
  tts_kx_cstdlib_memcpy(&type, value, sizeof type);
  // The type is unsigned, so this one comparison keeps every out-of-range number away from the
  // name table.
  hlp_Line(ctx, indent, field->name, type < LD_TOKEN_TYPE_COUNT ? LD_TOKENTYPE_LOOKUP[type] : "UNDEFINED");
}

void tts_kx_LD_printWordType(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16,
                             const char *indent) {
  TAMR_U32 type;
  tts_kx_cstdlib_memcpy(&type, value, sizeof type);
  hlp_Line(ctx, indent, field->name, type < LD_WORD_TYPE_COUNT ? LD_WORDTYPE_LOOKUP[type] : "UNDEFINED");
}

void tts_kx_LD_printMarkerT(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *value, TAMR_U16 count,
                            const char *indent) {
  // The marker lines are built first so that a failed buffer skips the
  // field as a whole.
  LD_StringBuf lines{ctx->heap, nullptr, 0, 0, 0};
  // Holds one marker's text at a time and is reused from marker to marker, so its allocation is
  // kept until the end.
  LD_StringBuf one{ctx->heap, nullptr, 0, 0, 0};
  const MarkerT *markers = static_cast<const MarkerT *>(value);
  for (TAMR_U16 i = 0; i < count && lines.status == 0 && one.status == 0; ++i) {
    one.length = 0;
    // Appending an empty string allocates the buffer and terminates it, so one.data is usable even
    // if the serialiser appends nothing.
    tts_kx_CB_appendString(&one, "");
    tts_kx_marker_serialize(tts_kx_CB_appendString, &one, &markers[i], 0);
    if (one.status != 0) break;
    tts_kx_CB_appendString(&lines, indent);
    tts_kx_CB_appendString(&lines, "  <MARKER> ");
    const unsigned long extra =
        ctx->escape ? tts_kx_xmlaux_calculateExtraEscapeBytes(one.data, one.length) : 0;
    if (extra != 0) {
      // Escaped text is written straight into the reserved space, so length must be moved by hand.
      // The closing tag appended next starts at that new length and terminates the buffer again.
      if (hlp_Reserve(&lines, one.length + extra)) {
        tts_kx_xmlaux_escape(lines.data + lines.length, one.data, one.length);
        lines.length += one.length + extra;
      }
    } else {
      tts_kx_CB_appendString(&lines, one.data);
    }
    tts_kx_CB_appendString(&lines, " </MARKER>\n");
  }
  if (lines.status == 0 && one.status == 0) {
    hlp_Out(ctx, indent);
    hlp_Out(ctx, "<");
    hlp_Out(ctx, field->name);
    hlp_Out(ctx, ">\n");
    // With no markers the buffer was never allocated and data is still null, so only the enclosing
    // tags are written.
    if (lines.length != 0) hlp_Out(ctx, lines.data);
    hlp_Out(ctx, indent);
    hlp_Out(ctx, "</");
    hlp_Out(ctx, field->name);
    hlp_Out(ctx, ">\n");
  }
  tts_kx_heap_Free(ctx->heap, lines.data);
  tts_kx_heap_Free(ctx->heap, one.data);
}

void tts_kx_LD_printDummy(LD_DumpCtx *ctx, const LD_FieldDesc *field, const void *, TAMR_U16,
                          const char *indent) {
  hlp_Line(ctx, indent, field->name, "UNDEFINED");
}

// ---- Dump text ----

namespace {

// Prints the fields of one record that are marked as set, in descriptor order. The record's type
// picks the descriptor block, and each field's own print function does the formatting, so a new
// field needs a table row and no change here.
void hlp_Fields(LD_DumpCtx *ctx, LD_Rec *rec, const char *indent) {
  if (rec == nullptr) return;
  const LD_RecordDesc &desc = tts_kx_LD_FIELDOFFSETSD[rec->type];
  const uint8_t *set = reinterpret_cast<const uint8_t *>(rec) + desc.setOffset;
  for (TAMR_U16 id = 0; id < desc.fieldCount; ++id) {
    if (set[id] == 0) continue;
    const LD_FieldDesc &field = desc.fields[id];
    const unsigned char *slot = reinterpret_cast<const unsigned char *>(rec) + field.valueOffset;
    // A nonzero inlineCount means the value lies in the record itself. Zero means the slot holds
    // an LD_Array, whose data and count are passed on instead.
    if (field.inlineCount != 0) {
      field.print(ctx, &field, slot, field.inlineCount, indent);
      continue;
    }
    const LD_Array *array = reinterpret_cast<const LD_Array *>(slot);
    if (array->data != nullptr) field.print(ctx, &field, array->data, array->count, indent);
  }
}

// Prints the piece of sentence text a word covers, which is not stored in the word. It needs both
// positions set and a text count of at least 2, and otherwise prints nothing.
void hlp_Orthography(LD_DumpCtx *ctx, const LD_SentenceRec *sentence, const LD_WordRec *word) {
  if (sentence == nullptr || sentence->set[LD_SE_TEXT] == 0 || sentence->text.data == nullptr ||
      sentence->text.count < 2)
    return;
  if (word->set[LD_W_FROMPOS] == 0 || word->set[LD_W_TOPOS] == 0) return;
  const char *text = static_cast<const char *>(sentence->text.data);
  const size_t count = sentence->text.count;
  // Positions come from components: keep them inside the text.
  const size_t to = word->toPos < count ? word->toPos : count;
  // Limiting from by the already limited to keeps to - from from wrapping round. With count 10,
  // fromPos 7 and toPos 4, both become 4 and the word prints empty.
  const size_t from = word->fromPos < to ? word->fromPos : to;
  hlp_Value value;
  // The test to < count comes first so that text[to] is not read beyond the text.
  if (hlp_Prepare(ctx, text + from, to - from, to < count && text[to] == 0, &value))
    hlp_Line(ctx, "    ", "LD_W_ORTH", value.text);
}

// Walks sentence, tokens, then words with their layers and si-tokens. Id 0 means no record and
// ends a loop. A failed step also ends its loop, but after the closing tag is written, so the tags
// stay balanced. Without a sentence nothing is written.
void hlp_DumpText(LD_DumpCtx *ctx, KX_HSAFE hDb) {
  TAMR_U16 sentenceId = 0;
  if (tts_kx_LD_findDirect(hDb, LD_SENTENCE_REC, 0, &sentenceId) != 0 || sentenceId == 0) return;
  LD_Rec *sentence = LD_recFromId(ctx->db, sentenceId);
  hlp_Out(ctx, "<SentenceRecord>\n");
  if (sentence != nullptr) hlp_Fields(ctx, sentence, "  ");

  TAMR_U16 token = 0;
  if (tts_kx_LD_enquireChild(hDb, LD_TOKEN_REC, sentenceId, &token) != 0) token = 0;
  while (token != 0) {
    hlp_Out(ctx, " <TokenRecord>\n");
    hlp_Fields(ctx, LD_recFromId(ctx->db, token), "    ");
    hlp_Out(ctx, " </TokenRecord>\n");
    if (tts_kx_LD_nextInSent(hDb, token, &token) != 0) break;
  }

  TAMR_U16 word = 0;
  if (tts_kx_LD_enquireChild(hDb, LD_WORD_REC, sentenceId, &word) != 0) word = 0;
  while (word != 0) {
    LD_Rec *wordRec = LD_recFromId(ctx->db, word);
    hlp_Out(ctx, " <WordRecord>\n");
    hlp_Orthography(ctx, reinterpret_cast<const LD_SentenceRec *>(sentence),
                    reinterpret_cast<const LD_WordRec *>(wordRec));
    hlp_Fields(ctx, wordRec, "    ");
    TAMR_U16 layer = 0;
    if (tts_kx_LD_enquireChild(hDb, LD_SI_LAYER_REC, word, &layer) != 0) layer = 0;
    while (layer != 0) {
      hlp_Out(ctx, "    <SI_LAYER>\n");
      hlp_Fields(ctx, LD_recFromId(ctx->db, layer), "      ");
      TAMR_U16 siToken = 0;
      if (tts_kx_LD_enquireChild(hDb, LD_SI_TOKEN_REC, layer, &siToken) != 0) siToken = 0;
      while (siToken != 0) {
        hlp_Out(ctx, "      <SI_W_TOKEN>\n");
        hlp_Fields(ctx, LD_recFromId(ctx->db, siToken), "        ");
        hlp_Out(ctx, "      </SI_W_TOKEN>\n");
        if (tts_kx_LD_findNextCommonParent(hDb, siToken, &siToken) != 0) break;
      }
      hlp_Out(ctx, "    </SI_LAYER>\n");
      if (tts_kx_LD_findNextCommonParent(hDb, layer, &layer) != 0) break;
    }
    hlp_Out(ctx, " </WordRecord>\n");
    if (tts_kx_LD_nextInSent(hDb, word, &word) != 0) break;
  }
  hlp_Out(ctx, "</SentenceRecord>\n");
}

// Log output: every fragment is one text message.
struct LD_LogCtx {
  KxLog *log;
  ModInfo module;
  TAMR_U32 level;
};

void LD_logOutputCB(void *user, const char *text) {
  const LD_LogCtx *lc = static_cast<const LD_LogCtx *>(user);
  // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
  // is.
  tts_kx_log_OutText(lc->log, &lc->module, lc->level, 0, "%s", text);
}

TAMR_ERROR LD_dumpDBViaLogging(KX_HSAFE hDb, TAMR_U16 moduleId, const char *header, TAMR_U32 onlyIfChanged,
                               TAMR_U32 level, bool escape) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  KxLog *log = db->rsrc != nullptr ? db->rsrc->pLog : nullptr;
  // Checked before the changed flag is touched, so a dump held back by the level does not use up a
  // pending change.
  if (tts_kx_log_GetLogLevel(log) < level) return 0;
  LD_LogCtx lc{log, tts_kx_LingDBModule, level};
  // Overrides the id in the local copy, leaving the shared tts_kx_LingDBModule as it is. Zero
  // keeps the database's own id.
  if (moduleId != 0) lc.module.u16ModuleId = moduleId;
  LD_DumpCtx ctx{db, db->rsrc != nullptr ? db->rsrc->pHeap : nullptr, LD_logOutputCB, &lc, escape,
                 db->phonInDepes != 0};
  if (header != nullptr) {
    hlp_Out(&ctx, header);
    hlp_Out(&ctx, "\n");
  }
  if (onlyIfChanged != 0) {
    // The header is already out at this point, so an unchanged database logs the header and this
    // notice. The flag is cleared only for callers that pass onlyIfChanged, and other dumps leave
    // it alone.
    if (db->changed != 1) {
      hlp_Out(&ctx, "LingDB unchanged since last call\n");
      return 0;
    }
    db->changed = 0;
  }
  hlp_DumpText(&ctx, hDb);
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_LD_dumpDB(KX_HSAFE hDb, TAMR_U16 moduleId, const char *header, TAMR_U32 onlyIfChanged) {
  return LD_dumpDBViaLogging(hDb, moduleId, header, onlyIfChanged, LD_DUMP_LEVEL, false);
}

TAMR_ERROR tts_kx_LD_dumpDBNew(KX_HSAFE hDb, TAMR_U16 moduleId, const char *header, TAMR_U32 onlyIfChanged) {
  return LD_dumpDBViaLogging(hDb, moduleId, header, onlyIfChanged, LD_DUMP_NEW_LEVEL, true);
}

// Runs the same walk as the log dumps, but does not look at the log level or the changed flag, so
// it can be called between them without affecting their result. Output is delivered before it
// returns.
TAMR_ERROR tts_kx_LD_serialize(KX_HSAFE hDb, LD_OutputFn output, void *userData) {
  LD_Object *db = LD_objFromHandle(hDb);
  if (db == nullptr) return LD_ERR_INVALID_HANDLE;
  if (output == nullptr) return LD_ERR_NULL_ARG;
  LD_DumpCtx ctx{db, db->rsrc != nullptr ? db->rsrc->pHeap : nullptr, output, userData, true, db->phonInDepes != 0};
  hlp_DumpText(&ctx, hDb);
  return 0;
}
