// The abbreviation component's dictionary step: the "tn" entries of one
// candidate, their checks (domain, written form, punctuation, context
// through the grammar "disambiguate_abbreviations", priority) and the
// TOKEN_DCT record of the one entry that holds.
//
// A "tn" value, fields split at the lookup's separator (missing trailing
// fields are absent):
//   1 expansion   2 context tag   3 domains (comma list; empty: all)
//   4 written form   5 check code "1".."8"   6 priority (decimal)
#include "frontend/normalisation/fe_abbrtn.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Decides whether one candidate's dictionary entries yield an expansion and writes it as a
// TOKEN_DCT record. Run copies and splits the fetched values, puts them through the checks their
// code asks for and weighs the priorities of those that hold. Context lays the surrounding words
// out in two layers of equal length, text above tags, runs the grammar and reads the verdict from
// the "§" marks. Narrow may shrink the span start_..end_, which both Context and the record use,
// while origin_ keeps the first start. Values and layers sit in buffers of the FeAbbrtn object.
constexpr char kModule[] = "disambiguate_abbreviations";
constexpr TAMR_U32 kModuleLimit = 127;
constexpr char kMark[] = "\xC2\xA7";  // § brackets the expansion in the context layers
constexpr TAMR_U32 kMarkBytes = 2;
constexpr TAMR_U32 kMaxPads = 19;
constexpr TAMR_U32 kWindowWords = 4;
constexpr TAMR_U32 kFields = 6;
constexpr TAMR_U32 kLayerLimit = 0x100000;

enum : TAMR_U32 { EXPANSION, CONTEXT_TAG, DOMAINS, WRITTEN, CODE, PRIORITY };

struct Field {
  const char *text;  // NUL-terminated copy; null when absent
  TAMR_U32 length;
};

