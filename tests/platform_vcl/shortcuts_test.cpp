/*
 * Checks the conversions between shortcut text, TShortCut codes and Qt keys over the full list of
 * hot keys a user can choose. It also checks the names of a few Qt key sequences and the inputs
 * that give no text or no code. HotKeyList builds the expected text and code pairs from modifier
 * bits and key codes, and each test walks its own cases.
 */
#include <gtest/gtest.h>

#include <QKeySequence>
#include <string>
#include <vector>

#include "platform/vcl/Native.h"
#include "platform/vcl/ShortCut.h"

namespace {

struct Entry {
  std::string text;
  TShortCut code;
};

// The hot keys a user can choose for showing and hiding the main window, with their codes.
std::vector<Entry> HotKeyList() {
  std::vector<Entry> list;
  for (char c = 'A'; c <= 'Z'; ++c)
    list.push_back({std::string("Ctrl+") + c, TShortCut(0x4000 | c)});
  for (char c = 'A'; c <= 'Z'; ++c)
    list.push_back({std::string("Ctrl+Alt+") + c, TShortCut(0xC000 | c)});
  // The function keys count up from 0x70, so F1 is 0x70 and F12 is 0x7B. With the Shift+Ctrl bits,
  // Shift+Ctrl+F12 becomes 0x607B.
  const std::pair<std::string, TShortCut> fkeyPrefixes[] = {
      {"", 0}, {"Ctrl+", 0x4000}, {"Shift+", 0x2000}, {"Shift+Ctrl+", 0x6000}};
  for (const auto& [prefix, bits] : fkeyPrefixes)
    for (int f = 1; f <= 12; ++f)
      list.push_back({prefix + "F" + std::to_string(f), TShortCut(bits | (0x70 + f - 1))});
  list.insert(list.end(), {{"Ins", 0x2D},
                           {"Shift+Ins", 0x202D},
                           {"Ctrl+Ins", 0x402D},
                           {"Del", 0x2E},
                           {"Shift+Del", 0x202E},
                           {"Ctrl+Del", 0x402E},
                           {"Alt+BkSp", 0x8008},
                           {"Shift+Alt+BkSp", 0xA008}});
  return list;
}

TEST(ShortCuts, EveryHotKeyHasItsCodeItsTextAndAKeySequence) {
  const auto list = HotKeyList();
  // 26 Ctrl letters, 26 Ctrl+Alt letters, 4 times 12 function keys and 8 editing keys make 108.
  ASSERT_EQ(list.size(), 108u);
  for (const auto& e : list) {
    // Each entry must convert both ways: text to code, and code back to exactly the same text,
    // including the modifier order shown. Each must also give a non-zero Qt key.
    EXPECT_EQ(TextToShortCut(e.text), e.code) << e.text;
    EXPECT_EQ(ShortCutToText(e.code), e.text) << e.text;
    EXPECT_NE(vcl::ToQtKey(e.code), 0) << e.text;
  }
}

TEST(ShortCuts, KeySequencesNameTheRightKeys) {
  struct Case {
    TShortCut code;
    const char* sequence;
  };
  for (Case c :
       {Case{0x8008, "Alt+Backspace"}, Case{0xA008, "Alt+Shift+Backspace"}, Case{0x4041, "Ctrl+A"},
        Case{0xC05A, "Ctrl+Alt+Z"}, Case{0x607B, "Ctrl+Shift+F12"}, Case{0x2D, "Ins"},
        Case{0x402E, "Ctrl+Del"}, Case{0x1B, "Esc"}, Case{0x09, "Tab"}}) {
    EXPECT_EQ(QKeySequence(vcl::ToQtKey(c.code)).toString().toStdString(), c.sequence)
        << std::hex << c.code;
  }
}

TEST(ShortCuts, NothingAndUnknownKeysHaveNoText) {
  EXPECT_EQ(ShortCutToText(0), "");
  EXPECT_EQ(ShortCutToText(0x4000), "");
  EXPECT_EQ(TextToShortCut(""), 0);
  EXPECT_EQ(TextToShortCut("Ctrl+"), 0);
  EXPECT_EQ(TextToShortCut("Hyper+A"), 0);
  EXPECT_EQ(vcl::ToQtKey(0), 0);
  // All three modifier flags set give 0x2000 | 0x4000 | 0x8000 over the key, which is 0xE041. The
  // result does not depend on which flag is which.
  EXPECT_EQ(ShortCut(0x41, true, true, true), 0xE041);
}

}  // namespace
