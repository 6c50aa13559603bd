// W&Z+ phoneme units, the symbol parser with its prosody brackets
// and the in-place symbol tokenizer, over one hand-written symbol scanner.
#include "frontend/pronunciation/wzp/wzp.h"

#include "platform/cstdlib.h"

namespace {

// One table for the four classes: bit 0 blank, 1 base, 2 modifier, 3 annotation.
enum : uint8_t { CLS_BLANK = 1, CLS_BASE = 2, CLS_MOD = 4, CLS_ANNOT = 8 };

struct ClassTable {
  uint8_t bits[256];
  constexpr void Mark(const char *set, uint8_t cls) {
    for (; *set != 0; ++set) bits[(unsigned char)*set] |= cls;
  }
  constexpr ClassTable() : bits{} {
    Mark("\t\n\v\r ", CLS_BLANK);
    for (unsigned c = 0x21; c <= 0x7e; ++c) {
      if (c != '"' && c != '%') bits[c] |= CLS_ANNOT;
    }
    Mark("\"#$'.789?@^_ABCDEGHIJLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", CLS_BASE);
    Mark("!+-0123456:<>FK\\`{}~", CLS_MOD);
  }
};

constexpr ClassTable kClasses;

bool hlp_Is(unsigned char c, uint8_t cls) { return (kClasses.bits[c] & cls) != 0; }
bool hlp_IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The symbol at `p`: its length (0 when none begins there) and the end of
// its last complete part, where a '%' or '&' that leads nowhere was left.
size_t wzp_loc_Scan(const char *p, const char **backtrack) {
  const auto *s = reinterpret_cast<const unsigned char *>(p);
  if (s[0] == '*') {
    const unsigned char c = s[1];
    if (c != '!' && c != '?' && c != ',' && c != '.' && c != ':' && c != ';') return 0;
    size_t n = (c == '!' || c == '?') && s[2] == '\\' ? 3 : 2;
    if (backtrack) *backtrack = p + n;
    return n;
  }
  if (!hlp_Is(s[0], CLS_BASE)) return 0;
  size_t i = 0;
  for (;;) {
    // One part: its base character, modifiers, then annotations.
    ++i;
    while (hlp_Is(s[i], CLS_MOD)) ++i;
    while (s[i] == '%') {
      if (hlp_Is(s[i + 1], CLS_ANNOT)) {
        i += 2;
        continue;
      }
      if (s[i + 1] != '"') break;
      size_t j = i + 2;
      while (hlp_Is(s[j], CLS_ANNOT)) ++j;
      if (j == i + 2 || s[j] != '"') break;
      i = j + 1;
    }
    if (backtrack) *backtrack = p + i;
    if (s[i] != '&' || !hlp_Is(s[i + 1], CLS_BASE)) return i;
    ++i;  // the '&'; the next part starts at the base after it
  }
}

// Decimal digits at s[*i]; true when at least one was read.
bool hlp_Digits(const unsigned char *s, size_t *i) {
  const size_t from = *i;
  while (hlp_IsDigit(s[*i])) ++*i;
  return *i > from;
}

void hlp_SkipBlanks(const unsigned char *s, size_t *i) {
  while (hlp_Is(s[*i], CLS_BLANK)) ++*i;
}

// The prosody bracket that opens at s[*i] == '['; *i ends on the ']'.
bool wzp_loc_Spec(const char *text, size_t *i, Wzpu *unit) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  size_t k = *i + 1;
  bool any = false;
  hlp_SkipBlanks(s, &k);
  if (hlp_IsDigit(s[k]) || ((s[k] == '+' || s[k] == '-') && hlp_IsDigit(s[k + 1]))) {
    const size_t at = k;
    if (s[k] == '+' || s[k] == '-') ++k;
    hlp_Digits(s, &k);
    // The value is 0 modulo 65536 without a written leading 0: no duration,
    // and the parse goes on.
    tts_kx_WzpuSetDurValue(unit, text + at);
    any = true;
  }
  hlp_SkipBlanks(s, &k);
  while (s[k] == '(') {
    ++k;
    hlp_SkipBlanks(s, &k);
    const size_t timeAt = k;
    if (s[k] == '+' || s[k] == '-') ++k;
    if (!hlp_Digits(s, &k)) return false;
    hlp_SkipBlanks(s, &k);
    if (s[k] != ',') return false;
    ++k;
    hlp_SkipBlanks(s, &k);
    const size_t pitchAt = k;
    if (!hlp_Digits(s, &k)) return false;
    hlp_SkipBlanks(s, &k);
    if (s[k] != ')') return false;
    ++k;
    hlp_SkipBlanks(s, &k);
    // Breakpoints after the seventh are checked and ignored; the pitch of
    // an ignored one must not land on the seventh.
    if (tts_kx_WzpuAddBpTime(unit, text + timeAt) == 0) tts_kx_WzpuSetBpPitch(unit, text + pitchAt);
    any = true;
  }
  if (s[k] != ']' || !any) return false;
  *i = k;
  return true;
}

TAMR_S16 hlp_Value16(const char *text) { return (TAMR_S16)(TAMR_U16)(unsigned)tts_kx_cstdlib_atoi(text); }

}  // namespace

