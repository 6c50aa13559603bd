// Applying prompt-template sets: slot markup and keys, alternatives chosen
// by slot values and types, filling templates (every check-mode message),
// bounded reads of damaged records, and both reading modes.
#include <string>
#include <vector>

#include "pts_fixture.h"

namespace {

using kxtest::TestHeap;
using kxtools::Pt10Set;
using ptstest::Alt;
using ptstest::Build;
using ptstest::Esc;
using ptstest::Reading;
using ptstest::Slot;
using ptstest::Tn;

// The set every row of the table below is applied to (format 2.2).
Pt10Set Typed() {
  Pt10Set s;
  s.templates = {
      {"Your balance is <>", {Alt({"25"}, {"*"}, "Exactly twenty-five."), Alt({""}, {"*"}, "Balance: $1 dollars.")}},
      {"Say <> now", {Alt({""}, {"*"}, "Say [$1] now")}},
      {"Hello\nworld", {Alt({}, {}, "Greeting.")}},
      {"", {Alt({}, {}, "The empty key.")}},
      {"pick <>", {Alt({"x"}, {"*"}, "first"), Alt({""}, {"*"}, "second")}},
      {"only <>", {Alt({"a"}, {"*"}, "A")}},
      {"price <>", {Alt({""}, {"*"}, "$$$1 and $$")}},
      {"on <>", {Alt({""}, {"date"}, "on the date $1"), Alt({""}, {""}, "on untyped $1"), Alt({""}, {"*"}, "on $1")}},
      {"call <>", {Alt({""}, {"phone"}, "Dial ${1:digits}.")}},
      {"from <> to <>", {Alt({"", ""}, {"*", "*"}, "$2 back to $1 ($0)")}},
      {"first <> then <>", {Alt({"b", ""}, {"*", "*"}, "b first"), Alt({"", "b"}, {"*", "*"}, "b second")}},
      {"empty", {Alt({}, {}, "")}},
      {"no alternatives", {}},
      {"dollar", {Alt({}, {}, "costs $")}},
      {"past <>", {Alt({""}, {"*"}, "$2")}},
  };
  return s;
}

TEST(PtsApply, Table) {
  struct Row {
    std::string text;
    std::string output;
  };
  const Row rows[] = {
      // One slot: the content keeps its blanks.
      {"Say " + Slot(" 7 ") + " now", "Say [ 7 ] now"},
      {"Your balance is " + Slot("25"), "Exactly twenty-five."},
      {"Your balance is " + Slot("40"), "Balance: 40 dollars."},
      // The slot's value ends at the "slotend" escape, blanks and all.
      {"Your balance is " + Slot("25 "), "Balance: 25  dollars."},
      // CR LF matches a stored LF; a lone CR does not.
      {"Hello\r\nworld", "Greeting."},
      {"Hello\rworld", "Hello\rworld"},
      // The text contains the placeholder: only the empty key matches.
      {"a <> b", "The empty key."},
      {"Say <> now", "The empty key."},
      {"", "The empty key."},
      // Alternatives in order: "x" fails for "y", "" takes it.
      {"pick " + Slot("y"), "second"},
      {"pick " + Slot("x"), "first"},
      // An unmatched alternative or key: the text unchanged.
      {"only " + Slot("b"), "only " + Slot("b")},
      {"unknown " + Slot("b"), "unknown " + Slot("b")},
      {"no alternatives", "no alternatives"},
      {"price " + Slot("5"), "$5 and $"},
      // Types: a pattern equal to the slot's type, an empty pattern for no
      // type, "*" for any.
      {"on " + Slot("May 1", "date"), "on the date May 1"},
      {"on " + Slot("May 1"), "on untyped May 1"},
      {"on " + Slot("May 1", "time"), "on May 1"},
      {"on \x1b\\ SlotBegin = date \\May 1\x1b\\slotend=ignored\\", "on the date May 1"},
      {"on \x1b\\slotbegin\tdate\r\n\\May 1\x1b\\slotend\\", "on the date May 1"},
      // A type mapping relabels the slot's own TN escapes only.
      {"call " + Slot(Tn("phone") + "555" + Tn("normal") + "x", "phone"),
       "Dial " + Tn("digits") + "555" + Tn("normal") + "x."},
      // Several slots; $0 is slot 1.
      {"from " + Slot("A") + " to " + Slot("B"), "B back to A (A)"},
      {"first " + Slot("a") + " then " + Slot("b"), "b second"},
      // A slotbegin without slotend is text.
      {"Say " + Esc("slotbegin") + "x now", "Say " + Esc("slotbegin") + "x now"},
      {"empty", ""},
      // Failing templates: a trailing "$", a slot number past the slots.
      {"dollar", "<error a0202004>"},
      {"past " + Slot("1"), "<error a0202004>"},
  };
  for (bool broker : {false, true}) {
    TestHeap heap;
    {
      Reading r(heap);
      ASSERT_EQ(r.Read(Build(Typed()), broker), 0u);
      for (const Row &row : rows) EXPECT_EQ(r.Apply(row.text), row.output) << row.text << " broker " << broker;
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }
}

TEST(PtsApply, SetsWithoutSlotTypes) {
  Pt10Set s;
  s.format = "2.0";
  s.placeholder = "@SLOT@";
  s.templates = {{"on @SLOT@", {Alt({""}, {}, "on $1")}}, {"map @SLOT@", {Alt({""}, {}, "${1:digits}")}}};
  TestHeap heap;
  Reading r(heap);
  ASSERT_EQ(r.Read(Build(s), false), 0u);
  EXPECT_EQ(r.Apply("on " + Slot("May", "date")), "on May");
  EXPECT_TRUE(r.env.log.HasText("Slot type is not supported by currently active Prompt Template Set"));
  r.env.log.Clear();
  EXPECT_EQ(r.Apply("on " + Slot("May")), "on May");
  EXPECT_FALSE(r.env.log.HasText("Slot type is not supported"));
  EXPECT_EQ(r.Apply("map " + Slot("5")), "<error a0202004>");
  // This set's placeholder in a text is what "<>" is in others.
  EXPECT_EQ(r.Apply("on @SLOT@"), "on @SLOT@");
}

// Check mode reports the first problem; fill mode takes $0 and "$" without
// digits as slot 1.
TEST(PtsApply, FillInSlots) {
  struct Row {
    const char *tmpl;
    int types;
    const char *message;  // null: no problem
  };
  const Row rows[] = {
      {"costs $", 1, "use '$$' for literal dollar"},
      {"${1}", 1, "bad slot reference: ':' expected"},
      {"${1:x", 1, "bad slot reference: '}' expected"},
      {"${1:x}", 0, "slot type mapping not allowed"},
      {"$0", 1, "invalid slot number"},
      {"$ no digits", 1, "invalid slot number"},
      {"${:x}", 1, "invalid slot number"},
      {"$3", 1, "slot number too big"},
      {"${3:x}", 1, "slot number too big"},
      {"$18446744073709551616", 1, "slot number a lot too big"},
      {"$18446744073709551615", 1, "slot number too big"},
      {"$$ $1 ${2:t} plain", 1, nullptr},
      {"", 0, nullptr},
  };
  // Two slots with types: "a" of type t, "b" of type u.
  const std::string values = std::string("a\0t\0b\0u\0", 8);
  for (const Row &row : rows) {
    const char *message = nullptr;
    const TAMR_ERROR e =
        tts_kx_fillInSlots(nullptr, row.tmpl, values.data(), 2, row.types, nullptr, 0, nullptr, &message);
    if (row.message == nullptr) {
      EXPECT_EQ(e, 0u) << row.tmpl;
      EXPECT_EQ(message, nullptr) << row.tmpl;
    } else {
      EXPECT_EQ(e, KX_TBM_ERR_TEMPLATE) << row.tmpl;
      EXPECT_STREQ(message, row.message) << row.tmpl;
    }
  }
  struct Fill {
    const char *tmpl;
    std::string out;
  };
  const Fill fills[] = {
      {"[$0|$|$x|$2]", "[a|a|ax|b]"},
      {"$$1 ${2:v}", "$1 b"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Fill &f : fills) {
    size_t needed = 0;
    ASSERT_EQ(tts_kx_fillInSlots(nullptr, f.tmpl, values.data(), 2, 1, nullptr, 0, &needed, nullptr), 0u) << f.tmpl;
    EXPECT_EQ(needed, f.out.size() + 1) << f.tmpl;
    std::string out(needed, '#');
    ASSERT_EQ(tts_kx_fillInSlots(nullptr, f.tmpl, values.data(), 2, 1, out.data(), needed, nullptr, nullptr), 0u);
    EXPECT_EQ(std::string(out.c_str()), f.out) << f.tmpl;
    // A buffer one byte short is refused, not overrun.
    if (needed > 1) {
      std::string shortBuffer(needed - 1, '#');
      EXPECT_EQ(tts_kx_fillInSlots(nullptr, f.tmpl, values.data(), 2, 1, shortBuffer.data(), needed - 1, nullptr,
                                   nullptr),
                KX_TBM_ERR_INVALID_ARG);
    }
  }
  EXPECT_EQ(tts_kx_fillInSlots(nullptr, nullptr, values.data(), 2, 1, nullptr, 0, nullptr, nullptr),
            KX_TBM_ERR_INVALID_ARG);
}

TEST(PtsApply, FindMarkupAndOccurrences) {
  struct Row {
    std::string text;
    const char *value;  // null: no escape found
    size_t start;       // of the escape found
    size_t after;
  };
  const std::string e = "\x1b\\";
  const Row rows[] = {
      {e + "slotbegin\\x", "", 0, 12},
      {"ab" + e + "SLOTBEGIN=date\\", "date", 2, 19},
      {e + " slotbegin \t= date \r\n\\", "date", 0, 24},
      {e + "slotbegin date\\", "date", 0, 17},
      {e + "slotbegin=\\", "", 0, 13},
      {e + "slotbeginx\\" + e + "slotbegin\\", "", 13, 25},
      {e + "slotbegin", nullptr, 0, 0},
      {e + "slotbegin=a b\\", nullptr, 0, 0},
      {"\x1bslotbegin\\", nullptr, 0, 0},
      {e + "slotbegi\\", nullptr, 0, 0},
      {"", nullptr, 0, 0},
  };
  for (const Row &row : rows) {
    const char *start = nullptr, *value = nullptr, *after = &row.text[0];
    TAMR_U32 length = 99;
    ASSERT_EQ(findMarkup("slotbegin", row.text.c_str(), &start, &value, &length, &after), 0u);
    if (row.value == nullptr) {
      EXPECT_EQ(after, nullptr) << row.text;
      continue;
    }
    ASSERT_NE(after, nullptr) << row.text;
    EXPECT_EQ((size_t)(start - row.text.c_str()), row.start) << row.text;
    EXPECT_EQ((size_t)(after - row.text.c_str()), row.after) << row.text;
    EXPECT_EQ(std::string(value, length), row.value) << row.text;
  }
  EXPECT_EQ(tts_kx_numberOfOccurrences("<><>><>", "<>"), 3u);
  EXPECT_EQ(tts_kx_numberOfOccurrences("aaaa", "aa"), 2u);
  EXPECT_EQ(tts_kx_numberOfOccurrences("abc", ""), 0u);
}

// Records read with a slot count other than the key's (the empty key met
// by a text with slots) stay inside the entry and the outputs.
TEST(PtsApply, RecordsAreReadInsideTheirBounds) {
  Pt10Set s;
  s.templates = {{"", {Alt({}, {}, "plain")}}};
  for (bool broker : {false, true}) {
    TestHeap heap;
    Reading r(heap);
    ASSERT_EQ(r.Read(Build(s), broker), 0u);
    // Two slots and "<>" in the text: the empty key, read as two conditions
    // per record; the 6-byte record cannot hold them.
    EXPECT_EQ(r.Apply("<> " + Slot("a") + Slot("b")), "<> " + Slot("a") + Slot("b"));
  }
  // MatchSlots on hand-made entry rests.
  TestHeap heap;
  Reading r(heap);
  ASSERT_EQ(r.Read(Build(s), false), 0u);
  const std::string values = std::string("v\0t\0", 4);
  struct Row {
    std::string rest;
    int match;
    TAMR_U32 fields, index;
  };
  const std::string fields6 = std::string("\0\0\0\0\x01\0", 6);
  const Row rows[] = {
      {std::string("v\0*\0", 4) + fields6, 1, 4, 0},
      {std::string("w\0*\0", 4) + fields6 + std::string("\0t\0", 3) + fields6, 1, 13, 1},
      {std::string("v\0*\0", 4) + "\0\0\0", 0, 0, 0},  // fields cut
      {std::string("v\0*", 3), 0, 0, 0},                // type pattern not terminated
      {"", 0, 0, 0},
  };
  for (const Row &row : rows) {
    TAMR_U32 fields = 99, index = 99;
    // Exactly sized copies, so that a read past the rest is caught.
    std::vector<unsigned char> rest(row.rest.begin(), row.rest.end());
    EXPECT_EQ(tts_kx_pts_MatchSlots(r.Set(), nullptr, nullptr, 0, 0, &fields, &index), 0);
    r.Set()->slotTypes = 1;
    const int m = tts_kx_pts_MatchSlots(r.Set(), values.data(), rest.data(), (TAMR_U32)rest.size(), 1, &fields, &index);
    EXPECT_EQ(m, row.match);
    if (m) {
      EXPECT_EQ(fields, row.fields);
      EXPECT_EQ(index, row.index);
    }
  }
}

// Applying under allocation failure: nothing leaks, no half result is taken
// for a success.
TEST(PtsApplyFaults, Apply) {
  const std::string image = Build(Typed());
  for (bool broker : {false, true}) {
    kxtest::FaultSweep(
        [&](TestHeap &heap) {
          kxtest::PpEnv env(heap);
          env.files.Add(ptstest::kBrokerName, image);
          TAMR_ERROR e = env.Open();
          if (e != 0) return e;
          KX_HSAFE h{};
          e = broker ? tts_kx_pts_ReadBinaryDataBroker(env.Handle(), ptstest::kBrokerName, &h)
                     : tts_kx_pts_ReadBinaryDataBuffer(env.Handle(), image.data(), (TAMR_U32)image.size(), &h);
          if (e != 0) return e;
          char *out = nullptr;
          e = tts_kx_pts_Apply(h, ("from " + Slot("A") + " to " + Slot("B")).c_str(), &out);
          if (e == 0) e = tts_kx_pts_Apply(h, "not a template", &out);
          if (e == 0) {
            EXPECT_STREQ(out, "not a template");
          }
          tts_kx_heap_Free(env.Record()->pHeap, out);
          tts_kx_pts_Free(h);
          return e;
        },
        100000, true);
  }
}

}  // namespace
