// The normalised-output component: object and switches, the sentence pass
// that lays the words out as layers for the grammar module "normout", and
// the hand-over of its output to the realignment.
#include "frontend/normalisation/fe_normout.h"

#include "frontend/morphosyntax/kbaux.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/safeh.h"
#include "platform/utf8.h"

// Turns one sentence of the linguistic database into parallel text layers, runs a grammar module
// over them and passes the result on for realignment. Process loads the text and markers, then
// hlp_Sentence walks the word records twice: hlp_CountFnc sizes the buffers, normOutFnc fills the
// row table and the layers. Both walks share one Builder, and the finished layers must line up
// character for character, so what widens one is padded in the others. The grammar's O1 and O4 are
// read back, O1 is repaired and tts_kx_normout_Realign applies it. An object takes three shared
// interfaces when opened and gives them back when closed.
const ModInfo tts_kx_modInfoFeNormout = {"FE_NORMOUT", "5.0", KX_MOD_FE_NORMOUT};

namespace {

// The order matters: ObjOpen casts the tables it gets by their index in this list, and
// hlp_ReleaseShared gives back a leading part of it.
constexpr const char *kShared[] = {"LINGDB", "FE_DEPES", "FE_DCTLKP"};
constexpr const char *kModule = "normout";
// Counted in TAMR_U16 entries, not in bytes; it is the capacity the join buffer starts with.
constexpr TAMR_U32 kJoinStep = 128;
constexpr char kOpen[] = "\xE2\x96\xB2";   // ▲ opens a case-gender block in L1
constexpr char kClose[] = "\xE2\x96\xBC";  // ▼ closes it
constexpr char kBar[] = "\xE2\x96\xAC";    // ▬ a marker position in the text

FeNormout *hlp_Object(KX_HSAFE h) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_NORMOUT_CHECK, 1) != 0) return nullptr;
  return static_cast<FeNormout *>(h.pHandleData);
}

// `held` is the number of leading names already obtained, so a failure at index 1 releases only
// "LINGDB".
void hlp_ReleaseShared(RsrcRecord *r, TAMR_U32 held) {
  for (TAMR_U32 i = 0; i < held; ++i) tts_kx_objc_ReleaseObject(r->pObjc, kShared[i]);
}

// Logs and returns the code in one call, so that a failing step can end with a single return.
TAMR_ERROR hlp_NoMemory(const RsrcRecord *r) {
  tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeNormout, KX_NORMOUT_MSG_NO_MEMORY, nullptr);
  return KX_NORMOUT_ERR_NO_MEMORY;
}

void hlp_Trace(const FeNormout *c, const char *format, const char *a) {
  tts_kx_log_OutText(c->rsrc->pLog, &tts_kx_modInfoFeNormout, 5, 0, format, a);
}

// "usetntag" is on when it has exactly one value beginning with '1'.
TAMR_ERROR hlp_ReadSwitch(FeNormout *c) {
  // Cleared before the lookup, so a failed or empty lookup leaves the switch off even when an
  // earlier read had turned it on.
  c->useTnTag = 0;
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = c->dct->LookupUtf(c->hDct, "fecfg", "usetntag", &values, &count, &separator);
  if (e != 0) return e;
  if (count == 1 && values != nullptr && values[0] != nullptr && values[0][0] == '1') c->useTnTag = 1;
  return 0;
}

void hlp_FreeObject(FeNormout *c) {
  // The record pointer is saved first because its heap is still needed to free the object itself,
  // which goes last.
  RsrcRecord *r = c->rsrc;
  tts_kx_heap_Free(r->pHeap, c->joins);
  hlp_ReleaseShared(r, 3);
  tts_kx_heap_Free(r->pHeap, c);
}

}  // namespace

// ---- Texts and fields ----

bool tts_kx_normout_IsPlainWord(TAMR_U32 type) {
  // These types supply the visible text of the layers. Case-gender and WORD_INT_TN records only
  // annotate them, and other types just get a row in the word table.
  return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER;
}

// The capacity includes the terminating zero and never shrinks. On failure the text keeps its old
// buffer and capacity, so the caller can still free it.
bool tts_kx_normout_TextReserve(KxHeap *heap, NormoutText *t, TAMR_U32 capacity) {
  if (capacity <= t->capacity) return true;
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(heap, t->data, capacity));
  if (grown == nullptr) return false;
  // Only a first allocation needs a terminator; a grown buffer already carries the one of its
  // text. Because of this, a reserved but unused layer can be passed on as an empty string.
  if (t->data == nullptr) grown[0] = 0;
  t->data = grown;
  t->capacity = capacity;
  return true;
}

bool tts_kx_normout_TextAppend(KxHeap *heap, NormoutText *t, const char *bytes, TAMR_U32 n) {
  // The extra 64 bytes spare a reallocation on each small append: with length 10 and n 20, 31
  // bytes are needed and 95 are reserved.
  if (t->length + n + 1 > t->capacity && !tts_kx_normout_TextReserve(heap, t, t->length + n + 1 + 64)) return false;
  if (n > 0) tts_kx_cstdlib_memcpy(t->data + t->length, bytes, n);
  t->length += n;
  t->data[t->length] = 0;
  return true;
}