bool hlp_Separator(char ch) { return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ' || ch == '_'; }
bool hlp_Blank(char ch) { return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' '; }

// The lead byte gives the length, but a byte that is no continuation byte cuts it short, so a
// broken character at the string's end does not carry a caller past the NUL: C3 followed by 00
// gives 1.
TAMR_U32 hlp_CharBytes(const char *p) {
  const uint8_t b = (uint8_t)*p;
  TAMR_U32 n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  for (TAMR_U32 i = 1; i < n; ++i)
    if (((uint8_t)p[i] & 0xC0) != 0x80) return i;
  return n;
}

// Letters that make a candidate lower case for an entry without a
// written form.
bool hlp_HasSmall(const char *s, TAMR_U32 n) {
  static constexpr const char *kSmall[] = {"\xC3\xA4", "\xC3\xA5", "\xC3\xA6", "\xC3\xA7", "\xC3\xA9",
                                           "\xC3\xB6", "\xC3\xBC", "\xC3\x85", "\xC3\xB1"};
  for (TAMR_U32 i = 0; i < n; ++i) {
    if (s[i] >= 'a' && s[i] <= 'z') return true;
    if (i + 1 < n)
      for (const char *k : kSmall)
        if (s[i] == k[0] && s[i + 1] == k[1]) return true;
  }
  return false;
}

class Lookup {
 public:
  Lookup(FeAbbrtn *c, KX_HSAFE db, const char *domain, const char *text, TAMR_U16 start, TAMR_U16 current)
      : c_(c), db_(db), domain_(domain), text_(text), textLength_((TAMR_U32)tts_kx_cstdlib_strlen(text)),
        start_(start), current_(current), origin_(start) {}
  TAMR_ERROR Run(const char *key, const char *candidate, TAMR_S32 *consumedEnd);

 private:
  void Trace(const char *format, const char *a = nullptr, const char *b = nullptr) {
    tts_kx_log_OutText(c_->rsrc->pLog, &tts_kx_modInfoFeAbbrtn, 5, 0, format, a, b);
  }
  bool Punct(const char *p) const {
    char ch[5] = {};
    tts_kx_cstdlib_memcpy(ch, p, hlp_CharBytes(p));
    return c_->dct->IsPunctUtf(c_->hDct, ch) != 0;
  }
  TAMR_ERROR CopyValues(char **values, TAMR_U16 count);
  void Split(char *value, uint8_t separator, Field *fields);
  bool DomainOk(const Field &list) const;
  bool CaseOk(const char *candidate, const Field &written) const;
  bool PunctOk(const char *candidate, const Field &written);
  void Narrow(const char *candidate);
  TAMR_ERROR Context(const Field *fields, bool *ok);
  bool Append(AbbrtnBuffer *b, const char *bytes, TAMR_U32 n);
  bool Fill(AbbrtnBuffer *b, char ch, TAMR_U32 n);
  bool Spaces(AbbrtnBuffer *b, TAMR_U32 from, TAMR_U32 to);
  TAMR_ERROR TokenInfo(TAMR_U16 r, TAMR_U32 *type, TAMR_U16 *from, TAMR_U16 *to, const char **tag);

  FeAbbrtn *c_;
  KX_HSAFE db_;
  const char *domain_;
  const char *text_;
  TAMR_U32 textLength_;
  TAMR_U16 start_, current_;
  TAMR_U32 end_ = 0;
  TAMR_U16 origin_ = 0;  // the candidate's start before narrowing
  bool narrowed_ = false;
};

// Lays the values end to end, each with its NUL, in the object's buffer; Run finds the next one by
// length + 1. The pointers are read without a test, so Run has to rule out null values before.
TAMR_ERROR Lookup::CopyValues(char **values, TAMR_U16 count) {
  AbbrtnBuffer *b = &c_->values;
  b->length = 0;
  TAMR_U32 total = 0;
  for (TAMR_U16 i = 0; i < count; ++i) total += (TAMR_U32)tts_kx_cstdlib_strlen(values[i]) + 1;
  if (!fe_abbrtn_loc_Reserve(c_->rsrc->pHeap, b, total + 1)) return fe_abbrtn_loc_NoMemory(c_);
  for (TAMR_U16 i = 0; i < count; ++i) {
    const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(values[i]) + 1;
    tts_kx_cstdlib_memcpy(b->data + b->length, values[i], n);
    b->length += n;
  }
  return 0;
}

// Splits a copied value in place: each separator becomes a NUL.
void Lookup::Split(char *value, uint8_t separator, Field *fields) {
  // With ';' as separator "Doktor;;normal" gives an expansion of length 6, an empty context tag of
  // length 0, a domain list of length 6 and null for the other three fields. Separator 0 leaves
  // the whole value as the expansion, and text behind a sixth field is ignored.
  for (TAMR_U32 i = 0; i < kFields; ++i) fields[i] = Field{nullptr, 0};
  TAMR_U32 f = 0;
  fields[0].text = value;
  for (char *p = value;; ++p) {
    if (*p != 0 && (separator == 0 || (uint8_t)*p != separator)) continue;
    const bool last = *p == 0;
    *p = 0;
    fields[f].length = (TAMR_U32)(p - fields[f].text);
    if (last || ++f == kFields) break;
    fields[f].text = p + 1;
  }
}

bool Lookup::DomainOk(const Field &list) const {
  // The hit has to be a whole list item: "date" is accepted in "normal,date" but refused in
  // "dates", because an 's' follows. An empty domain would match at the list's start and is
  // refused separately.
  const char *hit = tts_kx_cstdlib_strstr(list.text, domain_);
  if (hit == nullptr || domain_[0] == 0) return false;
  const char *after = hit + tts_kx_cstdlib_strlen(domain_);
  return (hit == list.text || hit[-1] == ',') && (*after == 0 || *after == ',');
}

bool Lookup::CaseOk(const char *candidate, const Field &written) const {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(candidate);
  // Without a written form the candidate must show no small letter: "USA" passes, "Usa" fails.
  if (written.text == nullptr || written.length == 0) return !hlp_HasSmall(candidate, n);
  // The candidate without its trailing and leading punctuation.
  const char *b = candidate, *e = candidate + n;
  while (e > b) {
    const char *p = abbrtn_moveToPrevUtf8Char(b, e);
    if (!Punct(p)) break;
    e = p;
  }
  while (b < e && Punct(b)) b += hlp_CharBytes(b);
  const char *w = written.text;
  while (*w != 0 && Punct(w)) w += hlp_CharBytes(w);
  // Compares the cores. With '.' as punctuation, "Dr." passes against both "Dr" and "Dr.", while
  // "dr." fails at its first character; punctuation inside, as in "z.B", has to match.
  while (b < e) {
    if (*w == 0 || abbrtn_compareUtf8Char(b, w) != 0) return false;
    b += hlp_CharBytes(b);
    w += hlp_CharBytes(w);
  }
  for (; *w != 0; w += hlp_CharBytes(w))
    if (!Punct(w)) return false;
  return true;
}

bool Lookup::PunctOk(const char *candidate, const Field &written) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(candidate);
  if (n == 0) return false;
  const char *e = candidate + n;
  // After the loop run points to the first character of the trailing punctuation: for "etc.)" that
  // is the '.', which is compared with the last character of the written form. Without trailing
  // punctuation it stays on the last letter, so "Dr" passes against "Dr" but not against "Dr.".
  const char *run = abbrtn_lastUtf8Char(candidate);
  while (e > candidate) {
    const char *p = abbrtn_moveToPrevUtf8Char(candidate, e);
    if (!Punct(p)) break;
    run = p;
    e = p;
  }
  if (written.text != nullptr && written.length > 0) {
    if (abbrtn_compareUtf8Char(run, abbrtn_lastUtf8Char(written.text)) == 0) return true;
    Trace("Punctuation validation not OK");
    return false;
  }
  if (*run == '.') return true;
  Trace("TN Punctuation validation not OK");
  return false;
}

