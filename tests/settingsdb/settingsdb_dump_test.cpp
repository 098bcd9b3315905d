// The tree printer behind reestr-dump, and the two tools run as programs.
#include "settingsdb/ReestrDump.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "settingsdb/Reestr.h"
#include "tests/settingsdb/ReestrFixtures.h"

namespace {

using fixture::Bytes;
using fixture::Cat;
using fixture::Le32;
using fixture::SlotBytes;

// Four 790-byte slots: "Settings" at 0 has child frmMain at 790, frmMain is a folder with a 1-byte
// value and child Height at 1580, Height's next is Width at 2370, and Width's prev points back at
// 1580; 600 and 800 are stored little-endian.
Bytes MainData() {
  return Cat({SlotBytes({.name = u"Settings", .child = 790}),
              SlotBytes({.name = u"frmMain", .child = 1580, .length = 1}, {1}),
              SlotBytes({.type = 1, .name = u"Height", .next = 2370, .length = 4}, Le32(600)),
              SlotBytes({.type = 1, .name = u"Width", .prev = 1580, .length = 4}, Le32(800))});
}

class InspectorTest : public ::testing::Test {
 protected:
  // Opens a fresh Reestr on the scratch pair each time, so the print sees the files as last
  // written; the text comes back through the argument and the result is PrintReestr's damage
  // report, empty when the tree reads whole.
  std::optional<ReestrDamage> Print(std::string& text) {
    Reestr db(db_.data(), db_.index(), 1);
    std::ostringstream out;
    auto damage = PrintReestr(db, out);
    text = out.str();
    return damage;
  }