// The text is reset to its empty state, so a later append allocates afresh instead of writing into
// the freed buffer.
void tts_kx_normout_TextFree(KxHeap *heap, NormoutText *t) {
  tts_kx_heap_Free(heap, t->data);
  *t = NormoutText{};
}

namespace {

// Repeats a single byte, so n is a character count only while c is ASCII, as it is for the callers
// here.
bool hlp_Fill(KxHeap *heap, NormoutText *t, char c, TAMR_U32 n) {
  if (t->length + n + 1 > t->capacity && !tts_kx_normout_TextReserve(heap, t, t->length + n + 1 + 64)) return false;
  tts_kx_cstdlib_memset(t->data + t->length, c, n);
  t->length += n;
  t->data[t->length] = 0;
  return true;
}

// Inserts n bytes `tailBytes` before the end of the text.
bool hlp_InsertBeforeTail(KxHeap *heap, NormoutText *t, TAMR_U32 tailBytes, const char *bytes, TAMR_U32 n) {
  // A tail longer than the text is cut to the whole text, which puts the insertion at the front
  // and keeps `at` from wrapping below zero.
  if (tailBytes > t->length) tailBytes = t->length;
  const TAMR_U32 at = t->length - tailBytes;
  if (t->length + n + 1 > t->capacity && !tts_kx_normout_TextReserve(heap, t, t->length + n + 1 + 64)) return false;
  // One byte more than the tail is moved, so the terminating zero travels along and need not be
  // written again.
  tts_kx_cstdlib_memmove(t->data + at + n, t->data + at, tailBytes + 1);
  tts_kx_cstdlib_memcpy(t->data + at, bytes, n);
  t->length += n;
  return true;
}

}  // namespace

// ---- Fields of word records ----

TAMR_ERROR tts_kx_normout_Str(const NormoutSentence *s, TAMR_U16 rec, uint8_t field, const char **text, TAMR_U32 *length) {
  *text = "";
  *length = 0;
  // An unset field is not an error: the caller gets "" with length 0. Otherwise the text is the
  // pointer the database returned, not a copy, and the length stops at the first zero or at the
  // field's count.
  const iLingDB *ld = s->c->ld;
  TAMR_U16 set = 0;
  TAMR_ERROR e = ld->LD_enquireField(s->hDb, rec, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = ld->LD_readDirectField(s->hDb, rec, field, &data, &count)) != 0) return e;
  if (data == nullptr) return 0;
  const char *p = static_cast<const char *>(data);
  TAMR_U32 n = 0;
  while (n < count && p[n] != 0) ++n;
  *text = p;
  *length = n;
  return 0;
}

// An unset field gives 0 and success, so a caller cannot tell it from a stored 0.
TAMR_ERROR tts_kx_normout_U16(const NormoutSentence *s, TAMR_U16 rec, uint8_t field, TAMR_U16 *value) {
  *value = 0;
  TAMR_U16 set = 0, count = 0;
  TAMR_ERROR e = s->c->ld->LD_enquireField(s->hDb, rec, field, &set);
  if (e != 0 || set == 0) return e;
  return s->c->ld->LD_readField(s->hDb, rec, field, 1, value, &count);
}

namespace {

// The position outputs are written only once the type has been read without error, so they must
// not be used after a failure.
TAMR_ERROR hlp_Word(const NormoutSentence *s, TAMR_U16 rec, TAMR_U32 *type, TAMR_U16 *from, TAMR_U16 *to) {
  *type = 0;
  TAMR_U16 set = 0, count = 0;
  TAMR_ERROR e = s->c->ld->LD_enquireField(s->hDb, rec, LD_W_TYPE, &set);
  if (e == 0 && set != 0) e = s->c->ld->LD_readField(s->hDb, rec, LD_W_TYPE, 1, type, &count);
  if (e == 0) e = tts_kx_normout_U16(s, rec, LD_W_FROMPOS, from);
  if (e == 0) e = tts_kx_normout_U16(s, rec, LD_W_TOPOS, to);
  return e;
}

}  // namespace

// ---- Layer building ----

