// End to end through the public functions on the demo front-end voice: the
// sentence parser behind the text parser hands on sentences without their
// leading blanks and keeps abbreviations of the demo dictionary whole.
#include <gtest/gtest.h>

#include <string>

#include "demo_fixture.h"

using demotest::Demo;

TEST(SentenceParserEndToEnd, AbbreviationDoesNotEndTheFirstOfTwoSentences) {
  Demo d;
  ASSERT_EQ(d.Open("demofe"), 0u);
  // (The voice delivers the text as 16-bit "samples": an even length
  // comes back whole.)
  ASSERT_EQ(d.Speak("  Dr. Smith came.  He left us."), 0u);
  // The blanks before each sentence are gone; the one after "Dr." stays
  // because no sentence ends there.
  EXPECT_EQ(d.out.bytes, "Dr. Smith came.He left us.");
  EXPECT_EQ(d.out.ends, 1);
}