// The span without the candidate's leading and trailing punctuation.
void Lookup::Narrow(const char *candidate) {
  // Works once per Lookup, since it moves start_ and a second pass would count its offsets from
  // there. For "(Dr.)" at 10 the span becomes 11..13; end_ is computed first, while start_ still
  // has its old value. The narrowed span stays for later entries and for the record.
  if (narrowed_) return;
  narrowed_ = true;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(candidate);
  const char *b = candidate, *e = candidate + n;
  while (b < e && Punct(b)) b += hlp_CharBytes(b);
  while (e > b) {
    const char *p = abbrtn_moveToPrevUtf8Char(b, e);
    if (!Punct(p)) break;
    e = p;
  }
  end_ = start_ + (TAMR_U32)(e - candidate);
  start_ = (TAMR_U16)(start_ + (b - candidate));
}

bool Lookup::Append(AbbrtnBuffer *b, const char *bytes, TAMR_U32 n) {
  // Layers never come near this; a length that does is refused, not wrapped.
  if (n > kLayerLimit || b->length > kLayerLimit) return false;
  // Both lengths are at most 0x100000 here, so the sums stay far from 32-bit overflow. The extra
  // 64 bytes spare reallocations for small appends such as those of Fill.
  if (b->length + n + 1 > b->capacity && !fe_abbrtn_loc_Reserve(c_->rsrc->pHeap, b, b->length + n + 1 + 64))
    return false;
  if (n > 0) tts_kx_cstdlib_memcpy(b->data + b->length, bytes, n);
  b->length += n;
  b->data[b->length] = 0;
  return true;
}

bool Lookup::Fill(AbbrtnBuffer *b, char ch, TAMR_U32 n) {
  for (TAMR_U32 i = 0; i < n; ++i)
    if (!Append(b, &ch, 1)) return false;
  return true;
}

// One ' ' per character of text[from, to).
bool Lookup::Spaces(AbbrtnBuffer *b, TAMR_U32 from, TAMR_U32 to) {
  // Counts characters, not bytes, so that the layers stay aligned: an 'ä' takes two bytes in layer
  // 1 and one ' ' in layer 2.
  return from >= to || Fill(b, ' ', abbrtn_getNrUtf8Chars(text_ + from, to - from));
}

TAMR_ERROR Lookup::TokenInfo(TAMR_U16 r, TAMR_U32 *type, TAMR_U16 *from, TAMR_U16 *to, const char **tag) {
  const iLingDB *ld = c_->ld;
  TAMR_U16 n = 0, set = 0;
  *tag = "";
  TAMR_ERROR e = ld->LD_readField(db_, r, LD_T_TYPE, 1, type, &n);
  if (e == 0) e = ld->LD_readField(db_, r, LD_T_FROMPOS, 1, from, &n);
  if (e == 0) e = ld->LD_readField(db_, r, LD_T_TOPOS, 1, to, &n);
  if (e == 0 && *type == TOKEN_INT_TN) e = ld->LD_enquireField(db_, r, LD_T_TNTAG, &set);
  if (e == 0 && set != 0) {
    void *data = nullptr;
    TAMR_U16 count = 0;
    if ((e = ld->LD_readDirectField(db_, r, LD_T_TNTAG, &data, &count)) == 0 && data != nullptr && count > 0 &&
        tts_kx_cstdlib_memchr(data, 0, count) != nullptr)
      *tag = static_cast<const char *>(data);
  }
  return e;
}

