/*
 * Tests CIniFile as a store of lines. Reading splits bytes on LF, dropping one CR before each LF;
 * it cuts lines longer than kMaxLineLength and ignores bytes past kMaxFileSize. Lookups match
 * headers and "key = value" lines exactly, case and blanks included. Setters replace keys in
 * place, insert new keys directly below the first matching header, append new sections at the end,
 * and refuse anything that would not read back as the same key. Saving writes every line with CR
 * LF and, when it fails, leaves an existing file whole. Parse feeds bytes from memory; file tests
 * work in a temporary directory.
 */
#include "settings/IniFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/TempDir.h"

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

namespace zk {
namespace {

using Lines = std::vector<std::string>;

// Loads through LoadFromBytes, so split and lookup cases need no file on disk.
CIniFile Parse(std::string_view text) {
    CIniFile ini;
    ini.LoadFromBytes(text);
    return ini;
}

// Names parameterised cases after their `name` field.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
    // Each case's name field, made of letters and digits only, becomes the gtest parameter name.
    return param.param.name;
}

// Counts directory entries, used to show that a failed save leaves no partial or extra file beside
// the target.
std::size_t FilesIn(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}

// ---- Reading ---------------------------------------------------------------

TEST(IniLoad, ReadsCrLfFileIntoLinesWithEmptyLastLine) {
    test::TempDir dir;
    const std::string path = dir.File("Zamkowiec.cfg");
    test::WriteFileBytes(path, "[Main]\r\nActive = 1\r\n");
    CIniFile ini;
    ini.SetInt("Old", "Key", 5);  // Load replaces whatever was held
    ASSERT_TRUE(ini.Load(path));
    // The trailing CR LF produces a final empty line, and GetLines keeps it.
    EXPECT_EQ((Lines{"[Main]", "Active = 1", ""}), ini.GetLines());
    int active = -1;
    EXPECT_TRUE(ini.GetInt("Main", "Active", active));
    EXPECT_EQ(1, active);
}

TEST(IniLoad, MissingFileOrDirectoryGivesEmptyStoreAndSuccess) {
    test::TempDir dir;
    // A path that names a directory counts as missing too: Load succeeds and clears what the store
    // held.
    for (const std::string& path : {dir.File("absent.cfg"), dir.path().string()}) {
        CIniFile ini;
        ini.SetInt("Main", "Active", 1);
        EXPECT_TRUE(ini.Load(path)) << path;
        EXPECT_EQ(0, ini.GetLineCount()) << path;
    }
}

struct SplitCase {
    const char* name;
    std::string bytes;
    Lines lines;
};

class IniSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(IniSplit, LineEnds) {
    EXPECT_EQ(GetParam().lines, Parse(GetParam().bytes).GetLines());
}

// Only one CR directly before an LF is dropped, so "a\r\r\n" keeps "a\r". A CR anywhere else, even
// at the very end, is an ordinary byte, and a NUL byte is kept. Empty input still gives one empty
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniSplit,
    testing::Values(
        SplitCase{"LoneLf", "a\nb", {"a", "b"}}, SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b", ""}},
        SplitCase{"Empty", "", {""}}, SplitCase{"BlankLines", "\n\r\n", {"", "", ""}},
        SplitCase{"LoneCrInsideKept", "a\rb\n", {"a\rb", ""}},
        SplitCase{"OnlyOneCrBeforeLfDropped", "a\r\r\n", {"a\r", ""}},
        SplitCase{"CrAtEndWithoutLfKept", "a\r", {"a\r"}},
        SplitCase{"BytesKept", std::string("\xb3\x00\x1a", 3), {std::string("\xb3\x00\x1a", 3)}}),
    CaseName<SplitCase>);

