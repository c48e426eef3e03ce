/*
 * Finds rows with equal keys while holding only row numbers, so a row in the table must stay
 * readable in the caller's data, with its key unchanged, until it is erased: growth and erase()
 * hash stored rows again. Probing ends at a free slot, which insert() guarantees by keeping half
 * the table empty.
 */
#include "keyindex.h"

void KeyIndex::reset(size_t rows) {
    size_t capacity = 16;
    while (capacity < rows * 2)
        capacity *= 2;
    table_.assign(capacity, kEmpty);
    used_ = 0;
}

void KeyIndex::clear() {
    std::vector<uint32_t>().swap(table_);
    used_ = 0;
}

void KeyIndex::insert(uint32_t row) {
    if ((used_ + 1) * 2 > table_.size()) {
        std::vector<uint32_t> old(table_.empty() ? 16 : table_.size() * 2, kEmpty);
        old.swap(table_);
        used_ = 0;
        for (uint32_t r : old)
            if (r != kEmpty) insert(r);
    }
    const size_t mask = table_.size() - 1;
    size_t i = home(row);
    while (table_[i] != kEmpty)
        i = (i + 1) & mask;
    table_[i] = row;
    ++used_;
}

uint32_t KeyIndex::find(uint32_t row) const {
    if (table_.empty()) return kEmpty;
    const size_t mask = table_.size() - 1;
    for (size_t i = home(row); table_[i] != kEmpty; i = (i + 1) & mask)
        if (sameKey_(table_[i], row)) return table_[i];
    return kEmpty;
}

void KeyIndex::erase(uint32_t row) {
    if (table_.empty()) return;
    const size_t mask = table_.size() - 1;
    size_t i = home(row);
    while (table_[i] != row) {
        if (table_[i] == kEmpty) return;
        i = (i + 1) & mask;
    }
    // Pull back each later entry of the run whose home is not between the
    // hole and it, so every entry stays reachable from its home.
    for (size_t j = (i + 1) & mask; table_[j] != kEmpty; j = (j + 1) & mask) {
        const size_t h = home(table_[j]);
        // The run may wrap past the table's end. With 16 slots, the hole at 14 and an entry at 1,
        // homes 15, 0 and 1 lie between and the entry stays; home 14 does not, so it moves.
        const bool between = i <= j ? (i < h && h <= j) : (i < h || h <= j);
        if (!between) {
            table_[i] = table_[j];
            i = j;
        }
    }
    table_[i] = kEmpty;
    --used_;
}