namespace {

// State shared by the two walks over the word records. It must start zeroed, since layers,
// counters and flags rely on that; Process frees the layers whatever the outcome.
struct Builder {
  NormoutSentence *s;
  // In order: the text with case-gender blocks, one part-of-speech byte per character, one
  // LD_W_CGN byte per character, the text with '~' in place of the blocks, and the tag spans,
  // built only when useTn is set.
  NormoutText layer[5];
  // Counting walk.
  TAMR_U32 rows, chars, bytes;
  bool countedFirst;
  // Building walk.
  bool useTn, useMosynt, firstPlain, sawPlain;
  // lastPlainEnd is a byte offset into the sentence text, while lastWordCount is in characters and
  // includes case-gender blocks added after the word. It is the width L5 still owes for that word.
  TAMR_U32 lastPlainEnd, lastWordCount;
  bool tagPending;
  const char *tag;
  TAMR_U32 tagLength;
  TAMR_U16 tagStart, tagEnd;
  // Characters the pending tag covers so far, counting the separators between its words and any
  // case-gender blocks.
  TAMR_U32 spanCount;
};

KxHeap *hlp_Heap(const Builder *b) { return b->s->c->rsrc->pHeap; }

// Only estimates sizes, since the text helpers grow a buffer that turns out too small. The row
// count is different: normOutFnc treats it as a hard limit, so no record may be added between the
// walks.
TAMR_ERROR hlp_CountFnc(KX_HSAFE, TAMR_U16 *wordId, void *user) {
  Builder *b = static_cast<Builder *>(user);
  TAMR_U32 type = 0;
  TAMR_U16 from = 0, to = 0;
  TAMR_ERROR e = hlp_Word(b->s, *wordId, &type, &from, &to);
  if (e != 0) return e;
  ++b->rows;
  const TAMR_U32 length = b->s->textLength;
  if (tts_kx_normout_IsPlainWord(type)) {
    if (b->countedFirst) {
      b->chars += 1;
      // The separator is one character copied from the text, which takes at most four bytes in
      // UTF-8.
      b->bytes += 4;
    }
    b->countedFirst = true;
    const TAMR_U32 end = to < length ? to : length, start = from < end ? from : end;
    b->chars += tts_kx_Utf8_LengthInUtf8chars(b->s->text + start, end - start);
    b->bytes += end - start;
  } else if (type == WORD_CASEGENDER || (type == WORD_INT_TN && b->useTn)) {
    const char *tag = nullptr;
    TAMR_U32 t = 0;
    if ((e = tts_kx_normout_Str(b->s, *wordId, LD_W_TNTAG, &tag, &t)) != 0) return e;
    if (type == WORD_CASEGENDER) {
      b->chars += t + 2;
      // The opening and closing signs take three bytes each but count as one character each, hence
      // 6 here and 2 above.
      b->bytes += t + 6;
    } else {
      // Bounds what a tag can add: its block has at most 2 + 2 * (t - 2) characters, which is
      // below 2 * t.
      b->chars += 2 * t;
      b->bytes += 2 * t;
    }
  }
  return 0;
}

// The length in characters of the block a tag of the pending span gets in
// L5: "X", its name, "Y", its name.
TAMR_U32 hlp_TagBlockChars(const Builder *b, TAMR_U32 *nameBytes) {
  *nameBytes = b->tagLength >= 2 ? b->tagLength - 2 : 0;
  return *nameBytes == 0 ? 2 : 2 + 2 * tts_kx_Utf8_LengthInUtf8chars(b->tag + 1, *nameBytes);
}

// Writes the block for the finished span and makes both sides equally wide. "_PR_" over 10
// characters gives "XPR~~~~YPR"; over 4 characters the block "XPRYPR" is 2 too long, so the other
// four layers get "~~" at their end. It must therefore run before anything of the next word is
// appended.
bool hlp_FlushTag(Builder *b) {
  KxHeap *heap = hlp_Heap(b);
  TAMR_U32 nameBytes = 0;
  const TAMR_U32 block = hlp_TagBlockChars(b, &nameBytes);
  const char *name = b->tagLength >= 2 ? b->tag + 1 : "";
  const TAMR_U32 n = b->spanCount;
  NormoutText *l5 = &b->layer[4];
  bool ok = tts_kx_normout_TextAppend(heap, l5, "X", 1) && tts_kx_normout_TextAppend(heap, l5, name, nameBytes);
  if (block < n) {
    ok = ok && hlp_Fill(heap, l5, '~', n - block);
  } else {
    // The other layers are padded to the block's length to stay aligned.
    for (int i = 0; i < 4 && ok; ++i) ok = hlp_Fill(heap, &b->layer[i], '~', block - n);
  }
  ok = ok && tts_kx_normout_TextAppend(heap, l5, "Y", 1) && tts_kx_normout_TextAppend(heap, l5, name, nameBytes);
  b->tagPending = false;
  return ok;
}

// Adds a word to L1 to L4 at once but leaves its L5 column open, because a case-gender record that
// follows may still widen the word. The column is written when the next plain word arrives or in
// normOutFncPost.
TAMR_ERROR hlp_PlainWord(Builder *b, TAMR_U16 id, TAMR_U16 from, TAMR_U16 to) {
  NormoutSentence *s = b->s;
  KxHeap *heap = hlp_Heap(b);
  // Positions are clamped to the text: with a length of 10, a word 8 to 12 becomes 8 to 10, and a
  // word 11 to 12 becomes empty at 10.
  const TAMR_U32 end = to < s->textLength ? to : s->textLength, start = from < end ? from : end;
  b->lastPlainEnd = end;
  const char *pos = nullptr, *cgn = nullptr;
  TAMR_U32 posLength = 0, cgnLength = 0;
  TAMR_ERROR e = tts_kx_normout_Str(s, id, LD_W_POS, &pos, &posLength);
  if (e == 0) e = tts_kx_normout_Str(s, id, LD_W_CGN, &cgn, &cgnLength);
  if (e != 0) return e;
  char code[8] = {};
  if (b->useMosynt && posLength > 0) {
    if ((e = tts_kx_com_mosynt_GetBacktransPOS(s->c->hDct, s->c->dct, pos, code, sizeof code)) != 0) return e;
    pos = code;
  }
  // One byte under each character; a byte that would start a multi-byte
  // character is not copied, so that the layer stays valid UTF-8.
  const char posByte = pos[0] != 0 && (unsigned char)pos[0] < 0x80 ? pos[0] : ' ';
  const char cgnByte = cgn[0] != 0 && (unsigned char)cgn[0] < 0x80 ? cgn[0] : ' ';
  bool ok = true;
  // Settles L5 for the previous word: spaces if no tag is pending or the tag starts only with this
  // word, the tag block if the span ended before this word. Inside a span nothing is written, as
  // the block will cover it.
  if (b->useTn && !b->firstPlain) {
    if (!b->tagPending || start == b->tagStart)
      ok = hlp_Fill(heap, &b->layer[4], ' ', b->lastWordCount);
    else if (b->tagEnd < start)
      ok = hlp_FlushTag(b);
  }
  bool separator = false;
  if (ok && !b->firstPlain && start > 0) {
    // The separator is the single character in front of the word, whatever it is, so a longer gap
    // shrinks to one character. In "ab cd" the word at 3 copies the byte at 2. The check below
    // falls back to one byte if the offset did not move back.
    TAMR_U32 before = tts_kx_utf8_GetPreviousUtf8Offset(s->text, start);
    if (before >= start) before = start - 1;
    separator = true;
    ok = tts_kx_normout_TextAppend(heap, &b->layer[0], s->text + before, start - before) &&
         tts_kx_normout_TextAppend(heap, &b->layer[3], s->text + before, start - before) &&
         hlp_Fill(heap, &b->layer[1], ' ', 1) && hlp_Fill(heap, &b->layer[2], ' ', 1);
  }
  const TAMR_U32 chars = tts_kx_Utf8_LengthInUtf8chars(s->text + start, end - start);
  ok = ok && tts_kx_normout_TextAppend(heap, &b->layer[0], s->text + start, end - start) &&
       tts_kx_normout_TextAppend(heap, &b->layer[3], s->text + start, end - start) &&
       hlp_Fill(heap, &b->layer[1], posByte, chars) && hlp_Fill(heap, &b->layer[2], cgnByte, chars);
  b->lastWordCount = chars;
  if (ok && b->useTn) {
    // A word that opens a span sets the span's width anew, and its separator stays outside the tag
    // block. Later words add theirs: widths 3 and 4 with a separator give 8.
    if (!b->tagPending || start == b->tagStart) {
      if (separator) ok = hlp_Fill(heap, &b->layer[4], ' ', 1);
      if (b->tagPending) b->spanCount = b->lastWordCount;
    } else {
      b->spanCount += (separator ? 1 : 0) + b->lastWordCount;
    }
  }
  b->firstPlain = false;
  b->sawPlain = true;
  return ok ? 0 : hlp_NoMemory(s->c->rsrc);
}

// Puts the tag between the two signs in L1 and gives the other layers filler of the same character
// width, so that all stay aligned.
TAMR_ERROR hlp_CaseGenderWord(Builder *b, TAMR_U16 id, TAMR_U16 from) {
  NormoutSentence *s = b->s;
  KxHeap *heap = hlp_Heap(b);
  const char *tag = nullptr;
  TAMR_U32 t = 0;
  TAMR_ERROR e = tts_kx_normout_Str(s, id, LD_W_TNTAG, &tag, &t);
  if (e != 0) return e;
  const TAMR_U32 chars = tts_kx_Utf8_LengthInUtf8chars(tag, t) + 2;
  NormoutText *l = b->layer;
  bool ok;
  if (from >= b->lastPlainEnd) {
    ok = tts_kx_normout_TextAppend(heap, &l[0], kOpen, 3) && tts_kx_normout_TextAppend(heap, &l[0], tag, t) &&
         tts_kx_normout_TextAppend(heap, &l[0], kClose, 3) && hlp_Fill(heap, &l[1], ' ', chars) &&
         hlp_Fill(heap, &l[2], ' ', chars) && hlp_Fill(heap, &l[3], '~', chars);
  } else {
    // The word covers the end of the last plain word: its block goes in
    // front of that part, counted in bytes in the texts and in characters
    // in the one-byte-per-character layers.
    const TAMR_U32 tailBytes = b->lastPlainEnd - from;
    const TAMR_U32 tailChars = tts_kx_Utf8_LengthInUtf8chars(s->text + from, tailBytes);
    const TAMR_U32 blockBytes = t + 6;
    char stack[64];
    // The buffer is used again for the fillers below. That fits, because the tag's character count
    // plus 2 is never more than its byte count plus 6.
    char *block = blockBytes <= sizeof stack ? stack : static_cast<char *>(tts_kx_heap_Alloc(heap, blockBytes));
    if (block == nullptr) return hlp_NoMemory(s->c->rsrc);
    tts_kx_cstdlib_memcpy(block, kOpen, 3);
    tts_kx_cstdlib_memcpy(block + 3, tag, t);
    tts_kx_cstdlib_memcpy(block + 3 + t, kClose, 3);
    ok = hlp_InsertBeforeTail(heap, &l[0], tailBytes, block, blockBytes);
    tts_kx_cstdlib_memset(block, ' ', chars);
    ok = ok && hlp_InsertBeforeTail(heap, &l[1], tailChars, block, chars) &&
         hlp_InsertBeforeTail(heap, &l[2], tailChars, block, chars);
    tts_kx_cstdlib_memset(block, '~', chars);
    // L4 holds text like L1, so its tail is measured in bytes; L2 and L3 above need the character
    // count. For a two-byte character at the end of the word that is 2 against 1.
    ok = ok && hlp_InsertBeforeTail(heap, &l[3], tailBytes, block, chars);
    if (block != stack) tts_kx_heap_Free(heap, block);
  }
  // The block counts as part of the word before it, so the L5 column written later covers both.
  b->lastWordCount += chars;
  if (b->tagPending) b->spanCount += chars;
  return ok ? 0 : hlp_NoMemory(s->c->rsrc);
}

// Opens a new tag span. A span still pending that ended before this record is closed first, since
// its tag and limits are overwritten here.
TAMR_ERROR hlp_TnWord(Builder *b, TAMR_U16 id, TAMR_U16 from, TAMR_U16 to) {
  const TAMR_U16 previousEnd = b->tagEnd;
  b->tagStart = from;
  if (b->useTn && b->tagPending && previousEnd < from) {
    if (!hlp_FlushTag(b)) return hlp_NoMemory(b->s->c->rsrc);
    // The flushed block already covers the last word; without the reset the next plain word would
    // write spaces for it a second time.
    b->lastWordCount = 0;
  }
  TAMR_ERROR e = tts_kx_normout_Str(b->s, id, LD_W_TNTAG, &b->tag, &b->tagLength);
  if (e != 0) return e;
  b->tagEnd = to;
  b->tagPending = true;
  // Covers a tag record that comes after its plain word. If the word comes later and starts where
  // the tag does, hlp_PlainWord sets the width again.
  b->spanCount = b->lastWordCount;
  return 0;
}

// normOutFnc: one word record into the word table and the layers.
TAMR_ERROR normOutFnc(KX_HSAFE, TAMR_U16 *wordId, void *user) {
  Builder *b = static_cast<Builder *>(user);
  NormoutSentence *s = b->s;
  TAMR_U32 type = 0;
  TAMR_U16 from = 0, to = 0;
  TAMR_ERROR e = hlp_Word(s, *wordId, &type, &from, &to);
  if (e != 0) return e;
  if (s->rowCount >= s->rowCapacity) return KX_NORMOUT_ERR_INVALID_ARG;  // the walks disagree
  NormoutWordRow &row = s->rows[s->rowCount++];
  row = NormoutWordRow{*wordId, type, from, to, from, to, 0};
  if (tts_kx_normout_IsPlainWord(type)) return hlp_PlainWord(b, *wordId, from, to);
  if (type == WORD_CASEGENDER) return hlp_CaseGenderWord(b, *wordId, from);
  if (type == WORD_INT_TN) {
    // The tag is read even when useTn is off, because the row's properName depends on it; it is
    // set only for exactly "_PR_".
    if ((e = hlp_TnWord(b, *wordId, from, to)) != 0) return e;
    row.properName = b->tagLength == 4 && tts_kx_cstdlib_memcmp(b->tag, "_PR_", 4) == 0;
  }
  return 0;
}

// normOutFncPost: the last word's tag column.
TAMR_ERROR normOutFncPost(KX_HSAFE, TAMR_U16 *, void *user) {
  Builder *b = static_cast<Builder *>(user);
  if (!b->useTn || !b->sawPlain) return 0;
  bool ok;
  if (b->tagPending)
    ok = hlp_FlushTag(b);
  else
    ok = hlp_Fill(hlp_Heap(b), &b->layer[4], ' ', b->lastWordCount);
  return ok ? 0 : hlp_NoMemory(b->s->c->rsrc);
}

// ---- The sentence pass ----

void hlp_LogMarkers(const NormoutSentence *s, const char *title) {
  KxLog *log = s->c->rsrc->pLog;
  tts_kx_log_OutText(log, &tts_kx_modInfoFeNormout, 5, 0, "%s", title);
  for (TAMR_U32 i = 0; i < s->markerCount; ++i) {
    const MarkerT &m = s->markers[i];
    if (m.type == 16384)
      tts_kx_log_OutText(log, &tts_kx_modInfoFeNormout, 5, 0, "Marker [type=SYNC] Ref (%d,%d) Cur(%d,%d)",
                         (int)m.refPos, (int)m.refLen, (int)m.curPos, (int)m.curLen);
    else
      tts_kx_log_OutText(log, &tts_kx_modInfoFeNormout, 5, 0, "Marker [type=%5u] Ref (%d,%d) Cur(%d,%d)",
                         (unsigned)m.type, (int)m.refPos, (int)m.refLen, (int)m.curPos, (int)m.curLen);
  }
}

// Plain words inside the end of an earlier one are dropped.
TAMR_ERROR hlp_DropNested(NormoutSentence *s, TAMR_U16 first) {
  const iLingDB *ld = s->c->ld;
  TAMR_U16 lastEnd = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 word = first; word != 0 && e == 0;) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0, next = 0;
    if ((e = hlp_Word(s, word, &type, &from, &to)) != 0) break;
    // The successor is fetched before the record may be deleted, as the link is needed to go on.
    if ((e = ld->LD_nextInSent(s->hDb, word, &next)) != 0) break;
    if (tts_kx_normout_IsPlainWord(type)) {
      // Only the end positions are compared: after a word 0 to 5, a word 3 to 5 is dropped and a
      // word 3 to 7 stays and moves the end to 7.
      if (to > lastEnd) {
        lastEnd = to;
      } else {
        tts_kx_log_OutText(s->c->rsrc->pLog, &tts_kx_modInfoFeNormout, 1, 0, "Dropping nested word record");
        e = ld->LD_deleteRec(s->hDb, word);
      }
    }
    word = next;
  }
  return e;
}

