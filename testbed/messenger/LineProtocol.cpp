/*
 * Splits and builds the words of the text line protocol. SplitWords walks a line once, skipping
 * blanks, copying bare words up to the next blank and decoding quoted words one escape at a time.
 * Quote does the reverse for a single word, so any byte string passed through Quote and then
 * SplitWords comes back unchanged. The two share only HexValue and IsBlank and keep no state.
 */
#include "messenger/LineProtocol.h"

namespace zk::testbed {
namespace {

// Gives the value of one hex digit in either case. Any other character gives -1, which callers
// treat as a missing digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Tab and carriage return separate words just as a space does, so a line that still ends in \r
// splits the same as one without it.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

// Words are appended in order. On failure `words` still holds the words split before the bad one.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        // An empty line, or one of blanks only, gives zero words and success; callers decide
        // whether that is an error.
        if (i == line.size()) {
            return true;
        }
        std::string word;
        if (line[i] != '"') {
            while (i < line.size() && !IsBlank(line[i])) {
                // A quote can only open a word, so a bare word like ab"c is refused rather than
                // half quoted. Backslashes in a bare word are kept as they are, since escapes work
                // only inside quotes.
                if (line[i] == '"') {
                    error = "quote inside a word";
                    return false;
                }
                word += line[i++];
            }
            words.push_back(std::move(word));
            continue;
        }
        ++i;  // the opening quote
        bool closed = false;
        while (i < line.size()) {
            const char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c != '\\') {
                word += c;
                continue;
            }
            // A backslash as the line's last byte leaves `closed` false, so the word is reported
            // as an unterminated quote.
            if (i == line.size()) {
                break;
            }
            const char escape = line[i++];
            switch (escape) {
                case '"':
                case '\\':
                    word += escape;
                    break;
                case 'n':
                    word += '\n';
                    break;
                case 'r':
                    word += '\r';
                    break;
                case 't':
                    word += '\t';
                    break;
                case 'x': {
                    // Both digits must be present. \x0a gives byte 10 (0*16+10), while \x0 at the
                    // line's end or \x0g fails instead of taking one digit.
                    const int high = i < line.size() ? HexValue(line[i]) : -1;
                    const int low = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
                    if (high < 0 || low < 0) {
                        error = "\\x needs two hex digits";
                        return false;
                    }
                    word += static_cast<char>(high * 16 + low);
                    i += 2;
                    break;
                }
                default:
                    error = std::string("unknown escape \\") + escape;
                    return false;
            }
        }
        if (!closed) {
            error = "unterminated quote";
            return false;
        }
        // A closing quote must be followed by a blank or the line's end, so "a"b is refused
        // instead of being split into two words.
        if (i < line.size() && !IsBlank(line[i])) {
            error = "characters glued to a quoted word";
            return false;
        }
        words.push_back(std::move(word));
    }
}

// Works byte by byte, so multi-byte UTF-8 sequences pass through untouched. The quotes are always
// present, even for empty text, which SplitWords reads back as one empty word.
std::string Quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                // Hex digits are written in upper case, e.g. byte 0x1B becomes \x1B; SplitWords
                // reads either case.
                if (byte < 0x20 || byte == 0x7F) {
                    quoted += "\\x";
                    quoted += kHex[byte >> 4];
                    quoted += kHex[byte & 0xF];
                } else {
                    quoted += c;
                }
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace zk::testbed
