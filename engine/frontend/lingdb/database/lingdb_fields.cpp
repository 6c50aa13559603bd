// Record layouts of the linguistic database as data: the field-descriptor
// table and the names of record, token and word types.
#include "frontend/lingdb/database/lingdb_int.h"
#include "streams/marker.h"

// Default identity for the log messages of the dump, used when the caller passes module id 0.
const ModInfo tts_kx_LingDBModule = {"LINGDB", "5.0", KX_MOD_LINGDB};

// Gives the parent type for a record type used as index, with 0 for none. Words and tokens hang
// under the sentence, layers under a word, si-tokens under a layer, which is the nesting
// hlp_DumpText walks.
const uint8_t LD_ChildParentD[LD_RECORD_TYPE_COUNT] = {0, 0, LD_SENTENCE_REC, LD_SENTENCE_REC, LD_WORD_REC,
                                                       LD_SI_LAYER_REC};

// Indexed by record type. Slot 0 is no real record, in line with the empty first block of
// tts_kx_LD_FIELDOFFSETSD.
const char *const LD_RECORDTYPE_LOOKUP[LD_RECORD_TYPE_COUNT] = {
    "ERROR!", "LD_SENTENCE_REC", "LD_WORD_REC", "LD_TOKEN_REC", "LD_SI_LAYER_REC", "LD_SI_TOKEN_REC",
};

// The position is the stored type number, so the order must follow the token type values. If the
// count grows without a new string, the last entries become null pointers that still pass the
// range check in tts_kx_LD_printTokenType.
const char *const LD_TOKENTYPE_LOOKUP[LD_TOKEN_TYPE_COUNT] = {
    "TOKEN_ALPHA", "TOKEN_DIGIT", "TOKEN_PUNCT",   "TOKEN_WSPACE",
    "TOKEN_DCT",   "TOKEN_USER_TN", "TOKEN_INT_TN", "TOKEN_CASEGENDER",
};

// Follows the same rule as the token names. The first eight entries run parallel to the token
// types, and the types that exist for words alone start at index 8.
const char *const LD_WORDTYPE_LOOKUP[LD_WORD_TYPE_COUNT] = {
    "WORD_ALPHA",      "WORD_DIGIT",     "WORD_PUNCT",          "WORD_WSPACE",  "WORD_DCT",
    "WORD_USER_TN",    "WORD_INT_TN",    "WORD_CASEGENDER",     "WORD_MDE",     "WORD_CROSSTOKEN",
    "WORD_USER",       "WORD_PROMPT",    "WORD_REC_PROMPT",     "WORD_BEG_PROMPT",
    "WORD_BEG_REC_PROMPT", "WORD_PHRASE", "WORD_VAR",
};

// Sorts word types into two groups, with seven listed types giving true. Numbers outside the known
// range fall to the default and give false, so a new word type counts as false until it is listed
// here.
bool LD_isWordTypeRecord(TAMR_U32 wordType) {
  switch (wordType) {
    case WORD_DCT:
    case WORD_CROSSTOKEN:
    case WORD_USER:
    case WORD_PROMPT:
    case WORD_REC_PROMPT:
    case WORD_BEG_PROMPT:
    case WORD_BEG_REC_PROMPT:
      return true;
    default:
      return false;
  }
}

namespace {

// Rows are built from member offsets of the record layouts.
#define LD_INLINE(Rec, member, type, name, print) \
  LD_FieldDesc { (TAMR_U32)offsetof(Rec, member), LD_NO_COUNT, 1, (TAMR_U16)sizeof(type), name, print }
// Describes a field held through an LD_Array. The row stores where that LD_Array lies and where
// its count lies, both from the start of the record: a member at offset 24 whose count is 8 bytes
// in gives 24 and 32. The 0 that follows is the inline count, which makes hlp_Fields go through
// the data pointer, while LD_INLINE puts 1 there.
#define LD_ARRAY(Rec, member, elemSize, name, print)                                                    \
  LD_FieldDesc {                                                                                        \
    (TAMR_U32)offsetof(Rec, member), (TAMR_U32)(offsetof(Rec, member) + offsetof(LD_Array, count)), 0, \
        (TAMR_U16)(elemSize), name, print                                                               \
  }
// Fills the leading members of a block. The field count is typed by hand and must equal the number
// of rows after it: too small a number hides the last fields from the dump.
#define LD_BLOCK(Rec, count) (TAMR_U16)(count), (TAMR_U32)offsetof(Rec, set), (TAMR_U32)sizeof(Rec)

// Its field count is zero, so hlp_Fields finds nothing to print for a record type that lands on
// it.
constexpr LD_RecordDesc LD_EMPTY_BLOCK{};

}  // namespace

