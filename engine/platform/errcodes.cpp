// Module table and the module-name lookups used by log filters.
#include "platform/errcodes.h"

// Translates module names into numeric ids, turns whole filter lists into id text, and supplies
// the fixed-code error generators and an inert callback hook. Both name lookups end in one linear
// scan of this table, so the rows need no order; a second row with an existing name would never be
// reached, while two names may share an id, as with 231. An id has to fit the 11-bit module field
// of a TAMR_ERROR, so 2047 is the limit. The table is constant and nothing else is kept between
// calls, so they need no set-up or order.
const KxModuleMapRow moduleMap[] = {
    {"UNKNOWN", 0}, {"SRVSPI", 1}, {"LEXSPI", 2}, {"GRMSPI", 3}, {"ASRSPI", 4}, {"OSSPI", 6},
    {"DSPIF", 7}, {"ADDTRANS", 8}, {"DBGSPI", 9}, {"SPELL", 10}, {"HEAP", 11}, {"LEC", 12},
    {"AEC", 13}, {"G2P", 14}, {"HDEC", 15}, {"SYNTH", 16}, {"TTSEG", 18}, {"UDCT", 19},
    {"CSSPI", 20}, {"BRK", 21}, {"RSRC", 22}, {"SAFEH", 23}, {"NETASR", 24}, {"CPPASR", 25},
    {"MSG", 26}, {"SYNCSPI", 27}, {"AGC", 29}, {"EDCTSPI", 30}, {"P2SU", 31}, {"JPN_PARS", 32},
    {"GRAMSPI", 33}, {"HDRPARS", 34}, {"HFX", 35}, {"GRMPARS", 36}, {"SVDEC", 37}, {"SVFX", 38},
    {"CPPSYNC", 40}, {"CPPFILE", 41}, {"CPPREFCOUNT", 42}, {"NETCOM", 43}, {"SOCKET", 44},
    {"WAVEIN", 45}, {"SAMPRATECONV", 46}, {"TTSOUT", 47}, {"TTSIN", 48}, {"XLIT", 50},
    {"NSS", 51}, {"TTSSO", 52}, {"SMC83SWF11", 53}, {"HSV", 54}, {"VPSPI", 55},
    {"SMC500VRF22", 56}, {"SMC440F22", 57}, {"HSPELLSPI", 60}, {"ZJMC83SWF11", 61},
    {"ZJMC440F22", 62}, {"SMC56SWF8", 63}, {"ZJMC56SWF8", 64}, {"SEMPP", 65}, {"CONFUS", 66},
    {"LSPELLSPI", 67}, {"ASRRNTM", 68}, {"PROT", 69}, {"HDECNL", 70}, {"FASTSLOW", 71},
    {"SMC31F11", 72}, {"ZJMC31F11", 73}, {"MYAPP", 74}, {"LOG", 75}, {"LOGEMBED", 76},
    {"FRSML", 77}, {"USELECT", 78}, {"INETSPI", 79}, {"DCTEG", 80}, {"GRMOPTIM", 81},
    {"NLUCB", 82}, {"DLNKSPI", 83}, {"CONFT", 84}, {"NETACE", 85}, {"BLOCKS", 87},
    {"FLFXBLOCKS", 88}, {"CTXDATA", 89}, {"EXEVDATA", 90}, {"LANGDATA", 91}, {"FASTALLO", 92},
    {"TOS", 93}, {"WZERROR", 94}, {"WZSPEECH", 95}, {"SMC155MRF22", 98}, {"ZJMC155MRF22", 99},
    {"SMC112MRF16", 100}, {"ZJMC112MRF16", 101}, {"SESAPI", 102}, {"SMCG711ALAW", 104},
    {"SMCG711ULAW", 105}, {"SMCL16BE", 112}, {"SMCL16LE", 113}, {"AUDIOFETCH", 116},
    {"OOC_CLASS", 118}, {"AUDIOOUT", 120}, {"COMSYSSVC", 121}, {"SAPI5", 128}, {"XCODER", 129},
    {"XMLCONFIG", 130}, {"COMPSTATS", 132}, {"WMIPROVIDER", 133}, {"RETTT", 134},
    {"TTSCACHE", 135}, {"NETXRCONVERTER", 136}, {"SMC20F8", 137}, {"ZJMC20F8", 138},
    {"CDCTSPI", 139}, {"PLEX", 141}, {"DOMAIN", 142}, {"SYNTHSTREAM", 143}, {"ZMITMAP", 144},
    {"PROS", 145}, {"LINGDB", 146}, {"AUDIOCVT", 147}, {"CDFINIT", 148}, {"COMPQUERY", 149},
    {"TOKENTN", 150}, {"FE_DEPES", 151}, {"FE_DCTLKP", 152}, {"FE_INITLINGDB", 153},
    {"FE_DEINITLINGDB", 154}, {"FE_ABBRTN", 155}, {"FE_PUNCSPTN", 156}, {"FE_ONEWORD", 157},
    {"FE_POS", 158}, {"FE_HMOGRPH", 159}, {"FE_PHRASING", 160}, {"FE_GLOBAL", 161},
    {"BE_ADAPT", 251}, {"GLOBALBEADAPT", 433}, {"RIFFREADER", 162}, {"RIFFWRITER", 163},
    {"ZMITSTRING", 164}, {"PCRE", 165}, {"FE_UNIXLIT", 166}, {"PHONMAP", 167}, {"FE_UDWL", 168},
    {"FE_DDG2P", 169}, {"SMCADPCMF4", 170}, {"ZJMCADPCMF4", 171}, {"SMCADPCMF5", 172},
    {"ZJMCADPCMF5", 173}, {"ZJSMC", 174}, {"ZJSMC56SWF8", 175}, {"ZJSMC83SWF11", 176},
    {"ZJSMC112MRF16", 177}, {"ZJSMC155MRF22", 178}, {"ZJSMC20F8", 179}, {"ZJSMCADPCMF4", 180},
    {"ZJSMCADPCMF5", 181}, {"OBJC", 182}, {"PARAMC", 183}, {"FE_NORMOUT", 184},
    {"AUDIOINSERTER", 185}, {"FE_PROMPT", 186}, {"FE_PROMPTORTH", 187}, {"UTF8", 188},
    {"FE_LID", 189}, {"FE_CLM", 190}, {"CLM", 191}, {"KXAPI", 192}, {"KXCLCAPI", 193},
    {"WPARSER_IMPL", 194}, {"SMC1175MRF22", 196}, {"ZJMC1175MRF22", 197},
    {"ZJSMC1175MRF22", 198}, {"ARA_PARSER", 199}, {"FE_PROMPTORIORTH", 200}, {"FE_CLCML", 201},
    {"WORD_SEG", 202}, {"FEATEXTRACT", 207}, {"U16CODER", 208}, {"U8CODER", 209},
    {"FE_LINGDBDEPES", 210}, {"PP_TEXT_PARSER", 211}, {"PP_SENT_PARSER", 212},
    {"PP_WORD_PARSER", 213}, {"FE_MOSYNT", 214}, {"FE_VOICE_SWITCH", 215}, {"PSOLA", 216},
    {"LIGHTSSML", 217}, {"NLUMARKUP", 218}, {"ANONYMOUS", 219}, {"NLUHTMLPARSER", 220},
    {"NLUEMAILPARSER", 248}, {"MFS_LAB_DATA", 221}, {"IGTREE", 222}, {"JVM_LOADER", 223},
    {"PRMFX", 224}, {"TXTNORMTODEPES", 225}, {"TRACETD", 231}, {"ACTIVEPROMPT", 231},
    {"RBYPP", 240}, {"RBYLING", 241}, {"RBYSYNTH", 242}, {"RBYAPDB", 243}, {"RBYMORPH", 244},
    {"RBYPUNCHT", 245}, {"RBYUNPUNCHT", 246}, {"RBYNORMOUT", 252}, {"RBYLING_EG", 247},
    {"FE_SPROP", 250}, {"CRF", 418}, {"ZJMCSCH1", 448}, {"ZJSMCSCH1", 449}, {"COM_DEPES", 226},
    {"FE_PW", 417}, {"FILEIO", 516}, {"FCACHE", 517}, {"RBYDUMMY", 249},
};

