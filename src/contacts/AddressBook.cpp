#include "contacts/AddressBook.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "common/Atoi.h"
#include "common/ByteOrder.h"
#include "common/NeverDestroyed.h"
#include "platform/FileSystem.h"

namespace zk {
namespace {

constexpr std::string_view kSignature{"dbfile3.\0", 9};
constexpr std::size_t kCountPosition = 9;
constexpr std::size_t kOffsetsPosition = 13;

std::int32_t LoadInt32At(std::string_view bytes, std::size_t position) {
    std::uint8_t raw[4];
    std::memcpy(raw, bytes.data() + position, sizeof raw);
    return LoadLe32Signed(raw);
}

// Reads the NUL-terminated string that starts at `position` and moves
// `position` past its terminator. At most kMaxStringLength characters are kept:
// a string that would fill a whole 2048-byte C buffer without a NUL
// is cut to 2047 characters plus the terminator, and the rest of it, up to its
// NUL, is skipped. Returns false when the data ends before the NUL.
bool ReadCString(std::string_view bytes, std::size_t& position, std::string& out) {
    if (position >= bytes.size()) {
        return false;
    }
    const char* start = bytes.data() + position;
    const std::size_t available = bytes.size() - position;
    const void* nul = std::memchr(start, '\0', available);
    if (nul == nullptr) {
        return false;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
    out.assign(start, std::min(length, AddressBook::kMaxStringLength));
    position += length + 1;
    return true;
}

// The number is the text between the number string's first and second ';'
// (after the first to the end when there is no second; the whole string when
// there is no ';').
std::int32_t NumberFromNumberString(std::string_view text) {
    const auto first = text.find(';');
    if (first != std::string_view::npos) {
        text.remove_prefix(first + 1);
        const auto second = text.find(';');
        if (second != std::string_view::npos) {
            text = text.substr(0, second);
        }
    }
    return ParseIntLikeAtoi(text);
}

std::optional<std::size_t> SelectorIndex(char selector) {
    switch (selector) {
        case 'i':
            return 0;
        case 'n':
            return 1;
        case 'p':
            return 2;
        case 'w':
            return 3;
        default:
            return std::nullopt;
    }
}

AddressBook& SharedAddressBook() {
    static NeverDestroyed<AddressBook> book;
    return book.get();
}

// Guards SharedAddressBook(): held only for a swap or one look-up, never while
// reading the file or calling anything else, so it is a leaf lock that may be
// taken while any other lock is held.
std::mutex& SharedAddressBookMutex() {
    static NeverDestroyed<std::mutex> mutex;
    return mutex.get();
}

}  // namespace

AddressBook::AddressBook() : m_slots(kSlotCount) {}

void AddressBook::Clear() {
    std::fill(m_slots.begin(), m_slots.end(), AddressBookEntry{});
}

void AddressBook::Swap(AddressBook& other) noexcept {
    m_slots.swap(other.m_slots);
}

AddressBookReadResult AddressBook::Parse(std::string_view bytes) {
    Clear();
    AddressBookReadResult result;
    if (bytes.substr(0, kSignature.size()) != kSignature) {
        result.status = AddressBookStatus::kNotAnAddressBook;
        return result;
    }
    if (bytes.size() < kOffsetsPosition) {
        result.status = AddressBookStatus::kTruncatedHeader;
        return result;
    }
    const std::int32_t count = LoadInt32At(bytes, kCountPosition);
    // Only the first 409 records are read, but the data area begins after all
    // N offsets. Computed in 64 bits: neither a huge nor a negative N, nor any
    // offset, can wrap it. A negative N reads no record.
    const std::int64_t dataStart =
        static_cast<std::int64_t>(kOffsetsPosition) + std::int64_t{4} * count;
    const std::size_t records =
        count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), kSlotCount);

    // A record whose offset or any of whose five strings lies past the end of
    // the file is dropped: its slot keeps at most its offset, no strings and
    // number 0. Fields cut off by the end of the file are not trustworthy, and
    // a half record could pair a name with the wrong number. Each record is
    // found through its own offset, so the records after a dropped one are
    // still read.
    std::array<std::string, 5> fields;
    for (std::size_t i = 0; i < records; ++i) {
        const std::size_t offsetPosition = kOffsetsPosition + 4 * i;
        if (offsetPosition + 4 > bytes.size()) {
            ++result.droppedRecords;
            continue;
        }
        AddressBookEntry& slot = m_slots[i];
        slot.offset = LoadInt32At(bytes, offsetPosition);
        const std::int64_t start = dataStart + slot.offset;
        if (start < 0 || start >= static_cast<std::int64_t>(bytes.size())) {
            ++result.droppedRecords;
            continue;
        }
        auto position = static_cast<std::size_t>(start);
        const bool complete = std::all_of(fields.begin(), fields.end(), [&](std::string& field) {
            return ReadCString(bytes, position, field);
        });
        if (!complete) {
            ++result.droppedRecords;
            continue;
        }
        for (std::size_t s = 0; s < slot.strings.size(); ++s) {
            slot.strings[s] = std::move(fields[s]);
        }
        slot.number = NumberFromNumberString(fields[4]);
    }
    return result;
}