// A layer handed out by the grammar, copied and terminated.
TAMR_ERROR hlp_ReadLayer(FeNormout *c, TAMR_U16 layer, NormoutText *out) {
  char *text = nullptr;
  TAMR_S16 length = 0;
  const TAMR_ERROR e = c->depes->pfGetLayerUtf8(c->hDepes, layer, &text, &length);
  if (e != 0) return e;
  const TAMR_U32 n = text != nullptr && length > 0 ? (TAMR_U32)length : 0;
  return tts_kx_normout_TextAppend(c->rsrc->pHeap, out, text, n) ? 0 : hlp_NoMemory(c->rsrc);
}

// A "▬" of O4 whose place O1 lost is put back there.
bool hlp_RestoreMarkers(KxHeap *heap, NormoutText *o1, const NormoutText *o4) {
  TAMR_U32 p4 = 0, p1 = 0;
  while (p4 < o4->length && p1 < o1->length) {
    TAMR_U32 n4 = tts_kx_utf8_GetNextUtf8OffsetLimit(o4->data, p4, o4->length);
    TAMR_U32 n1 = tts_kx_utf8_GetNextUtf8OffsetLimit(o1->data, p1, o1->length);
    // Forces at least one byte of progress, so the loop ends even if the offset helper does not
    // advance.
    if (n4 <= p4) n4 = p4 + 1;
    if (n1 <= p1) n1 = p1 + 1;
    const bool bar4 = n4 - p4 == 3 && tts_kx_cstdlib_memcmp(o4->data + p4, kBar, 3) == 0;
    const bool bar1 = n1 - p1 == 3 && tts_kx_cstdlib_memcmp(o1->data + p1, kBar, 3) == 0;
    if (bar4 && !bar1) {
      const TAMR_U32 old = n1 - p1;
      if (!tts_kx_normout_TextReserve(heap, o1, o1->length + 3 - old + 1 + 64)) return false;
      tts_kx_cstdlib_memmove(o1->data + p1 + 3, o1->data + n1, o1->length - n1 + 1);
      tts_kx_cstdlib_memcpy(o1->data + p1, kBar, 3);
      o1->length = o1->length + 3 - old;
      n1 = p1 + 3;
    }
    p4 = n4;
    p1 = n1;
  }
  return true;
}

