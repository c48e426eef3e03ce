// Column-wise storage of the rows of one result set opening.
//
// Each column is one typed array (integers, floats, dates and times in
// binary) plus a null bitmap; texts, exact decimals and binary values live in
// an arena of large chunks and the column holds one pointer per row. Rows are
// never changed in place: a posted edit appends a new version and the old
// one stays for the change log, so pointers into the arena stay valid until
// the store is destroyed (when the result set closes).
//
// Memory per row and column (plus 1 bit for the null bitmap):
//   smallint 2, integer 4, bigint 8, boolean 1, float4 4, float8 8,
//   date 4, time 8, timestamp 8, timestamp with time zone 12 (UTC, and the
//   offset and zone abbreviation it is shown with),
//   text / decimal / binary: 8 (pointer) + 1..5 (length) + the bytes.
// The result set adds 4 bytes per row for its order. Dates and times are read
// and formatted in the session's settings (sessionformat.h), so in any
// DateStyle formatting gives the server's text back. A value whose server
// text differs from what formatting its binary gives (extra_float_digits,
// offsets on times) additionally keeps that text in the arena, with a hash
// entry, so it is shown exactly as the server wrote it.
#pragma once

#include "resultcolumns.h"
#include "sessionformat.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class Storage : uint8_t {
    Int16,
    Int32,
    Int64,
    Bool,
    Float32,
    Float64,
    Decimal, // the decimal text; ordered numerically
    Date,
    Time,
    TimeStamp,
    TimeStampTz,
    Text,  // bytes in the client encoding; ordered by bytes (code points for UTF-8)
    Bytes, // raw bytes
};

// What each storage kind is, in one row per kind (the table below): the bytes a
// value takes in its column (variable-length values hold an arena pointer),
// and the range of the integer kinds. How each kind is parsed, compared and
// formatted stays in one switch per operation, so the loops over rows keep a
// branch on a constant instead of a call through a table.
struct StorageTraits {
    Storage storage;
    int width;     // bytes per cell
    bool variable; // the value lives in the arena: decimal text, text, bytes
    bool integer;  // a whole number in [minInt, maxInt]
    int64_t minInt;
    int64_t maxInt;
};

namespace rowstore_detail {
inline constexpr int64_t kMin16 = std::numeric_limits<int16_t>::min();
inline constexpr int64_t kMax16 = std::numeric_limits<int16_t>::max();
inline constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
inline constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
inline constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// One row per Storage, in its order. 8 bytes: 64-bit numbers and arena pointers;
// 12: microseconds and the packed zone.
// clang-format off
inline constexpr std::array<StorageTraits, size_t(Storage::Bytes) + 1> kStorageTraits{{
    // storage              width  variable integer min     max
    {Storage::Int16,        2,     false,   true,   kMin16, kMax16},
    {Storage::Int32,        4,     false,   true,   kMin32, kMax32},
    {Storage::Int64,        8,     false,   true,   kMin64, kMax64},
    {Storage::Bool,         1,     false,   false,  0,      0},
    {Storage::Float32,      4,     false,   false,  0,      0},
    {Storage::Float64,      8,     false,   false,  0,      0},
    {Storage::Decimal,      8,     true,    false,  0,      0},
    {Storage::Date,         4,     false,   false,  0,      0},
    {Storage::Time,         8,     false,   false,  0,      0},
    {Storage::TimeStamp,    8,     false,   false,  0,      0},
    {Storage::TimeStampTz,  12,    false,   false,  0,      0},
    {Storage::Text,         8,     true,    false,  0,      0},
    {Storage::Bytes,        8,     true,    false,  0,      0},
}};
// clang-format on

constexpr bool storageRowsInOrder() {
    for (size_t i = 0; i < kStorageTraits.size(); ++i)
        if (size_t(kStorageTraits[i].storage) != i) return false;
    return true;
}
static_assert(storageRowsInOrder(), "one row per Storage, in its order");
} // namespace rowstore_detail

// Inline, so the loops over rows read the table without a call.
inline const StorageTraits& storageTraits(Storage s) {
    return rowstore_detail::kStorageTraits[size_t(s)];
}

inline bool isVarStorage(Storage s) {
    return storageTraits(s).variable;
}

// One value outside the store: the edit buffer, and values read from it.
struct CellValue {
    bool null = true;
    int64_t i = 0;       // integers, booleans, days, microseconds (with time zone: UTC)
    int32_t offset = 0;  // timestamp with time zone: seconds east of UTC, as shown
    uint16_t abbrev = 0; // and its zone abbreviation outside ISO (SessionFormat::abbreviation)
    double f = 0;        // floats
    // Texts, decimals and binary values; for the other types the text shown in
    // place of the formatted value (empty: format it).
    QByteArray bytes;
};

// Memory that is never moved once handed out.
struct FreeBlock {
    size_t mapped = 0; // bytes mapped by allocateBlock itself, else 0 (malloc)
    void operator()(char* p) const;
};
using Block = std::unique_ptr<char, FreeBlock>;
// `filled`: the caller writes the whole block at once, so its pages are
// mapped in one go rather than faulted in one by one.
Block allocateBlock(size_t bytes, bool filled = false);

// Chunks that values are written into once, each prefixed by its length, and
// freed all together. Chunks grow from 64 KiB to 2 MiB; a value of more than
// 256 KiB gets a chunk of its own.
class Arena {
public:
    const char* add(std::string_view bytes) {
        const char* entry;
        char* p = allot(bytes.size(), entry);
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
        return entry;
    }
    // Room for a value of `size` bytes, written by the caller before the next
    // add or allot; the entry is what add() would have returned.
    char* allot(size_t size, const char*& entry) {
        // Most values are short and fit the current chunk: one length byte.
        if (size < 0x80 && current_ != kNone) {
            Chunk& c = chunks_[current_];
            if (c.size - c.used > size) {
                char* p = c.data.get() + c.used;
                *p = static_cast<char>(size);
                c.used += size + 1;
                entry = p;
                return p + 1;
            }
        }
        return allotSlow(size, entry);
    }
    static std::string_view get(const char* entry);

