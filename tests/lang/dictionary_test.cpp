/*
 * Tests TLanguage, the form dictionary. LoadFromText and LoadFromFile fill it from
 * "key===translation" lines, Translate looks up narrow texts, and TranslateW looks up wide texts
 * through an ANSI work buffer. The parameterized cases fix the line format: exact keys, the first
 * separator, the first of two duplicates, line ends, Ctrl-Z and NUL handling, and a 2047-byte line
 * limit. The file tests show that only the first load counts, even a load that read nothing, and
 * that a path in the ANSI code page opens. The TranslateW tests tie each conversion failure to its
 * error text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/Error.h"
#include "lang/Language.h"
#include "platform/win32/strings.h"
#include "tests/common/temp_folder.h"

namespace {

// One lookup and its expected result. A text with no entry is expected back unchanged.
struct Lookup {
  std::string text, expected;
};

struct DictionaryCase {
  const char* name;
  std::string file;
  std::vector<Lookup> lookups;
};

class FormDictionary : public testing::TestWithParam<DictionaryCase> {};

TEST_P(FormDictionary, TranslatesExactlyWhatTheFileSays) {
  TLanguage language;
  language.LoadFromText(GetParam().file);
  for (const auto& l : GetParam().lookups)
    EXPECT_EQ(language.Translate(l.text), l.expected) << "text: " << l.text;
}

// 3000 bytes make the line longer than the longest usable one, so loading stops there and later
// lines such as d===4 are never read.
const std::string kLong(3000, 'x');

// In longest_usable_line_is_2047, "k===" plus 2043 bytes makes 2047 and loads, while "z===" plus
// 2044 makes 2048 and stops the loading. That leaves "after" untranslated. Each case's name field
// becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Files, FormDictionary,
    testing::Values(
        DictionaryCase{
            "exact_key_only",
            "Options===Optionen\n",
            {{"Options", "Optionen"}, {"Options...", "Options..."}, {"options", "options"}}},
        DictionaryCase{"blank_before_separator_is_part_of_key",
                       "Options ===Optionen\n",
                       {{"Options", "Options"}, {"Options ", "Optionen"}}},
        DictionaryCase{"first_of_duplicates_wins", "a===first\na===second\n", {{"a", "first"}}},
        DictionaryCase{"split_at_first_separator", "a===b===c\n", {{"a", "b===c"}}},
        DictionaryCase{"empty_key", "===Empty\n", {{"", "Empty"}}},
        DictionaryCase{"lines_without_separator_ignored",
                       "no separator here\n\n==\nk===v\n",
                       {{"k", "v"}, {"no separator here", "no separator here"}}},
        DictionaryCase{"crlf_dropped_lone_cr_kept",
                       "a===b\r\nc===d\re===f\n",
                       {{"a", "b"}, {"c", "d\re===f"}}},
        DictionaryCase{"ctrl_z_ends_the_file",
                       "a===b\n\x1A"
                       "c===d\n",
                       {{"a", "b"}, {"c", "c"}}},
        DictionaryCase{"nul_ends_the_line_text",
                       std::string("a===b\0tail\nc===d\n", 17),
                       {{"a", "b"}, {"c", "d"}}},
        DictionaryCase{"overlong_third_line_stops_loading",
                       "a===1\nb===2\n" + kLong + "===3\nd===4\n",
                       {{"a", "1"}, {"b", "2"}, {"d", "d"}}},
        DictionaryCase{
            "longest_usable_line_is_2047",
            "k===" + std::string(2043, 'v') + "\nz===" + std::string(2044, 'w') + "\nafter===x\n",
            {{"k", std::string(2043, 'v')}, {"z", "z"}, {"after", "after"}}},
        DictionaryCase{"last_line_without_line_end", "a===b", {{"a", "b"}}}),
    [](const auto& info) { return info.param.name; });

// Each block uses a new TLanguage because a TLanguage reads only its first file, even a missing
// one. LoadFromFile returns true in every call checked here.
TEST(FormDictionaryFile, LoadsOnceAndMissingOrDirectoryFilesLoadNothing) {
  testsupport::TempFolder dir("kestrow-lang");
  const std::string first = dir / "lang.dic";
  std::ofstream(first) << "Options===Optionen\n";
  {
    TLanguage language;
    EXPECT_TRUE(language.LoadFromFile(first));
    // The file is rewritten between the two loads, so a second read would show as "Changed".
    std::ofstream(first) << "Options===Changed\n";
    EXPECT_TRUE(language.LoadFromFile(first));
    EXPECT_EQ(language.Translate("Options"), "Optionen") << "read only the first time";
  }
  {
    TLanguage language;
    EXPECT_TRUE(language.LoadFromFile(dir / "missing.dic"));
    EXPECT_EQ(language.Translate("Options"), "Options");
    EXPECT_TRUE(language.LoadFromFile(first)) << "a failed first load is never retried";
    EXPECT_EQ(language.Translate("Options"), "Options");
  }
  {
    TLanguage language;
    EXPECT_TRUE(language.LoadFromFile(dir.str()));  // a directory reads as nothing
    EXPECT_EQ(language.Translate("Options"), "Options");
  }
}

TEST(FormDictionaryFile, LoadsFromAFolderWithNonAsciiLettersUnderALatin1CodePage) {
  testsupport::TempFolder dir("kestrow-lang");
  const std::string folder = dir / "Kestr\xC3\xB6w";  // the name as the file system has it
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/lang.dic") << "Options===Optionen\n";
  const std::string saved = win32::AnsiCharset();
  win32::SetAnsiCharsetForTesting("ISO-8859-1");
  // The program names its folder in the ANSI code page, where the o-umlaut is one byte.
  std::string ansiPath;
  const bool converted = win32::Utf16ToAnsi(win32::Utf16FromUtf8(folder + "/lang.dic"), ansiPath);
  TLanguage language;
  language.LoadFromFile(ansiPath);
  // The code page is restored before the asserts, so a failing ASSERT cannot leave the test
  // charset set.
  win32::SetAnsiCharsetForTesting(saved);
  ASSERT_TRUE(converted);
  // This checks that the path really carries the one-byte Latin-1 o-umlaut, so the load went
  // through the ANSI form of the name.
  ASSERT_NE(ansiPath.find('\xF6'), std::string::npos);
  EXPECT_EQ(language.Translate("Options"), "Optionen");
}

// Takes ownership of the raised error so that it is freed, and returns its message as UTF-8.
std::string Message(Orv::TError* e) {
  Orv::TErrorPtr owned = Orv::TakeError(e);
  return win32::Utf8FromUtf16(owned->Message);
}

TEST(TranslateW, NullAndEmptyLookUpTheEmptyText) {
  TLanguage plain;
  plain.LoadFromText("");
  // A null text is looked up as the empty text. With no empty key, it comes back empty.
  EXPECT_EQ(std::u16string(plain.TranslateW(nullptr)), u"");
  TLanguage withEmpty;
  withEmpty.LoadFromText("===Leer\nOptions===Optionen\n");
  // With an "===Leer" line, both null and "" find the empty key's translation.
  EXPECT_EQ(std::u16string(withEmpty.TranslateW(nullptr)), u"Leer");
  EXPECT_EQ(std::u16string(withEmpty.TranslateW(u"")), u"Leer");
  EXPECT_EQ(std::u16string(withEmpty.TranslateW(u"Options")), u"Optionen");
}

TEST(TranslateW, ConversionFailuresRaiseTheirTexts) {
  TLanguage language;
  language.LoadFromText("");
  // More than the 2048-byte work buffer holds.
  std::u16string huge(2048, u'a');
  try {
    language.TranslateW(huge.c_str());
    FAIL() << "no error";
  } catch (Orv::TError* e) {
    EXPECT_EQ(Message(e), "!!: Error encoding to ANSI");
  }
  // An unpaired high surrogate cannot be encoded, so it gives the same error as the oversized
  // text.
  const char16_t lone[] = {u'a', 0xD800, 0};
  try {
    language.TranslateW(lone);
    FAIL() << "no error";
  } catch (Orv::TError* e) {
    EXPECT_EQ(Message(e), "!!: Error encoding to ANSI");
  }
  // A translation that is not valid in the code page cannot come back as UTF-16.
  TLanguage broken;
  broken.LoadFromText("k===\xFF\xFE\n");
  try {
    broken.TranslateW(u"k");
    FAIL() << "no error";
  } catch (Orv::TError* e) {
    EXPECT_EQ(Message(e), "!!: Error encoding to UNICODE");
  }
  // 2047 characters and the terminator fit exactly.
  std::u16string fits(2047, u'b');
  EXPECT_EQ(std::u16string(language.TranslateW(fits.c_str())), fits);
}

}  // namespace