TEST(IniLoad, LongLineKeepsItsFirst1022CharactersAndDropsTheRest) {
    // A run of kMaxLineLength x characters fills a line exactly, so whatever follows on that line,
    // up to the next LF, is past the limit and dropped.
    const std::string head(CIniFile::kMaxLineLength, 'x');
    // The tail of the long line looks like a header and then like a key line;
    // neither may surface as a line of its own.
    CIniFile ini = Parse("[Main]\r\n" + head + "[Evil]\r\n" + head + "Active = 1\r\nK = v\r\n");
    // Neither tail survives: there is no [Evil] section and no Active key, while the following
    // line "K = v" is kept.
    EXPECT_EQ((Lines{"[Main]", head, head, "K = v", ""}), ini.GetLines());
    EXPECT_EQ(-1, ini.FindSection("Evil"));
    int active = -1;
    EXPECT_FALSE(ini.GetInt("Main", "Active", active));

    // Exactly 1022 characters, with the CR LF not counted, stay whole.
    const std::string exact = "K = " + std::string(CIniFile::kMaxLineLength - 4, 'v');
    // The 4 characters of "K = " plus kMaxLineLength - 4 v's make exactly the limit.
    EXPECT_EQ((Lines{exact, "next"}), Parse(exact + "\r\nnext").GetLines());
    // A lone CR is a character and counts.
    EXPECT_EQ((Lines{exact, "next"}), Parse(exact + "\rX\nnext").GetLines());
}

TEST(IniLoad, IgnoresWhatLiesBeyondTheSizeLimitAndDropsTheCutLine) {
    test::TempDir dir;
    const std::string path = dir.File("huge.cfg");
    const std::string filler = "; " + std::string(97, 'c') + "\r\n";  // 101 bytes
    std::string bytes = "[Main]\r\nActive = 1\r\n";
    // Appends 101-byte comment lines until the size limit is reached or passed, then adds a
    // section past the limit that must not be read.
    while (bytes.size() < CIniFile::kMaxFileSize) {
        bytes += filler;
    }
    ASSERT_NE(0U, CIniFile::kMaxFileSize % filler.size());  // a filler line straddles the limit
    bytes += "[Late]\r\nK = v\r\n";
    test::WriteFileBytes(path, bytes);

    CIniFile ini;
    ASSERT_TRUE(ini.Load(path));
    int active = 0;
    EXPECT_TRUE(ini.GetInt("Main", "Active", active));
    EXPECT_EQ(-1, ini.FindSection("Late"));
    const Lines& lines = ini.GetLines();
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ("", lines.back());
    // Every line from index 2, after the header and Active lines, up to the last is a complete
    // filler without its CR LF. No truncated piece of the line that straddles the limit may
    // appear.
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(filler.substr(0, filler.size() - 2), lines[i]) << "line " << i;
    }
}

// ---- Lookups ---------------------------------------------------------------

struct LookupCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    bool found;
    const char* value;
};

class IniLookup : public testing::TestWithParam<LookupCase> {};

// The output starts as "unchanged", so a miss can be seen to leave it untouched.
TEST_P(IniLookup, GetString) {
    const LookupCase& c = GetParam();
    const CIniFile ini = Parse(c.text);
    std::string value = "unchanged";
    EXPECT_EQ(c.found, ini.GetString(c.section, c.key, value));
    EXPECT_EQ(c.found ? c.value : "unchanged", value);
}

