// Runs the built zamkowiec-tool on address books made by the writer. Linux only:
// the tool's path is given by the build, and its exit status read with
// WEXITSTATUS.

#if defined(ZK_TOOL_PATH) && !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AddressBookWriter.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

// Result of one tool run. exitCode stays -1 when the process did not end through exit, for
// instance when a signal killed it.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the tool through the shell with its stdout and stderr sent to out.txt and err.txt in dir,
// then reads both files back. The arguments are pasted in unquoted, so callers wrap paths in
// single quotes themselves. Each run truncates the two files, so a second run in the same test
// sees only its own output.
ToolRun RunTool(const test::TempDir& dir, const std::string& arguments) {
    const std::string out = dir.File("out.txt");
    const std::string err = dir.File("err.txt");
    const std::string command =
        std::string("'") + ZK_TOOL_PATH + "' " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    ToolRun run;
    // std::system returns a wait status rather than the exit code, so the code is taken out only
    // after a normal exit.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = test::ReadFileBytes(out);
    run.err = test::ReadFileBytes(err);
    return run;
}

// Each listed record becomes one line: the number, a tab, then the name converted to UTF-8. The
// record without a number is left out without a warning, and the empty name still leaves its tab.
// The repeated number 1234 is printed with the first name seen for it rather than "Again".
TEST(AddressBookTool, ListsNumbersWithTheirNamesInUtf8) {
    test::TempDir dir;
    const std::string path = dir.File("smseab.dat");
    test::WriteFileBytes(path,
                         testbed::BuildAddressBook(std::vector<testbed::AddressBookRecord>{
                                                       // "Żaneta Łącka" in Windows-1250
                                                       testbed::ContactRecord("\xAF"
                                                                              "aneta \xA3\xB9"
                                                                              "cka",
                                                                              "1234"),
                                                       testbed::ContactRecord("", "-5"),
                                                       {{"", "", "", "No number"}, "x;;y"},
                                                       testbed::ContactRecord("Again", "1234"),
                                                   })
                             .bytes);
    const ToolRun run = RunTool(dir, "addressbook '" + path + "'");
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(
        "1234\t\xC5\xBB"
        "aneta \xC5\x81\xC4\x85"
        "cka\n"
        "-5\t\n"
        "1234\t\xC5\xBB"
        "aneta \xC5\x81\xC4\x85"
        "cka\n",
        run.out);
    EXPECT_EQ("", run.err);
}

// Exit status 1 marks a file that cannot be used, and 2 marks a wrong command line.
TEST(AddressBookTool, ReportsFilesItCannotUse) {
    test::TempDir dir;
    const std::string bad = dir.File("bad.dat");
    test::WriteFileBytes(bad, "PK\x03\x04 something else");
    const std::string missing = dir.File("missing.dat");

    ToolRun run = RunTool(dir, "addressbook '" + bad + "'");
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("zamkowiec-tool: " + bad + " is not a messenger address book\n", run.err);

    run = RunTool(dir, "addressbook '" + missing + "'");
    EXPECT_EQ(1, run.exitCode);
    // rfind at position 0 can only match at the start, so this checks the prefix and leaves the
    // system's reason after the colon open.
    EXPECT_EQ(0U, run.err.rfind("zamkowiec-tool: cannot read address book " + missing + ": ", 0))
        << run.err;

    run = RunTool(dir, "addressbook");
    EXPECT_EQ(2, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("usage")) << run.err;
}

TEST(AddressBookTool, WarnsAboutDamagedRecords) {
    test::TempDir dir;
    const std::string path = dir.File("smseab.dat");
    std::string bytes = testbed::BuildAddressBook(std::vector<testbed::AddressBookRecord>{
                                                      testbed::ContactRecord("A", "1"),
                                                      testbed::ContactRecord("B", "2"),
                                                  })
                            .bytes;
    // Dropping the last byte damages only the second record. The tool still exits with 0, lists
    // the first record and reports the skip on stderr.
    bytes.pop_back();
    test::WriteFileBytes(path, bytes);
    const ToolRun run = RunTool(dir, "addressbook '" + path + "'");
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("1\tA\n", run.out);
    EXPECT_NE(std::string::npos, run.err.find("1 damaged record(s) skipped")) << run.err;
}

}  // namespace
}  // namespace zk

#endif
