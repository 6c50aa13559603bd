// Tests of the NLU key:value string readers and in-place editors.
#include "platform/nlu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A text in a buffer with room to grow, and a guard pattern after it that no
// edit may touch beyond the room it was promised.
class Buf {
 public:
  explicit Buf(const char *text) {
    std::memset(data_, '#', sizeof data_);
    std::strcpy(data_, text);
  }
  char *p() { return data_; }
  std::string str() const { return data_; }
  // room counts from the start of the buffer and includes the terminator: for 15 characters it is
  // 16, and bytes 16 to 255 must still be '#'.
  bool GuardIntact(size_t room) const {
    for (size_t i = room; i < sizeof data_; ++i)
      if (data_[i] != '#') return false;
    return true;
  }

 private:
  char data_[256];
};

TEST(Nlu, ReadingItems) {
  const char *t = "POS:N;PHR;BND:3;K:a:b;";
  EXPECT_EQ(tts_kx_hlp_NLUStrLength(t), 5);
  EXPECT_EQ(tts_kx_hlp_NLUStrKeyLen(t), 3);
  // The value pointer leads into the text and is not cut at the item's end; it takes ValueLen to
  // tell that the value is the one character N.
  EXPECT_STREQ(tts_kx_hlp_NLUStrKeyValue(t), "N;PHR;BND:3;K:a:b;");
  EXPECT_EQ(tts_kx_hlp_NLUStrValueLen(tts_kx_hlp_NLUStrKeyValue(t)), 1);
  EXPECT_EQ(tts_kx_hlp_NLUStrValueLen(nullptr), 0);

  const char *phr = tts_kx_hlp_NLUStrNext(t);
  ASSERT_EQ(phr, t + 6);
  EXPECT_EQ(tts_kx_hlp_NLUStrKeyLen(phr), 3);
  // The search for ':' has to stop at the ';', or PHR would be given the value of the BND item.
  EXPECT_EQ(tts_kx_hlp_NLUStrKeyValue(phr), nullptr);

  // A value ends at the next ':' as well.
  const char *k = tts_kx_hlp_NLUStrNext(tts_kx_hlp_NLUStrNext(phr));
  EXPECT_EQ(tts_kx_hlp_NLUStrLength(k), 5);
  EXPECT_EQ(tts_kx_hlp_NLUStrValueLen(tts_kx_hlp_NLUStrKeyValue(k)), 1);
  // Nothing follows a trailing ';'.
  EXPECT_EQ(tts_kx_hlp_NLUStrNext(k), nullptr);
  EXPECT_EQ(tts_kx_hlp_NLUStrNext("last"), nullptr);
  const char *empty = "key:";
  // An empty value points at the terminator, here offset 4, and so differs from the null of a key
  // without ':'.
  EXPECT_EQ(tts_kx_hlp_NLUStrKeyValue(empty), empty + 4);
}

TEST(Nlu, FindAndExist) {
  const char *t = "POS:N;PHR;BND:3";
  const char *value = "junk";
  TAMR_U16 len = 99;

  EXPECT_EQ(tts_kx_hlp_NLUStrFind(t, "PHR", &value, &len), t + 6);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(len, 0);

  EXPECT_EQ(tts_kx_hlp_NLUStrFind(t, "BND", &value, &len), t + 10);
  EXPECT_EQ(value, t + 14);
  EXPECT_EQ(len, 1);

  // Keys match in full, not by prefix.
  value = "junk";
  len = 99;
  EXPECT_EQ(tts_kx_hlp_NLUStrFind(t, "PH", &value, &len), nullptr);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(tts_kx_hlp_NLUStrFind(t, "PHRX", nullptr, nullptr), nullptr);

  // Zero means found and 1 means absent, the reverse of a truth value. An empty or null text
  // counts as absent.
  EXPECT_EQ(tts_kx_hlp_NLUStrExist(t, "BND"), 0);
  EXPECT_EQ(tts_kx_hlp_NLUStrExist(t, "PH"), 1);
  EXPECT_EQ(tts_kx_hlp_NLUStrExist("", "PH"), 1);
  EXPECT_EQ(tts_kx_hlp_NLUStrExist(nullptr, "PH"), 1);

  // An empty value is found with length 0 and a non-null pointer.
  EXPECT_NE(tts_kx_hlp_NLUStrFind("A;POS:", "POS", &value, &len), nullptr);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(len, 0);
}