// A match needs the exact "key = value" form with one blank on each side of "=", case-sensitive
// names, and a header alone on its line. Only the first section of a given name is searched and
// the first matching key wins. Any header, even "[123]", ends the section, but "[]" is not a
// header. The value is everything after the first " = ", blanks included.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniLookup,
    testing::Values(
        LookupCase{"Exact", "[Main]\r\nActive = 1\r\n", "Main", "Active", true, "1"},
        LookupCase{"KeyCase", "[Main]\r\nactive = 1\r\n", "Main", "Active", false, ""},
        LookupCase{"NoBlanks", "[Main]\r\nActive=1\r\n", "Main", "Active", false, ""},
        LookupCase{"TwoBlanks", "[Main]\r\nActive  = 1\r\n", "Main", "Active", false, ""},
        LookupCase{"KeyIsPrefixOfOther", "[Main]\r\nActiveX = 1\r\n", "Main", "Active", false, ""},
        LookupCase{"SectionCase", "[main]\r\nActive = 1\r\n", "Main", "Active", false, ""},
        LookupCase{"BlankAfterBracket", "[Main] \r\nActive = 1\r\n", "Main", "Active", false, ""},
        LookupCase{"BlankInsideBrackets", "[ Main]\r\nActive = 1\r\n", "Main", "Active", false, ""},
        LookupCase{"FirstOfTwoSections", "[Main]\r\nA = 1\r\n[Main]\r\nB = 2\r\n", "Main", "B",
                   false, ""},
        LookupCase{"FirstKeyWins", "[Main]\r\nA = 1\r\nA = 2\r\n", "Main", "A", true, "1"},
        LookupCase{"AboveFirstHeader", "Active = 1\r\n[Main]\r\n", "Main", "Active", false, ""},
        LookupCase{"KeyOfNextSection", "[Main]\r\n[123]\r\nActive = 1\r\n", "Main", "Active", false,
                   ""},
        LookupCase{"EmptyBracketsNoHeader", "[Main]\r\n[]\r\nActive = 1\r\n", "Main", "Active",
                   true, "1"},
        LookupCase{"OtherLinesSkipped", "[Main]\r\n; comment\r\n\r\nX=1\r\nActive = 1", "Main",
                   "Active", true, "1"},
        LookupCase{"EmptyValue", "[Main]\r\nActive = \r\n", "Main", "Active", true, ""},
        LookupCase{"SeparatorInValue", "[Main]\r\nK = a = b\r\n", "Main", "K", true, "a = b"},
        LookupCase{"BlanksAndBracketsKept", "[Main]\r\nK =  [x] \r\n", "Main", "K", true, " [x] "},
        LookupCase{"MissingSection", "[Main]\r\nK = v\r\n", "Other", "K", false, ""},
        LookupCase{"EmptySectionName", "[]\r\nK = v\r\n", "", "K", false, ""}),
    CaseName<LookupCase>);

struct ConversionCase {
    const char* name;
    const char* value;
    bool asBool;
    int asInt;
};

class IniConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(IniConversion, BoolAndInt) {
    const ConversionCase& c = GetParam();
    // The same line is read back both as a bool and as an int.
    const CIniFile ini = Parse(std::string("[S]\r\nK = ") + c.value + "\r\n");
    // The outputs start opposite to the expected results, so a getter that reported success
    // without writing would fail.
    bool b = !c.asBool;
    int i = c.asInt == 12345 ? 0 : 12345;
    EXPECT_TRUE(ini.GetBool("S", "K", b));
    EXPECT_TRUE(ini.GetInt("S", "K", i));
    EXPECT_EQ(c.asBool, b);
    EXPECT_EQ(c.asInt, i);
}

// A value is true when it contains the lowercase "true"; "TRUE", "yes" and "1" are false. Integers
// skip leading blanks, take one sign and stop at the first non-digit. A sign not directly followed
// by a digit gives 0, and out-of-range values clamp to INT_MAX or INT_MIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniConversion,
    testing::Values(
        ConversionCase{"Empty", "", false, 0}, ConversionCase{"True", "true", true, 0},
        ConversionCase{"False", "false", false, 0}, ConversionCase{"Untrue", "untrue", true, 0},
        ConversionCase{"TrueBlank", "true ", true, 0},
        ConversionCase{"UpperTrue", "TRUE", false, 0},
        ConversionCase{"CapitalTrue", "True", false, 0}, ConversionCase{"Yes", "yes", false, 0},
        ConversionCase{"One", "1", false, 1}, ConversionCase{"LeadingZeros", "0007", false, 7},
        ConversionCase{"SpaceSignTail", " \t-42abc", false, -42},
        ConversionCase{"Plus", "+8", false, 8}, ConversionCase{"SignThenBlank", "- 5", false, 0},
        ConversionCase{"DoubleSign", "--5", false, 0},
        ConversionCase{"Max", "2147483647", false, INT_MAX},
        ConversionCase{"Min", "-2147483648", false, INT_MIN},
        ConversionCase{"AboveMaxSaturates", "2147483648", false, INT_MAX},
        ConversionCase{"HugeSaturates", "99999999999999999999999", false, INT_MAX},
        ConversionCase{"BelowMinSaturates", "-2147483649", false, INT_MIN}),
    CaseName<ConversionCase>);