    struct Mark {
        size_t chunks = 0;
        size_t current = 0;
        size_t used = 0;
    };
    Mark mark() const;
    void rollback(const Mark& m); // frees everything added since `m`
    size_t allocated() const { return allocated_; }

private:
    char* allotSlow(size_t size, const char*& entry);
    struct Chunk {
        Block data;
        size_t size = 0;
        size_t used = 0;
    };
    static constexpr size_t kNone = size_t(-1);
    std::vector<Chunk> chunks_;
    size_t current_ = kNone; // the chunk small values go to
    size_t nextSize_ = size_t(64) << 10;
    size_t allocated_ = 0;
};

// Fixed-width cells of one column in blocks of 1024, 2048, 4096 ... rows: a
// row is found in constant time and no cell moves while rows are added.
class CellBlocks {
public:
    explicit CellBlocks(int width) : width_(width) {}
    // Room for the next row's cell.
    unsigned char* append() {
        if (next_ == end_) grow();
        unsigned char* p = next_;
        next_ += width_;
        ++size_;
        return p;
    }
    const unsigned char* at(uint32_t row) const {
        const int b = blockOf(row);
        return reinterpret_cast<const unsigned char*>(blocks_[size_t(b)].get()) +
               size_t(row - firstRow(b)) * size_t(width_);
    }
    void truncate(uint32_t rows); // keeps the first `rows` cells
    size_t allocated() const;

private:
    static constexpr int kShift = 10;
    static int blockOf(uint32_t row) { return 31 - __builtin_clz((row >> kShift) + 1); }
    static uint32_t firstRow(int block) { return ((1u << block) - 1) << kShift; }
    void grow(); // points next_ at the cell of row size_
    int width_;
    uint32_t size_ = 0;
    std::vector<Block> blocks_;
    unsigned char* next_ = nullptr; // the cell of row size_ while its block has room
    unsigned char* end_ = nullptr;
};

class RowStore {
public:
    static constexpr uint32_t kNoRow = UINT32_MAX;

    RowStore() = default;
    // Values are read and shown in the settings of the session that wrote them.
    // `bytesAsIs`: Bytes columns whose server cells are the bytes themselves,
    // not the server's text of them (binary transfer); by column, may be short.
    explicit RowStore(const std::vector<Storage>& storages, const SessionSettings& settings = {},
                      const std::vector<bool>& bytesAsIs = {});

    SessionFormat& format() { return format_; }
    const SessionFormat& format() const { return format_; }

    int columnCount() const { return int(columns_.size()); }
    Storage storage(int col) const { return columns_[size_t(col)].storage; }
    uint32_t rowCount() const { return rows_; }

    // Appends a row from the driver's cells, each the server's text.
    void appendServerRow(const CellText* cells);
    // Appends a version of row `from` (kNoRow: all null) with the values of
    // `changed` (non-null entries) in place of the old ones.
    uint32_t appendVersion(uint32_t from, std::span<const CellValue* const> changed);

    struct Mark {
        uint32_t rows;
        Arena::Mark arena;
    };
    Mark mark() const { return {rows_, arena_.mark()}; }
    void rollback(const Mark& m); // drops rows appended since `m`

    bool isNull(uint32_t row, int col) const;
    // The value; its bytes point into the arena (copy them before the store goes).
    CellValue value(uint32_t row, int col) const;
    // The bytes of a text, decimal or binary value.
    std::string_view bytes(uint32_t row, int col) const;
    // The value's text: the bytes of texts, decimals and binary values; for
    // the other types the server's text where it was kept, else the value
    // formatted. Booleans give "True"/"False". Nothing for null.
    void formatValue(Storage storage, const CellValue& value, std::string& out) const;

    // Order of two rows by one column: nulls first; numbers numerically,
    // texts and bytes byte-wise, timestamps with time zone by instant.
    int compare(uint32_t a, uint32_t b, int col) const;
    size_t hash(uint32_t row, int col) const; // equal by compare() => equal hash
    // Columns whose order is that of one integer per value (integers, booleans,
    // dates, times, timestamps): sortKey() orders non-null values as compare() does.
    static bool hasIntegerOrder(Storage s) {
        return s != Storage::Float32 && s != Storage::Float64 && s != Storage::Decimal &&
               s != Storage::Text && s != Storage::Bytes;
    }
    int64_t sortKey(uint32_t row, int col) const;

    size_t memoryUsed() const;

private:
    struct Column {
        Storage storage;
        int width;
        bool bytesAsIs;
        CellBlocks cells;
        std::vector<uint64_t> nulls;
        std::unordered_map<uint32_t, const char*> shown;
    };

    // The null bit is the row's in the column's last word of the bitmap.
    void appendCell(Column& c, const CellText& cell, uint64_t nullBit);
    void appendParsed(Column& c, unsigned char* cell, std::string_view text);
    void appendValue(Column& c, const CellValue& v);
    void appendCopy(Column& c, uint32_t from);
    void setNull(Column& c, bool null);
    void keepShown(Column& c, std::string_view text);
    static const unsigned char* at(const Column& c, uint32_t row) { return c.cells.at(row); }

    std::vector<Column> columns_;
    uint32_t rows_ = 0;
    Arena arena_;
    SessionFormat format_;
    std::string scratch_;
};
