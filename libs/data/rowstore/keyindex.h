// A hash index over row numbers, for checking a key that the rows' order
// cannot check. It stores only the 4-byte row numbers: the caller hashes a
// row's key and compares two rows' keys. Open addressing with linear
// probing, at most half full, growing by doubling; an erase pulls the later
// entries of its run back, so no tombstones are left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class KeyIndex {
public:
    using Hash = std::function<size_t(uint32_t row)>;
    using SameKey = std::function<bool(uint32_t a, uint32_t b)>;

    static constexpr uint32_t kEmpty = UINT32_MAX; // a free slot; never a row number

    KeyIndex(Hash hash, SameKey sameKey) : hash_(std::move(hash)), sameKey_(std::move(sameKey)) {}

    // Whether it has a table (reset() or an insert since the last clear()).
    bool built() const { return !table_.empty(); }
    // Empty, with room for `rows` rows before it grows.
    void reset(size_t rows);
    // Empty, and its table freed.
    void clear();

    // Adds `row`; whether its key is there already is the caller's question.
    void insert(uint32_t row);
    // Removes `row` itself; a row that is not there changes nothing.
    void erase(uint32_t row);
    // A row whose key equals the key of `row` (which need not be in the
    // index), or kEmpty.
    uint32_t find(uint32_t row) const;

    size_t size() const { return used_; }
    size_t memoryUsed() const { return table_.capacity() * sizeof(uint32_t); }

private:
    size_t home(uint32_t row) const { return hash_(row) & (table_.size() - 1); }

    Hash hash_;
    SameKey sameKey_;
    std::vector<uint32_t> table_; // a power of two in size
    size_t used_ = 0;
};
