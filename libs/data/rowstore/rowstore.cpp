/*
 * Holds a result's rows in memory by column: fixed-width cells in blocks, one null bit per row,
 * and variable-length values in an arena that the cells point into. Rows are appended, from server
 * text through appendServerRow() or as edited versions through appendVersion(), and rollback()
 * drops them from the end. While a row is being built, rows_ is its number, so each column must
 * get its cell before rows_ advances. Blocks and chunks stay where they were allocated, so
 * pointers into them hold until a rollback drops them or the store goes.
 */
#include "rowstore.h"

#include "valuetext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sys/mman.h>

namespace {

// Goes through memcpy because a cell's address need not be aligned for T; a plain cast and read
// would be undefined behaviour there.
template <typename T> T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Compares instead of subtracting, since the difference of two int64_t values can overflow.
template <typename T> int cmp(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The server's order for floats: NaN after everything, equal to itself.
int cmpFloat(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : na ? 1 : -1;
    return cmp(a, b);
}

// Must agree with cmpFloat(): all NaNs are equal there whatever their bits, so they share one
// fixed hash here.
size_t hashFloat(double v) {
    if (std::isnan(v)) return 0x7ff8;
    if (v == 0) v = 0; // -0 equals 0
    return std::hash<double>()(v);
}

// Only for a cell that is not null: a negative len would turn into a huge size.
std::string_view text(const CellText& c) {
    return {c.data, size_t(c.len)};
}

// A timestamp with time zone keeps its offset (17 bits, signed: under 16
// hours either way) and its abbreviation number (15 bits) in one int32.
int32_t packZone(int32_t offset, uint16_t abbrev) {
    // The mask cuts a negative offset to its low 17 bits, so its sign does not spill into the
    // abbreviation. Offset 7200 with abbreviation 3 gives 3 * 131072 + 7200 = 400416.
    return int32_t((uint32_t(abbrev) << 17) | (uint32_t(offset) & 0x1ffffu));
}
// The left shift pushes the abbreviation out and brings the offset's sign to the top bit; the
// signed right shift then extends it. An offset of -3600 is packed as 127472 and comes back as
// -3600.
int32_t offsetOf(int32_t zone) {
    return int32_t(uint32_t(zone) << 15) >> 15;
}
// Shifts as unsigned, so a set top bit is not smeared over the result.
uint16_t abbrevOf(int32_t zone) {
    return uint16_t(uint32_t(zone) >> 17);
}

} // namespace

// ---------------------------------------------------------------- memory

namespace {

// Makes the pages of [from, to) writable now, in one call where the kernel can
// (Linux 5.14 and newer); elsewhere they are faulted in as they are written.
void populate(void* from, void* to) {
#ifdef MADV_POPULATE_WRITE
    const auto page = uintptr_t(4096);
    // madvise needs a page-aligned start, so the range is widened to whole pages. Bytes outside
    // [from, to) on the edge pages keep their contents.
    const uintptr_t start = uintptr_t(from) & ~(page - 1);
    const uintptr_t end = (uintptr_t(to) + page - 1) & ~(page - 1);
    // The result is ignored on purpose: when the call fails, the pages are faulted in by the first
    // writes and only speed is lost.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)to;
#endif
}

} // namespace

// mapped is the length of a block made by mmap, which munmap needs back; zero marks a block from
// malloc. The two must not be mixed up.
void FreeBlock::operator()(char* p) const {
    if (mapped)
        munmap(p, mapped);
    else
        std::free(p);
}

// Plain malloc, or for a large block that is filled at once a mapping with
// its pages made in one call (a page fault per 4 KiB costs more). Huge pages
// (MADV_HUGEPAGE) were tried and dropped: where the kernel must compact
// memory to find one, a load spent most of its time in the kernel.
Block allocateBlock(size_t bytes, bool filled) {
    constexpr size_t kMapFrom = size_t(1) << 20;
    if (filled && bytes >= kMapFrom) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not a null pointer.
        if (p == MAP_FAILED) throw std::bad_alloc();
        return Block(static_cast<char*>(p), FreeBlock{bytes});
    }
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return Block(static_cast<char*>(p));
}