TEST(Nlu, Join) {
  // at is the offset of the joined item, which the call returns as a pointer: x plus a gives x;a
  // with a at 2. With an empty item, x; loses its ';' and the result is offset 1, while x gains
  // one and the result is 2.
  struct {
    const char *text, *item, *want;
    long at;
  } cases[] = {
      {"", "a", "a", 0}, {"x", "a", "x;a", 2}, {"x;", "a", "x;a", 2}, {"x;", "", "x", 1}, {"x", "", "x;", 2},
  };
  for (auto &c : cases) {
    Buf b(c.text);
    EXPECT_EQ(tts_kx_hlp_NLUStrJoin(b.p(), c.item) - b.p(), c.at) << c.text << " + " << c.item;
    EXPECT_EQ(b.str(), c.want) << c.text << " + " << c.item;
  }
}

TEST(Nlu, AppendKeyVal) {
  // A ';' goes in only when the text is not empty and does not end with one. An empty or null
  // value writes the bare key without ':'.
  struct {
    const char *text, *key, *value, *want;
  } cases[] = {
      {"", "K", "v", "K:v"}, {"A", "K", "v", "A;K:v"},   {"A;", "K", "v", "A;K:v"},
      {"A", "K", "", "A;K"}, {"A", "K", nullptr, "A;K"}, {"K:1", "K", "2", "K:1;K:2"},  // no look-up
  };
  for (auto &c : cases) {
    Buf b(c.text);
    EXPECT_EQ(tts_kx_hlp_NLUStrAppendKeyVal(b.p(), c.key, c.value), 0);
    EXPECT_EQ(b.str(), c.want) << c.text;
  }
}

TEST(Nlu, SetReplacesGrowsShrinksAndAdds) {
  // item is the offset of the item set. A new one lands behind the text: 15 characters, the ';' at
  // 15, X at 16. An empty value keeps a ':' that is there, POS:N giving POS:, but adds none to PHR
  // or to a new X.
  struct {
    const char *text, *key, *value, *want;
    long item;
  } cases[] = {
      {"POS:N;PHR;BND:3", "PHR", "2", "POS:N;PHR:2;BND:3", 6},
      {"POS:N;PHR;BND:3", "POS", "ADJ", "POS:ADJ;PHR;BND:3", 0},
      {"POS:N;PHR;BND:3", "POS", "", "POS:;PHR;BND:3", 0},
      {"POS:N;PHR;BND:3", "X", "1", "POS:N;PHR;BND:3;X:1", 16},
      {"POS:N;PHR;BND:3", "BND", "7", "POS:N;PHR;BND:7", 10},
      {"POS:NOUN;B", "POS", "V", "POS:V;B", 0},
      {"POS:N;PHR;BND:3", "PHR", "", "POS:N;PHR;BND:3", 6},
      {"", "X", "", "X", 0},
      {"A;", "X", "1", "A;X:1", 2},
      {"K:a:b", "K", "zz", "K:zz:b", 0},  // only the value up to ':' is replaced
  };
  for (auto &c : cases) {
    Buf b(c.text);
    char *item = tts_kx_hlp_NLUStrSet(b.p(), c.key, c.value);
    EXPECT_EQ(b.str(), c.want) << c.text << " set " << c.key;
    EXPECT_EQ(item - b.p(), c.item) << c.text << " set " << c.key;
    // The edit may use the longer of the old and new text plus the terminator: POS:NOUN;B,
    // shrinking from 10 to 7 characters, may touch 11 bytes and no more.
    EXPECT_TRUE(b.GuardIntact(std::max(std::strlen(c.text), std::strlen(c.want)) + 1));
  }
}

TEST(Nlu, AppendToValue) {
  // The separator is written only between an old value and the new one, so it is left out when the
  // value is missing or empty. A null separator joins them directly, and an unknown key is added
  // as a new item.
  struct {
    const char *text, *key, *value, *sep, *want;
  } cases[] = {
      {"POS:N", "POS", "V", "|", "POS:N|V"},      {"A;POS:N;B", "POS", "V", "||", "A;POS:N||V;B"},
      {"A;POS;B", "POS", "V", "|", "A;POS:V;B"},  // no value yet: set
      {"A;POS:;B", "POS", "V", "|", "A;POS:V;B"}, {"A", "POS", "V", "|", "A;POS:V"},
      {"POS:N", "POS", "V", nullptr, "POS:NV"},
  };
  for (auto &c : cases) {
    Buf b(c.text);
    EXPECT_NE(tts_kx_hlp_NLUStrAppend(b.p(), c.key, c.value, c.sep), nullptr);
    EXPECT_EQ(b.str(), c.want) << c.text;
  }
}