// The words around the candidate with the expansion in its place, through
// the grammar; it passes when every "§" but the last is followed by ' '.
// Layers grow with what is written into them, so long tags of add-on
// dictionaries cannot overrun them.
TAMR_ERROR Lookup::Context(const Field *fields, bool *ok) {
  *ok = false;
  // Window: four word starts back, four word ends forward, from where the
  // candidate begins.
  TAMR_U32 winStart = 0, words = 0;
  // The candidate's own start counts when a separator precedes it, so three words before it are
  // taken: in "a b c d Dr." with the candidate at 8, the starts 8, 6, 4 and 2 give winStart 2.
  // With fewer words the window begins at 0.
  for (TAMR_U32 i = origin_; i > 0; --i) {
    const char prev = text_[i - 1], ch = text_[i];
    if (hlp_Separator(prev) && !hlp_Blank(ch) && ch != '_' && ch != 0 && ++words == kWindowWords) {
      winStart = i;
      break;
    }
  }
  TAMR_U32 winEnd = textLength_;
  words = 0;
  // The candidate's own word end counts as the first: from 0 in "Dr. e f g h" the ends 3, 5, 7 and
  // 9 give winEnd 9, the text through "g".
  for (TAMR_U32 i = origin_ + 1; i < textLength_; ++i) {
    if (hlp_Separator(text_[i]) && !hlp_Separator(text_[i - 1]) && ++words == kWindowWords) {
      winEnd = i;
      break;
    }
  }
  AbbrtnBuffer *l1 = &c_->layer1, *l2 = &c_->layer2;
  const Field &expansion = fields[EXPANSION];
  const char *tag = fields[CONTEXT_TAG].text != nullptr ? fields[CONTEXT_TAG].text : "";
  if (!fe_abbrtn_loc_Reserve(c_->rsrc->pHeap, l1, expansion.length + (winEnd - winStart) + 24) ||
      !fe_abbrtn_loc_Reserve(c_->rsrc->pHeap, l2, expansion.length + (winEnd - winStart) + 24))
    return fe_abbrtn_loc_NoMemory(c_);
  l1->length = l2->length = 0;
  l1->data[0] = l2->data[0] = 0;
  // p is the text offset up to which both layers are filled; each step has to leave them with the
  // same number of characters.
  TAMR_U32 p = winStart, pads = 0;
  bool room = true;
  TAMR_U16 r = 0, sentence = 0;
  TAMR_ERROR e = c_->ld->LD_findChild(db_, LD_SENTENCE_REC, 0, &sentence);
  if (e == 0) e = c_->ld->LD_enquireChild(db_, LD_TOKEN_REC, sentence, &r);
  while (e == 0 && r != 0 && room) {
    TAMR_U32 type = 0;
    TAMR_U16 a = 0, b = 0;
    const char *inner = "";
    if ((e = TokenInfo(r, &type, &a, &b, &inner)) != 0) break;
    if (r == current_) {
      if (start_ > p) room = Append(l1, text_ + p, start_ - p) && Spaces(l2, p, start_);
      const TAMR_U32 ec = abbrtn_getNrUtf8Chars(expansion.text, expansion.length);
      const TAMR_U32 tc = abbrtn_getNrUtf8Chars(tag, (TAMR_U32)tts_kx_cstdlib_strlen(tag));
      room = room && Append(l1, kMark, kMarkBytes) && Append(l1, expansion.text, expansion.length);
      // The shorter of expansion and tag is filled with '~'. "Doktor" with a tag "T" gives
      // "§Doktor§" over "§T~~~~~§"; a longer tag pads layer 1 instead, and that counts towards
      // pads. The loop halts at 20, which the check behind the walk rejects.
      for (TAMR_U32 i = ec; room && i < tc && pads < kMaxPads + 1; ++i, ++pads) room = Append(l1, "~", 1);
      room = room && Append(l1, kMark, kMarkBytes) && Append(l2, kMark, kMarkBytes) &&
             Append(l2, tag, (TAMR_U32)tts_kx_cstdlib_strlen(tag)) && Fill(l2, '~', ec > tc ? ec - tc : 0) &&
             Append(l2, kMark, kMarkBytes);
      p = end_ > p ? end_ : p;
    } else if (type == TOKEN_INT_TN && ((p < b && a < start_ && b <= start_) || (a < winEnd && end_ <= a && end_ < b)) &&
               p < (b > winEnd ? winEnd : b)) {
      // (A token that overlaps one taken before it adds nothing.)
      if (b > winEnd) b = (TAMR_U16)winEnd;
      const TAMR_U32 from = a < p ? p : a;
      const TAMR_U32 innerLength = (TAMR_U32)tts_kx_cstdlib_strlen(inner);
      const char *innerText = innerLength >= 2 ? inner + 1 : "";
      const TAMR_U32 innerBytes = innerLength >= 2 ? innerLength - 2 : 0;
      room = Append(l1, text_ + p, b - p) && Spaces(l2, p, from) && Append(l2, innerText, innerBytes);
      // A two-character token under a five-character tag gets three '~' in layer 1 and adds 3 to
      // pads; a token longer than its tag is matched by '~' in layer 2, which leaves pads alone.
      const TAMR_U32 tokenChars = abbrtn_getNrUtf8Chars(text_ + from, b - from);
      const TAMR_U32 tagChars = abbrtn_getNrUtf8Chars(innerText, innerBytes);
      if (tokenChars < tagChars) {
        pads += tagChars - tokenChars;
        if (pads > kMaxPads) {
          Trace("Context validation not OK");
          return 0;
        }
        room = room && Fill(l1, '~', tagChars - tokenChars);
      } else {
        room = room && Fill(l2, '~', tokenChars - tagChars);
      }
      p = b;
    }
    if (e == 0 && room) e = c_->ld->LD_nextInSent(db_, r, &r);
  }
  if (e != 0) return e;
  if (!room) return fe_abbrtn_loc_NoMemory(c_);
  if (pads > kMaxPads) {
    Trace("Context validation not OK");
    return 0;
  }
  if (p < winEnd && !(Append(l1, text_ + p, winEnd - p) && Spaces(l2, p, winEnd))) return fe_abbrtn_loc_NoMemory(c_);

  char module[kModuleLimit + 1];
  tts_kx_cstdlib_memcpy(module, kModule, sizeof kModule);
  const TAMR_U32 domainLength = (TAMR_U32)tts_kx_cstdlib_strlen(domain_);
  // sizeof kModule is 27 with its NUL: the '_' replaces that NUL at index 26 and the domain
  // follows at 27, so a domain of up to 100 bytes fits the 128. For a longer one, as for "normal",
  // the plain name is used.
  if (tts_kx_cstdlib_strcmp(domain_, "normal") != 0 && sizeof kModule + domainLength <= kModuleLimit) {
    module[sizeof kModule - 1] = '_';
    tts_kx_cstdlib_memcpy(module + sizeof kModule, domain_, domainLength + 1);
  }
  Trace("%s L1: %s", module, l1->data);
  Trace("%s L2: %s", module, l2->data);
  const IFeDepes *d = c_->depes;
  if ((e = d->pfSetLayerUtf8(c_->hDepes, 0, l1->data, l1->length)) != 0) return e;
  if ((e = d->pfSetLayerUtf8(c_->hDepes, 1, l2->data, l2->length)) != 0) return e;
  e = d->pfExecModule(c_->hDepes, module);
  // A failure of the domain's own module falls back to the general one; if that was the one run,
  // the error goes back to Run and ends the lookup.
  if (e != 0 && tts_kx_cstdlib_strcmp(module, kModule) != 0) {
    tts_kx_cstdlib_memcpy(module, kModule, sizeof kModule);
    e = d->pfExecModule(c_->hDepes, module);
  }
  if (e != 0) return e;
  char *out = nullptr;
  TAMR_S16 outLength = 0;
  if ((e = d->pfGetLayerUtf8(c_->hDepes, 0, &out, &outLength)) != 0) return e;
  const TAMR_U32 n = out == nullptr || outLength < 0 ? 0 : (TAMR_U32)outLength;
  // The output goes into layer 1's buffer, terminated.
  l1->length = 0;
  if (!Append(l1, out, n)) return fe_abbrtn_loc_NoMemory(c_);
  Trace("%s O1: %s", module, l1->data);
  const char *o = l1->data, *oEnd = l1->data + l1->length;
  // "§ Doktor§" passes: the first mark is followed by ' ', the second has none behind it and is
  // not tested. "§Doktor§", as the layer went in, fails at the 'D'.
  for (const char *m = o; m + kMarkBytes <= oEnd; ++m) {
    if (tts_kx_cstdlib_memcmp(m, kMark, kMarkBytes) != 0) continue;
    bool later = false;
    for (const char *q = m + kMarkBytes; q + kMarkBytes <= oEnd && !later; ++q)
      later = tts_kx_cstdlib_memcmp(q, kMark, kMarkBytes) == 0;
    if (later && (m + kMarkBytes >= oEnd || m[kMarkBytes] != ' ')) return 0;
  }
  *ok = true;
  return 0;
}