// Finds the place of row size_ and sets the range [next_, end_) that can be filled before the next
// call. Block b holds 2^(b + kShift) rows, so each is twice as large as the one before, and
// earlier blocks are never copied. After a truncate() the block may exist already and is then
// filled further.
void CellBlocks::grow() {
    const int b = blockOf(size_);
    const size_t rows = size_t(1) << (b + kShift);
    if (size_t(b) == blocks_.size()) blocks_.push_back(allocateBlock(rows * size_t(width_)));
    auto* base = reinterpret_cast<unsigned char*>(blocks_[size_t(b)].get());
    next_ = base + size_t(size_ - firstRow(b)) * size_t(width_);
    // A block's pages are made a stripe at a time, just before its cells are
    // written: one call instead of a page fault per 4 KiB, and no page made
    // for the rows of a half-used last block that never come. append() calls
    // back here at the end of each stripe.
    constexpr size_t kStripe = size_t(64) << 10;
    // For 8-byte cells a stripe is 65536 / 8 = 8192 cells. At least one cell is taken, and the
    // stripe is cut at the end of the block, where the next call moves to a new one.
    const size_t cells = std::max<size_t>(1, kStripe / size_t(width_));
    const size_t left = rows - size_t(size_ - firstRow(b));
    end_ = next_ + std::min(cells, left) * size_t(width_);
    populate(next_, end_);
}

void CellBlocks::truncate(uint32_t rows) {
    size_ = rows;
    // Counts the blocks up to the one holding the last kept row, so a block whose first row would
    // be exactly `rows` is freed too.
    const size_t keep = rows == 0 ? 0 : size_t(blockOf(rows - 1)) + 1;
    if (blocks_.size() > keep) blocks_.resize(keep);
    next_ = end_ = nullptr; // the next append finds its place again
}

// Counts whole blocks, including cells not yet used, because that is what was asked of the
// allocator.
size_t CellBlocks::allocated() const {
    size_t n = 0;
    for (size_t b = 0; b < blocks_.size(); ++b)
        n += (size_t(1) << (b + kShift)) * size_t(width_);
    return n;
}

// ---------------------------------------------------------------- Arena

char* Arena::allotSlow(size_t size, const char*& entry) {
    // The length goes before the value, 7 bits a byte, lowest first, with the high bit set on all
    // but the last byte. A length of 300 becomes 0xAC 0x02, and zero takes one 0x00 byte. Ten
    // bytes are enough for 64 bits.
    unsigned char prefix[10];
    size_t n = 0;
    for (uint64_t len = size;; len >>= 7) {
        prefix[n++] = static_cast<unsigned char>((len & 0x7f) | (len >= 0x80 ? 0x80 : 0));
        if (len < 0x80) break;
    }
    const size_t need = n + size;
    constexpr size_t ownChunk = size_t(256) << 10, maxChunk = size_t(2) << 20;
    Chunk* chunk;
    if (need > ownChunk) {
        // A large value gets a chunk of its own, so the small ones keep filling theirs.
        chunks_.push_back({allocateBlock(need, true), need, 0});
        allocated_ += need;
        chunk = &chunks_.back();
    } else {
        // What is left at the end of the old chunk stays unused, since an entry must be
        // contiguous. current_ is an index, not a pointer, because chunks_ may move its elements
        // when it grows.
        if (current_ == kNone || chunks_[current_].size - chunks_[current_].used < need) {
            // A value larger than the next chunk size still has to fit.
            const size_t size = std::max(nextSize_, need);
            chunks_.push_back({allocateBlock(size, true), size, 0});
            allocated_ += size;
            current_ = chunks_.size() - 1;
            nextSize_ = std::min(nextSize_ * 2, maxChunk);
        }
        chunk = &chunks_[current_];
    }
    char* p = chunk->data.get() + chunk->used;
    std::memcpy(p, prefix, n);
    chunk->used += need;
    // The cell keeps the address of the prefix, from which get() finds both length and value; the
    // caller writes exactly `size` bytes at the returned address.
    entry = p;
    return p + n;
}

