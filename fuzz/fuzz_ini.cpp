// Fuzzes the INI store: reading arbitrary file content, then lookups and
// updates with section and key names taken from that content, checking the
// store's promises along the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/IniFile.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Every line is bounded and free of line feeds, and writing the store out and
// reading it back gives the same lines plus the empty one after the last CR LF.
void CheckLines(const zk::CIniFile& ini) {
    for (const std::string& line : ini.GetLines()) {
        Check(line.size() <= zk::CIniFile::kMaxLineLength);
        Check(line.find('\n') == std::string::npos);
    }
    zk::CIniFile again;
    again.LoadFromBytes(ini.SaveToBytes());
    std::vector<std::string> expected = ini.GetLines();
    expected.emplace_back();
    Check(again.GetLines() == expected);
}

// Names that the content itself uses (section names, keys) and a few fixed ones.
void CollectNames(const zk::CIniFile& ini, std::vector<std::string>& sections,
                  std::vector<std::string>& keys) {
    sections = {"Main", "", "123"};
    keys = {"Active", "", "Niekodowana_str"};
    for (int i = 0; i < ini.GetLineCount() && (sections.size() < 8 || keys.size() < 8); ++i) {
        const std::string line = ini.GetLine(i);
        if (ini.IsSectionHeader(i)) {
            if (sections.size() < 8) {
                sections.push_back(line.substr(1, line.size() - 2));
            }
        } else if (const std::size_t eq = line.find(" = ");
                   eq != std::string::npos && keys.size() < 8) {
            keys.push_back(line.substr(0, eq));
        }
    }
}

void CheckGetters(const zk::CIniFile& ini, const std::string& section, const std::string& key) {
    std::string text;
    bool flag = false;
    int number = 0;
    const bool found = ini.GetString(section, key, text);
    Check(ini.GetBool(section, key, flag) == found);
    Check(ini.GetInt(section, key, number) == found);
    if (found) {
        Check(flag == (text.find("true") != std::string::npos));
    }
}

void CheckSetters(zk::CIniFile& ini, const std::string& section, const std::string& key,
                  const std::string& value, int number) {
    const std::vector<std::string> before = ini.GetLines();
    if (!ini.SetString(section, key, value)) {
        Check(ini.GetLines() == before);
        return;
    }
    Check(ini.GetLines().size() <= before.size() + 2);
    std::string text;
    Check(ini.GetString(section, key, text) && text == value);

    int readNumber = 0;
    if (ini.SetInt(section, key, number)) {
        Check(ini.GetInt(section, key, readNumber) && readNumber == number);
    }
    bool flag = false;
    if (ini.SetBool(section, key, (number & 1) != 0)) {
        Check(ini.GetBool(section, key, flag) && flag == ((number & 1) != 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    zk::CIniFile ini;
    ini.LoadFromBytes(input);
    CheckLines(ini);

    std::vector<std::string> sections;
    std::vector<std::string> keys;
    CollectNames(ini, sections, keys);
    for (const std::string& section : sections) {
        for (const std::string& key : keys) {
            CheckGetters(ini, section, key);
        }
    }

    // Lookups by index, in and outside the array.
    std::string value;
    for (int index : {-1, 0, 1, ini.GetLineCount() - 1, ini.GetLineCount()}) {
        (void)ini.GetLine(index);
        (void)ini.IsSectionHeader(index);
        (void)ini.FindKey(index, keys.back(), value);
    }

    // Updates with the collected names; the values are cut from the input so
    // that they hold whatever bytes it holds (line feeds and brackets included).
    const std::size_t count = sections.size() < keys.size() ? sections.size() : keys.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string newValue(input.substr(i * 7 % (size + 1), 40));
        CheckSetters(ini, sections[i], keys[count - 1 - i], newValue,
                     static_cast<int>(size * 2654435761U));
    }
    CheckLines(ini);
    return 0;
}