bool tts_kx_wzp_IsBlank(unsigned char c) { return hlp_Is(c, CLS_BLANK); }
bool tts_kx_wzp_IsBase(unsigned char c) { return hlp_Is(c, CLS_BASE); }
bool tts_kx_wzp_IsModifier(unsigned char c) { return hlp_Is(c, CLS_MOD); }
bool tts_kx_wzp_IsAnnotation(unsigned char c) { return hlp_Is(c, CLS_ANNOT); }

size_t tts_kx_wzp_SymbolLength(const char *text) { return text == nullptr ? 0 : wzp_loc_Scan(text, nullptr); }

// ---- phoneme units ----

Wzpu *tts_kx_WzpuCreate(KxHeap *heap) { return tts_kx_heap_New<Wzpu>(heap); }

TAMR_S32 tts_kx_WzpuRemove(KxHeap *heap, Wzpu **unit) {
  if (unit == nullptr || *unit == nullptr) return 0;
  tts_kx_heap_Free(heap, *unit);
  *unit = nullptr;
  return 0;
}

const char *tts_kx_WzpuGetSymbol(const Wzpu *unit) { return unit->symbol; }
bool tts_kx_WzpuHasDurSpec(const Wzpu *unit) { return unit->durationKind != KX_WZPU_DUR_NONE; }
bool tts_kx_WzpuDurSpecIsAbs(const Wzpu *unit) { return unit->durationKind == KX_WZPU_DUR_ABS; }
TAMR_S16 tts_kx_WzpuGetDurValue(const Wzpu *unit) { return unit->duration; }
uint8_t tts_kx_WzpuGetcBp(const Wzpu *unit) { return unit->bpCount; }
const WzpuBp *tts_kx_WzpuGetpBp(const Wzpu *unit) { return unit->bp; }

TAMR_S32 tts_kx_WzpuSetSymbol(Wzpu *unit, const char *text) {
  const size_t n = tts_kx_cstdlib_strlen(text);
  if (n > KX_WZPU_SYMBOL_MAX) return -2;
  tts_kx_cstdlib_memcpy(unit->symbol, text, n + 1);
  unit->durationKind = KX_WZPU_DUR_NONE;
  unit->bpCount = 0;
  return 0;
}

TAMR_S32 tts_kx_WzpuSetDurValue(Wzpu *unit, const char *text) {
  const TAMR_S16 v = hlp_Value16(text);
  if (v == 0 && text[0] != '0') {
    unit->durationKind = KX_WZPU_DUR_NONE;
    return -1;
  }
  unit->duration = v;
  unit->durationKind = v != 0 && (text[0] == '+' || text[0] == '-') ? KX_WZPU_DUR_REL : KX_WZPU_DUR_ABS;
  return 0;
}

TAMR_S32 tts_kx_WzpuAddBpTime(Wzpu *unit, const char *text) {
  if (unit->bpCount >= KX_WZPU_BP_MAX) return -1;
  unit->bp[unit->bpCount] = WzpuBp{0, hlp_Value16(text)};
  ++unit->bpCount;
  return 0;
}

TAMR_S32 tts_kx_WzpuSetBpPitch(Wzpu *unit, const char *text) {
  if (unit->bpCount > 0) unit->bp[unit->bpCount - 1].pitch = hlp_Value16(text);
  return 0;
}

// ---- parser ----

TAMR_S32 tts_kx_WzplGetSymbol(const char *string, Wzpu *unit, uint8_t *start, uint8_t *end) {
  if (string == nullptr || unit == nullptr || start == nullptr || end == nullptr) return -1;
  const auto *s = reinterpret_cast<const unsigned char *>(string);
  size_t first = 0;
  hlp_SkipBlanks(s, &first);
  if (s[first] == 0) return 1;
  const size_t n = wzp_loc_Scan(string + first, nullptr);
  if (n == 0 || n > KX_WZPU_SYMBOL_MAX) return -1;
  char symbol[KX_WZPU_SYMBOL_MAX + 1];
  tts_kx_cstdlib_memcpy(symbol, string + first, n);
  symbol[n] = 0;
  tts_kx_WzpuSetSymbol(unit, symbol);
  size_t last = first + n - 1;
  if (s[first] != '*' && s[first + n] == '[') {
    size_t k = first + n;
    if (!wzp_loc_Spec(string, &k, unit)) return -1;
    last = k;
  }
  if (last > 0xff) return -1;
  *start = (uint8_t)first;
  *end = (uint8_t)last;
  return 0;
}

// ---- tokenizer ----

char *tts_kx_str2wzps(char *string, Str2WzpsState *state) {
  if (state == nullptr) return nullptr;
  if (string != nullptr) {
    state->pToken = nullptr;
    state->pCursor = string;
    state->pBacktrack = string;
    state->pLimit = string + tts_kx_cstdlib_strlen(string) + 2;
    state->cSaved = 0;
  } else if (state->pToken != nullptr) {
    *state->pCursor = state->cSaved;  // undo the previous cut
  }
  state->pToken = nullptr;
  char *p = state->pCursor;
  if (p == nullptr) return nullptr;
  while (hlp_Is((unsigned char)*p, CLS_BLANK)) ++p;
  state->pCursor = p;
  const char *back = p;
  const size_t n = *p == 0 ? 0 : wzp_loc_Scan(p, &back);
  state->pBacktrack = const_cast<char *>(back);
  if (n == 0) return nullptr;
  state->pToken = p;
  state->pCursor = p + n;
  state->cSaved = p[n];
  p[n] = 0;
  return p;
}