// Compacts the text in place, which works because the write index never passes the read index.
// Bytes can be compared directly, as '~' never occurs inside a multi-byte UTF-8 character.
void hlp_RemoveTildes(NormoutText *t) {
  TAMR_U32 w = 0;
  for (TAMR_U32 r = 0; r < t->length; ++r)
    if (t->data[r] != '~') t->data[w++] = t->data[r];
  t->length = w;
  t->data[w] = 0;
}

TAMR_ERROR hlp_Sentence(NormoutSentence *s, Builder *b, NormoutText *o1, NormoutText *o4, TAMR_U32 counter) {
  FeNormout *c = s->c;
  const iLingDB *ld = c->ld;
  KxHeap *heap = c->rsrc->pHeap;
  TAMR_U16 first = 0;
  TAMR_ERROR e = ld->LD_enquireChild(s->hDb, LD_WORD_REC, s->sentence, &first);
  if (e != 0 || first == 0) return e;
  if ((e = hlp_DropNested(s, first)) != 0) return e;
  // Fetched again because the first record may itself have been deleted, and the sentence may now
  // have no words.
  if ((e = ld->LD_enquireChild(s->hDb, LD_WORD_REC, s->sentence, &first)) != 0 || first == 0) return e;
  // Both start at 1 to leave room for the terminating zero.
  b->chars = b->bytes = 1;
  e = ld->LD_traverseWordRecs(s->hDb, s->sentence, nullptr, hlp_CountFnc, nullptr, nullptr, b);
  if (e != 0) return e;
  // At least one row is requested, so a null result means a failed allocation and not an empty
  // table.
  s->rows = tts_kx_heap_New<NormoutWordRow>(heap, b->rows > 0 ? b->rows : 1);
  if (s->rows == nullptr) return hlp_NoMemory(c->rsrc);
  s->rowCapacity = b->rows;
  for (int i = 0; i < 5; ++i) {
    if (i == 4 && !b->useTn) break;
    // L1 and L4 hold UTF-8 text and are sized in bytes with some slack; the others are sized in
    // characters, as their usual content is one byte each.
    const TAMR_U32 size = i == 0 || i == 3 ? b->bytes + 128 : b->chars;
    if (!tts_kx_normout_TextReserve(heap, &b->layer[i], size)) return hlp_NoMemory(c->rsrc);
  }
  b->firstPlain = true;
  e = ld->LD_traverseWordRecs(s->hDb, s->sentence, nullptr, normOutFnc, nullptr, normOutFncPost, b);
  if (e != 0) return e;

  hlp_Trace(c, "ORIG   : %s", s->text);
  static const char *const kTitles[5] = {"L1: %s", "L2: %s", "L3: %s", "L4: %s", "L5: %s"};
  for (TAMR_U16 i = 0; i < 5; ++i) {
    if (i == 4 && !b->useTn) break;
    hlp_Trace(c, kTitles[i], b->layer[i].data);
    // Layers are numbered from 0 here, so the traces' L1 to L5 are 0 to 4. Only the tag layer goes
    // through the Ex call.
    e = i < 4 ? c->depes->pfSetLayerUtf8(c->hDepes, i, b->layer[i].data, b->layer[i].length)
              : c->depes->pfSetLayerExUtf8(c->hDepes, i, b->layer[i].data, b->layer[i].length);
    if (e != 0) return e;
  }
  // A grammar without the module (or one that fails) leaves the sentence as it is.
  if (c->depes->pfExecModule(c->hDepes, kModule) != 0) return 0;

  if ((e = hlp_ReadLayer(c, 0, o1)) != 0 || (e = hlp_ReadLayer(c, 3, o4)) != 0) return e;
  hlp_Trace(c, "O1     : %s", o1->data);
  hlp_Trace(c, "O4     : %s", o4->data);
  hlp_Trace(c, "ORIGL1 : %s", s->text);
  if (!hlp_RestoreMarkers(heap, o1, o4)) return hlp_NoMemory(c->rsrc);
  hlp_RemoveTildes(o1);

  TAMR_S32 change = 0;
  if ((e = tts_kx_normout_Realign(s, o1, &change)) != 0) return e;
  // The change is signed and may lower the counter: 5 with a change of -2 stores 3. This happens
  // only after a successful realignment.
  e = c->depes->pfSetcbInsMrk(c->hDepes, (TAMR_U32)((TAMR_S32)counter + change), 0);
  hlp_LogMarkers(s, "Markers OUT");
  return e;
}