TEST(IniGetters, AbsentSectionOrKeyLeavesOutputsAlone) {
    const CIniFile ini = Parse("[Main]\r\nActive = 1\r\n");
    // One case misses the key and the other the section; in neither may a getter write its output.
    for (const auto& [section, key] : {std::pair{"Main", "Other"}, std::pair{"Other", "Active"}}) {
        std::string text = "keep";
        bool flag = true;
        int number = 77;
        EXPECT_FALSE(ini.GetString(section, key, text));
        EXPECT_FALSE(ini.GetBool(section, key, flag));
        EXPECT_FALSE(ini.GetInt(section, key, number));
        EXPECT_EQ("keep", text);
        EXPECT_TRUE(flag);
        EXPECT_EQ(77, number);
    }
}

TEST(IniIndexes, OutsideTheArrayAreHarmless) {
    const CIniFile ini = Parse("[Main]\r\nK = v");
    std::string value = "keep";
    // Indexes out of range give empty text, false or -1. FindKey starts at the given line and
    // returns the index of the key line it finds.
    EXPECT_EQ("", ini.GetLine(-1));
    EXPECT_EQ("", ini.GetLine(2));
    EXPECT_EQ("K = v", ini.GetLine(1));
    EXPECT_FALSE(ini.IsSectionHeader(-1));
    EXPECT_FALSE(ini.IsSectionHeader(2));
    EXPECT_TRUE(ini.IsSectionHeader(0));
    EXPECT_FALSE(ini.IsSectionHeader(1));
    EXPECT_EQ(-1, ini.FindKey(-1, "K", value));
    EXPECT_EQ(-1, ini.FindKey(2, "K", value));
    EXPECT_EQ(1, ini.FindKey(1, "K", value));
    EXPECT_EQ("v", value);
    EXPECT_EQ(-1, ini.FindKey(0, "K", value));  // stops at the header
}

// ---- Updates ---------------------------------------------------------------

TEST(IniSetters, NewKeysGoBelowTheHeaderAndNewSectionsToTheEnd) {
    CIniFile ini;
    // Adding a key to an empty store creates its section at the end, with the key directly below
    // the header.
    EXPECT_TRUE(ini.SetInt("Main", "Active", 1));
    EXPECT_EQ((Lines{"[Main]", "Active = 1"}), ini.GetLines());

    // The settings file as the plugin writes it, from an empty store.
    EXPECT_TRUE(ini.SetString("Main", "Niekodowana_str", "<niekodowana>"));
    EXPECT_TRUE(ini.SetInt("Main", "Chron_przed_atakami_aktywnymi", 0));
    EXPECT_TRUE(ini.SetString("Main", "Niepodpisana_str", "<niepodpisana>"));
    EXPECT_TRUE(ini.SetBool("123", "Active", true));
    EXPECT_TRUE(ini.SetBool("456", "Active", false));
    // Each new Main key is inserted directly below the header, so the keys appear in the reverse
    // order of setting. SetBool writes true or false, and SaveToBytes ends every line, including
    // the last, with CR LF.
    EXPECT_EQ(
        "[Main]\r\n"
        "Niepodpisana_str = <niepodpisana>\r\n"
        "Chron_przed_atakami_aktywnymi = 0\r\n"
        "Niekodowana_str = <niekodowana>\r\n"
        "Active = 1\r\n"
        "[123]\r\n"
        "Active = true\r\n"
        "[456]\r\n"
        "Active = false\r\n",
        ini.SaveToBytes());
}