// Reads the length back from the prefix and returns a view into the arena without copying. The
// entry must not be null: callers check for null values first.
std::string_view Arena::get(const char* entry) {
    uint64_t len = 0;
    int shift = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(entry);
    for (;; shift += 7) {
        const unsigned char b = *p++;
        len |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
    }
    return {reinterpret_cast<const char*>(p), size_t(len)};
}

Arena::Mark Arena::mark() const {
    return {chunks_.size(), current_, current_ == kNone ? 0 : chunks_[current_].used};
}

// Chunks added after the mark are freed from the end. Of those that remain, only the one current
// at the mark can have received more entries, since a large value fills its own chunk completely,
// so resetting that one's fill level is enough.
void Arena::rollback(const Mark& m) {
    while (chunks_.size() > m.chunks) {
        allocated_ -= chunks_.back().size;
        chunks_.pop_back();
    }
    current_ = m.current;
    if (current_ != kNone) chunks_[current_].used = m.used;
}

// ---------------------------------------------------------------- RowStore

RowStore::RowStore(const std::vector<Storage>& storages, const SessionSettings& settings,
                   const std::vector<bool>& bytesAsIs)
    : format_(settings) {
    columns_.reserve(storages.size());
    for (size_t k = 0; k < storages.size(); ++k) {
        const Storage s = storages[k];
        // bytesAsIs may be shorter than the column list; columns past its end are decoded as
        // usual. The flag has no effect on other storages.
        const bool asIs = s == Storage::Bytes && k < bytesAsIs.size() && bytesAsIs[k];
        columns_.push_back(
            Column{s, storageTraits(s).width, asIs, CellBlocks(storageTraits(s).width), {}, {}});
    }
}

// Bits are kept 64 rows to a word, so row 70 is bit 6 of word 1. It must be called exactly once
// per column and row, before rows_ advances, or the words fall out of step with the rows.
void RowStore::setNull(Column& c, bool null) {
    if (rows_ % 64 == 0) c.nulls.push_back(0);
    if (null) c.nulls.back() |= uint64_t(1) << (rows_ % 64);
}

// Keeps the text to show in place of the formatted binary value. The map is keyed by row and stays
// small when most values format back to their text.
void RowStore::keepShown(Column& c, std::string_view text) {
    c.shown[rows_] = arena_.add(text);
}

// `cells` must hold one entry per column. The null bit is worked out once for the row, as it is
// the same in each column.
void RowStore::appendServerRow(const CellText* cells) {
    const uint64_t nullBit = uint64_t(1) << (rows_ % 64);
    const bool newWord = rows_ % 64 == 0;
    for (size_t k = 0; k < columns_.size(); ++k) {
        Column& c = columns_[k];
        if (newWord) c.nulls.push_back(0);
        appendCell(c, cells[k], nullBit);
    }
    ++rows_;
}