AddressBookReadResult AddressBook::Read(const std::string& path) {
    Clear();
    AddressBookReadResult result;
    // Shared, so that the messenger can replace its file while it is read.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileForReading(path), &std::fclose);
    if (!file) {
        result.status = AddressBookStatus::kCannotOpen;
        result.systemError = errno;
        return result;
    }
    // Read in blocks up to one byte beyond the limit, without trusting a size
    // that the file system reports.
    std::string bytes;
    char block[16384];
    while (bytes.size() <= kMaxFileSize) {
        const std::size_t got = std::fread(block, 1, sizeof block, file.get());
        bytes.append(block, got);
        if (got < sizeof block) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        result.status = AddressBookStatus::kReadError;
        result.systemError = errno;
        return result;
    }
    if (bytes.size() > kMaxFileSize) {
        result.status = AddressBookStatus::kTooLarge;
        return result;
    }
    return Parse(bytes);
}

std::optional<std::string> AddressBook::Field(std::int32_t number, char selector) const {
    if (selector == 'd') {
        return std::to_string(number);
    }
    const auto index = SelectorIndex(selector);
    if (!index || number == 0) {
        return std::nullopt;
    }
    const auto slot =
        std::find_if(m_slots.begin(), m_slots.end(),
                     [number](const AddressBookEntry& e) { return e.number == number; });
    if (slot == m_slots.end() || slot->strings[*index].empty()) {
        return std::nullopt;
    }
    return slot->strings[*index];
}

std::string AddressBook::NameFor(std::int32_t number, std::string_view selectors) const {
    for (const char selector : selectors) {
        if (FoldChar(selector) == ' ') {
            break;
        }
        if (auto text = Field(number, selector)) {
            return std::move(*text);
        }
    }
    return {};
}

int AddressBook::ListNumbers(std::span<std::int32_t, kListRoom> numbers) const {
    std::size_t written = 0;
    for (const AddressBookEntry& slot : m_slots) {
        if (slot.number != 0) {
            numbers[++written] = slot.number;
        }
    }
    return static_cast<int>(written);
}

char FoldChar(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
        case 0xA5:  // Ą
        case 0xB9:  // ą
            return 'a';
        case 0xC6:  // Ć
        case 0xE6:  // ć
            return 'c';
        case 0xCA:  // Ę
        case 0xEA:  // ę
            return 'e';
        case 0xA3:  // Ł
        case 0xB3:  // ł
            return 'l';
        case 0xD1:  // Ń
        case 0xF1:  // ń
            return 'n';
        case 0xD3:  // Ó
        case 0xF3:  // ó
            return 'o';
        case 0x8C:  // Ś
        case 0x9C:  // ś
            return 's';
        case 0x8F:  // Ź
        case 0x9F:  // ź
        case 0xAF:  // Ż
        case 0xBF:  // ż
            return 'z';
        default:
            break;
    }
    // NUL is in the blank set as well as the 34 characters here.
    constexpr std::string_view kBlankSet{"~!@#$%^&*()_+`-=[]{};':\",/\\|<>?\r\n\t"};
    static_assert(kBlankSet.size() == 34);
    if (c == 0 || kBlankSet.find(ch) != std::string_view::npos) {
        return ' ';
    }
    if (ch >= 'A' && ch <= 'Z') {
        return static_cast<char>(ch - 'A' + 'a');
    }
    return ch;
}

AddressBookReadResult ReadAddressBook(const std::string& path) {
    // Build the new table apart, without the lock, then swap it in: the swap
    // is the only moment the shared table changes, and the old strings are
    // released afterwards with `fresh`, outside the lock too.
    AddressBook fresh;
    const AddressBookReadResult result = fresh.Read(path);
    InstallAddressBook(fresh);
    return result;
}

void InstallAddressBook(AddressBook& table) {
    const std::lock_guard lock(SharedAddressBookMutex());
    SharedAddressBook().Swap(table);
}

void ClearAddressBook() {
    AddressBook empty;
    const std::lock_guard lock(SharedAddressBookMutex());
    SharedAddressBook().Swap(empty);
}

std::optional<std::string> AddressBookField(std::int32_t number, char selector) {
    const std::lock_guard lock(SharedAddressBookMutex());
    return SharedAddressBook().Field(number, selector);
}

std::string ContactNameFor(std::int32_t number, std::string_view selectors) {
    const std::lock_guard lock(SharedAddressBookMutex());
    return SharedAddressBook().NameFor(number, selectors);
}

int ListAddressBookNumbers(std::span<std::int32_t, AddressBook::kListRoom> numbers) {
    const std::lock_guard lock(SharedAddressBookMutex());
    return SharedAddressBook().ListNumbers(numbers);
}

}  // namespace zk
