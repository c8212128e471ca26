// settings.ini: its 44 lines, the clamps and number forms when read, the merge of two running
// copies, and the files that are never written.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/app/settings.h"
#include "core/host/process.h"
#include "helpers.h"

namespace {

using app::Settings;

// The text a first save must produce, in the record's own line order. Each line ends in CRLF,
// smallSize has three decimals, and smallX and smallY have four.
const char kDefaultFile[] =
    "windowWidth=800\r\nwindowHeight=960\r\nsmoothing=1\r\nrenderScale=0\r\nlayout=0\r\n"
    "swapScreens=0\r\nfit=0\r\ngap=0\r\nsmallCorner=7\r\nsmallSize=0.300\r\nsmallX=0.7000\r\n"
    "smallY=0.7000\r\nsmallBorder=1\r\nsecondX=-1\r\nsecondY=-1\r\nsecondW=640\r\n"
    "secondH=480\r\nsecondOnTop=1\r\nvolume=100\r\nmusicVolume=100\r\neffectsVolume=100\r\n"
    "voiceVolume=100\r\nuseXInput=1\r\nkeyA=32\r\nkeyB=16\r\nkeyX=82\r\nkeyY=70\r\nkeyL=81\r\n"
    "keyR=69\r\nkeyZL=0\r\nkeyZR=0\r\nkeyStart=13\r\nkeySelect=8\r\nkeyUp=38\r\nkeyDown=40\r\n"
    "keyLeft=37\r\nkeyRight=39\r\nkeyCircleUp=87\r\nkeyCircleDown=83\r\nkeyCircleLeft=65\r\n"
    "keyCircleRight=68\r\nkeySwapScreens=9\r\nkeyFastForward=67\r\nfps60=1\r\n";

// Gives each test its own empty folder and points the settings code at it. The folder and the
// read-only switch are state inside app, not in a Settings object, so they are set again before
// every test.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep test programs running at the same time apart. Anything
    // left under the same name by an earlier run is removed next.
    folder_ = fs::temp_directory_path() /
              ("corvala-settings-" + std::to_string(host::currentProcessId()) + "-" + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    app::setSettingsFolder(folder_);
    app::setSettingsReadOnly(false);
  }
  void TearDown() override {
    // The error_code overloads keep cleanup from throwing, for example when a test made no
    // settings.ini. Write permission comes back first because some systems refuse to delete a
    // read-only file.
    std::error_code ec;
    fs::permissions(folder_ / "settings.ini", fs::perms::owner_all, ec);
    fs::remove_all(folder_, ec);
    app::setSettingsFolder({});
    testutil::stopCollecting();
  }
  fs::path file() const { return folder_ / "settings.ini"; }
  // Binary mode keeps the CRLF pairs visible to the comparisons. A missing file gives an empty
  // string.
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the caller goes on.
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  size_t filesInFolder() const {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(folder_)) n += e.exists() ? 1 : 0;
    return n;
  }
  fs::path folder_;
};

TEST_F(SettingsFile, FirstSaveWritesTheDefaultLinesByteForByte) {
  Settings s;
  app::loadSettings(s);
  EXPECT_EQ(app::settingsLines(s).size(), 44u);  // 23 settings, 20 keys, fps60
  // Nothing was changed after loading, yet the save must still create the file with the full
  // record.
  ASSERT_TRUE(app::saveSettings(s));
  EXPECT_EQ(contents(), kDefaultFile);
  EXPECT_EQ(filesInFolder(), 1u);  // no temporary file left
}

TEST_F(SettingsFile, NumbersAreWrittenInTheCFormWhateverTheLocale) {
  // A locale with a decimal comma, when the system has one.
  const char* comma = nullptr;
  // setlocale returns null for a locale that is not installed, so the loop stops at the first one
  // that took effect. With none of them the test still runs, and a failure message says so.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"})
    if (std::setlocale(LC_ALL, name)) {
      comma = name;
      break;
    }
  Settings s;
  s.smallSize = 0.25f;
  s.smallX = 0.125f;
  // Only smallY is in the file, so readSettingsFile must leave the 0.25 and 0.125 set above alone.
  // Reading 0.5 under a comma locale also checks the parser: one that followed the locale would
  // stop at the point and give 0.
  write("smallY=0.5\n");
  ASSERT_TRUE(app::readSettingsFile(s));
  ASSERT_TRUE(app::saveSettings(s));
  std::setlocale(LC_ALL, "C");
  const std::string text = contents();
  EXPECT_NE(text.find("smallSize=0.250\r\nsmallX=0.1250\r\nsmallY=0.5000\r\n"), std::string::npos)
      << (comma ? comma : "no comma locale here");
}

