// zk-export-rename LIBRARY PLACEHOLDER NAME
//
// Gives an exported symbol of a linked ELF shared library a name that the
// linkers refuse to produce. The notifier plugins export their functions by
// the decorated Windows names "_TN_shownotify@8" and "_AC_shownotifyuin@20";
// an ELF linker reads "name@8" as symbol "name" of version "8" and fails. So
// the library is linked with a placeholder of the same length and the same
// GNU hash (h = h * 33 + byte), and the placeholder's bytes in the string
// tables are then overwritten with the real name. The hash table stays valid
// because the hash is unchanged; a library that also carries the old SysV hash
// table is refused, since that hash would change.
//
// Exits 0 when the library exports NAME afterwards (also when it already did).

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t GnuHash(const std::string& name) {
    std::uint32_t h = 5381;
    for (const char c : name) {
        h = h * 33 + static_cast<unsigned char>(c);
    }
    return h;
}

int Fail(const std::string& message) {
    (void)std::fprintf(stderr, "zk-export-rename: %s\n", message.c_str());
    return 1;
}

template <typename T>
bool ReadAt(const std::vector<char>& image, std::uint64_t offset, T& out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// Overwrites every symbol name in `symbols` (linked to string table `strings`)
// that equals `from` with `to`. Returns how many were renamed, -1 when the
// tables do not fit the file.
int RenameIn(std::vector<char>& image, const Elf64_Shdr& symbols, const Elf64_Shdr& strings,
             const std::string& from, const std::string& to, int& alreadyNamed) {
    if (symbols.sh_entsize != sizeof(Elf64_Sym) || strings.sh_offset > image.size() ||
        image.size() - strings.sh_offset < strings.sh_size) {
        return -1;
    }
    int renamed = 0;
    for (std::uint64_t i = 0; i < symbols.sh_size / sizeof(Elf64_Sym); ++i) {
        Elf64_Sym symbol{};
        if (!ReadAt(image, symbols.sh_offset + i * sizeof(Elf64_Sym), symbol)) {
            return -1;
        }
        if (symbol.st_name >= strings.sh_size ||
            strings.sh_size - symbol.st_name < from.size() + 1) {
            continue;
        }
        char* name = image.data() + strings.sh_offset + symbol.st_name;
        if (std::memcmp(name, to.c_str(), to.size() + 1) == 0) {
            ++alreadyNamed;
        } else if (std::memcmp(name, from.c_str(), from.size() + 1) == 0) {
            std::memcpy(name, to.data(), to.size());
            ++renamed;
        }
    }
    return renamed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        (void)std::fputs("usage: zk-export-rename LIBRARY PLACEHOLDER NAME\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const std::string from = argv[2];
    const std::string to = argv[3];
    if (from.size() != to.size() || GnuHash(from) != GnuHash(to)) {
        return Fail("'" + from + "' and '" + to + "' differ in length or GNU hash");
    }
    std::vector<char> image;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return Fail("cannot open " + path);
        }
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Elf64_Ehdr header{};
    if (!ReadAt(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr)) {
        return Fail(path + " is not a little-endian 64-bit ELF file");
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!ReadAt(image, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) {
            return Fail(path + ": section headers lie outside the file");
        }
    }
    int renamedDynamic = 0;
    int alreadyNamed = 0;
    for (const auto& section : sections) {
        if (section.sh_type == SHT_HASH) {
            return Fail(path + " has a SysV hash table; link it with --hash-style=gnu");
        }
    }
    for (const auto& section : sections) {
        if (section.sh_type != SHT_DYNSYM && section.sh_type != SHT_SYMTAB) {
            continue;
        }
        if (section.sh_link >= sections.size()) {
            return Fail(path + ": symbol table without its string table");
        }
        int named = 0;
        const int renamed = RenameIn(image, section, sections[section.sh_link], from, to, named);
        if (renamed < 0) {
            return Fail(path + ": symbol table lies outside the file");
        }
        if (section.sh_type == SHT_DYNSYM) {
            renamedDynamic += renamed;
            alreadyNamed += named;
        }
    }
    if (renamedDynamic == 0 && alreadyNamed == 0) {
        return Fail(path + " exports no symbol '" + from + "'");
    }
    if (renamedDynamic > 0) {
        // Written in place, same size, so the file keeps its mode.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        out.close();
        if (!out) {
            return Fail("cannot write " + path);
        }
    }
    return 0;
}
