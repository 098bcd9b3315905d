// Reestr against files laid out by hand from the record tables: every file written is compared
// byte for byte, and damaged files must fail with the code of their step without touching
// memory outside the caller's buffer.
#include "settingsdb/Reestr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/settingsdb/ReestrFixtures.h"

namespace {

using fixture::Bytes;
using fixture::Cat;
using fixture::HeaderBytes;
using fixture::Le32;
using fixture::Offsets;
using fixture::Rec;
using fixture::RecordBytes;
using fixture::SlotBytes;

// Folder paths begin with a root marker and end each component with a slash. kSettings names the
// Settings folder, whose slot sits at data offset 0 in both the delivered files and MainData.
constexpr char16_t kSettings[] = u"./orvKestrow/Settings/";
constexpr char16_t kMain[] = u"./orvKestrow/Settings/frmMain/";
constexpr std::int16_t kBinary = Reestr::Binary;
constexpr std::int16_t kFolder = Reestr::Folder;
// This single byte is the value given to folders written below. A folder made this way keeps
// length 1 and value {1}, as MainData and the expectations show.
const std::uint8_t kOne = 1;

using fixture::Outcome;

// Stores value as a 4-byte little-endian Binary entry with attribute 0, creating the key or
// rewriting it in place. Errors reach the caller through WriteValue itself, which is why tests
// that expect a failure wrap PutInt in Outcome.
void PutInt(Reestr& db, const char16_t* folder, const char16_t* name, std::int32_t value) {
  const Bytes bytes = Le32(value);
  db.WriteValue(folder, name, bytes.data(), 4, kBinary, 0);
}

// Reads by name, since the last argument is 0, into a 4-byte buffer and checks the entry is a
// 4-byte Binary value. Length and type start at -1, so a read that never sets them fails both
// checks. The value is copied out with memcpy rather than through a cast.
std::int32_t GetInt(Reestr& db, const char16_t* folder, const char16_t* name) {
  std::uint8_t bytes[4] = {};
  std::int32_t length = -1, type = -1;
  db.ReadValue(folder, name, bytes, sizeof bytes, &length, &type, 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(type, Reestr::Binary);
  std::int32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

// The delivered database with frmMain holding Height = 600 and Width = 800.
Bytes MainData() {
  // The slots are 790 bytes each. Settings sits at 0 with child 790 (frmMain), and frmMain at 790
  // has child 1580 (Height). Height at 1580 has next 2370 (Width), and Width has prev 1580. That
  // gives 3160 bytes in all.
  return Cat({SlotBytes({.name = u"Settings", .child = 790}),
              SlotBytes({.name = u"frmMain", .child = 1580, .length = 1}, {1}),
              SlotBytes({.type = 1, .name = u"Height", .next = 2370, .length = 4}, Le32(600)),
              SlotBytes({.type = 1, .name = u"Width", .prev = 1580, .length = 4}, Le32(800))});
}

// db_ hands out the data and index paths as UTF-16 strings and reads both files back as bytes, so
// every expectation compares whole files.
class ReestrTest : public ::testing::Test {
 protected:
  fixture::Scratch db_;
};

// ---- opening ----

TEST_F(ReestrTest, MissingDatabaseIsCreatedEmptyAndUnshared) {
  {
    // Mode 0 creates both files when they are missing. The index gets a bare header with a
    // top-level count of 0, and the data file stays empty.
    Reestr created(db_.data(), db_.index(), 0);
    EXPECT_EQ(db_.Index(), HeaderBytes(0));
    EXPECT_EQ(db_.Data(), Bytes{});
    // No sharing while the creator lives, in this process as in any other.
    EXPECT_EQ(Outcome([&] { Reestr other(db_.data(), db_.index(), 0); }), Reestr::ecOpenFailed);
    // The same refusal must hold from another process. The check runs in a child that returns 0
    // only when the open ends with ecOpenFailed.
    EXPECT_EQ(fixture::InChild([&] {
                return Outcome([&] { Reestr other(db_.data(), db_.index(), 0); }) ==
                               Reestr::ecOpenFailed
                           ? 0
                           : 1;
              }),
              0);
  }
  // Once the creator is destroyed the database opens normally, so the exclusive hold lasts only as
  // long as the creating object.
  EXPECT_EQ(Outcome([&] { Reestr later(db_.data(), db_.index(), 0); }), 0);
}

TEST_F(ReestrTest, OpenExistingOnlyCreatesNothing) {
  // Mode 1 opens only an existing database, and it must not create either file when both are
  // missing.
  EXPECT_EQ(Outcome([&] { Reestr db(db_.data(), db_.index(), 1); }), Reestr::ecNoDatabase);
  EXPECT_FALSE(std::filesystem::exists(db_.dataPath()));
  EXPECT_FALSE(std::filesystem::exists(db_.indexPath()));
  // An index file without its data file is left as it is.
  fixture::WriteAll(db_.indexPath(), fixture::DeliveredIndex());
  // Having only the index file still counts as no database. The index is neither changed nor given
  // a new data file.
  EXPECT_EQ(Outcome([&] { Reestr db(db_.data(), db_.index(), 1); }), Reestr::ecNoDatabase);
  EXPECT_EQ(db_.Index(), fixture::DeliveredIndex());
  EXPECT_FALSE(std::filesystem::exists(db_.dataPath()));
}

TEST_F(ReestrTest, MissingSettingsFolderFailsToOpen) {
  // Both paths point into a settings subfolder that does not exist. Opening must fail, and the
  // directory must not be created.
  const auto data = win32::Utf16FromUtf8((db_.dir() / "settings" / "orvRB.b").string());
  const auto index = win32::Utf16FromUtf8((db_.dir() / "settings" / "orvRB.r").string());
  EXPECT_EQ(Outcome([&] { Reestr db(data.c_str(), index.c_str(), 0); }), Reestr::ecOpenFailed);
  EXPECT_FALSE(std::filesystem::exists(db_.dir() / "settings"));
}

// When present is false no index file is written at all. Otherwise index is written exactly as
// given, even when it is empty.
struct IndexCase {
  const char* label;
  Bytes index;  // beside an existing data file
  bool present;
};

class OpenIndexTest : public ReestrTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(OpenIndexTest, DataFileWithoutASoundIndexFailsToOpen) {
  // The data file exists in every case, so only the index decides the outcome, and the data file
  // must come through unchanged.
  fixture::WriteAll(db_.dataPath(), fixture::DeliveredData());
  if (GetParam().present) fixture::WriteAll(db_.indexPath(), GetParam().index);
  EXPECT_EQ(Outcome([&] { Reestr db(db_.data(), db_.index(), 0); }), Reestr::ecOpenFailed);
  EXPECT_EQ(db_.Data(), fixture::DeliveredData());
}

// Overwrites only the leading signature bytes of the delivered index. The rest of the header and
// the record stay intact, so each case damages nothing but the signature.
Bytes WithSignature(const Bytes& signature) {
  Bytes index = fixture::DeliveredIndex();
  std::copy(signature.begin(), signature.end(), index.begin());
  return index;
}

// Each case names its test through label. The cases cover a missing index, an empty one, a 19-byte
// one (one byte short of the 20-byte header), and signatures altered in case, terminator or
// content.
INSTANTIATE_TEST_SUITE_P(
    Indexes, OpenIndexTest,
    ::testing::Values(IndexCase{"Missing", {}, false}, IndexCase{"Empty", {}, true},
                      IndexCase{"ShorterThanHeader", Bytes(19, 0), true},
                      IndexCase{"LowerCaseSignature", WithSignature({0x72, 0, 0x67, 0, 0x42, 0}),
                                true},
                      IndexCase{"SignatureWithoutTerminator",
                                WithSignature({0x52, 0, 0x67, 0, 0x42, 0, 0x42, 0}), true},
                      IndexCase{"ZeroSignature", WithSignature(Bytes(8, 0)), true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ReestrTest, FirstTopLevelFolderResetsBothFiles) {
  // An index left from an older database, whose data file is gone.
  const Bytes stale = RecordBytes({.name = u"Old", .next = 298, .child = 790});
  // The stale header claims three top-level folders, a data free list at 1580 and an index free
  // list at 400, with two 278-byte records behind it. The data file is absent, so none of this
  // describes a live database.
  fixture::WriteAll(db_.indexPath(), Cat({HeaderBytes(3, 1580, 400), stale, stale}));
  {
    // Mode 0 without a data file creates a database even though an index file is already there.
    Reestr db(db_.data(), db_.index(), 0);
    // Created: a fresh header, the older records behind it left but disregarded.
    EXPECT_EQ(db_.Index(), Cat({HeaderBytes(0), stale, stale}));
    // A freshly created header holds no top-level folders to count.
    EXPECT_EQ(db.CountEntries(u"./"), 0);
    // The first top-level folder takes offset 20, right after the header. The index ends after it,
    // so the stale record at 298 is gone. Settings then takes data slot 0, which matches
    // orvKestrow's child 0 in the delivered index.
    db.WriteValue(u"./", u"orvKestrow", nullptr, 0, kFolder, 0);
    db.WriteValue(u"./orvKestrow/", u"Settings", nullptr, 0, kFolder, 0);
  }
  EXPECT_EQ(db_.Index(), fixture::DeliveredIndex());
  EXPECT_EQ(db_.Data(), fixture::DeliveredData());
}

// ---- an empty database ----

TEST_F(ReestrTest, EmptyDatabaseFindsNothingAndWritesNothing) {
  { Reestr created(db_.data(), db_.index(), 0); }
  // Reopening an empty database that already exists succeeds in mode 0 and changes nothing.
  Reestr db(db_.data(), db_.index(), 0);
  // A path through a missing folder gives ecNotFound. A top-level name looked up while the count
  // is 0 gives ecReadFailed.
  const struct {
    const char16_t* folder;
    const char16_t* name;
    int code;
  } reads[] = {
      {kMain, u"Height", Reestr::ecNotFound},
      {u"./orvKestrow/", u"Settings", Reestr::ecNotFound},
      {u"./", u"orvKestrow", Reestr::ecReadFailed},
  };
  for (const auto& r : reads) {
    std::uint8_t value[4];
    std::int32_t length, type;
    EXPECT_EQ(Outcome([&] { db.ReadValue(r.folder, r.name, value, 4, &length, &type, 0); }),
              r.code);
  }
  EXPECT_EQ(db.CountEntries(u"./"), 0);
  EXPECT_EQ(Outcome([&] { db.CountEntries(kSettings); }), Reestr::ecNotFound);
  // Writes into folders that do not exist fail with ecNotFound, whether the entry is a value or a
  // folder. The checks that follow show that neither file grew.
  EXPECT_EQ(Outcome([&] { PutInt(db, kMain, u"Height", 600); }), Reestr::ecNotFound);
  EXPECT_EQ(Outcome([&] { db.WriteValue(kSettings, u"frmMain", &kOne, 1, kFolder, 0); }),
            Reestr::ecNotFound);
  EXPECT_EQ(db_.Index(), HeaderBytes(0));
  EXPECT_EQ(db_.Data(), Bytes{});
}

// ---- reading the delivered database ----

struct ReadCase {
  const char* label;
  const char16_t* folder;
  const char16_t* name;
  int code;
};

// Reads run in mode 1 against the delivered pair, where the Settings folder has no entries yet.
class DeliveredReadTest : public ReestrTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DeliveredReadTest, FindsOrFailsWithTheStepsCode) {
  db_.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
  Reestr db(db_.data(), db_.index(), 1);
  // The sentinel 9s show whether ReadValue wrote into the buffer at all.
  std::uint8_t value[4] = {9, 9, 9, 9};
  std::int32_t length = -1, type = -1;
  const auto& c = GetParam();
  EXPECT_EQ(Outcome([&] { db.ReadValue(c.folder, c.name, value, 4, &length, &type, 0); }), c.code);
  // Every successful case here hits a folder, and folders report length 0 and type Folder.
  if (c.code == 0) {
    EXPECT_EQ(length, 0);
    EXPECT_EQ(type, Reestr::Folder);
  }
  // Folders hold no value here: the buffer is never written.
  EXPECT_EQ(Bytes(value, value + 4), (Bytes{9, 9, 9, 9}));
}

// A path starting with ../ resolves like ./, and names compare case-sensitively. A name missing
// from a chain gives ecNotFound, while any lookup inside the empty Settings folder gives
// ecReadFailed.
INSTANTIATE_TEST_SUITE_P(
    Reads, DeliveredReadTest,
    ::testing::Values(
        ReadCase{"TopLevelFolder", u"./", u"orvKestrow", 0},
        ReadCase{"MissingTopLevel", u"./", u"Missing", Reestr::ecNotFound},
        ReadCase{"SecondLevelFolder", u"./orvKestrow/", u"Settings", 0},
        ReadCase{"OtherRootMarker", u"../orvKestrow/", u"Settings", 0},
        ReadCase{"InsideEmptyFolder", kSettings, u"frmMain", Reestr::ecReadFailed},
        ReadCase{"PathThroughEmptyFolder", kMain, u"Height", Reestr::ecReadFailed},
        ReadCase{"MissingTopLevelOnPath", u"./Missing/", u"x", Reestr::ecNotFound},
        ReadCase{"MissingFolderOnPath", u"./orvKestrow/Missing/", u"x", Reestr::ecNotFound},
        ReadCase{"NamesAreCaseSensitive", u"./orvkestrow/", u"Settings", Reestr::ecNotFound}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- writing ----

TEST_F(ReestrTest, KeysInAnEmptyFolderAreLinkedAsChildThenSiblings) {
  db_.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
  {
    Reestr db(db_.data(), db_.index(), 0);
    // Settings has no child yet, so frmMain becomes its child in slot 790, the first slot past the
    // end of the 790-byte file. Settings' child field is rewritten to 790.
    db.WriteValue(kSettings, u"frmMain", &kOne, 1, kFolder, 0);
    EXPECT_EQ(db_.Data(), Cat({SlotBytes({.name = u"Settings", .child = 790}),
                               SlotBytes({.name = u"frmMain", .length = 1}, {1})}));
    // Height becomes frmMain's child at 1580, and Width becomes its next sibling at 2370 with prev
    // 1580. The result is exactly MainData.
    PutInt(db, kMain, u"Height", 600);
    PutInt(db, kMain, u"Width", 800);
    EXPECT_EQ(GetInt(db, kMain, u"Height"), 600);
    EXPECT_EQ(GetInt(db, kMain, u"Width"), 800);
    // Counts are per folder: frmMain holds its two keys and Settings its single folder.
    EXPECT_EQ(db.CountEntries(kMain), 2);
    EXPECT_EQ(db.CountEntries(kSettings), 1);
  }
  EXPECT_EQ(db_.Data(), MainData());
  // Entries below top level never touch the index file.
  EXPECT_EQ(db_.Index(), fixture::DeliveredIndex());
}

TEST_F(ReestrTest, RewriteKeepsTheSlotAndTheFirstType) {
  db_.Write(fixture::DeliveredIndex(), MainData());
  {
    Reestr db(db_.data(), db_.index(), 0);
    const std::uint8_t two[] = {0xAA, 0xBB};
    // The write asks for type Folder and attribute 7, yet the stored type stays Binary. Only the
    // attribute, the length and the value change.
    db.WriteValue(kMain, u"Height", two, 2, kFolder, 7);
    std::uint8_t value[4] = {};
    std::int32_t length = 0, type = 0;
    db.ReadValue(kMain, u"Height", value, 4, &length, &type, 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(type, Reestr::Binary);
    EXPECT_EQ(value[0], 0xAA);
    EXPECT_EQ(value[1], 0xBB);
  }
  // The rewritten slot stays at 1580 and keeps its links. Its value area holds AA BB followed by
  // zeros, so the older 4-byte value is cleared rather than left behind.
  Bytes expected = MainData();
  const Bytes slot = SlotBytes(
      {.type = 1, .attribute = 7, .name = u"Height", .next = 2370, .length = 2}, {0xAA, 0xBB});
  std::copy(slot.begin(), slot.end(), expected.begin() + 1580);
  EXPECT_EQ(db_.Data(), expected);
}

// length is what the caller passes to WriteValue. stored is the length the slot must hold
// afterwards.
struct LengthCase {
  const char* label;
  bool withData;
  std::int16_t length;
  std::int16_t stored;
};

class StoredLengthTest : public ReestrTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(StoredLengthTest, DataAreaHoldsTheValueThenZeros) {
  db_.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
  // The source bytes count 1, 2, 3 and so on, wrapping at 256, so the stored prefix shows exactly
  // how many bytes were copied.
  Bytes source(700);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i + 1);
  const auto& c = GetParam();
  {
    Reestr db(db_.data(), db_.index(), 0);
    db.WriteValue(kSettings, u"Blob", c.withData ? source.data() : nullptr, c.length, kBinary, 0);
  }
  // The expected value is the first stored bytes of source. SlotBytes pads the rest of the
  // 512-byte value area with zeros.
  const Bytes value(source.begin(), source.begin() + c.stored);
  EXPECT_EQ(db_.Data(), Cat({SlotBytes({.name = u"Settings", .child = 790}),
                             SlotBytes({.type = 1, .name = u"Blob", .length = c.stored}, value)}));
}

// A value area holds at most 512 bytes, so 600 is cut to 512. A null source or a negative length
// stores length 0 and no bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, StoredLengthTest,
                         ::testing::Values(LengthCase{"Four", true, 4, 4},
                                           LengthCase{"Whole", true, 512, 512},
                                           LengthCase{"AboveWholeIsCut", true, 600, 512},
                                           LengthCase{"NoDataStoresNothing", false, 4, 0},
                                           LengthCase{"NegativeStoresNothing", true, -3, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ReestrTest, LongNameIsCutTo127Characters) {
  db_.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
  std::u16string name;
  // The letters a to z repeat over 130 characters, three more than a stored name keeps.
  for (int i = 0; i < 130; ++i) name.push_back(static_cast<char16_t>(u'a' + i % 26));
  const std::u16string cut = name.substr(0, 127);
  {
    Reestr db(db_.data(), db_.index(), 0);
    // The name is stored cut to its first 127 characters.
    db.WriteValue(kSettings, name.c_str(), &kOne, 1, kFolder, 0);
    // The same long name again finds the entry it made.
    db.WriteValue(kSettings, name.c_str(), &kOne, 1, kFolder, 0);
    // The second write matched the cut name, so no duplicate entry was added.
    EXPECT_EQ(db.CountEntries(kSettings), 1);
    // A 127-character component is a path; a 128-character one is not.
    const std::u16string folder = std::u16string(kSettings) + cut + u"/";
    // Key becomes the new folder's child at slot 1580, which the record check at the end relies
    // on.
    PutInt(db, folder.c_str(), u"Key", 5);
    EXPECT_EQ(GetInt(db, folder.c_str(), u"Key"), 5);
    const std::u16string longer = std::u16string(kSettings) + name.substr(0, 128) + u"/";
    EXPECT_EQ(Outcome([&] { db.CountEntries(longer.c_str()); }), Reestr::ecNotFound);
  }
  const Bytes data = db_.Data();
  // The new folder's record fills the first 278 bytes of slot 790. The remaining 512 bytes are its
  // value area.
  ASSERT_GE(data.size(), 790u * 2);
  // The record holds the cut name, child 1580 pointing at Key, and length 1 from kOne.
  EXPECT_EQ(Bytes(data.begin() + 790, data.begin() + 790 + 278),
            RecordBytes({.name = cut, .child = 1580, .length = 1}));
}

TEST_F(ReestrTest, IndexModeTakesTheNthEntry) {
  Bytes data = MainData();
  // Sets Width's next field (slot 2370, field offset 264) to 3160, where the fourth slot is
  // appended next.
  fixture::Put32(data, 2370 + 264, 3160);
  data =
      Cat({data,
           SlotBytes({.type = 1, .attribute = 2, .name = u"Autorefresh", .prev = 2370, .length = 4},
                     Le32(1))});
  db_.Write(fixture::DeliveredIndex(), data);
  Reestr db(db_.data(), db_.index(), 1);
  char16_t name[128];
  std::uint8_t value[4] = {};
  std::int32_t length = 0, type = 0;
  // A nonzero last argument selects an entry by position, counting from 1, and writes its name
  // into name. Position 2 is Width because Height comes first.
  db.ReadValue(kMain, name, value, 4, &length, &type, 2);
  EXPECT_EQ(std::u16string(name), u"Width");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(type, Reestr::Binary);
  EXPECT_EQ(Bytes(value, value + 4), Le32(800));
  db.ReadValue(kMain, name, value, 4, &length, &type, 3);
  EXPECT_EQ(std::u16string(name), u"Autorefresh");
  // A position past the last entry and a negative position both give ecNotFound.
  EXPECT_EQ(Outcome([&] { db.ReadValue(kMain, name, value, 4, &length, &type, 4); }),
            Reestr::ecNotFound);
  EXPECT_EQ(Outcome([&] { db.ReadValue(kMain, name, value, 4, &length, &type, -1); }),
            Reestr::ecNotFound);
  // Positions work at top level too, where they read index-file records, and those report length
  // 0.
  db.ReadValue(u"./", name, value, 4, &length, &type, 1);
  EXPECT_EQ(std::u16string(name), u"orvKestrow");
  EXPECT_EQ(length, 0);
  EXPECT_EQ(db.CountEntries(kMain), 3);
}

TEST_F(ReestrTest, TopLevelFoldersAppendAndRewriteInTheIndexFile) {
  db_.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
  {
    Reestr db(db_.data(), db_.index(), 0);
    // A new top-level folder gets its own 278-byte record in the index file at 298, linked after
    // orvKestrow, and takes no data slot.
    db.WriteValue(u"./", u"Other", &kOne, 1, kFolder, 3);
    // Rewriting keeps the type and the links; the length stays 0 in the index file.
    const Bytes value = Le32(5);
    db.WriteValue(u"./", u"orvKestrow", value.data(), 4, kBinary, 9);
    EXPECT_EQ(db.CountEntries(u"./"), 2);
  }
  // The header count rises to 2. orvKestrow keeps child 0 and gains next 298 and attribute 9, and
  // Other's prev points back to 20.
  EXPECT_EQ(db_.Index(),
            Cat({HeaderBytes(2),
                 RecordBytes({.attribute = 9, .name = u"orvKestrow", .next = 298, .child = 0}),
                 RecordBytes({.attribute = 3, .name = u"Other", .prev = 20})}));
  EXPECT_EQ(db_.Data(), fixture::DeliveredData());
}

TEST_F(ReestrTest, DataFreeSlotListIsUsedFromItsEnd) {
  // The two junk slots fill offsets 790 and 1580, and the data free list at 2370 names both of
  // them.
  const Bytes junk1 = SlotBytes({.name = u"old1"}, {7, 7});
  const Bytes junk2 = SlotBytes({.name = u"old2"}, {8, 8});
  // HeaderBytes' second argument is the data free-list offset, here 2370, which is exactly where
  // Offsets({790, 1580}) is appended.
  db_.Write(Cat({HeaderBytes(1, 2370), RecordBytes({.name = u"orvKestrow", .child = 0})}),
            Cat({fixture::DeliveredData(), junk1, junk2, Offsets({790, 1580})}));
  Reestr db(db_.data(), db_.index(), 0);
  // The list's last entry, 1580, is taken and the list loses one 4-byte offset. The header still
  // points at 2370.
  db.WriteValue(kSettings, u"frmMain", &kOne, 1, kFolder, 0);
  EXPECT_EQ(db_.Data(), Cat({SlotBytes({.name = u"Settings", .child = 1580}), junk1,
                             SlotBytes({.name = u"frmMain", .length = 1}, {1}), Offsets({790})}));
  EXPECT_EQ(db_.Index(),
            Cat({HeaderBytes(1, 2370), RecordBytes({.name = u"orvKestrow", .child = 0})}));

  // The remaining entry, 790, is taken. With the list empty the file ends at 2370 and the header
  // field returns to 0, which gives the delivered index. frmInformation is linked after frmMain.
  db.WriteValue(kSettings, u"frmInformation", &kOne, 1, kFolder, 0);
  EXPECT_EQ(db_.Data(), Cat({SlotBytes({.name = u"Settings", .child = 1580}),
                             SlotBytes({.name = u"frmInformation", .prev = 1580, .length = 1}, {1}),
                             SlotBytes({.name = u"frmMain", .next = 790, .length = 1}, {1})}));
  EXPECT_EQ(db_.Index(), fixture::DeliveredIndex());
  // With the list used up, slots come from the end again.
  db.WriteValue(kSettings, u"frmConnectionNotifyPopup", &kOne, 1, kFolder, 0);
  // With no list left, the third folder is appended at 2370, making the file four slots long.
  EXPECT_EQ(db_.Data().size(), 790u * 4);
}

TEST_F(ReestrTest, IndexFreeSlotListIsUsedFromItsEnd) {
  const Bytes junk = RecordBytes({.name = u"gone"});
  // The index free list at 854 follows two 278-byte junk records at 298 and 576, and it names both
  // of them.
  db_.Write(Cat({HeaderBytes(1, 0, 854), RecordBytes({.name = u"orvKestrow", .child = 0}), junk,
                 junk, Offsets({298, 576})}),
            fixture::DeliveredData());
  Reestr db(db_.data(), db_.index(), 0);
  // Other takes 576, the list's last entry, and is linked after orvKestrow. The list shrinks to
  // {298}.
  db.WriteValue(u"./", u"Other", nullptr, 0, kFolder, 0);
  EXPECT_EQ(db_.Index(), Cat({HeaderBytes(2, 0, 854),
                              RecordBytes({.name = u"orvKestrow", .next = 576, .child = 0}), junk,
                              RecordBytes({.name = u"Other", .prev = 20}), Offsets({298})}));
  // Third takes 298 and is linked after Other. With the list used up, the index ends at 854 and
  // the header's index-list field is cleared.
  db.WriteValue(u"./", u"Third", nullptr, 0, kFolder, 0);
  EXPECT_EQ(db_.Index(),
            Cat({HeaderBytes(3), RecordBytes({.name = u"orvKestrow", .next = 576, .child = 0}),
                 RecordBytes({.name = u"Third", .prev = 576}),
                 RecordBytes({.name = u"Other", .prev = 20, .next = 298})}));
  EXPECT_EQ(db_.Data(), fixture::DeliveredData());
}

// A writer that died leaving its header field set on a list it had used up.
TEST_F(ReestrTest, UsedUpFreeSlotListIsCleared) {
  // The header's data-list field, 790, equals the data file's size, so the list has no entries.
  db_.Write(Cat({HeaderBytes(1, 790), RecordBytes({.name = u"orvKestrow", .child = 0})}),
            fixture::DeliveredData());
  Reestr db(db_.data(), db_.index(), 0);
  // frmMain is appended at 790, and the stale list field is reset to 0.
  db.WriteValue(kSettings, u"frmMain", &kOne, 1, kFolder, 0);
  EXPECT_EQ(db_.Index(), fixture::DeliveredIndex());
  EXPECT_EQ(db_.Data(), Cat({SlotBytes({.name = u"Settings", .child = 790}),
                             SlotBytes({.name = u"frmMain", .length = 1}, {1})}));
}

// An older writer that died between linking a top-level folder and rewriting the header left
// the count one short; the next top-level folder counts the chain.
TEST_F(ReestrTest, TopLevelCountLeftShortIsMended) {
  // The header counts 1, but orvKestrow's next leads on to a second folder at 298.
  db_.Write(Cat({HeaderBytes(1), RecordBytes({.name = u"orvKestrow", .next = 298, .child = 0}),
                 RecordBytes({.name = u"Other", .prev = 20})}),
            fixture::DeliveredData());
  Reestr db(db_.data(), db_.index(), 0);
  // Third is appended at 576 and linked after Other. The header count becomes 3 from walking the
  // chain, not from adding 1 to the stored count.
  db.WriteValue(u"./", u"Third", nullptr, 0, kFolder, 0);
  EXPECT_EQ(db_.Index(),
            Cat({HeaderBytes(3), RecordBytes({.name = u"orvKestrow", .next = 298, .child = 0}),
                 RecordBytes({.name = u"Other", .prev = 20, .next = 576}),
                 RecordBytes({.name = u"Third", .prev = 298})}));
}

// A slot torn by a failed write at the end of the file is left alone; the next one starts on
// the following slot boundary.
TEST_F(ReestrTest, TornSlotAtTheEndIsSteppedOver) {
  // 100 stray bytes make the data file 890 bytes long, so the next slot boundary is 1580.
  const Bytes torn(100, 0x5A);
  db_.Write(fixture::DeliveredIndex(), Cat({fixture::DeliveredData(), torn}));
  Reestr db(db_.data(), db_.index(), 0);
  db.WriteValue(kSettings, u"frmMain", &kOne, 1, kFolder, 0);
  // The torn bytes stay where they are, and the gap up to 1580 is filled with 690 zeros.
  EXPECT_EQ(db_.Data(), Cat({SlotBytes({.name = u"Settings", .child = 1580}), torn, Bytes(690, 0),
                             SlotBytes({.name = u"frmMain", .length = 1}, {1})}));
}

TEST_F(ReestrTest, StoredValueLargerThanTheBufferIsNotCopied) {
  Bytes data = MainData();
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  // Height now claims 8 stored bytes, while the reads below offer only 4.
  const Bytes slot = SlotBytes({.type = 1, .name = u"Height", .next = 2370, .length = 8}, eight);
  std::copy(slot.begin(), slot.end(), data.begin() + 1580);
  db_.Write(fixture::DeliveredIndex(), data);
  Reestr db(db_.data(), db_.index(), 1);
  std::uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  std::int32_t length = 0, type = 0;
  char16_t name[128];
  // A stored value longer than the buffer fails with ecReadFailed by name, by position (Height is
  // entry 1) and with no buffer at all.
  EXPECT_EQ(Outcome([&] { db.ReadValue(kMain, u"Height", buffer, 4, &length, &type, 0); }),
            Reestr::ecReadFailed);
  EXPECT_EQ(Outcome([&] { db.ReadValue(kMain, name, buffer, 4, &length, &type, 1); }),
            Reestr::ecReadFailed);
  EXPECT_EQ(Outcome([&] { db.ReadValue(kMain, u"Height", nullptr, 0, &length, &type, 0); }),
            Reestr::ecReadFailed);
  // The whole 8-byte buffer must be unchanged, not only the 4 bytes offered.
  EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(8, 0xEE));
  // Given all 8 bytes, the same read succeeds and copies the full value.
  db.ReadValue(kMain, u"Height", buffer, 8, &length, &type, 0);
  EXPECT_EQ(Bytes(buffer, buffer + 8), eight);
  EXPECT_EQ(length, 8);
}

TEST_F(ReestrTest, EveryObjectSeesTheOthersWrites) {
  db_.Write(fixture::DeliveredIndex(), MainData());
  // Two objects open the same existing database in one process. Only creation holds the database
  // exclusively.
  Reestr a(db_.data(), db_.index(), 0);
  Reestr b(db_.data(), db_.index(), 0);
  PutInt(a, kMain, u"Height", 1);
  EXPECT_EQ(GetInt(b, kMain, u"Height"), 1);
  // A key added through b shows up through a, and frmMain's count seen through a becomes 3.
  PutInt(b, kMain, u"Autorefresh", 2);
  EXPECT_EQ(GetInt(a, kMain, u"Autorefresh"), 2);
  EXPECT_EQ(a.CountEntries(kMain), 3);
}

// ---- the rollback journal ----

// What a writer that died while changing Height from 600 to 601 may leave: the data file with
// the new value, and a journal holding the old one.
Bytes ChangedData() {
  Bytes data = MainData();
  // Height's value area starts at 1580 + 278 = 1858, right after its record.
  fixture::Put32(data, 1580 + 278, 601);
  return data;
}

// This single region puts Height's old value, 600, back at offset 1858.
const fixture::JournalRegion kOldHeight = {0, 1580 + 278, Le32(600)};

struct JournalCase {
  const char* label;
  Bytes data;     // the data file as the writer left it
  Bytes journal;  // beside it
  Bytes after;    // the data file once the next operation has run
};

class JournalTest : public ReestrTest, public ::testing::WithParamInterface<JournalCase> {
 protected:
  // The journal sits beside the data file, named after it with -journal added.
  std::filesystem::path JournalPath() const { return db_.dir() / "orvRB.b-journal"; }
};

// The next operation plays a whole journal back and drops any other; either way it is gone.
TEST_P(JournalTest, NextOperationPlaysBackAWholeJournalAndDropsOthers) {
  const auto& c = GetParam();
  db_.Write(fixture::DeliveredIndex(), c.data);
  fixture::WriteAll(JournalPath(), c.journal);
  // CountEntries is the first operation on this object, so it must settle the journal before it
  // reads anything.
  Reestr db(db_.data(), db_.index(), 1);
  EXPECT_EQ(db.CountEntries(kMain), 2);
  EXPECT_FALSE(std::filesystem::exists(JournalPath()));
  EXPECT_EQ(db_.Data(), c.after);
  // Playback never touches the index file in these cases.
  EXPECT_EQ(db_.Index(), fixture::DeliveredIndex());
}

// A slot used as bytes cut from or appended to the end of the data file.
const Bytes kSpare = SlotBytes({.name = u"spare"}, {5, 5});
// Records the data file's old size, 3160 (MainData), and the index size, 298, together with the
// Height region.
const Bytes kWhole = fixture::JournalBytes(3160, 298, {kOldHeight});

// Only a complete journal whose sizes and regions fit is played back. In CutEndComesBack a region
// restores 3160 to 3950. In FilesCutShorterThanItKnows the journal records 4000 with nothing
// covering 3160 to 4000, and it is dropped like the others.
INSTANTIATE_TEST_SUITE_P(
    Journals, JournalTest,
    ::testing::Values(
        JournalCase{"Whole", ChangedData(), kWhole, MainData()},
        // A slot appended by the write is cut off again.
        JournalCase{"AppendedSlotIsCut", Cat({ChangedData(), kSpare}), kWhole, MainData()},
        // Bytes the write cut from the end (a free-slot list) come back.
        JournalCase{"CutEndComesBack", ChangedData(),
                    fixture::JournalBytes(3950, 298, {kOldHeight, {0, 3160, kSpare}}),
                    Cat({MainData(), kSpare})},
        JournalCase{"CutShort", ChangedData(), Bytes(kWhole.begin(), kWhole.end() - 1),
                    ChangedData()},
        JournalCase{"WrongChecksum", ChangedData(),
                    [] {
                      // Flipping one bit of the last byte spoils the journal's content without
                      // changing its size.
                      Bytes j = kWhole;
                      j.back() ^= 1;
                      return j;
                    }(),
                    ChangedData()},
        JournalCase{"Empty", ChangedData(), {}, ChangedData()},
        JournalCase{"RegionPastTheOldEnd", ChangedData(),
                    fixture::JournalBytes(3160, 298, {{0, 3158, Le32(600)}}), ChangedData()},
        // Files shorter than any write could have left them belong to another journal.
        JournalCase{"FilesCutShorterThanItKnows", ChangedData(),
                    fixture::JournalBytes(4000, 298, {kOldHeight}), ChangedData()}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ReestrTest, CreatingADatabaseDropsAStaleJournal) {
  const auto journal = db_.dir() / "orvRB.b-journal";
  // A journal is left beside a database that does not exist yet.
  fixture::WriteAll(journal, fixture::JournalBytes(3160, 298, {kOldHeight}));
  {
    Reestr db(db_.data(), db_.index(), 0);
    // Creation removes it at once, before any operation could play it back.
    EXPECT_FALSE(std::filesystem::exists(journal));
    db.WriteValue(u"./", u"orvKestrow", nullptr, 0, kFolder, 0);
  }
  EXPECT_EQ(db_.Data(), Bytes{});
  // The top-level folder lives only in the index file, written with RecordBytes' defaults rather
  // than the delivered record's child 0.
  EXPECT_EQ(db_.Index(), Cat({HeaderBytes(1), RecordBytes({.name = u"orvKestrow"})}));
}

// A journal that is there but cannot be read keeps every operation off the database.
TEST_F(ReestrTest, UnreadableJournalStopsEveryOperation) {
  db_.Write(fixture::DeliveredIndex(), MainData());
  // A directory stands at the journal path, so the path exists but cannot be read as a file.
  std::filesystem::create_directory(db_.dir() / "orvRB.b-journal");
  Reestr db(db_.data(), db_.index(), 1);
  std::uint8_t value[4];
  std::int32_t length, type;
  EXPECT_EQ(Outcome([&] { db.ReadValue(kMain, u"Height", value, 4, &length, &type, 0); }),
            Reestr::ecReadFailed);
  // Writes fail with the same code and leave the data file untouched.
  EXPECT_EQ(Outcome([&] { PutInt(db, kMain, u"Height", 1); }), Reestr::ecReadFailed);
  EXPECT_EQ(db_.Data(), MainData());
  // Once it is gone the lock was not left held.
  std::filesystem::remove(db_.dir() / "orvRB.b-journal");
  EXPECT_EQ(GetInt(db, kMain, u"Height"), 600);
}

// Every write leaves no journal behind.
TEST_F(ReestrTest, WritesLeaveNoJournal) {
  db_.Write(fixture::DeliveredIndex(), MainData());
  Reestr db(db_.data(), db_.index(), 1);
  // These calls cover a rewrite in place, a new key slot, and a top-level folder in the index.
  PutInt(db, kMain, u"Height", 1);
  PutInt(db, kMain, u"New", 2);
  db.WriteValue(u"./", u"Other", nullptr, 0, kFolder, 0);
  // Only the data and index files may remain in the directory afterwards.
  for (const auto& entry : std::filesystem::directory_iterator(db_.dir())) {
    EXPECT_TRUE(entry.path().filename() == "orvRB.b" || entry.path().filename() == "orvRB.r")
        << entry.path();
  }
}

// ---- malformed paths ----

const std::u16string kLongComponent = u"./" + std::u16string(128, u'x') + u"/";

struct PathCase {
  const char* label;
  const char16_t* path;
};

class MalformedPathTest : public ReestrTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(MalformedPathTest, IsNotFoundAndChangesNothing) {
  // Every operation must reject the path before it touches either file.
  db_.Write(fixture::DeliveredIndex(), MainData());
  Reestr db(db_.data(), db_.index(), 0);
  const char16_t* path = GetParam().path;
  std::uint8_t value[4];
  std::int32_t length, type;
  EXPECT_EQ(Outcome([&] { db.ReadValue(path, u"Height", value, 4, &length, &type, 0); }),
            Reestr::ecNotFound);
  EXPECT_EQ(Outcome([&] { db.CountEntries(path); }), Reestr::ecNotFound);
  EXPECT_EQ(Outcome([&] { PutInt(db, path, u"Height", 1); }), Reestr::ecNotFound);
  EXPECT_EQ(db_.Index(), fixture::DeliveredIndex());
  EXPECT_EQ(db_.Data(), MainData());
}

// Rejected are a missing or non-dot root marker, a missing trailing slash, an empty path, a lone
// dot, a 128-character component and a null path. All give ecNotFound.
INSTANTIATE_TEST_SUITE_P(
    Paths, MalformedPathTest,
    ::testing::Values(PathCase{"NoRootMarker", u"orvKestrow/Settings/frmMain/"},
                      PathCase{"MarkerNotADot", u"x/orvKestrow/Settings/frmMain/"},
                      PathCase{"NoTrailingSlash", u"./orvKestrow/Settings/frmMain"},
                      PathCase{"Empty", u""}, PathCase{"DotAlone", u"."},
                      PathCase{"ComponentOf128", kLongComponent.c_str()},
                      PathCase{"Null", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- damaged files ----

enum class Op { Read, Count, Write, WriteRoot };

// damage edits the delivered index and MainData before they are written, and op picks the
// operation. folder or name goes unused when the operation does not need it.
struct DamageCase {
  const char* label;
  std::function<void(Bytes& index, Bytes& data)> damage;
  Op op;
  const char16_t* folder;
  const char16_t* name;
  int code;
};

class DamagedFileTest : public ReestrTest, public ::testing::WithParamInterface<DamageCase> {};

// Whatever the damage, the operation ends with its step's code, reads and writes nothing
// outside the caller's buffer, and a failed write changes neither file.
TEST_P(DamagedFileTest, FailsWithTheStepsCode) {
  const auto& c = GetParam();
  Bytes index = fixture::DeliveredIndex();
  Bytes data = MainData();
  c.damage(index, data);
  db_.Write(index, data);
  // Opening the damaged pair in mode 1 must succeed, since the constructor sits outside Outcome.
  // The damage shows only in the operation.
  Reestr db(db_.data(), db_.index(), 1);
  // Reads are given size 4 in an 8-byte buffer, so bytes 4 to 7 expose any overrun.
  std::uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  std::int32_t length = 0, type = 0;
  int code = Outcome([&] {
    switch (c.op) {
      case Op::Read:
        db.ReadValue(c.folder, c.name, buffer, 4, &length, &type, 0);
        break;
      case Op::Count:
        db.CountEntries(c.folder);
        break;
      case Op::Write:
        PutInt(db, c.folder, c.name, 42);
        break;
      case Op::WriteRoot:
        // WriteRoot adds a top-level folder, which exercises the index records and the index free
        // list.
        db.WriteValue(u"./", c.name, nullptr, 0, kFolder, 0);
        break;
    }
  });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(Bytes(buffer + 4, buffer + 8), Bytes(4, 0xEE));
  // A failed write must leave both files byte for byte as they were after the damage.
  if (c.op == Op::Write || c.op == Op::WriteRoot) {
    EXPECT_EQ(db_.Index(), index);
    EXPECT_EQ(db_.Data(), data);
  }
}

void SetData16(Bytes& data, std::size_t at, std::int32_t v) {
  fixture::Put16(data, at, v);
}

// Data slots keep the name at +4, next at +264, child at +268 and a 16-bit length at +276. Index
// records start at 20, and header bytes 8, 12 and 16 hold the top-level count and the data and
// index free-list offsets. Lookups fail with ecReadFailed, counts and folder walks with
// ecScanFailed, and placing a record with ecStoreFailed.
const DamageCase kDamage[] = {
    {"LengthAbove512", [](Bytes&, Bytes& d) { SetData16(d, 1580 + 276, 513); }, Op::Read, kMain,
     u"Height", Reestr::ecReadFailed},
    {"LengthAbove512Counted", [](Bytes&, Bytes& d) { SetData16(d, 1580 + 276, 513); }, Op::Count,
     kMain, nullptr, Reestr::ecScanFailed},
    {"NegativeLength", [](Bytes&, Bytes& d) { SetData16(d, 1580 + 276, -1); }, Op::Read, kMain,
     u"Height", Reestr::ecReadFailed},
    {"NegativeLengthBeforeNewKey", [](Bytes&, Bytes& d) { SetData16(d, 2370 + 276, -1); },
     Op::Write, kMain, u"New", Reestr::ecScanFailed},
    {"NameWithoutTerminator",
     [](Bytes&, Bytes& d) {
       // All 128 name characters of Height become H, leaving no terminator. The search for Width
       // meets Height first and must not read past the name field.
       for (int i = 0; i < 128; ++i) SetData16(d, 1580 + 4 + 2 * i, u'H');
     },
     Op::Read, kMain, u"Width", Reestr::ecReadFailed},
    {"FolderNameWithoutTerminator",
     [](Bytes& x, Bytes&) {
       // orvKestrow's index record loses its name terminator, and the path walk meets that record
       // first.
       for (int i = 0; i < 128; ++i) SetData16(x, 20 + 4 + 2 * i, u'o');
     },
     Op::Read, kMain, u"Width", Reestr::ecReadFailed},
    {"ChildOutsideFile", [](Bytes&, Bytes& d) { fixture::Put32(d, 790 + 268, 100000); }, Op::Read,
     kMain, u"Height", Reestr::ecReadFailed},
    {"ChildOutsideFileCounted", [](Bytes&, Bytes& d) { fixture::Put32(d, 790 + 268, 100000); },
     Op::Count, kMain, nullptr, Reestr::ecScanFailed},
    {"ChildOutsideFileWritten", [](Bytes&, Bytes& d) { fixture::Put32(d, 790 + 268, 100000); },
     Op::Write, kMain, u"New", Reestr::ecScanFailed},
    {"ChildOffSlotBoundary", [](Bytes&, Bytes& d) { fixture::Put32(d, 790 + 268, 1581); }, Op::Read,
     kMain, u"Height", Reestr::ecReadFailed},
    {"NegativeChild", [](Bytes&, Bytes& d) { fixture::Put32(d, 790 + 268, -7); }, Op::Read, kMain,
     u"Height", Reestr::ecReadFailed},
    {"PathChildOutsideFile", [](Bytes& x, Bytes&) { fixture::Put32(x, 20 + 268, 7900); }, Op::Read,
     kMain, u"Height", Reestr::ecReadFailed},
    {"SiblingLoopsToItself", [](Bytes&, Bytes& d) { fixture::Put32(d, 2370 + 264, 2370); },
     Op::Read, kMain, u"Missing", Reestr::ecReadFailed},
    {"SiblingsLoop", [](Bytes&, Bytes& d) { fixture::Put32(d, 2370 + 264, 1580); }, Op::Read, kMain,
     u"Missing", Reestr::ecReadFailed},
    {"SiblingsLoopCounted", [](Bytes&, Bytes& d) { fixture::Put32(d, 2370 + 264, 1580); },
     Op::Count, kMain, nullptr, Reestr::ecScanFailed},
    {"SiblingsLoopWritten", [](Bytes&, Bytes& d) { fixture::Put32(d, 2370 + 264, 1580); },
     Op::Write, kMain, u"New", Reestr::ecScanFailed},
    {"NextOutsideFile", [](Bytes&, Bytes& d) { fixture::Put32(d, 2370 + 264, 50000); }, Op::Read,
     kMain, u"Missing", Reestr::ecReadFailed},
    {"TopLevelLoop", [](Bytes& x, Bytes&) { fixture::Put32(x, 20 + 264, 20); }, Op::Read, u"./",
     u"Missing", Reestr::ecReadFailed},
    {"TopLevelLoopCounted", [](Bytes& x, Bytes&) { fixture::Put32(x, 20 + 264, 20); }, Op::Count,
     u"./", nullptr, Reestr::ecScanFailed},
    {"TopLevelLoopWritten", [](Bytes& x, Bytes&) { fixture::Put32(x, 20 + 264, 20); },
     Op::WriteRoot, nullptr, u"New", Reestr::ecReadFailed},
    {"TopLevelLoopOnPath", [](Bytes& x, Bytes&) { fixture::Put32(x, 20 + 264, 20); }, Op::Read,
     u"./Missing/", u"x", Reestr::ecReadFailed},
    {"TopLevelNextOffSlot", [](Bytes& x, Bytes&) { fixture::Put32(x, 20 + 264, 21); }, Op::Count,
     u"./", nullptr, Reestr::ecScanFailed},
    {"NegativeCount", [](Bytes& x, Bytes&) { fixture::Put32(x, 8, -1); }, Op::Read, u"./",
     u"orvKestrow", Reestr::ecReadFailed},
    {"NegativeCountCounted", [](Bytes& x, Bytes&) { fixture::Put32(x, 8, -1); }, Op::Count, u"./",
     nullptr, Reestr::ecScanFailed},
    {"NegativeCountWritten", [](Bytes& x, Bytes&) { fixture::Put32(x, 8, -1); }, Op::WriteRoot,
     nullptr, u"New", Reestr::ecStoreFailed},
    {"RecordCutShort", [](Bytes&, Bytes& d) { d.resize(1580 + 100); }, Op::Read, kMain, u"Height",
     Reestr::ecReadFailed},
    {"ValueCutShort", [](Bytes&, Bytes& d) { d.resize(2370 + 278 + 2); }, Op::Read, kMain, u"Width",
     Reestr::ecReadFailed},
    {"DataListPastTheEnd", [](Bytes& x, Bytes&) { fixture::Put32(x, 12, 99999); }, Op::Write, kMain,
     u"New", Reestr::ecStoreFailed},
    {"DataListNegative", [](Bytes& x, Bytes&) { fixture::Put32(x, 12, -4); }, Op::Write, kMain,
     u"New", Reestr::ecStoreFailed},
    {"DataListRagged",
     [](Bytes& x, Bytes& d) { fixture::Put32(x, 12, static_cast<int>(d.size()) - 2); }, Op::Write,
     kMain, u"New", Reestr::ecStoreFailed},
    {"DataListSlotOffBoundary",
     [](Bytes& x, Bytes& d) {
       // The list starts at the old end of the data.
       fixture::Put32(x, 12, static_cast<int>(d.size()));
       // Its only entry, 795, lies inside slot 790 rather than on a slot boundary.
       d = Cat({d, Offsets({795})});
     },
     Op::Write, kMain, u"New", Reestr::ecStoreFailed},
    {"DataListSlotInsideTheList",
     [](Bytes& x, Bytes& d) {
       fixture::Put32(x, 12, static_cast<int>(d.size()));
       // The list's only entry is the list's own offset, so taking it would hand out the bytes of
       // the list itself.
       d = Cat({d, Offsets({static_cast<int>(d.size())})});
     },
     Op::Write, kMain, u"New", Reestr::ecStoreFailed},
    {"IndexListPastTheEnd", [](Bytes& x, Bytes&) { fixture::Put32(x, 16, 5000); }, Op::WriteRoot,
     nullptr, u"New", Reestr::ecStoreFailed},
    // A free-slot list naming a slot in use would hand that record out to the new entry.
    {"DataListNamesASlotInUse",
     [](Bytes& x, Bytes& d) {
       fixture::Put32(x, 12, static_cast<int>(d.size()));
       // 1580 is Height's slot, still linked under frmMain.
       d = Cat({d, Offsets({1580})});
     },
     Op::Write, kMain, u"New", Reestr::ecStoreFailed},
    {"UsedUpDataListThenZeros",
     [](Bytes& x, Bytes& d) {
       fixture::Put32(x, 12, static_cast<int>(d.size()));
       // The list holds one zero offset, and slot 0 is Settings, which is in use.
       d = Cat({d, Bytes(4, 0)});
     },
     Op::Write, kMain, u"New", Reestr::ecStoreFailed},
    // The list's only slot is free, but shortening the list would cut a record in use.
    {"DataListOverARecordInUse",
     [](Bytes& x, Bytes& d) {
       // Width's next now points at Last, at 3950, past the free gone slot at 3160. The file grows
       // to 4740 bytes.
       fixture::Put32(d, 2370 + 264, 3950);
       Bytes value(512, 0x33);
       // The last 4 bytes of Last's value hold 3160. They sit at file offset 3950 + 278 + 508 =
       // 4736.
       fixture::Put32(value, 508, 3160);
       d = Cat({d, SlotBytes({.name = u"gone"}),
                SlotBytes({.type = 1, .name = u"Last", .prev = 2370, .length = 512}, value)});
       // A header list offset of 4736 makes Last's final value bytes read as a list naming 3160.
       // Taking that entry would shorten the file to 4736 and cut Last.
       fixture::Put32(x, 12, static_cast<int>(d.size()) - 4);
     },
     Op::Write, kMain, u"New", Reestr::ecStoreFailed},
    {"IndexListNamesATopLevelFolder",
     [](Bytes& x, Bytes&) {
       fixture::Put32(x, 16, static_cast<int>(x.size()));
       // 20 is orvKestrow's record, which is in use.
       x = Cat({x, Offsets({20})});
     },
     Op::WriteRoot, nullptr, u"New", Reestr::ecStoreFailed},
    {"IndexListSlotOffBoundary",
     [](Bytes& x, Bytes&) {
       fixture::Put32(x, 16, static_cast<int>(x.size()));
       // 300 is not 20 plus a whole number of 278-byte records.
       x = Cat({x, Offsets({300})});
     },
     Op::WriteRoot, nullptr, u"New", Reestr::ecStoreFailed},
};

// Each kDamage entry becomes one test, named by its label.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedFileTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