struct ReadCase {
  const char* line;
  const char* expectedLine;  // the record's line for that key after reading
};

TEST_F(SettingsFile, ValuesAreClampedAndParsedWithoutOverflow) {
  // The expected lines show the ranges: windowWidth starts at 200, smallSize runs from 0.1 to 0.9,
  // and nan falls to the lower end. Whole numbers stop at the first character that does not fit,
  // so swapScreens=0.9 reads as 0 and gap=12abc as 12.
  const ReadCase cases[] = {
      {"windowWidth=50", "windowWidth=200"},
      {"windowHeight=99999", "windowHeight=16384"},
      {"layout=9", "layout=4"},
      {"smallSize=0.95", "smallSize=0.900"},
      {"smallX=-3", "smallX=0.0000"},
      {"smallY=1e999", "smallY=1.0000"},
      {"smallSize=1e-999", "smallSize=0.100"},
      {"smallSize=nan", "smallSize=0.100"},
      {"keyA=65", "keyA=65"},
      {"keyZL=0", "keyZL=0"},
      {"swapScreens=7", "swapScreens=1"},
      {"swapScreens=0.9", "swapScreens=0"},
      {"secondX=-20000", "secondX=-20000"},
      // Far beyond 64 bits: saturated, not wrapped, then clamped.
      {"windowWidth=99999999999999999999999999", "windowWidth=16384"},
      {"secondX=-99999999999999999999999999", "secondX=-2147483648"},
      {"volume=-99999999999999999999", "volume=0"},
      {"gap=12abc", "gap=12"},
      {"gap= 30", "gap=30"},
      {"volume=+40", "volume=40"},
      // Ignored: spaces before "=", nothing after it, unknown keys, a key in other case.
      {"layout =3", "layout=0"},
      {"layout=", "layout=0"},
      {"Layout=3", "layout=0"},
      {"keyA", "keyA=32"},
  };
  for (const ReadCase& c : cases) {
    Settings s;
    app::parseSettingsText(std::string(c.line) + "\r\n", s);
    // The key is cut from the expected line, as the input may be misspelled on purpose. Comparing
    // with the "=" included stops a key from matching a longer one that starts the same way.
    const std::string key =
        std::string(c.expectedLine).substr(0, std::string(c.expectedLine).find('='));
    // Without this flag, a key that matches no line would skip the comparison and let the case
    // pass.
    bool found = false;
    for (const std::string& l : app::settingsLines(s))
      if (l.compare(0, key.size() + 1, key + "=") == 0) {
        EXPECT_EQ(l, c.expectedLine) << c.line;
        found = true;
      }
    EXPECT_TRUE(found) << c.line;
  }
}

TEST_F(SettingsFile, AnOverLongLineIsDroppedWholeAndALaterLineWins) {
  Settings s;
  // Longer than the line limit: none of it counts, also not its tail after the limit.
  std::string longLine = "layout=2" + std::string(app::kMaxSettingsLine, ' ') + "x\nfit=1";
  app::parseSettingsText(longLine + "\nfit=2\ngap=8\ngap=24\n", s);
  EXPECT_EQ(s.layout, 0);
  EXPECT_EQ(s.fit, 2);
  EXPECT_EQ(s.gap, 24);
  Settings t;
  // This line is three characters over the limit, which falls inside "layout=3". Neither the cut
  // line nor a restart after the cut may set the layout.
  std::string tail = std::string(app::kMaxSettingsLine - 5, 'k') + "layout=3\n";
  app::parseSettingsText(tail, t);
  EXPECT_EQ(t.layout, 0);
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndMutedIsNeverWritten) {
  Settings s;
  s.layout = 3;
  s.muted = true;
  // Unlike readSettingsFile, loadSettings puts the defaults back first, so values already in the
  // record do not survive a missing file.
  app::loadSettings(s);
  EXPECT_EQ(s.layout, 0);
  EXPECT_FALSE(s.muted);
  s.muted = true;
  ASSERT_TRUE(app::saveSettings(s));
  EXPECT_EQ(contents().find("muted"), std::string::npos);
}