// Stores one server value. The ISO texts the server writes for ordinary dates
// and times are read as they stand (they format back the same); any other
// text is parsed, formatted again and compared, and what does not parse or
// does not come back the same keeps its text for display: its binary value
// (0 when it did not parse) only decides its place in the order.
void RowStore::appendCell(Column& c, const CellText& cell, uint64_t nullBit) {
    unsigned char* p = c.cells.append();
    // A null still takes a cell, so that the row number finds the cell in each column. Zeroing it
    // gives variable-length columns a null pointer, which bytes() checks for. An empty text is not
    // null: it gets an arena entry of length 0.
    if (cell.len < 0 || !cell.data) {
        c.nulls.back() |= nullBit;
        std::memset(p, 0, size_t(c.width));
        return;
    }
    const std::string_view t = text(cell);
    switch (c.storage) {
    case Storage::Text:
    case Storage::Decimal:
        store<const char*>(p, arena_.add(t));
        return;
    case Storage::Bytes: {
        // Decoded straight into the arena: no copy of the value on the way.
        const char* entry;
        // allot() is given the final size, so for encoded input the decoded length has to be known
        // first; byteaSize() supplies it.
        if (c.bytesAsIs)
            std::memcpy(arena_.allot(t.size(), entry), t.data(), t.size());
        else
            valuetext::decodeBytea(t, arena_.allot(valuetext::byteaSize(t), entry));
        store<const char*>(p, entry);
        return;
    }
    case Storage::Int16:
    case Storage::Int32:
    case Storage::Int64: {
        int64_t v = 0;
        if (!valuetext::parseInt(t, v)) keepShown(c, t);
        if (c.storage == Storage::Int16)
            store<int16_t>(p, int16_t(v));
        else if (c.storage == Storage::Int32)
            store<int32_t>(p, int32_t(v));
        else
            store<int64_t>(p, v);
        return;
    }
    case Storage::Bool: {
        bool v = false;
        if (!valuetext::parseBool(t, v)) keepShown(c, t);
        store<uint8_t>(p, v);
        return;
    }
    case Storage::Date: {
        int32_t days = 0;
        // The short path applies only while the session writes ISO dates; other styles go to
        // appendParsed(), which reads them with the session's settings.
        if (format_.iso() && valuetext::readCanonicalDate(t, days)) {
            store<int32_t>(p, days);
            return;
        }
        break;
    }
    case Storage::Time: {
        int64_t micros = 0;
        // No iso() check here: times are read and formatted without the session's settings.
        if (valuetext::readCanonicalTime(t, micros)) {
            store<int64_t>(p, micros);
            return;
        }
        break;
    }
    case Storage::TimeStamp: {
        int64_t wall = 0;
        if (format_.iso() && valuetext::readCanonicalTimestamp(t, wall)) {
            store<int64_t>(p, wall);
            return;
        }
        break;
    }
    case Storage::TimeStampTz: {
        int64_t utc = 0;
        int32_t offset = 0;
        if (format_.iso() && valuetext::readCanonicalTimestampTz(t, utc, offset)) {
            store<int64_t>(p, utc);
            // The cell is the UTC instant in 8 bytes followed by the packed zone in 4.
            // Abbreviation number 0 goes with a text whose zone is a plain offset.
            store<int32_t>(p + 8, packZone(offset, 0));
            return;
        }
        break;
    }
    default:
        break;
    }
    // Floats have no case above and come here directly; dates and times come when their quick
    // reading failed.
    appendParsed(c, p, t);
}

// Fills the cell at p, which appendCell() has already appended, and keeps the text unless
// formatting the stored value gives exactly the same characters. The formatted text goes into
// scratch_, reused from cell to cell to save an allocation each time.
void RowStore::appendParsed(Column& c, unsigned char* p, std::string_view t) {
    std::string& f = scratch_;
    f.clear();
    switch (c.storage) {
    case Storage::Float32:
    case Storage::Float64: {
        double v = 0;
        bool ok;
        // A 4-byte float is read and formatted as a float: formatted as a double it would show
        // extra digits and seldom match the server's text.
        if (c.storage == Storage::Float32) {
            float s = 0;
            ok = valuetext::readRoundedFloat(t, s);
            store<float>(p, s);
            if (ok) valuetext::formatFloat(s, f);
        } else {
            ok = valuetext::readRoundedDouble(t, v);
            store<double>(p, v);
            if (ok) valuetext::formatDouble(v, f);
        }
        if (!ok || f != t) keepShown(c, t);
        return;
    }
    case Storage::Date: {
        int32_t days = 0;
        const bool ok = format_.readDate(t, days);
        store<int32_t>(p, days);
        if (ok) format_.formatDate(days, f);
        if (!ok || f != t) keepShown(c, t);
        return;
    }
    case Storage::Time: {
        int64_t micros = 0;
        bool hasOffset = false;
        int32_t offset = 0;
        const bool ok = valuetext::parseTime(t, micros, hasOffset, offset);
        // Taking the offset off lets times with different offsets sort by the same clock:
        // 43200000000 microseconds with an offset of 7200 seconds is stored as 36000000000. The
        // cell has no room for the offset, so such a time always keeps its text.
        store<int64_t>(p, micros - int64_t(offset) * valuetext::kMicrosPerSecond);
        if (ok && !hasOffset) valuetext::formatTime(micros, f);
        if (!ok || hasOffset || f != t) keepShown(c, t);
        return;
    }
    case Storage::TimeStamp: {
        int64_t wall = 0;
        const bool ok = format_.readTimestamp(t, wall);
        store<int64_t>(p, wall);
        if (ok) format_.formatTimestamp(wall, f);
        if (!ok || f != t) keepShown(c, t);
        return;
    }
    case Storage::TimeStampTz: {
        int64_t utc = 0;
        int32_t offset = 0;
        uint16_t abbrev = 0;
        const bool ok = format_.readTimestampTz(t, utc, offset, abbrev);
        store<int64_t>(p, utc);
        store<int32_t>(p + 8, packZone(offset, abbrev));
        if (ok) format_.formatTimestampTz(utc, offset, abbrev, f);
        if (!ok || f != t) keepShown(c, t);
        return;
    }
    default:
        return;
    }
}

