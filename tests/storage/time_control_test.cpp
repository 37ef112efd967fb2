// Time-control classes of events.
#include <gtest/gtest.h>

#include "storage/time_control.h"

namespace {

// The word search has its own codes: 1 for rapid, 2 for blitz, -1 when no word is found and 99
// when words of both classes meet. A "semi" before blitz or lampo turns it into 1, so "semi-blitz"
// alone is not a clash, but a second, plain "blitz" beside it gives 99.
TEST(TimeControl, TextWords) {
  struct {
    const char* text;
    int expected;
  } cases[] = {
      {"", -1},
      {"world championship", -1},
      {"blitz", 2},
      {"lightning open", 2},
      {"torneo lampo", 2},
      {"rapid", 1},
      {"semi-blitz", 1},
      {"semiblitz", 1},
      {"semi blitz", 1},
      {"semilampo", 1},
      {"semi-lampo", 1},
      {"rapid and blitz", 99},
      {"semi-blitz and blitz", 99},  // semi and blitz
      {"rapid lampo", 99},
      {"semi-blitz lampo", 99},
      {"lightning rapid", 99},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows each failing row, named by
  // its text.
  for (const auto& tc : cases) EXPECT_EQ(timeControlOfText(tc.text), tc.expected) << tc.text;
}

// Here 0 is an event without a special class, and -1 covers both excluded events and clashes:
// "Rapid & Blitz Open" gives -1, not the 99 of the word search. A last part without a time word
// falls back to the whole text, so "Blitz|Round 5" gives 2, while "Simul|Rapid" stays -1 because
// the excluded word counts outside the last part too.
TEST(TimeControl, ClassifyEvent) {
  struct {
    const char* event;
    // The rows are filled by position, so a new flag must keep this order or the bools shift
    // silently. With online set, time words in the name do not count: "Rated Blitz game" without
    // flags gives 0. Rapid together with blitz, exA or exB gives -1.
    bool online, rapid, blitz, exA, exB;
    int expected;
  } cases[] = {
      // Ordinary databases: the words decide, the flags do not count.
      {"Tata Steel", false, false, false, false, false, 0},
      {nullptr, false, false, false, false, false, 0},
      {"World Blitz Championship", false, false, false, false, false, 2},
      {"Moscow Semi-Blitz", false, false, false, false, false, 1},
      {"Rapid & Blitz Open", false, false, false, false, false, -1},
      {"Clock Simul", false, false, false, false, false, -1},
      {"Clock Simul", false, true, false, false, false, -1},
      {"Amber Blindfold", false, false, false, false, false, -1},
      {"Chess960 Cup", false, false, false, false, false, -1},
      {"Fischer Random WCh", false, false, false, false, false, -1},
      {"Armageddon", false, false, false, false, false, -1},
      {"Titled Arena", false, false, false, false, false, -1},
      {"ICCF WCh corr 2020", false, false, false, false, false, -1},
      {"Corr 2020", false, false, false, false, false, -1},       // "corr " with its blank
      {"Correction Open", false, false, false, false, false, 0},  // "corr" without a blank
      {"Live Chess chess.com", false, false, false, false, false, -1},
      {"lichess.org", false, false, false, false, false, -1},
      {"Tata Steel", false, true, true, true, true, 0},  // flags ignored
      // The part after the last '|' is classified first.
      {"Blitz open | Rapid", false, false, false, false, false, 1},
      {"Classical|Day 2|rapid", false, false, false, false, false, 1},
      {"Rapid|blitz", false, false, false, false, false, 2},
      {"Rapid|Semi-blitz blitz", false, false, false, false, false, -1},
      {"Blitz|", false, false, false, false, false, 2},  // ends with '|': the whole text
      {"Open|Round 5", false, false, false, false, false, 0},
      {"Blitz|Round 5", false, false, false, false, false, 2},
      {"Simul|Rapid", false, false, false, false, false, -1},
      // Online databases: excluded words and the four flags decide.
      {"Corr 2020", true, false, false, false, false, 0},
      {"Corr 2020", true, true, false, false, false, 1},
      {"Titled Arena", true, false, true, false, false, 2},
      {"Rated Blitz game", true, false, false, false, false, 0},
      {"Rapid", true, true, true, false, false, -1},
      {"Rapid", true, true, false, true, false, -1},
      {"Rapid", true, true, false, false, true, -1},
      {"Simul", true, true, false, false, false, -1},
      {"Odds game", true, false, false, false, false, -1},
  };
  // "Corr 2020" and "Titled Arena" occur both online and offline, so the message adds that flag to
  // the name.
  for (const auto& tc : cases)
    EXPECT_EQ(classifyEvent(tc.event, tc.online, tc.rapid, tc.blitz, tc.exA, tc.exB), tc.expected)
        << (tc.event ? tc.event : "(null)") << " online " << tc.online;
}

}  // namespace