// Derived from the table, so a new row is searched without another edit. The extern declarations
// in the header give both constants external linkage, which a const at namespace scope lacks by
// default.
const unsigned moduleMapCount = sizeof(moduleMap) / sizeof(moduleMap[0]);

namespace {

// Folds A-Z only and ignores the locale. The parameter is unsigned so that bytes above 127 compare
// as positive values.
int hlp_LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The two sides are not alike: a may be a slice of a longer text without a terminator, while b has
// to be NUL-terminated.
bool hlp_EqualsNoCase(const char *a, const char *b, unsigned long n) {
  // a has exactly n characters to compare; b must end right after them.
  for (unsigned long i = 0; i < n; ++i) {
    // The test for the end of b comes first and keeps the loop from reading beyond a b shorter
    // than n.
    if (b[i] == 0 || hlp_LowerAscii((unsigned char)a[i]) != hlp_LowerAscii((unsigned char)b[i]))
      return false;
  }
  // Rejects a mere prefix: "LOG" with n = 3 matches "LOG" but not "LOGEMBED".
  return b[n] == 0;
}

unsigned long hlp_Length(const char *s) {
  unsigned long n = 0;
  while (s[n]) ++n;
  return n;
}

// Takes a slice, so list pieces can be looked up in place without a copy. The result 0 stands both
// for no match and for the row UNKNOWN, and callers cannot tell them apart.
TAMR_U16 hlp_LookupPiece(const char *piece, unsigned long n) {
  for (unsigned i = 0; i < moduleMapCount; ++i)
    if (hlp_EqualsNoCase(piece, moduleMap[i].name, n)) return moduleMap[i].id;
  return 0;
}

// NUL counts as a separator, which is what stops the piece scan at the end of the list.
bool hlp_IsSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == 0; }

}  // namespace