// Stores one value given in binary form, as an edit supplies it. For variable-length storage the
// value is in v.bytes; for the others it is in v.i or v.f, and v.bytes, when not empty, is the
// text to show for it.
void RowStore::appendValue(Column& c, const CellValue& v) {
    setNull(c, v.null);
    unsigned char* p = c.cells.append();
    if (isVarStorage(c.storage)) {
        // A null pointer stands for null, while an empty value gets a real entry, as in
        // appendCell().
        store<const char*>(p, v.null ? nullptr
                                     : arena_.add({v.bytes.constData(), size_t(v.bytes.size())}));
        return;
    }
    if (v.null) {
        std::memset(p, 0, size_t(c.width));
        return;
    }
    switch (c.storage) {
    case Storage::Int16:
        store<int16_t>(p, int16_t(v.i));
        break;
    case Storage::Int32:
    case Storage::Date:
        store<int32_t>(p, int32_t(v.i));
        break;
    case Storage::Bool:
        store<uint8_t>(p, v.i != 0);
        break;
    case Storage::Float32:
        store<float>(p, float(v.f));
        break;
    case Storage::Float64:
        store<double>(p, v.f);
        break;
    case Storage::TimeStampTz:
        store<int64_t>(p, v.i);
        store<int32_t>(p + 8, packZone(v.offset, v.abbrev));
        break;
    default:
        store<int64_t>(p, v.i);
        break;
    }
    if (!v.bytes.isEmpty()) keepShown(c, {v.bytes.constData(), size_t(v.bytes.size())});
}

void RowStore::appendCopy(Column& c, uint32_t from) {
    // The column's number comes from its address, so c must be an element of columns_, not a copy.
    const bool null = isNull(from, int(&c - columns_.data()));
    setNull(c, null);
    // For texts and bytes this copies the pointer, so both rows share one arena entry and a long
    // value is not duplicated. Appending may add a block but does not move the old ones, so the
    // source address stays good.
    std::memcpy(c.cells.append(), at(c, from), size_t(c.width));
    if (!c.shown.empty())
        if (auto it = c.shown.find(from); it != c.shown.end()) c.shown[rows_] = it->second;
}

// An edit does not overwrite a row: it appends a new one that takes the changed values and copies
// the rest from `from`. A null pointer in `changed`, or a column past its end, means unchanged;
// with kNoRow as the source such columns become null. Returns the new row's number.
uint32_t RowStore::appendVersion(uint32_t from, std::span<const CellValue* const> changed) {
    static const CellValue nullValue;
    for (size_t k = 0; k < columns_.size(); ++k) {
        Column& c = columns_[k];
        if (k < changed.size() && changed[k])
            appendValue(c, *changed[k]);
        else if (from == kNoRow)
            appendValue(c, nullValue);
        else
            appendCopy(c, from);
    }
    return rows_++;
}