TEST(IniSetters, ExistingKeyIsReplacedInPlace) {
    // No trailing line break, so no empty last line appears in the expected lines.
    CIniFile ini = Parse("[Main]\r\nA = 1\r\nB = 2\r\n[X]\r\nB = 3");
    EXPECT_TRUE(ini.SetInt("Main", "B", -5));
    EXPECT_TRUE(ini.SetString("Main", "A", "a = b"));
    // Replaced lines keep their position, and the B in section X is untouched.
    EXPECT_EQ((Lines{"[Main]", "A = a = b", "B = -5", "[X]", "B = 3"}), ini.GetLines());
}

TEST(IniSetters, NewKeyGoesIntoTheFirstSectionDirectlyBelowItsHeader) {
    // A key found only in the second [Main] is still added to the first one, because lookups
    // search only the first; the line above the header and the comment are kept.
    CIniFile ini = Parse("top\r\n[Main]\r\n; c\r\nA = 1\r\n[Main]\r\nB = 2");
    EXPECT_TRUE(ini.SetBool("Main", "B", true));
    EXPECT_EQ((Lines{"top", "[Main]", "B = true", "; c", "A = 1", "[Main]", "B = 2"}),
              ini.GetLines());
    bool b = false;
    EXPECT_TRUE(ini.GetBool("Main", "B", b));
    EXPECT_TRUE(b);
}

TEST(IniSetters, RefuseLinesThatWouldNotReadBackAsTheSameKey) {
    struct Refused {
        const char* name;
        std::string section, key, value;
    };
    // Each case would write a line that Load splits, reads as a header, or cuts. "[x" with "y]"
    // forms "[x = y]", which reads as a header. "K = " plus kMaxLineLength - 3 characters is one
    // over the limit, as is a header of kMaxLineLength - 1 characters inside brackets.
    const std::vector<Refused> cases = {
        {"EmptySection", "", "K", "v"},
        {"LineFeedInSection", "Main]\n[Other", "K", "v"},
        {"LineFeedInKey", "Main", "K\n[Evil]", "v"},
        {"LineFeedInValue", "Main", "K", "v\r\n[123]\r\nActive = true"},
        {"KeyLineReadsAsHeader", "Main", "[x", "y]"},
        {"LineTooLongToReadBack", "Main", "K", std::string(CIniFile::kMaxLineLength - 3, 'v')},
        {"HeaderTooLongToReadBack", std::string(CIniFile::kMaxLineLength - 1, 's'), "K", "v"},
    };
    for (const Refused& c : cases) {
        CIniFile ini = Parse("[Main]\r\nK = old");
        EXPECT_FALSE(ini.SetString(c.section, c.key, c.value)) << c.name;
        // A refused set leaves the store exactly as it was.
        EXPECT_EQ((Lines{"[Main]", "K = old"}), ini.GetLines()) << c.name;
    }
    // The longest header and key line that Load keeps whole are still written.
    CIniFile ini;
    // The brackets bring this header to exactly kMaxLineLength, and the key line is "K = " plus
    // kMaxLineLength - 4 characters, also exactly at the limit.
    const std::string section(CIniFile::kMaxLineLength - 2, 's');
    EXPECT_TRUE(ini.SetString(section, "K", std::string(CIniFile::kMaxLineLength - 4, 'v')));
    EXPECT_EQ(0, ini.FindSection(section));
    EXPECT_EQ(2, ini.GetLineCount());
    ini.Clear();
    // FindOrAddSection refuses the same unreadable names, returning -1 without adding a line.
    EXPECT_EQ(-1, ini.FindOrAddSection(""));
    EXPECT_EQ(-1, ini.FindOrAddSection("a\nb"));
    EXPECT_EQ(0, ini.GetLineCount());
}

// ---- Saving ----------------------------------------------------------------