TAMR_ERROR Lookup::Run(const char *key, const char *candidate, TAMR_S32 *consumedEnd) {
  Trace("TN look up %s", key);
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  TAMR_ERROR e = c_->dct->PartLookupAddonDct(c_->hDct, "tn", key, &values, &count, &separator,
                                             (uint8_t)(c_->parts > 255 ? 255 : c_->parts));
  if (e != 0 || count == 0 || values == nullptr) return e;
  // One null value fails the whole lookup with a public message, before CopyValues reads the
  // strings.
  for (TAMR_U16 i = 0; i < count; ++i) {
    if (values[i] == nullptr) {
      tts_kx_log_OutPublic(c_->rsrc->pLog, &tts_kx_modInfoFeAbbrtn, KX_ABBRTN_MSG_NULL_VALUE, nullptr);
      return KX_ABBRTN_ERR_INVALID_ARG;
    }
  }
  // The grammar may look words up; the values are copied first.
  if ((e = CopyValues(values, count)) != 0) return e;
  end_ = start_ + (TAMR_U32)tts_kx_cstdlib_strlen(candidate);
  TAMR_U32 valid = 0;
  TAMR_S32 best = 1;
  const char *chosen = nullptr;
  char *value = c_->values.data;
  for (TAMR_U16 i = 0; i < count; ++i) {
    Field f[kFields];
    // Taken before Split puts NULs into the value; afterwards strlen would end at the first field
    // and the step to the next value would go wrong.
    const TAMR_U32 length = (TAMR_U32)tts_kx_cstdlib_strlen(value);
    Split(value, separator, f);
    value += length + 1;
    Trace("TN Validating %s", f[EXPANSION].text);
    if (f[DOMAINS].text != nullptr && f[DOMAINS].length > 0 && !DomainOk(f[DOMAINS])) {
      Trace("TN Domain validation not OK");
      continue;
    }
    const char *code = f[CODE].text;
    if (code != nullptr) {
      // A code longer than one character, like an empty or absent one, asks for no check. Code 5
      // asks for case and punctuation, 6 for punctuation and context, 7 for all three; context
      // comes last, so the grammar runs for entries that passed the others.
      const char k = code[0] != 0 && code[1] == 0 ? code[0] : 0;
      if (k == '8') {
        Trace("TN expansion only valid within regexps");
        continue;
      }
      const bool caseCheck = k == '1' || k == '4' || k == '5' || k == '7';
      const bool punctCheck = k == '3' || k == '5' || k == '6' || k == '7';
      const bool contextCheck = k == '2' || k == '4' || k == '6' || k == '7';
      if (caseCheck && !CaseOk(candidate, f[WRITTEN])) {
        Trace("TN Case validation not OK");
        continue;
      }
      if (punctCheck && !PunctOk(candidate, f[WRITTEN])) continue;
      if (contextCheck) {
        bool ok = false;
        Narrow(candidate);
        if ((e = Context(f, &ok)) != 0) return e;
        if (!ok) {
          Trace("Context validation not OK");
          continue;
        }
      }
    }
    if (f[PRIORITY].text == nullptr || f[PRIORITY].length == 0) {
      ++valid;
      chosen = f[EXPANSION].text;
    } else {
      // best starts at 1, so a priority of 0 is passed over. A higher priority replaces what held
      // before: 1 then 2 leaves the second with valid 1, while 2 then 2 gives valid 2 and no
      // expansion. An entry without a priority is level with the current best.
      const TAMR_S32 p = tts_kx_cstdlib_atoi(f[PRIORITY].text);
      if (p < best) {
        Trace("Lower priority than previous valid normalizations");
        continue;
      }
      if (p > best) {
        if (valid > 0) Trace("Higher priority than previous valid normalizations");
        best = p;
        valid = 1;
      } else {
        ++valid;
      }
      chosen = f[EXPANSION].text;
    }
    if (valid > 1) {
      Trace("Multiple valid lookups => no normalization");
      return 0;
    }
  }
  if (valid != 1 || chosen == nullptr) return 0;
  *consumedEnd = (TAMR_S32)origin_ + (TAMR_S32)tts_kx_cstdlib_strlen(candidate);
  // The consumed end is counted from origin_ over the full candidate, so edge punctuation is
  // consumed even where the record leaves it out: "(Dr.)" at 10 consumes up to 15, while its
  // narrowed record spans 11..13.
  if (tts_kx_cstdlib_strcmp(key, candidate) != 0) Narrow(candidate);
  Trace("Creating TN DCT token record for %s", candidate);
  const iLingDB *ld = c_->ld;
  TAMR_U16 token = 0, n = 0;
  const TAMR_U32 type = TOKEN_DCT;
  const TAMR_U16 from = start_, to = (TAMR_U16)end_;
  if ((e = ld->LD_createPrev(db_, current_, &token)) != 0) return e;
  if ((e = ld->LD_writeField(db_, token, LD_T_TYPE, 1, &type, &n)) != 0) return e;
  if ((e = ld->LD_writeField(db_, token, LD_T_FROMPOS, 1, &from, &n)) != 0) return e;
  if ((e = ld->LD_writeField(db_, token, LD_T_TOPOS, 1, &to, &n)) != 0) return e;
  return ld->LD_writeField(db_, token, LD_T_NORM, (TAMR_U16)(tts_kx_cstdlib_strlen(chosen) + 1), chosen, &n);
}

}  // namespace