TEST_F(SettingsFile, TwoCopiesMergeWhatEachChanged) {
  Settings a, b;
  app::loadSettings(a);
  app::loadSettings(b);
  b.layout = 2;
  ASSERT_TRUE(app::saveSettings(b));
  a.volume = 40;
  // A's layout still equals its baseline of 0, so the save keeps the layout=2 that B put in the
  // file. Only volume differs from A's baseline, and it goes out as 40.
  ASSERT_TRUE(app::saveSettings(a));
  Settings c;
  app::loadSettings(c);
  EXPECT_EQ(c.layout, 2);
  EXPECT_EQ(c.volume, 40);
  // A keeps its own values live and its own lines as the baseline.
  EXPECT_EQ(a.layout, 0);
  // If the baseline took the merged layout=2 instead, A's untouched 0 would look like a change and
  // its next save would undo B's.
  EXPECT_EQ(a.savedLines, app::settingsLines(a));
  // When A now changes its layout too, its value wins.
  a.layout = 1;
  ASSERT_TRUE(app::saveSettings(a));
  app::loadSettings(c);
  EXPECT_EQ(c.layout, 1);
  EXPECT_EQ(c.volume, 40);
}

TEST_F(SettingsFile, AReadOnlyFileIsNeverChanged) {
  write("layout=2\r\n");
  fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Settings s;
  app::loadSettings(s);
  EXPECT_EQ(s.layout, 2);
  s.volume = 10;
  // The folder itself is writable, so on POSIX a rename over settings.ini would succeed. The
  // refusal therefore has to come from the file's own permissions.
  EXPECT_FALSE(app::saveSettings(s));
  fs::permissions(file(), fs::perms::owner_all);
  EXPECT_EQ(contents(), "layout=2\r\n");
  EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(SettingsFile, NothingIsWrittenInAutomationMode) {
  app::setSettingsReadOnly(true);
  Settings s;
  // Loading still works in this mode. Only the save is refused, and it reports false even with a
  // changed value to write.
  app::loadSettings(s);
  s.windowWidth = 1234;
  EXPECT_FALSE(app::saveSettings(s));
  EXPECT_FALSE(fs::exists(file()));
  app::setSettingsReadOnly(false);
}

TEST_F(SettingsFile, AFolderThatCannotBeWrittenIsLoggedOnce) {
  // A folder where no file can be made, whoever runs the test (root ignores permission bits):
  // its path runs through a file.
  std::ofstream(folder_ / "plain") << "x";
  app::setSettingsFolder(folder_ / "plain" / "sub");
  testutil::startCollecting();
  Settings s;
  app::loadSettings(s);
  s.volume = 5;
  EXPECT_FALSE(app::saveSettings(s));
  // A new value makes the second save a real attempt, not one that could be skipped as unchanged.
  s.volume = 6;
  EXPECT_FALSE(app::saveSettings(s));
  EXPECT_EQ(testutil::loggedCount("could not be saved"), 1);
  // The shared prefix is counted as well, so neither the load nor the second save may add a
  // message in other words.
  EXPECT_EQ(testutil::loggedCount("settings: "), 1);
}

TEST(SettingsLabels, KeySlotNamesAndLabels) {
  // The name is the part after "key" in the file, as in keyFastForward, so changing it would
  // orphan saved lines. The label is separate wide text.
  EXPECT_STREQ(app::keySlotName(app::kSlotFastForward), "FastForward");
  EXPECT_STREQ(app::keySlotLabel(app::kSlotUp), L"D-Pad Up");
  EXPECT_STREQ(app::keySlotLabel(app::kSlotCircleRight), L"Circle Pad Right");
}

}  // namespace