TEST(IniSave, WritesCrLfWhateverTheFileWasReadWith) {
    struct RoundTrip {
        std::string read, written;
    };
    // LF-only input is written back with CR LF, a CR inside a value survives, and a last line
    // without a break gains one.
    const std::vector<RoundTrip> cases = {
        {"[Main]\nActive = 1\nK = a = b", "[Main]\r\nActive = 1\r\nK = a = b\r\n"},
        {"[Main]\r\nK = x\ry\r\n", "[Main]\r\nK = x\ry\r\n\r\n"},
        // A last line break gives an empty last line, which is written too.
        {"[Main]\nActive = 1\n", "[Main]\r\nActive = 1\r\n\r\n"},
    };
    test::TempDir dir;
    const std::string path = dir.File("Zamkowiec.cfg");
    for (const RoundTrip& c : cases) {
        test::WriteFileBytes(path, c.read);
        CIniFile ini;
        ASSERT_TRUE(ini.Load(path));
        ASSERT_TRUE(ini.Save(path));
        EXPECT_EQ(c.written, test::ReadFileBytes(path));
    }
}

TEST(IniSave, ValuesSurviveSaveAndLoad) {
    test::TempDir dir;
    const std::string path = dir.File("Zamkowiec.cfg");
    // The value has blanks at both ends, a " = ", brackets, a lone CR and non-ASCII bytes, and
    // must come back exactly.
    const std::string value = " a = [b]\rc \xb3\xb9 ";
    CIniFile out;
    out.SetString("Main", "Niekodowana_str", value);
    out.SetInt("Main", "Active", INT_MIN);
    ASSERT_TRUE(out.Save(path));

    CIniFile in;
    ASSERT_TRUE(in.Load(path));
    std::string text;
    int number = 0;
    EXPECT_TRUE(in.GetString("Main", "Niekodowana_str", text));
    EXPECT_TRUE(in.GetInt("Main", "Active", number));
    EXPECT_EQ(value, text);
    EXPECT_EQ(INT_MIN, number);
}

TEST(IniSave, IntoMissingDirectoryFailsAndCreatesNothing) {
    test::TempDir dir;
    CIniFile ini = Parse("[Main]\r\nActive = 1");
    // On failure Save neither creates the missing directory nor changes the store.
    EXPECT_FALSE(ini.Save(dir.File("missing/Zamkowiec.cfg")));
    EXPECT_EQ((Lines{"[Main]", "Active = 1"}), ini.GetLines());
    EXPECT_EQ(0U, FilesIn(dir.path()));
}

TEST(IniSave, OverADirectoryFailsAndLeavesItAlone) {
    test::TempDir dir;
    const std::string path = dir.File("Zamkowiec.cfg");
    // A directory holding a file stands where the settings file should go, and Save must fail
    // without removing or replacing it.
    std::filesystem::create_directory(path);
    test::WriteFileBytes(dir.File("Zamkowiec.cfg/inside"), "x");
    EXPECT_FALSE(Parse("[Main]\r\nActive = 1").Save(path));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ("x", test::ReadFileBytes(dir.File("Zamkowiec.cfg/inside")));
    EXPECT_EQ(1U, FilesIn(dir.path()));
}

#if !defined(_WIN32)
// A write that fails halfway (here: the file-size limit of the process, as a
// full disk would) is reported, and the old settings file stays complete.
TEST(IniSave, WriteErrorReportsFalseAndKeepsTheOldFile) {
    test::TempDir dir;
    const std::string path = dir.File("Zamkowiec.cfg");
    const std::string old = "[Main]\r\nActive = 1\r\n";
    test::WriteFileBytes(path, old);
    CIniFile ini;
    // A thousand sections of "Active = true" make the saved text larger than the 4096-byte limit
    // set below.
    for (int contact = 1; contact <= 1000; ++contact) {
        ini.SetBool(std::to_string(contact), "Active", true);
    }

    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // fail the write, not the process
    const bool limitSet = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    // Save is attempted only if the limit took effect. The limit and the signal handler are
    // restored before any ASSERT can leave the test.
    const bool savedOk = limitSet && ini.Save(path);
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    static_cast<void>(std::signal(SIGXFSZ, oldHandler));
    ASSERT_TRUE(limitSet);

    EXPECT_FALSE(savedOk);
    // The old content is intact and no partial file is left beside it.
    EXPECT_EQ(old, test::ReadFileBytes(path));
    EXPECT_EQ(1U, FilesIn(dir.path()));
}
#endif

}  // namespace
}  // namespace zk
