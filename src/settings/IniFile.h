#pragma once
// A small INI-style text file held in memory as an ordered array of lines.
//
// No tree of sections and keys is built: every lookup scans the lines, every
// update replaces, inserts or appends one line, and every other line is carried
// along unchanged. The kind of a line is decided at each lookup from its text:
//   section header  at least 3 characters, '[' first and ']' last
//   key line        "<key> = <value>", exactly one blank on each side of '='
//   anything else   blank lines, comments, "[]", "Active=1", "Active  = 1" ...
// Names are matched byte for byte, case included. A section runs from its
// header to the next header; lines above the first header are never found.
// When a section occurs twice, only the first is searched.
//
// On disk every line ends with CR LF, the last one too; a lone LF also ends a
// line when reading. Texts are kept as the bytes they are (Windows-1250).
//
// One object is made, used and dropped by one thread; it has no locking.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

class CIniFile {
  public:
    // A line longer than this is cut to its first kMaxLineLength characters
    // on reading (see LoadFromBytes).
    static constexpr std::size_t kMaxLineLength = 1022;
    // Load reads at most this much of a file (see Load).
    static constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;  // 1 MiB

    CIniFile() = default;
    virtual ~CIniFile();
    CIniFile(const CIniFile&) = default;
    CIniFile& operator=(const CIniFile&) = default;
    CIniFile(CIniFile&&) = default;
    CIniFile& operator=(CIniFile&&) = default;

    // Empties the store and reads the file at `path` into it. A file that is
    // missing or cannot be read gives an empty store. Always returns true.
    bool Load(const std::string& path);
    // Empties the store and reads the lines of `bytes`, a file's content.
    void LoadFromBytes(std::string_view bytes);

    // Replaces the file at `path` by the lines, each followed by CR LF. The old
    // file is replaced only once the new one is completely written, so a failed
    // save leaves it as it was. False when the file could not be written.
    bool Save(const std::string& path) const;
    // The file content that Save writes.
    std::string SaveToBytes() const;

    void Clear();

    int GetLineCount() const;
    // A copy of the line at `index`; the empty text for an index outside the array.
    std::string GetLine(int index) const;
    const std::vector<std::string>& GetLines() const { return m_lines; }

    // Index of the first line that is the header "[<section>]", or -1. A
    // section with an empty name has no header ("[]" is not one) and is never found.
    int FindSection(std::string_view section) const;
    // As FindSection; an absent header is appended at the end. -1 (and nothing
    // appended) for a name that cannot form a header that Load reads back:
    // empty, holding a line feed, or making a line longer than kMaxLineLength.
    int FindOrAddSection(std::string_view section);
    // False for an index outside the array.
    bool IsSectionHeader(int index) const;
    // Index of the first line of key `key` from `start` up to the next section
    // header or the end, with `value` set to the text after "<key> = ".
    // -1 otherwise (also for a start outside the array), `value` untouched.
    int FindKey(int start, std::string_view key, std::string& value) const;

    // The getters set `value` and return true when the key is found in the
    // section; otherwise they return false and leave `value` as it was.
    bool GetString(std::string_view section, std::string_view key, std::string& value) const;
    // True when the value contains "true" anywhere ("untrue" too, not "TRUE").
    bool GetBool(std::string_view section, std::string_view key, bool& value) const;
    // The value read as the C function atoi reads it: leading white space, an
    // optional sign, the digits up to the first other character; no digits
    // give 0. Values outside the range of int saturate at INT_MIN / INT_MAX.
    bool GetInt(std::string_view section, std::string_view key, int& value) const;

    // The setters replace the key's line in place when the section holds the
    // key, else insert it directly below the section's header; a missing
    // section is appended first. They return true, except that they refuse,
    // returning false with nothing changed, a line that could not be read back
    // as the same one key line after a save and a load: a section that
    // FindOrAddSection refuses, a line feed in the key or value, a key line
    // that would read as a section header or be longer than kMaxLineLength.
    bool SetString(std::string_view section, std::string_view key, std::string_view value);
    // Writes "true" or "false".
    bool SetBool(std::string_view section, std::string_view key, bool value);
    // Writes signed decimal.
    bool SetInt(std::string_view section, std::string_view key, int value);

  private:
    bool SetLine(std::string_view section, std::string_view key, std::string_view value);

    std::vector<std::string> m_lines;  // the lines in file order, without line ends
};

}  // namespace zk