TEST(Nlu, Override) {
  // In these cases flag 1 keeps an existing POS while BND is still replaced; flag 0 replaces both.
  // Source keys not in the text are added, and X: arrives as X because its value is empty.
  struct {
    const char *text, *source;
    int flag;
    const char *want;
  } cases[] = {
      {"POS:N;BND:1", "POS:V;BND:2;S_P:1", 1, "POS:N;BND:2;S_P:1"},
      {"POS:N;BND:1", "POS:V;BND:2;S_P:1", 0, "POS:V;BND:2;S_P:1"},
      {"S_P:1", "S_P:2;E_Q", 0, "S_P:1;S_P:2;E_Q"},  // range items pile up
      {"A", "PHR;X:", 0, "A;PHR;X"},
      {"A", "", 0, "A"},
  };
  for (auto &c : cases) {
    Buf b(c.text);
    EXPECT_EQ(tts_kx_hlp_NLUStrOverride(b.p(), c.source, c.flag), b.p());
    EXPECT_EQ(b.str(), c.want) << c.source << " into " << c.text;
  }
}

// Keys and values longer than the 127-byte work buffers are cut, never
// written past them.
TEST(Nlu, OverrideCutsLongPartsAt127Bytes) {
  std::string longKey(200, 'k'), longValue(300, 'v');
  std::string source = longKey + ":" + longValue;
  static char big[1024];
  big[0] = '\0';
  tts_kx_hlp_NLUStrOverride(big, source.c_str(), 0);
  EXPECT_EQ(std::string(big), std::string(127, 'k') + ":" + std::string(127, 'v'));
}

TEST(Nlu, Strip) {
  Buf b("A;B:1;C");
  // The first item and its ';' go and the rest moves to the front, so the result is the start of
  // the buffer. Null tells that nothing is left, as for A and A; below.
  EXPECT_EQ(tts_kx_hlp_NLUStrStrip(b.p()), b.p());
  EXPECT_EQ(b.str(), "B:1;C");
  Buf one("A");
  EXPECT_EQ(tts_kx_hlp_NLUStrStrip(one.p()), nullptr);
  EXPECT_EQ(one.str(), "");
  Buf trailing("A;");
  EXPECT_EQ(tts_kx_hlp_NLUStrStrip(trailing.p()), nullptr);
  EXPECT_EQ(trailing.str(), "");
}

TEST(Nlu, RemoveKeyVal) {
  // Keys must match in full, so BB and AB stay when B is removed. In A;B;C;B the first B goes with
  // the ';' behind it, giving A;C;B; the last has none behind it, giving A;C;.
  struct {
    const char *text, *key, *want;
  } cases[] = {
      {"A;B;C;B", "B", "A;C;"},  // the last removal leaves the ';' before it
      {"B:1;B:2;C", "B", "C"},   // adjacent items: the same position is examined again
      {"BB;B:x;AB", "B", "BB;AB"}, {"B", "B", ""}, {"A;C", "B", "A;C"},
  };
  for (auto &c : cases) {
    Buf b(c.text);
    EXPECT_EQ(tts_kx_hlp_NLUStrRemoveKeyVal(b.p(), c.key), 0);
    EXPECT_EQ(b.str(), c.want) << c.text;
  }
}