TAMR_ERROR abbrtn_Lookup(FeAbbrtn *object, const char *key, const char *candidate, const char *domain,
                         const char *text, TAMR_U16 start, TAMR_U16 current, KX_HSAFE hLingDb,
                         TAMR_S32 *consumedEnd) {
  if (object == nullptr || key == nullptr || candidate == nullptr || domain == nullptr || text == nullptr ||
      consumedEnd == nullptr)
    return KX_ABBRTN_ERR_INVALID_ARG;
  Lookup lookup(object, hLingDb, domain, text, start, current);
  return lookup.Run(key, candidate, consumedEnd);
}

TAMR_U32 abbrtn_getNrUtf8Chars(const char *text, TAMR_U32 bytes) {
  TAMR_U32 n = 0;
  // Continuation bytes, 10xxxxxx, are not counted, so "§a" with its three bytes gives 2; a NUL
  // ends the count early and a null text gives 0.
  for (TAMR_U32 i = 0; text != nullptr && i < bytes && text[i] != 0; ++i)
    if (((uint8_t)text[i] & 0xC0) != 0x80) ++n;
  return n;
}

TAMR_S32 abbrtn_compareUtf8Char(const char *a, const char *b) {
  const TAMR_U32 n = hlp_CharBytes(a);
  if (n != hlp_CharBytes(b)) return 1;
  return tts_kx_cstdlib_memcmp(a, b, n) == 0 ? 0 : 1;
}

const char *abbrtn_moveToPrevUtf8Char(const char *begin, const char *p) {
  // At begin it stays put, so a backward loop has to test its own end, as the e > b loops do.
  if (p <= begin) return begin;
  --p;
  while (p > begin && ((uint8_t)*p & 0xC0) == 0x80) --p;
  return p;
}

const char *abbrtn_lastUtf8Char(const char *s) {
  return abbrtn_moveToPrevUtf8Char(s, s + tts_kx_cstdlib_strlen(s));
}