// The whole string is one name: blanks are not trimmed, and digits are not read as an id as they
// are in the list version.
TAMR_U16 tts_kx_WZ_MapModuleNameToId(const char *name) {
  if (name == nullptr || name[0] == 0) return 0;
  return hlp_LookupPiece(name, hlp_Length(name));
}

// Splits the list at separators, maps each piece to an id and writes the ids in decimal, in list
// order and with repeats kept. "HEAP;log, 160" becomes "11 75 160", which needs a buffer of 10
// bytes with the NUL. Pieces that give no id are dropped silently, and running out of room also
// returns 0.
TAMR_ERROR tts_kx_WZ_MapModuleNamesToIds(const char *list, char *buffer, unsigned long size) {
  // A bare cause without the failure bit, so tts_kx_err_Failed does not recognise it; compare the
  // result with 0. A null buffer is answered in the same way.
  if (size == 0 || buffer == nullptr) return 0x12;
  // Leaves a valid empty text when no piece yields an id.
  buffer[0] = 0;
  if (list == nullptr || list[0] == 0) list = "all";
  unsigned long listLen = hlp_Length(list);
  // Holds only when the entire list is "all" in whatever case. Within a longer list, "all" is an
  // ordinary piece that matches no row and is dropped.
  if (hlp_EqualsNoCase("all", list, 3)) {
    // Cuts the copy to leave room for the NUL; size is at least 1 here, so size - 1 cannot wrap.
    unsigned long n = listLen < size - 1 ? listLen : size - 1;
    for (unsigned long i = 0; i < n; ++i) buffer[i] = list[i];
    buffer[n] = 0;
    return 0;
  }
  unsigned long used = 0;
  const char *p = list;
  for (;;) {
    const char *start = p;
    while (!hlp_IsSeparator(*p)) ++p;
    unsigned long n = (unsigned long)(p - start);
    // Neighbouring separators, such as the comma and blank in "log, 160", give an empty piece,
    // which is skipped like one of more than 63 characters.
    if (n >= 1 && n <= 63) {
      TAMR_U32 id = 0;
      if (start[0] >= '0' && start[0] <= '9') {
        // Reading stops at the first non-digit, so "12abc" counts as 12. The number is not checked
        // against the table.
        for (unsigned long i = 0; i < n && start[i] >= '0' && start[i] <= '9'; ++i)
          id = id * 10 + (TAMR_U32)(start[i] - '0');
      } else {
        id = hlp_LookupPiece(start, n);
      }
      if (id != 0) {
        char digits[12];
        int nd = 0;
        // Produces the digits last first, 160 as '0', '6', '1', and the copy below reverses them.
        // A 32-bit value has at most 10 digits, so the array is large enough.
        for (TAMR_U32 v = id; v != 0; v /= 10) digits[nd++] = (char)('0' + v % 10);
        // When the blank does not fit, no digit fits either, so two ids can never run together.
        if (used > 0 && used + 1 < size) {
          buffer[used++] = ' ';
          buffer[used] = 0;
        }
        // An id is written whole or not at all, and the strict comparison reserves the byte for
        // the NUL.
        if (used + (unsigned long)nd < size) {
          while (nd > 0) buffer[used++] = digits[--nd];
          buffer[used] = 0;
        }
      }
    }
    // Tested before the step forward, so p never moves past the terminator.
    if (*p == 0) break;
    ++p;
  }
  return 0;
}