// The outer index is the record type and the inner index is the field id, which also selects the
// set byte. Rows must therefore keep the order of the field ids: in a word, set[3] guards row 3,
// LD_W_PHON, and swapping rows would print one field under another's flag. The name in a row
// becomes the tag in the dump. The element type or size must fit the print function, which reads
// the memory by its own fixed type.
const LD_RecordDesc tts_kx_LD_FIELDOFFSETSD[LD_DESC_BLOCKS] = {
    LD_EMPTY_BLOCK,
    {LD_BLOCK(LD_SentenceRec, 5),
     {
         LD_ARRAY(LD_SentenceRec, text, 1, "LD_SE_TEXT", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_SentenceRec, markers, sizeof(MarkerT), "LD_SE_MARKERS", tts_kx_LD_printMarkerT),
         LD_ARRAY(LD_SentenceRec, syntax, 1, "LD_SE_SYNTAX", tts_kx_LD_printLH_U8String),
         LD_INLINE(LD_SentenceRec, eos, TAMR_U32, "LD_SE_EOS", tts_kx_LD_printLH_BOOL),
         LD_ARRAY(LD_SentenceRec, inputText, 1, "LD_SE_INPUTTEXT", tts_kx_LD_printLH_U8String),
     }},
    {LD_BLOCK(LD_WordRec, 20),
     {
         LD_INLINE(LD_WordRec, type, TAMR_U32, "LD_W_TYPE", tts_kx_LD_printWordType),
         LD_INLINE(LD_WordRec, fromPos, TAMR_U16, "LD_W_FROMPOS", tts_kx_LD_printLH_U16),
         LD_INLINE(LD_WordRec, toPos, TAMR_U16, "LD_W_TOPOS", tts_kx_LD_printLH_U16),
         LD_ARRAY(LD_WordRec, phon, 1, "LD_W_PHON", tts_kx_LD_printPHON),
         LD_ARRAY(LD_WordRec, tnTag, 1, "LD_W_TNTAG", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_WordRec, pos, 1, "LD_W_POS", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_WordRec, cgn, 1, "LD_W_CGN", tts_kx_LD_printLH_U8String),
         LD_INLINE(LD_WordRec, priority, TAMR_U16, "LD_W_PRIORITY", tts_kx_LD_printLH_U16),
         LD_INLINE(LD_WordRec, silDur, TAMR_U16, "LD_W_SILDUR", tts_kx_LD_printLH_U16),
         LD_ARRAY(LD_WordRec, lng, 1, "LD_W_LNG", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_WordRec, hexa, 1, "LD_W_HEXA", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_WordRec, multiPhon, 1, "LD_W_MULTIPHON", tts_kx_LD_printLH_U8StringToUtf8),
         LD_ARRAY(LD_WordRec, oriLng, 1, "LD_W_ORILNG", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_WordRec, prm, 1, "LD_W_PRM", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_WordRec, nlu, 1, "LD_W_NLU", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_WordRec, sptChk, 1, "LD_W_SPTCHK", tts_kx_LD_printLH_U8StringToUtf8),
         LD_ARRAY(LD_WordRec, sgt, sizeof(TAMR_U32), "LD_W_SGT", tts_kx_LD_printLH_U32Array),
         LD_INLINE(LD_WordRec, oov, TAMR_U16, "LD_W_OOV", tts_kx_LD_printLH_U16),
         LD_ARRAY(LD_WordRec, silType, 1, "LD_W_SILTYPE", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_WordRec, inputSpaceTag, 1, "LD_W_INPUTSPACETAG", tts_kx_LD_printLH_U8String),
     }},
    {LD_BLOCK(LD_TokenRec, 8),
     {
         LD_INLINE(LD_TokenRec, type, TAMR_U32, "LD_T_TYPE", tts_kx_LD_printTokenType),
         LD_INLINE(LD_TokenRec, fromPos, TAMR_U16, "LD_T_FROMPOS", tts_kx_LD_printLH_U16),
         LD_INLINE(LD_TokenRec, toPos, TAMR_U16, "LD_T_TOPOS", tts_kx_LD_printLH_U16),
         LD_ARRAY(LD_TokenRec, norm, 1, "LD_T_NORM", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_TokenRec, tnTag, 1, "LD_T_TNTAG", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_TokenRec, mrk, sizeof(TAMR_U16), "LD_T_MRK", tts_kx_LD_printLH_U16String),
         LD_ARRAY(LD_TokenRec, langMap, 1, "LD_T_LANGMAP", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_TokenRec, inputSpaceTag, 1, "LD_T_INPUTSPACETAG", tts_kx_LD_printLH_U8String),
     }},
    {LD_BLOCK(LD_SiLayerRec, 2),
     {
         LD_ARRAY(LD_SiLayerRec, startPos, 1, "SI_W_START_POS", tts_kx_LD_printLH_U8String),
         LD_ARRAY(LD_SiLayerRec, endPos, 1, "SI_W_END_POS", tts_kx_LD_printLH_U8String),
     }},
    {LD_BLOCK(LD_SiTokenRec, 2),
     {
         LD_ARRAY(LD_SiTokenRec, symbol, 1, "SYMBOL", tts_kx_LD_printLH_U8StringToUtf8),
         LD_INLINE(LD_SiTokenRec, exclude, TAMR_U16, "EXCLUDE", tts_kx_LD_printLH_U16),
     }},
    LD_EMPTY_BLOCK,
};

#undef LD_INLINE
#undef LD_ARRAY
#undef LD_BLOCK

// Each record type's set bytes must cover its fields.
static_assert(sizeof(((LD_SentenceRec *)nullptr)->set) == 5);
// The sizeof operand is not evaluated, so the null pointer is never followed. The 20 repeats the
// number in LD_BLOCK for this record but is not tied to it, so a new word field means changing the
// set array, the block count, the rows and this line together.
static_assert(sizeof(((LD_WordRec *)nullptr)->set) == 20);
// Eight fields use ids 0 to 7, so set[7] is the last byte hlp_Fields reads for a token.
static_assert(sizeof(((LD_TokenRec *)nullptr)->set) == 8);
static_assert(sizeof(((LD_SiLayerRec *)nullptr)->set) == 2);
static_assert(sizeof(((LD_SiTokenRec *)nullptr)->set) == 2);