void RowStore::rollback(const Mark& m) {
    for (Column& c : columns_) {
        c.cells.truncate(m.rows);
        c.nulls.resize((size_t(m.rows) + 63) / 64);
        // Clears the bits of the dropped rows in the last word. setNull() only sets bits, so a
        // leftover one would make a later row null. With 70 rows kept, two words stay and the mask
        // (1 << 6) - 1 keeps bits 0 to 5 of the second.
        if (m.rows % 64 && !c.nulls.empty()) c.nulls.back() &= (uint64_t(1) << (m.rows % 64)) - 1;
        // Needs the old rows_, so it runs before that is reset. Entries left behind would point
        // into arena memory about to be released and would attach to new rows with the same
        // numbers.
        for (uint32_t r = m.rows; r < rows_; ++r)
            c.shown.erase(r);
    }
    rows_ = m.rows;
    arena_.rollback(m.arena);
}

bool RowStore::isNull(uint32_t row, int col) const {
    return (columns_[size_t(col)].nulls[row / 64] >> (row % 64)) & 1;
}

CellValue RowStore::value(uint32_t row, int col) const {
    const Column& c = columns_[size_t(col)];
    CellValue v;
    // Returning here also keeps the null pointer of a null text or bytes cell away from
    // Arena::get().
    if (isNull(row, col)) return v;
    v.null = false;
    const unsigned char* p = at(c, row);
    switch (c.storage) {
    case Storage::Int16:
        v.i = load<int16_t>(p);
        break;
    case Storage::Int32:
    case Storage::Date:
        v.i = load<int32_t>(p);
        break;
    case Storage::Bool:
        v.i = load<uint8_t>(p);
        break;
    case Storage::Float32:
        v.f = load<float>(p);
        break;
    case Storage::Float64:
        v.f = load<double>(p);
        break;
    case Storage::TimeStampTz: {
        v.i = load<int64_t>(p);
        const int32_t zone = load<int32_t>(p + 8);
        v.offset = offsetOf(zone);
        v.abbrev = abbrevOf(zone);
        break;
    }
    case Storage::Decimal:
    case Storage::Text:
    case Storage::Bytes: {
        const std::string_view b = Arena::get(load<const char*>(p));
        // fromRawData() does not copy: the array points into the arena and must not be used after
        // the store is gone or a rollback has dropped the entry. Code that needs it longer has to
        // make a deep copy.
        v.bytes = QByteArray::fromRawData(b.data(), qsizetype(b.size()));
        return v;
    }
    default:
        v.i = load<int64_t>(p);
        break;
    }
    // The binary value is already in v; the kept text is added beside it, so formatValue() shows
    // the text and appendValue() can store both again.
    if (!c.shown.empty())
        if (auto it = c.shown.find(row); it != c.shown.end()) {
            const std::string_view s = Arena::get(it->second);
            v.bytes = QByteArray::fromRawData(s.data(), qsizetype(s.size()));
        }
    return v;
}

// Gives the value without building a CellValue, for Text, Decimal and Bytes columns only, whose
// cells hold arena pointers. Null and empty both come back as an empty view; isNull() tells them
// apart.
std::string_view RowStore::bytes(uint32_t row, int col) const {
    const Column& c = columns_[size_t(col)];
    const char* entry = load<const char*>(at(c, row));
    return entry ? Arena::get(entry) : std::string_view();
}

// Appends to `out` without clearing it, and appends nothing for a null. A kept text takes
// precedence over the binary value.
void RowStore::formatValue(Storage storage, const CellValue& v, std::string& out) const {
    if (v.null) return;
    if (isVarStorage(storage) || !v.bytes.isEmpty()) {
        out.append(v.bytes.constData(), size_t(v.bytes.size()));
        return;
    }
    switch (storage) {
    case Storage::Int16:
    case Storage::Int32:
    case Storage::Int64:
        out += std::to_string(v.i);
        break;
    case Storage::Bool:
        out += v.i ? "True" : "False";
        break;
    case Storage::Float32:
        valuetext::formatFloat(float(v.f), out);
        break;
    case Storage::Float64:
        valuetext::formatDouble(v.f, out);
        break;
    case Storage::Date:
        format_.formatDate(int32_t(v.i), out);
        break;
    case Storage::Time:
        valuetext::formatTime(v.i, out);
        break;
    case Storage::TimeStamp:
        format_.formatTimestamp(v.i, out);
        break;
    case Storage::TimeStampTz:
        format_.formatTimestampTz(v.i, v.offset, v.abbrev, out);
        break;
    default:
        break;
    }
}