// Several generators share a code: the three State forms give KX_OOC_STATE, and Arg, ArgInterface
// and Character all give KX_OOC_ARGUMENT. The caller therefore cannot recover the variant from the
// result.
int tts_kx_err_GenerateErrorResource(const char *) { return KX_OOC_RESOURCE; }
int tts_kx_err_GenerateErrorState(const char *) { return KX_OOC_STATE; }
int tts_kx_err_GenerateErrorStateObjName(const char *, const char *) { return KX_OOC_STATE; }
int tts_kx_err_GenerateErrorStateInUse(const char *, const char *) { return KX_OOC_STATE; }
int tts_kx_err_GenerateErrorArg(const char *) { return KX_OOC_ARGUMENT; }
int tts_kx_err_GenerateErrorArgInterface(const char *, const char *) { return KX_OOC_ARGUMENT; }
int tts_kx_err_GenerateErrorCharacter(const char *, int) { return KX_OOC_ARGUMENT; }
int tts_kx_err_GenerateErrorData(const char *) { return KX_OOC_DATA; }
int tts_kx_err_GenerateErrorVersion(const char *) { return KX_OOC_VERSION; }
int tts_kx_err_GenerateErrorVersionString(const char *, const char *) { return KX_OOC_VERSION; }
int tts_kx_err_GenerateErrorCallback(const char *) { return KX_OOC_CALLBACK; }
int tts_kx_err_GenerateErrorLimit(const char *) { return KX_OOC_LIMIT; }
int tts_kx_err_GenerateErrorNotSupported(const char *) { return KX_OOC_NOT_SUPPORTED; }
int tts_kx_err_GenerateErrorInternal(const char *) { return KX_OOC_INTERNAL; }
int tts_kx_err_GenerateErrorInconsistent(const char *) { return KX_OOC_INCONSISTENT; }

// Either pointer may be null when the caller wants just the other value. Both outputs are null
// even after a call to the setter, which drops its arguments.
void tts_kx_err_ErrorGetCallback(KxErrorCallback *callback, void **userData) {
  if (callback) *callback = nullptr;
  if (userData) *userData = nullptr;
}

void tts_kx_err_ErrorSetCallback(KxErrorCallback, void *) {}