  fixture::Scratch db_;
};

TEST_F(InspectorTest, PrintsEveryEntryAsATree) {
  db_.Write(fixture::DeliveredIndex(), MainData());
  std::string text;
  EXPECT_FALSE(Print(text));
  // "orvKestrow" sits at index offset 20, right after the 20-byte header; 600 is 0x258 and prints
  // as 58 02 00 00, and 800 is 0x320 and prints as 20 03 00 00.
  EXPECT_EQ(text,
            "index header: count 1, data free-slot list at 0, index free-slot list at 0\n"
            "data free-slot list: none\n"
            "index free-slot list: none\n"
            "./\n"
            "  \"orvKestrow\" Folder attr 0 len 0 @index offset 20\n"
            "    \"Settings\" Folder attr 0 len 0 @data offset 0\n"
            "      \"frmMain\" Folder attr 0 len 1 @data offset 790 value 01\n"
            "        \"Height\" Binary attr 0 len 4 @data offset 1580 value 58 02 00 00 (600)\n"
            "        \"Width\" Binary attr 0 len 4 @data offset 2370 value 20 03 00 00 (800)\n"
            "5 entries\n");
}

TEST_F(InspectorTest, PrintsFreeSlotListsAndNotes) {
  // MainData ends at 3160, so the two appended offsets lie exactly where the header's data
  // free-slot list points; the header's count of 2 against a single top-level folder produces the
  // count note.
  Bytes data = Cat({MainData(), fixture::Offsets({3160, 7900})});
  fixture::Put32(data, 2370 + 260, 0);  // a wrong prev: Reestr never follows it
  db_.Write(Cat({fixture::HeaderBytes(2, 3160),
                 fixture::RecordBytes({.name = u"orvKestrow", .child = 0})}),
            data);
  std::string text;
  EXPECT_FALSE(Print(text));
  EXPECT_NE(text.find("data free-slot list: at 3160, 3160 7900\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  note: prev is 0, the record before is at 1580\n"), std::string::npos);
  EXPECT_NE(text.find("note: the header counts 2 top-level folders, the chain holds 1\n"),
            std::string::npos);
}

// One corruption of the delivered files, with the error code and the place the printer must report
// for it.
struct DamageCase {
  const char* label;
  std::function<void(Bytes& index, Bytes& data)> damage;
  Reestr::ErrorCode code;
  const char* where;
};

class InspectorDamageTest : public InspectorTest,
                            public ::testing::WithParamInterface<DamageCase> {};

TEST_P(InspectorDamageTest, NamesTheCodeAndThePlace) {
  Bytes index = fixture::DeliveredIndex();
  Bytes data = MainData();
  // Each case damages a fresh copy of the intact files, so only its own change differs.
  GetParam().damage(index, data);
  db_.Write(index, data);
  std::string text;
  auto damage = Print(text);
  ASSERT_TRUE(damage);
  EXPECT_EQ(damage->code, GetParam().code);
  EXPECT_EQ(damage->where, GetParam().where);
}

// The cases: Settings' child set to itself, Width's next pointing back to Height, Height's length
// 600 exceeding the 512-byte data area, frmMain's child at 1000 (not a multiple of 790), a
// negative header count, and a data free-slot list at 9999, past the 3160-byte data file, which is
// the only case reported as ecStoreFailed.
INSTANTIATE_TEST_SUITE_P(
    Damage, InspectorDamageTest,
    ::testing::Values(
        DamageCase{"FolderIsItsOwnChild", [](Bytes&, Bytes& d) { fixture::Put32(d, 268, 0); },
                   Reestr::ecReadFailed, "the record at data offset 0 is reached twice"},
        DamageCase{"SiblingsLoop", [](Bytes&, Bytes& d) { fixture::Put32(d, 2370 + 264, 1580); },
                   Reestr::ecReadFailed, "the record at data offset 1580 is reached twice"},
        DamageCase{"LengthAbove512", [](Bytes&, Bytes& d) { fixture::Put16(d, 1580 + 276, 600); },
                   Reestr::ecReadFailed, "the record at data offset 1580"},
        DamageCase{"ChildOffSlot", [](Bytes&, Bytes& d) { fixture::Put32(d, 790 + 268, 1000); },
                   Reestr::ecReadFailed, "the record at data offset 1000"},
        DamageCase{"NegativeCount", [](Bytes& x, Bytes&) { fixture::Put32(x, 8, -2); },
                   Reestr::ecReadFailed, "the index header"},
        DamageCase{"DataListPastTheEnd", [](Bytes& x, Bytes&) { fixture::Put32(x, 12, 9999); },
                   Reestr::ecStoreFailed, "the data free-slot list"}),
    [](const auto& info) { return std::string(info.param.label); });

#ifdef REESTR_MAKE

// Runs a command line; returns its exit status with stdout and stderr in files of the scratch.
int RunTool(const fixture::Scratch& scratch, const std::string& command, std::string& out,
            std::string& err) {
  const auto outPath = scratch.dir() / "out.txt";
  const auto errPath = scratch.dir() / "err.txt";
  // The file names are single-quoted for the shell, and both output files lie in the scratch
  // folder, which is removed with it.
  int status =
      std::system((command + " >'" + outPath.string() + "' 2>'" + errPath.string() + "'").c_str());
  const Bytes o = fixture::ReadAll(outPath), e = fixture::ReadAll(errPath);
  out.assign(o.begin(), o.end());
  err.assign(e.begin(), e.end());
  // std::system returns a wait status; a command killed by a signal yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(InspectorTest, MakerWritesTheDeliveredDatabaseAndNeverOverwrites) {
  const auto folder = db_.dir() / "settings";
  std::string out, err;
  const std::string make = std::string("'") + REESTR_MAKE + "' '" + folder.string() + "'";
  ASSERT_EQ(RunTool(db_, make, out, err), 0) << err;
  EXPECT_EQ(fixture::ReadAll(folder / "orvRB.r"), fixture::DeliveredIndex());
  // No orvRB.b.new may remain beside the finished files.
  EXPECT_FALSE(std::filesystem::exists(folder / "orvRB.b.new"));
  const auto data = win32::Utf16FromUtf8((folder / "orvRB.b").string());
  const auto index = win32::Utf16FromUtf8((folder / "orvRB.r").string());
  {
    // The program's folders, and the refresh defaults the main window's reading needs.
    Reestr db(data.c_str(), index.c_str(), 1);
    // Settings holds the one folder frmMain.
    EXPECT_EQ(db.CountEntries(u"./orvKestrow/Settings/"), 1);
    for (const char16_t* name : {u"Autorefresh", u"AutorefreshTime"}) {
      std::int32_t value = -1, length = 0, type = 0;
      db.ReadValue(u"./orvKestrow/Settings/frmMain/", name, &value, 4, &length, &type, 0);
      // Both refresh defaults must read as 4-byte Binary zeros.
      EXPECT_EQ(value, 0);
      EXPECT_EQ(length, 4);
      EXPECT_EQ(type, Reestr::Binary);
    }
  }

  // A user's saved setting survives the next build.
  {
    // This scope closes the database before the maker runs again.
    Reestr db(data.c_str(), index.c_str(), 1);
    const std::int32_t height = 300;
    db.WriteValue(u"./orvKestrow/Settings/frmMain/", u"Height", &height, 4, Reestr::Binary, 0);
  }
  const Bytes saved = fixture::ReadAll(folder / "orvRB.b");
  ASSERT_EQ(RunTool(db_, make, out, err), 0) << err;
  // The second run must leave the data file byte for byte as saved, Height included.
  EXPECT_EQ(fixture::ReadAll(folder / "orvRB.b"), saved);
  // 5 slots of 790 bytes: the 3950 bytes that the run above left.
  EXPECT_EQ(saved.size(), 790u * 5);
}

TEST_F(InspectorTest, InspectorExitsNamingTheCode) {
  std::string out, err;
  const std::string inspect = std::string("'") + REESTR_DUMP + "' '" + db_.dir().string() + "'";
  // The empty scratch folder holds no database, so the tool exits 1 and names ecNoDatabase.
  EXPECT_EQ(RunTool(db_, inspect, out, err), 1);
  EXPECT_NE(err.find("ecNoDatabase (-100)"), std::string::npos) << err;

  db_.Write(fixture::DeliveredIndex(), MainData());
  EXPECT_EQ(RunTool(db_, inspect, out, err), 0) << err;
  EXPECT_NE(out.find("\"Height\" Binary attr 0 len 4"), std::string::npos) << out;

  Bytes data = MainData();
  // The same sibling loop as the SiblingsLoop case: the tool must exit 1 and name both the code
  // and the place.
  fixture::Put32(data, 2370 + 264, 1580);
  db_.Write(fixture::DeliveredIndex(), data);
  EXPECT_EQ(RunTool(db_, inspect, out, err), 1);
  EXPECT_NE(err.find("damaged: ecReadFailed (-6) at the record at data offset 1580"),
            std::string::npos)
      << err;
}

// The build leaves the delivered database in the installation.
TEST(InstalledDatabase, HoldsTheSettingsFolders) {
  // KESTROW_BIN_DIR comes from the build, so this reads the installed files in place.
  const std::string settings = std::string(KESTROW_BIN_DIR) + "/settings/";
  const auto data = win32::Utf16FromUtf8(settings + "orvRB.b");
  const auto index = win32::Utf16FromUtf8(settings + "orvRB.r");
  Reestr db(data.c_str(), index.c_str(), 1);
  std::int32_t length = -1, type = -1;
  // No buffer and a length of 0 are passed, so only the reported type is checked.
  db.ReadValue(u"./", u"orvKestrow", nullptr, 0, &length, &type, 0);
  EXPECT_EQ(type, Reestr::Folder);
  db.ReadValue(u"./orvKestrow/", u"Settings", nullptr, 0, &length, &type, 0);
  EXPECT_EQ(type, Reestr::Folder);
}

#endif

}  // namespace
