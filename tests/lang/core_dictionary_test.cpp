/*
 * Tests the core dictionary. A "key===translation" text is loaded, and TranslateCoreText then
 * rewrites a stored UTF-16 text inside its own null-terminated buffer. The fixture resets the
 * dictionary before and after each test because, without a reset, only the first load takes
 * effect.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lang/CoreDictionary.h"
#include "platform/win32/strings.h"

namespace {

// Translates a stored text in a buffer of its own length, as the library does.
std::string Translate(const std::u16string& stored, bool trim = true) {
  // The buffer holds exactly the stored units plus the terminator. A translation longer than the
  // stored text is therefore cut to that length: below, 50 y's come back as 40.
  std::vector<char16_t> buffer(stored.begin(), stored.end());
  buffer.push_back(u'\0');
  TranslateCoreText(buffer.data(), trim);
  return win32::Utf8FromUtf16(buffer.data());
}

class CoreDictionary : public testing::Test {
 protected:
  void SetUp() override { lang::ResetCoreDictionaryForTesting(); }
  void TearDown() override { lang::ResetCoreDictionaryForTesting(); }
};

TEST_F(CoreDictionary, WithoutEntryOnlyTheBlanksGo) {
  EXPECT_EQ(Translate(u"Access to Service denied!               "), "Access to Service denied!");
  EXPECT_EQ(Translate(u"keep  ", false), "keep  ");
  EXPECT_EQ(Translate(u"  inner blanks stay  "), "  inner blanks stay");
}

TEST_F(CoreDictionary, KeysIncludeTheirBlanksAndTranslationsAreCutToTheStoredLength) {
  const std::u16string stored = u"Getting Service state failed!           ";  // 40 units
  ASSERT_EQ(stored.size(), 40u);
  lang::LoadCoreDictionaryFromText(
      "Getting Service state failed!           ===" + std::string(50, 'y') +
      "\nGetting Service state failed!===not this one\n");
  EXPECT_EQ(Translate(stored), std::string(40, 'y'));
  // Without the trailing blanks this is a different key, so the second line's entry matches here.
  EXPECT_EQ(Translate(u"Getting Service state failed!"), "not this one");
}

TEST_F(CoreDictionary, OfTwoEqualKeysTheFirstCounts) {
  lang::LoadCoreDictionaryFromText("Access denied!===erste\nAccess denied!===zweite\n");
  EXPECT_EQ(Translate(u"Access denied!"), "erste");
}

TEST_F(CoreDictionary, UnconvertibleAndEmptyLinesAreSkippedNotFatal) {
  // The first line has a byte that cannot be converted, and the second line is empty. Both are
  // skipped, and loading goes on to "ok".
  lang::LoadCoreDictionaryFromText("bad\xFF===x\n\nok===ja\n");
  EXPECT_EQ(Translate(u"ok"), "ja");
  EXPECT_EQ(Translate(u"bad"), "bad");
}

TEST_F(CoreDictionary, LongestUsableLineIs4095AndLoadsOnce) {
  // "a===" plus 4091 bytes makes 4095, the longest line that loads. "b===" plus 4092 makes 4096,
  // which stops the loading, so neither b nor c gets an entry.
  lang::LoadCoreDictionaryFromText("a===" + std::string(4091, 'v') +
                                   "\nb===" + std::string(4092, 'w') + "\nc===z\n");
  // A one-character stored text takes only the first character of its translation.
  EXPECT_EQ(Translate(u"a"), "v");
  EXPECT_EQ(Translate(u"b"), "b") << "an overlong line ends the loading";
  EXPECT_EQ(Translate(u"c"), "c");
  // A second load without a reset is ignored.
  lang::LoadCoreDictionaryFromText("c===again\n");
  EXPECT_EQ(Translate(u"c"), "c") << "loaded only once";
}

TEST_F(CoreDictionary, FileThatIsADirectoryLoadsNothing) {
  // Reading a directory counts as success and loads nothing. Without a dictionary entry, trimming
  // still removes the trailing blanks.
  EXPECT_TRUE(LoadCoreDictionary("/tmp"));
  EXPECT_EQ(Translate(u"x  "), "x");
}

}  // namespace
