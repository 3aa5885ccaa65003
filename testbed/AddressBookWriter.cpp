/*
 * Builds address-book byte images for tests: a header holding the record count, then one offset
 * slot per record, then each record's NUL-terminated strings. ContactRecord fills a record, and
 * PatchLe32 writes both the count and the offsets into the image.
 */
#include "AddressBookWriter.h"

#include <cassert>
#include <cstring>

#include "common/ByteOrder.h"

namespace zk::testbed {

AddressBookRecord ContactRecord(std::string_view name, std::string_view number) {
    AddressBookRecord record;
    record.strings[3] = std::string(name);
    record.numberString = "GG;" + std::string(number) + ";";
    return record;
}

void PatchLe32(std::string& bytes, std::size_t position, std::int32_t value) {
    assert(position + 4 <= bytes.size());
    std::uint8_t raw[4];
    StoreLe32(raw, static_cast<std::uint32_t>(value));
    std::memcpy(bytes.data() + position, raw, sizeof raw);
}

AddressBookImage BuildAddressBook(std::span<const AddressBookRecord> records, RecordOrder order) {
    const std::size_t count = records.size();
    AddressBookImage image;
    // The explicit length keeps the trailing NUL, which the literal alone would drop. With 2
    // records the resize below gives 21 zeroed bytes: N at 9..12 and offsets at 13..20.
    image.bytes.assign("dbfile3.\0", 9);
    image.bytes.resize(OffsetPosition(count));
    PatchLe32(image.bytes, kCountPosition, static_cast<std::int32_t>(count));

    const std::size_t dataStart = image.bytes.size();
    image.recordStarts.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Reversed order with 3 records lays out i = 2, 1, 0, but each offset is still written to
        // slot i.
        const std::size_t i = order == RecordOrder::kFileOrder ? k : count - 1 - k;
        const AddressBookRecord& record = records[i];
        image.recordStarts[i] = image.bytes.size();
        // Offsets count from the first data byte, so the first record laid out gets 0.
        PatchLe32(image.bytes, OffsetPosition(i),
                  static_cast<std::int32_t>(image.bytes.size() - dataStart));
        for (const std::string& text : record.strings) {
            image.bytes.append(text).push_back('\0');
        }
        image.bytes.append(record.numberString).push_back('\0');
    }
    return image;
}

}  // namespace zk::testbed
