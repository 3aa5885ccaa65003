#include "settings/IniFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "common/Atoi.h"
#include "platform/FileSystem.h"

namespace zk {
namespace {

constexpr std::string_view kKeySeparator = " = ";
constexpr std::string_view kLineEnd = "\r\n";

bool LooksLikeHeader(std::string_view line) {
    return line.size() >= 3 && line.front() == '[' && line.back() == ']';
}

bool HasLineFeed(std::string_view text) {
    return text.find('\n') != std::string_view::npos;
}

// A header that Load reads back whole as a header.
bool CanFormHeader(std::string_view section) {
    return !section.empty() && !HasLineFeed(section) &&
           section.size() + 2 <= CIniFile::kMaxLineLength;
}

// Reads at most `limit` bytes of the file. `complete` tells whether that was
// the whole file, read without an error.
bool ReadFileBounded(const std::string& path, std::size_t limit, std::string& data,
                     bool& complete) {
    // Binary (no text-mode translation), shared so that a save meanwhile can
    // replace the file.
    std::FILE* file = OpenFileForReading(path);
    if (file == nullptr) {
        return false;
    }
    char block[16 * 1024];
    complete = true;
    for (;;) {
        const std::size_t room = limit - data.size();
        if (room == 0) {
            complete = std::fgetc(file) == EOF && std::ferror(file) == 0;
            break;
        }
        const std::size_t wanted = std::min(room, sizeof block);
        const std::size_t got = std::fread(block, 1, wanted, file);
        data.append(block, got);
        if (got < wanted) {
            complete = std::ferror(file) == 0;
            break;
        }
    }
    static_cast<void>(std::fclose(file));  // read only: nothing to lose on close
    return true;
}

}  // namespace

CIniFile::~CIniFile() {
    Clear();
}

// A settings file holds a few lines per contact, so kMaxFileSize (1 MiB, tens
// of thousands of contacts) is far beyond any real one; the bound keeps a huge
// or endless file (a device, a file that keeps growing) from exhausting memory,
// which a bound on the line length alone would not. When the file is longer,
// or a read fails, only the complete lines read so far are kept: the line that
// was cut is dropped whole, so that no cut-off value is taken for a real one.
bool CIniFile::Load(const std::string& path) {
    Clear();
    std::string data;
    bool complete = false;
    if (!ReadFileBounded(path, kMaxFileSize, data, complete)) {
        return true;  // a missing file is an empty store
    }
    if (!complete) {
        const std::size_t lastLineFeed = data.rfind('\n');
        if (lastLineFeed == std::string::npos) {
            return true;
        }
        data.erase(lastLineFeed + 1);
    }
    LoadFromBytes(data);
    return true;
}

// Every line feed ends a line, and a CR directly before it belongs to the line
// end. A lone CR anywhere else is an ordinary character of the line, so that a
// value holding one is read back as it was written.
//
// A line longer than kMaxLineLength characters keeps only its first
// kMaxLineLength; the rest of it, up to its line feed, is dropped. The store
// itself never writes such a line, and reading the tail as a line of its own
// could turn part of a long value into a section header or a key line.
//
// The text after the last line feed is a line too, so content that ends with a
// line feed gives an empty last line, and empty content gives one empty line.
void CIniFile::LoadFromBytes(std::string_view bytes) {
    Clear();
    std::size_t begin = 0;
    for (;;) {
        const std::size_t lineFeed = bytes.find('\n', begin);
        std::string_view line = bytes.substr(
            begin, lineFeed == std::string_view::npos ? std::string_view::npos : lineFeed - begin);
        if (lineFeed != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        m_lines.emplace_back(line.substr(0, kMaxLineLength));
        if (lineFeed == std::string_view::npos) {
            return;
        }
        begin = lineFeed + 1;
    }
}

// The file is written in binary with explicit CR LF on every platform, through
// a temporary file renamed over the old one, so that a failure at any point
// (the directory is missing, the disk is full, the path is a directory) leaves
// the previous settings file complete and reports false.
bool CIniFile::Save(const std::string& path) const {
    return WriteFileAtomically(path, SaveToBytes(), FileAccess::kNormal);
}

std::string CIniFile::SaveToBytes() const {
    std::size_t total = 0;
    for (const std::string& line : m_lines) {
        total += line.size() + kLineEnd.size();
    }
    std::string bytes;
    bytes.reserve(total);
    for (const std::string& line : m_lines) {
        bytes += line;
        bytes += kLineEnd;
    }
    return bytes;
}

void CIniFile::Clear() {
    m_lines.clear();
}

int CIniFile::GetLineCount() const {
    return static_cast<int>(m_lines.size());
}

std::string CIniFile::GetLine(int index) const {
    if (index < 0 || index >= GetLineCount()) {
        return {};
    }
    return m_lines[static_cast<std::size_t>(index)];
}

int CIniFile::FindSection(std::string_view section) const {
    if (section.empty()) {
        return -1;
    }
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::string& line = m_lines[i];
        if (line.size() == section.size() + 2 && line.front() == '[' && line.back() == ']' &&
            std::string_view(line).substr(1, section.size()) == section) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CIniFile::FindOrAddSection(std::string_view section) {
    const int found = FindSection(section);
    if (found >= 0 || !CanFormHeader(section)) {
        return found;
    }
    std::string header;
    header.reserve(section.size() + 2);
    header += '[';
    header += section;
    header += ']';
    m_lines.push_back(std::move(header));
    return GetLineCount() - 1;
}

bool CIniFile::IsSectionHeader(int index) const {
    return index >= 0 && index < GetLineCount() &&
           LooksLikeHeader(m_lines[static_cast<std::size_t>(index)]);
}

int CIniFile::FindKey(int start, std::string_view key, std::string& value) const {
    if (start < 0) {
        return -1;
    }
    for (std::size_t i = static_cast<std::size_t>(start); i < m_lines.size(); ++i) {
        const std::string_view line = m_lines[i];
        if (LooksLikeHeader(line)) {
            return -1;
        }
        if (line.size() >= key.size() + kKeySeparator.size() && line.starts_with(key) &&
            line.substr(key.size(), kKeySeparator.size()) == kKeySeparator) {
            value = line.substr(key.size() + kKeySeparator.size());
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CIniFile::GetString(std::string_view section, std::string_view key, std::string& value) const {
    const int header = FindSection(section);
    return header >= 0 && FindKey(header + 1, key, value) >= 0;
}

bool CIniFile::GetBool(std::string_view section, std::string_view key, bool& value) const {
    std::string text;
    if (!GetString(section, key, text)) {
        return false;
    }
    value = text.find("true") != std::string::npos;
    return true;
}

bool CIniFile::GetInt(std::string_view section, std::string_view key, int& value) const {
    std::string text;
    if (!GetString(section, key, text)) {
        return false;
    }
    value = ParseIntLikeAtoi(text);
    return true;
}

bool CIniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    return SetLine(section, key, value);
}

bool CIniFile::SetBool(std::string_view section, std::string_view key, bool value) {
    return SetLine(section, key, value ? "true" : "false");
}

bool CIniFile::SetInt(std::string_view section, std::string_view key, int value) {
    return SetLine(section, key, std::to_string(value));
}

// Each setter writes one line that a later lookup, also after a save and a
// load, must find again as the same key line of the same section. A line feed
// would split it into several lines on the next load (and could forge a header
// or another key), a key line that reads as a header would start a section of
// its own, and a line longer than Load keeps would come back cut; all of these
// are refused rather than written.
bool CIniFile::SetLine(std::string_view section, std::string_view key, std::string_view value) {
    if (!CanFormHeader(section) || HasLineFeed(key) || HasLineFeed(value) ||
        key.size() + kKeySeparator.size() + value.size() > kMaxLineLength) {
        return false;
    }
    std::string line;
    line.reserve(key.size() + kKeySeparator.size() + value.size());
    line += key;
    line += kKeySeparator;
    line += value;
    if (LooksLikeHeader(line)) {
        return false;
    }
    const int header = FindOrAddSection(section);
    std::string old;
    const int found = FindKey(header + 1, key, old);
    if (found >= 0) {
        m_lines[static_cast<std::size_t>(found)] = std::move(line);
    } else {
        m_lines.insert(m_lines.begin() + header + 1, std::move(line));
    }
    return true;
}

}  // namespace zk
