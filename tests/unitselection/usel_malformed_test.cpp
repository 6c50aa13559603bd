// Malformed voices: one edit of the rich voice per row, each refused with
// its code (and message) and never read out of bounds.
#include <functional>
#include <string>

#include "usel_fixture.h"

using kxtools::UselChunk;
using kxtools::UselU16;
using kxtools::UselU32;
using useltest::Chunk;
using useltest::Tree;

namespace {

// One damage to the rich voice and the answer that opening it must give. The edit receives a tree
// built for its row alone, so a row may assume the undamaged voice and rows can stand in any
// order.
struct Row {
  const char *what;
  std::function<void(Tree &)> edit;
  // Kept per row because the refusal need not come from the voice loader's own code: the row on a
  // string table entry expects KX_RIFF_ERR_DATA.
  TAMR_ERROR rc;
  TAMR_U32 message;  // a public message the refusal logs, or 0
  // This need not be the chunk that was edited. Removing CTUN is reported at /XTNU, and the
  // codebook size changed in VBOP is reported at /CDBK.
  const char *chunk;  // the chunk the load-failure message names
};

// The index counts 32-bit values, not bytes: index 5 overwrites bytes 20 to 23. The chunk keeps
// its length while the value lies wholly inside it, so such a row tests the value and not the
// size. A start beyond the end makes std::string::replace throw.
void PutU32(std::string &data, size_t index, uint32_t value) { data.replace(index * 4, 4, UselU32(value)); }
// As PutU32, but in steps of two bytes: index 4 overwrites bytes 8 and 9.
void PutU16(std::string &data, size_t index, uint16_t value) { data.replace(index * 2, 2, UselU16(value)); }

// A tree node written over node `index` of a CATN.
void PutNode(std::string &catn, size_t index, uint16_t yes, uint16_t no, uint16_t question) {
  // A node is three 16-bit fields in the order yes, no, question, so node 1 starts at byte 6.
  // Overwriting in place keeps the node count, which the rows about children and questions rely
  // on.
  catn.replace(index * 6, 6, UselU16(yes) + UselU16(no) + UselU16(question));
}

// Short name that keeps the table rows readable.
const TAMR_ERROR D = KX_USEL_ERR_DATA;

// Paths given to At use four-character chunk names, so trailing blanks count, as in "TRI " and "L
// L ". The expected name can differ from the edited path: distances under "L L " are reported as
// /CCOS/CTXT/LIST/TABL. A new row needs an edit that breaks one rule only, or an earlier check may
// answer for it.
const Row kRows[] = {
    // Sizes and counts of the unit chunks.
    {"negative unit count", [](Tree &t) { t.At("CTUN").data = UselU32(0xFFFFFFFF); }, D, 0, "/CTUN"},
    {"feature rows not a multiple of the units", [](Tree &t) { t.At("SYMB").data.pop_back(); }, D, 0, "/SYMB"},
    {"unit records not a multiple", [](Tree &t) { t.At("UNIT").data += "x"; }, D, 0, "/UNIT"},
    {"predecessors of another count", [](Tree &t) { t.At("PREU").data += UselU32(0); }, D, 0, "/PREU"},
    {"block sizes of odd length", [](Tree &t) { t.At("CNT0").data += "x"; }, D, 0, "/CNT0"},
    {"fewer block starts than sizes", [](Tree &t) { t.At("TAB0").data.resize(t.At("TAB0").data.size() - 4); }, D, 0, "/TAB0"},
    {"block past the units", [](Tree &t) { PutU32(t.At("TAB0").data, ('a' - '#') * 2, 27); }, D, 0, "/TAB0"},
    {"unit chunks before the unit count", [](Tree &t) { t.root.Remove("CTUN"); }, D, 0, "/XTNU"},
    {"no unit records", [](Tree &t) { t.root.Remove("UNIT"); }, D, 0, "/UNIT"},
    {"no feature rows", [](Tree &t) { t.root.Remove("SYMB"); }, D, 0, "/SYMB"},
    {"feature column past the row", [](Tree &t) {
       std::string &symb = t.At("SYMB").data;
       std::string rows;
       // Row u starts at byte u * 9, so the last one copies bytes 243 to 250. The result is 28 * 8
       // = 224 bytes, still a multiple of the 28 units, so the check on the row multiple cannot be
       // what refuses it.
       for (size_t u = 0; u < 28; ++u) rows += symb.substr(u * 9, 8);  // rows of 8: column 8 is gone
       symb = rows;
     }, D, 0, "/SYMB"},
    {"syllable rows of 6 bytes", [](Tree &t) {
       std::string &s = t.At("SYLC").data;
       // 168 bytes divide evenly among 28 units, so it is the row width of 6 that is wrong and not
       // a remainder.
       s.resize(28 * 6);
     }, D, 0, "/SYLC"},
    // Offsets and units named inside the unit chunks.
    {"successor past the units", [](Tree &t) { PutU32(t.At("UNIT").data, 0, 28); }, D, 0, "/UNIT"},
    {"predecessor past the units", [](Tree &t) { PutU32(t.At("PREU").data, 5, 28); }, D, 0, "/PREU"},
    {"predecessor below -1", [](Tree &t) { PutU32(t.At("PREU").data, 5, 0xFFFFFFFE); }, D, 0, "/PREU"},
    {"extra successors of a unit past the units", [](Tree &t) { PutU32(t.At("XTNU").data, 4, 28); }, D, 0, "/XTNU"},
    {"extra-successor list past its chunk", [](Tree &t) { PutU32(t.At("XTNU").data, 5, 2); }, D, 0, "/XTNU"},
    {"extra-successor records out of order", [](Tree &t) { PutU32(t.At("XTNU").data, 4, 0); }, D, 0, "/XTNU"},
    {"triphone offset past its table", [](Tree &t) { PutU32(t.At("TRI /TRIL/OFCT").data, 1, 4); }, D, 0, "/TRI /TRIL"},
    {"triphone offsets descending", [](Tree &t) { t.At("TRI /TRIL/OFCT").data = UselU32(2) + UselU32(1); }, D, 0, "/TRI /TRIL"},
    {"triphone keys out of order", [](Tree &t) {
       std::string &h = t.At("TRI /TRIL/HAIN").data;
       // Swaps the first two 4-byte keys and leaves their bytes alone, so only their order is at
       // fault. Both pieces are copied before h is assigned.
       h = h.substr(4, 4) + h.substr(0, 4);
     }, D, 0, "/TRI /TRIL"},
    {"triphone unit past the units", [](Tree &t) { PutU32(t.At("TRI /TRIR/TABL").data, 0, 28); }, D, 0, "/TRI /TRIR"},
    {"triphone offsets without keys", [](Tree &t) { t.At("TRI /TRIR/OFCT").data += UselU32(1); }, D, 0, "/TRI /TRIR"},
    // Decision trees.
    {"tree child past the nodes", [](Tree &t) { PutNode(t.At("PCAR/CATN").data, 0, 1, 5, 0); }, D, 0, "/PCAR"},
    {"tree question past the questions", [](Tree &t) { PutNode(t.At("PCAR/CATN").data, 1, 3, 4, 2); }, D, 0, "/PCAR"},
    {"question value set past the values", [](Tree &t) { PutU16(t.At("PCAR/CAQI").data, 2, 5); }, D, 0, "/PCAR"},
    {"question value set reversed", [](Tree &t) {
       // The first two values become 2 and 0, a range that starts after its end. Setting both
       // keeps the row independent of what the rich voice holds there.
       PutU16(t.At("PCAR/CAQI").data, 0, 2);
       PutU16(t.At("PCAR/CAQI").data, 1, 0);
     }, D, 0, "/PCAR"},
    {"question about no feature", [](Tree &t) { t.At("PCAR/CAQF").data[1] = (char)200; }, D, 0, "/PCAR"},
    {"tree nodes of 5 bytes", [](Tree &t) { t.At("PCAR/CATN").data.pop_back(); }, D, 0, "/PCAR/CATN"},
    {"more duration trees than phones", [](Tree &t) {
       UselChunk &d = t.At("DCAR");
       // The added tree is a copy of one the voice already has, so the number of trees is what
       // changes and not the form of any tree.
       d.children.push_back(d.children.back());
     }, D, 0, "/DCAR/CATN"},
    // Context matrices.
    {"context class without its row", [](Tree &t) { t.At("CCOS/CTXT/L L /IDX2").data = UselU16(0) + UselU16(2); }, D, 0, "/CCOS/CTXT"},
    {"context row past its table", [](Tree &t) { PutU16(t.At("CCOS/CTXT/R R /IDX2").data, 2, 4); }, D, 0, "/CCOS/CTXT"},
    {"context map without distances", [](Tree &t) { t.At("CCOS/CTXT/L L ").Remove("TABL"); }, D, 0, "/CCOS/CTXT"},
    {"distances of odd length", [](Tree &t) { t.At("CCOS/CTXT/L L /TABL").data += "x"; }, D, 0, "/CCOS/CTXT/LIST/TABL"},
    // Tables of the voice.
    {"pitch limits of another tag count", [](Tree &t) { t.At("TPMX").data += UselU32(1) + UselU32(2); }, D,
     KX_USEL_MSG_FORMAT, "/TPMX"},
    {"pitch limits without tags", [](Tree &t) { t.At("VCAT").Remove("TAGA"); }, D, KX_USEL_MSG_FORMAT, "/TPMX"},
    {"fuzzy table shorter than its cells", [](Tree &t) { t.At("FUZZ/FTBL").data.resize(10); }, D, 0, "/FUZZ/FTBL"},
    {"fuzzy map before a table", [](Tree &t) {
       UselChunk &f = t.At("FUZZ");
       // It has to go in at the front: appended, the map would follow a table and the order would
       // no longer be wrong.
       f.children.insert(f.children.begin(), Chunk("FTBA", "\x01"));
     }, D, 0, "/FUZZ/FTBA"},
    {"more fuzzy tables than announced", [](Tree &t) { t.At("FUZZ").data = UselU32(1); }, D, 0, "/FUZZ/FTBL"},
    {"negative fuzzy count", [](Tree &t) { t.At("FUZZ").data = UselU32(0xFFFFFFFF); }, D, 0, "/FUZZ"},
    {"rule matrix shorter than its cells", [](Tree &t) { t.At("CTXR/PREW").data.pop_back(); }, D, 0, "/CTXR/PREW"},
    {"unknown chunk among the rule tables", [](Tree &t) { t.At("CTXR").children.push_back(Chunk("ABCD", "")); }, D,
     KX_USEL_MSG_FORMAT, "/CTXR/ABCD"},
    {"rule class past the class table", [](Tree &t) { t.At("CTXR/TRWD").data[4] = 9; }, D, 0, "/CTXR/TRWD"},
    {"rule row too short for tag classes", [](Tree &t) {
       // The header says 1 row of 6 and exactly six bytes follow, so the size agrees with the
       // header and only the row width can be refused.
       t.At("CTXR/TRWD").data = UselU16(1) + UselU16(6) + std::string{2, 3, 1, 1, 1, 0};
     }, D, 0, "/CTXR/TRWD"},
    {"matrix target past the preselection features", [](Tree &t) { t.At("CTXR/PREW").data[4 + 6] = 11; }, D,
     KX_USEL_MSG_NO_PRESEL, "/CTXR/PREW"},
    {"fuzzy-table target past the preselection features", [](Tree &t) { t.At("CTXR/FSWR").data[4 + 6] = 40; }, D,
     KX_USEL_MSG_NO_PRESEL, "/CTXR/FSWR"},
    {"matrix target past the transition slots", [](Tree &t) { t.At("CTXR/TRWD").data[4 + 6] = 5; }, D,
     KX_USEL_MSG_NO_TRANS, "/CTXR/TRWD"},
    {"second matrix target past the transition slots", [](Tree &t) { t.At("CTXR/TRWP").data[4 + 6] = 8; }, D,
     KX_USEL_MSG_NO_TRANS, "/CTXR/TRWP"},
    {"generic rule of another version", [](Tree &t) { t.At("GCTR").data = UselU32(1); }, D,
     KX_USEL_MSG_GCTR_VERSION, "/GCTR"},
    {"generic rule on a missing preselection type", [](Tree &t) { t.At("GCTR/GCRA").data[1] = 3; }, D,
     KX_USEL_MSG_NO_PRESEL, "/GCTR/GCRA"},
    {"generic rule on a missing transition id", [](Tree &t) {
       UselChunk &g = t.At("GCTR");
       // The action is taken by position, as the last child. If the rich voice gains another child
       // at the end of GCTR, this line would edit the wrong chunk.
       g.children.back().data[1] = 7;
     }, D, KX_USEL_MSG_NO_TRANS, "/GCTR/GCRA"},
    {"generic rule action of type 9", [](Tree &t) { t.At("GCTR/GCRA").data[0] = 9; }, D, KX_USEL_MSG_FORMAT, "/GCTR/GCRA"},
    {"unknown chunk in a generic rule", [](Tree &t) { t.At("GCTR").children.push_back(Chunk("GCRX", "")); }, D,
     KX_USEL_MSG_FORMAT, "/GCTR/GCRX"},
    {"short condition", [](Tree &t) { t.At("GCTR/GCRC").data.resize(34); }, D, 0, "/GCTR/GCRC"},
    {"condition on feature 196", [](Tree &t) { t.At("GCTR/GCRC").data[1] = (char)196; }, D, 0, "/GCTR/GCRC"},
    {"condition on a generic feature the voice lacks", [](Tree &t) {
       UselChunk &g = t.At("GCTR");
       // Also by position: the second child must stay a condition. Byte 1 is the one that the row
       // on feature 196 changes too.
       g.children[1].data[1] = 2;
     }, D, 0, "/GCTR/GCRC"},
    {"generic values past their chunk", [](Tree &t) { t.At("GENF").data.pop_back(); }, D, 0, "/GENF"},
    {"string table entry past its chunk", [](Tree &t) { t.At("VCAT/TAGA").data.pop_back(); }, KX_RIFF_ERR_DATA, 0, "/VCAT/TAGA"},
    {"codebook too small", [](Tree &t) { t.At("CDBK").data.resize(3 * 128 * 128 * 2 - 2); }, D, 0, "/CDBK"},
    {"codebook of size 64", [](Tree &t) {
       std::string &v = t.At("VBOP").data;
       // Index 27 is bytes 108 to 111 of the options. CDBK itself stays as it was, yet the refusal
       // names it.
       v.replace(27 * 4, 4, UselU32(64));
     }, D, 0, "/CDBK"},
    {"short pitch-histogram table", [](Tree &t) { t.At("PHIS").data.resize(99); }, D, 0, "/PHIS"},
    {"transition-value entries of 13 bytes", [](Tree &t) { t.At("STSS/STVA").data += "x"; }, D, 0, "/STSS/STVA"},
    {"sentence-type range past its entries", [](Tree &t) { PutU16(t.At("STSS/STVI").data, 4, 3); }, D, 0, "/STSS/STVI"},
    {"oversized options", [](Tree &t) { t.At("VBOP").data += "1234"; }, D, KX_USEL_MSG_FORMAT, "/VBOP"},
    {"feature of 11 bytes", [](Tree &t) { t.At("PREF/FEAT").data.pop_back(); }, D, 0, "/PREF/FEAT"},
    {"negative feature count", [](Tree &t) { t.At("PREF").data = UselU32(0x80000000); }, D, 0, "/PREF"},
    {"second feature list", [](Tree &t) { t.Add(t.At("PREF")); }, D, 0, "/PREF"},
    {"transition feature of 7 bytes", [](Tree &t) { t.At("TRAF/FEAT").data.pop_back(); }, D, 0, "/TRAF/FEAT"},
    {"transitions filling a ninth slot", [](Tree &t) {
       UselChunk &traf = t.At("TRAF");
       // The announced count goes up first so that it covers the five features added below;
       // otherwise the count could be refused before the slots run out.
       traf.data = UselU32(20);
       // Each added feature has the full 8 bytes (2 + 2 + 4), one more than the row above leaves,
       // so its size is not the fault.
       for (int i = 0; i < 5; ++i) traf.children.push_back(Chunk("FEAT", UselU16(5) + UselU16(0) + UselU32(1)));
     }, D, 0, "/TRAF/FEAT"},
    // The phone catalogue.
    {"phone given twice", [](Tree &t) { t.At("VCAT/ALPH").data = kxtools::UselZ("#aeinsta"); }, D, 0, "/VCAT/ALPH"},
    {"no phone catalogue", [](Tree &t) {
       t.root.Remove("VCAT");
       // Pitch limits without tags are refused on their own, at /TPMX, so they must go along with
       // the catalogue for the missing phones to be what is reported.
       t.root.Remove("TPMX");
       t.root.Remove("TPMN");
       // The number of duration trees is checked against the phones, so DCAR must not be left to
       // fail first.
       t.root.Remove("DCAR");
     }, D, 0, "/VCAT/ALPH"},
    {"empty class chunk", [](Tree &t) { t.At("VCAT/VOIC").data.clear(); }, D, 0, "/VCAT/VOIC"},
};

// Adds nothing to VoiceTest, which supplies env, voice and Open; it only gives these tests their
// own suite name.
class UselMalformed : public useltest::VoiceTest {};

TEST_F(UselMalformed, EveryDamageIsRefusedWithItsCode) {
  for (const Row &row : kRows) {
    // Built anew for each row so that damages do not add up.
    Tree t(kxtools::UselRichVoice());
    row.edit(t);
    // Without this, a message logged for an earlier row could satisfy the lookups below.
    env.log.Clear();
    EXPECT_EQ(Open(t.Bytes()), row.rc) << row.what;
    if (row.message != 0) {
      EXPECT_NE(env.log.FindPublic(row.message), nullptr) << row.what;
    }
    const kxtest::TestLog::Public *load = env.log.FindPublic(KX_USEL_MSG_LOAD);
    // Fatal because load is dereferenced next. A failure here ends the whole test, so the rows
    // after it are not tried, while the EXPECT checks let the loop go on.
    ASSERT_NE(load, nullptr) << row.what;
    EXPECT_EQ(load->Value("chunk"), row.chunk) << row.what;
    // A refused voice must not be handed out, not even in part.
    EXPECT_EQ(voice, nullptr) << row.what;
  }
}

// The unedited voice loads, so each row's refusal is its edit's.
TEST_F(UselMalformed, TheUneditedVoiceLoads) { EXPECT_EQ(Open(Tree(kxtools::UselRichVoice()).Bytes()), 0u); }

}  // namespace