// Entries are matched to the interface's members by position, so the empty slots must stay where
// they are.
constexpr IFeNormout kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_normout_ObjOpen,
    tts_kx_fe_normout_ObjClose,
    tts_kx_fe_normout_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_normout_ProcessStart,
    tts_kx_fe_normout_Process,
    tts_kx_fe_normout_ProcessEnd,
};

}  // namespace

// ---- Interface ----

TAMR_ERROR tts_kx_fe_normout_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_NORMOUT_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_NORMOUT_ERR_INVALID_ARG;
  const void *tables[3] = {};
  KX_HSAFE handles[3] = {};
  for (TAMR_U32 i = 0; i < 3; ++i) {
    e = tts_kx_objc_GetInterface(r->pObjc, kShared[i], KX_NORMOUT_ERR_INVALID_ARG, &tables[i], &handles[i]);
    if (e != 0) {
      // Index i itself failed, so only the i interfaces before it are given back.
      hlp_ReleaseShared(r, i);
      return e;
    }
  }
  FeNormout *c = tts_kx_heap_New<FeNormout>(r->pHeap);
  TAMR_U16 *joins = c != nullptr ? tts_kx_heap_New<TAMR_U16>(r->pHeap, kJoinStep) : nullptr;
  // One test covers both allocations, because joins is also null when the object could not be
  // created.
  if (joins == nullptr) {
    tts_kx_heap_Free(r->pHeap, c);
    hlp_ReleaseShared(r, 3);
    return hlp_NoMemory(r);
  }
  c->rsrc = r;
  c->ld = static_cast<const iLingDB *>(tables[0]);
  c->depes = static_cast<const IFeDepes *>(tables[1]);
  c->hDepes = handles[1];
  c->dct = static_cast<const IFeDctLkp *>(tables[2]);
  c->hDct = handles[2];
  c->joins = joins;
  c->joinCapacity = kJoinStep;
  if ((e = hlp_ReadSwitch(c)) != 0) {
    hlp_FreeObject(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_NORMOUT_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_normout_ObjClose(KX_HSAFE hObj) {
  FeNormout *c = hlp_Object(hObj);
  if (c == nullptr) return KX_NORMOUT_ERR_INVALID_HANDLE;
  hlp_FreeObject(c);
  return 0;
}

// Only the switch is read again; the interfaces and the join buffer stay as ObjOpen set them up.
TAMR_ERROR tts_kx_fe_normout_ObjReopen(KX_HSAFE hObj) {
  FeNormout *c = hlp_Object(hObj);
  if (c == nullptr) return KX_NORMOUT_ERR_INVALID_HANDLE;
  return hlp_ReadSwitch(c);
}

// No state is set up per run, so start and end only check the handle.
TAMR_ERROR tts_kx_fe_normout_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  return hlp_Object(hObj) == nullptr ? KX_NORMOUT_ERR_INVALID_HANDLE : 0;
}

TAMR_ERROR tts_kx_fe_normout_ProcessEnd(KX_HSAFE hObj) {
  return hlp_Object(hObj) == nullptr ? KX_NORMOUT_ERR_INVALID_HANDLE : 0;
}

TAMR_ERROR tts_kx_fe_normout_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  FeNormout *c = hlp_Object(hObj);
  if (c == nullptr) return KX_NORMOUT_ERR_INVALID_HANDLE;
  // Set before any work, so the caller sees this result even when the sentence is skipped or a
  // later step fails.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  const iLingDB *ld = c->ld;
  TAMR_U32 counter = 0;
  TAMR_ERROR e = c->depes->pfGetcbInsMrk(c->hDepes, &counter, 0);
  if (e != 0) return e;
  NormoutSentence s{};
  s.c = c;
  s.hDb = hLingDb;
  if ((e = ld->LD_findChild(hLingDb, LD_SENTENCE_REC, 0, &s.sentence)) != 0) return e;
  TAMR_U16 set = 0, count = 0;
  if ((e = ld->LD_enquireField(hLingDb, s.sentence, LD_SE_TEXT, &set)) != 0 || set == 0) return e;
  void *data = nullptr;
  if ((e = ld->LD_readDirectField(hLingDb, s.sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
  // A count of 1 leaves room for nothing but the terminator. A missing or empty text ends the call
  // with success.
  if (data == nullptr || count <= 1) return 0;
  s.text = static_cast<const char *>(data);
  while (s.textLength < count && s.text[s.textLength] != 0) ++s.textLength;
  // A text without its terminator is not read.
  if (s.textLength == count || s.textLength == 0) return 0;
  if ((e = ld->LD_enquireField(hLingDb, s.sentence, LD_SE_MARKERS, &set)) != 0) return e;
  if (set != 0) {
    if ((e = ld->LD_readDirectField(hLingDb, s.sentence, LD_SE_MARKERS, &data, &count)) != 0) return e;
    s.markers = static_cast<MarkerT *>(data);
    s.markerCount = s.markers != nullptr ? count : 0;
  }
  hlp_LogMarkers(&s, "Markers IN");
  TAMR_U32 useMosynt = 0;
  if ((e = tts_kx_com_mosynt_UseMosynt(c->hDct, c->dct, &useMosynt)) != 0) return e;
  Builder b{};
  b.s = &s;
  b.useTn = c->useTnTag != 0;
  b.useMosynt = useMosynt != 0;
  // The join buffer belongs to the object and outlives the call, so the entries of the previous
  // sentence are discarded here.
  c->joinCount = 0;
  NormoutText o1{}, o4{};
  // The error is held until the buffers are freed below, so hlp_Sentence can return at any step
  // without cleaning up.
  e = hlp_Sentence(&s, &b, &o1, &o4, counter);
  KxHeap *heap = c->rsrc->pHeap;
  for (NormoutText &t : b.layer) tts_kx_normout_TextFree(heap, &t);
  tts_kx_normout_TextFree(heap, &o1);
  tts_kx_normout_TextFree(heap, &o4);
  tts_kx_heap_Free(heap, s.rows);
  return e;
}

TAMR_ERROR tts_kx_fe_normout_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_NORMOUT_ERR_INVALID_ARG, KX_NORMOUT_ERR_NOT_SUPPORTED);
}