TEST(Nlu, RangeItemsAddSearchRemove) {
  Buf b("A");
  // Only the first item of the argument is taken, and its first letter is replaced by I:
  // S_P:1;more becomes I_P:1.
  EXPECT_EQ(tts_kx_hlp_NLUStrAddI(b.p(), "S_P:1;more"), 0);
  EXPECT_EQ(b.str(), "A;I_P:1");
  // The comparison skips the first letter, so E_P:1 finds I_P:1. Here 1 means found, unlike in
  // NLUStrExist.
  EXPECT_EQ(tts_kx_hlp_NLUStrSearchI(b.p(), "E_P:1"), 1);
  EXPECT_EQ(tts_kx_hlp_NLUStrSearchI(b.p(), "E_P:2"), 0);
  EXPECT_EQ(tts_kx_hlp_NLUStrSearchI(b.p(), "E_P:10"), 0);  // length must agree
  EXPECT_EQ(tts_kx_hlp_NLUStrSearchI(b.p(), "E_P"), 0);

  // Adding onto an empty text or one ending with ';' adds no empty item.
  Buf empty("");
  tts_kx_hlp_NLUStrAddI(empty.p(), "E_Q");
  EXPECT_EQ(empty.str(), "I_Q");
  Buf semi("A;");
  tts_kx_hlp_NLUStrAddI(semi.p(), "E_Q");
  EXPECT_EQ(semi.str(), "A;I_Q");

  // The item may come from the text itself.
  Buf self("S_P:1;B");
  tts_kx_hlp_NLUStrAddI(self.p(), self.p());
  EXPECT_EQ(self.str(), "S_P:1;B;I_P:1");

  Buf r("A;S_P:1;B;E_P:1");
  EXPECT_EQ(tts_kx_hlp_NLUStrRemoveI(r.p(), "I_P:1"), 0);
  EXPECT_EQ(r.str(), "A;B;E_P:1");  // only the first match
  tts_kx_hlp_NLUStrRemoveI(r.p(), "I_P:1");
  EXPECT_EQ(r.str(), "A;B");  // the ';' left by removing the last item is dropped
  tts_kx_hlp_NLUStrRemoveI(r.p(), "I_P:1");
  EXPECT_EQ(r.str(), "A;B");
}

TEST(Nlu, RemoveRangeKey) {
  struct {
    const char *text, *base, *value, *want;
  } cases[] = {
      {"S_P:1;I_P:2;E_P:1", "P", "1", "I_P:2;"},
      {"S_P;I_P:2", "P", nullptr, "I_P:2"},
      {"S_P;I_P:2", "P", "", "I_P:2"},
      {"S_P:1;I_P:2", "P", nullptr, "S_P:1;I_P:2"},  // valued items stay without a value to match
      {"AB;S_P;X_P;S-P", "P", nullptr, "AB;X_P;S-P"},
      {"S_PHR:1;E_PH:1", "PH", "1", ""},  // prefix comparison on the base
      {"S_PHR:1;E_P:1", "PH", "1", "E_P:1"},
      {"S_P:11;S_P:1", "P", "1", "S_P:11;"},
      {"S_:1;S_P:", "P", "", "S_:1;"},  // a two-character key is passed over
  };
  for (auto &c : cases) {
    Buf b(c.text);
    EXPECT_EQ(tts_kx_hlp_NLUStrRemoveRangeKey(b.p(), c.base, c.value), 0);
    EXPECT_EQ(b.str(), c.want) << c.text << " base " << c.base;
  }
}

TEST(Nlu, NullArgumentsChangeNothing) {
  // These readers answer a null text with the same 0 or null they use for nothing found; the
  // editors return null or leave the text alone.
  EXPECT_EQ(tts_kx_hlp_NLUStrLength(nullptr), 0);
  EXPECT_EQ(tts_kx_hlp_NLUStrNext(nullptr), nullptr);
  EXPECT_EQ(tts_kx_hlp_NLUStrFind(nullptr, "A", nullptr, nullptr), nullptr);
  EXPECT_EQ(tts_kx_hlp_NLUStrSearchI(nullptr, "A"), 0);
  EXPECT_EQ(tts_kx_hlp_NLUStrJoin(nullptr, "A"), nullptr);
  EXPECT_EQ(tts_kx_hlp_NLUStrSet(nullptr, "A", "1"), nullptr);
  EXPECT_EQ(tts_kx_hlp_NLUStrStrip(nullptr), nullptr);
  Buf b("A");
  tts_kx_hlp_NLUStrRemoveKeyVal(b.p(), nullptr);
  tts_kx_hlp_NLUStrRemoveRangeKey(b.p(), nullptr, nullptr);
  tts_kx_hlp_NLUStrAddI(b.p(), nullptr);
  tts_kx_hlp_NLUStrRemoveI(b.p(), nullptr);
  EXPECT_EQ(b.str(), "A");
}

}  // namespace