int RowStore::compare(uint32_t a, uint32_t b, int col) const {
    const bool na = isNull(a, col), nb = isNull(b, col);
    // Nulls come before every value and equal each other. Deciding this first matters because a
    // null cell holds zeros and would otherwise compare as 0.
    if (na || nb) return na == nb ? 0 : na ? -1 : 1;
    const Column& c = columns_[size_t(col)];
    const unsigned char *pa = at(c, a), *pb = at(c, b);
    switch (c.storage) {
    case Storage::Int16:
        return cmp(load<int16_t>(pa), load<int16_t>(pb));
    case Storage::Int32:
    case Storage::Date:
        return cmp(load<int32_t>(pa), load<int32_t>(pb));
    case Storage::Bool:
        return cmp(load<uint8_t>(pa), load<uint8_t>(pb));
    case Storage::Float32:
        return cmpFloat(load<float>(pa), load<float>(pb));
    case Storage::Float64:
        return cmpFloat(load<double>(pa), load<double>(pb));
    case Storage::Decimal:
        return valuetext::compareDecimal(bytes(a, col), bytes(b, col));
    case Storage::Text:
    case Storage::Bytes: {
        // Compares bytes as unsigned values, so UTF-8 texts come in code point order and a prefix
        // comes before the longer text. No collation is applied.
        const int r = bytes(a, col).compare(bytes(b, col));
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    default:
        // Int64, Time and both timestamps. For a timestamp with time zone only the UTC instant
        // counts, so the same instant written with two offsets is equal.
        return cmp(load<int64_t>(pa), load<int64_t>(pb));
    }
}

// Gives the cell as one integer that orders like compare() for integers, booleans, dates and
// times, and must not be used for floats, decimals, texts or bytes. It does not look at the null
// bit: a null gives 0, the same as a real zero, so the caller must sort nulls out itself.
int64_t RowStore::sortKey(uint32_t row, int col) const {
    const Column& c = columns_[size_t(col)];
    const unsigned char* p = at(c, row);
    switch (c.storage) {
    case Storage::Int16:
        return load<int16_t>(p);
    case Storage::Int32:
    case Storage::Date:
        return load<int32_t>(p);
    case Storage::Bool:
        return load<uint8_t>(p);
    default:
        return load<int64_t>(p);
    }
}

// Values that compare() finds equal must hash the same, so each case reads the cell as compare()
// does; a change to one needs the same change in the other. Different values may share a hash, as
// null and False do with 0, and a comparison has to settle those.
size_t RowStore::hash(uint32_t row, int col) const {
    if (isNull(row, col)) return 0;
    const Column& c = columns_[size_t(col)];
    const unsigned char* p = at(c, row);
    switch (c.storage) {
    case Storage::Int16:
        return std::hash<int64_t>()(load<int16_t>(p));
    case Storage::Int32:
    case Storage::Date:
        return std::hash<int64_t>()(load<int32_t>(p));
    case Storage::Bool:
        return load<uint8_t>(p);
    case Storage::Float32:
        return hashFloat(load<float>(p));
    case Storage::Float64:
        return hashFloat(load<double>(p));
    case Storage::Decimal:
        return valuetext::hashDecimal(bytes(row, col));
    case Storage::Text:
    case Storage::Bytes:
        return std::hash<std::string_view>()(bytes(row, col));
    default:
        // Leaves out the zone of a timestamp with time zone, as compare() does.
        return std::hash<int64_t>()(load<int64_t>(p));
    }
}

// Counts memory reserved rather than filled: whole chunks and blocks, and the null words at 8
// bytes each. The 32 bytes per kept text estimate its map entry; the text itself is already in the
// arena's total. streamRows() checks this figure against the memory budget while loading.
size_t RowStore::memoryUsed() const {
    size_t n = arena_.allocated();
    for (const Column& c : columns_)
        n += c.cells.allocated() + c.nulls.capacity() * 8 + c.shown.size() * 32;
    return n;
}
