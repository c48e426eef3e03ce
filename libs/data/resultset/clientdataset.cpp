/*
 * Holds the rows of a provider's packet in memory and lets callers move through them, edit them
 * and undo the changes. order_ maps each position to a row version in rows_, and cur_ is a
 * position in order_, -1 when there is no row. Edited cells gather in edits_ until postRow appends
 * a new version, checks the keys, puts the version into order_ and logs the old and new numbers.
 * Cursor moves first pass through CheckBrowseMode, which posts or cancels an open edit. Links of
 * the attached data sources are told of the changes through notify.
 */
#include "clientdataset.h"

#include "datasource.h"
#include "errors.h"

#include <algorithm>
#include <numeric>

namespace {

// True when both name the same columns, in any order and direction.
bool sameColumns(const std::vector<int>& key, const std::vector<TSortColumn>& sort) {
    // Without an order there is nothing to search by, so no key may count as sorted.
    if (sort.empty()) return false;
    for (const TSortColumn& s : sort)
        if (std::find(key.begin(), key.end(), s.column) == key.end()) return false;
    // The reverse check is needed too: key {1, 2} with sort {1} passes the first loop and fails
    // here on column 2.
    for (int c : key)
        if (std::none_of(sort.begin(), sort.end(),
                         [c](const TSortColumn& s) { return s.column == c; }))
            return false;
    return true;
}

} // namespace

TClientDataSet::TClientDataSet(QString name) : name_(std::move(name)) {}

TClientDataSet::~TClientDataSet() {
    // Set before Close, so that neither the links nor AfterClose are called on an object that is
    // going away.
    destroying_ = true;
    Close();
    // The sources outlive this call, so their pointers back to the dataset are cleared.
    for (TDataSource* s : sources_)
        s->dataSet_ = nullptr;
}

template <typename F> void TClientDataSet::notify(F&& f) {
    if (destroying_) return;
    // Walks a copy, since a link may add or remove sources while it is called; the lookup in
    // sources_ then skips those removed meanwhile without touching them.
    const std::vector<TDataSource*> sources = sources_;
    for (TDataSource* s : sources)
        if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->notify(f);
}

void TClientDataSet::addSource(TDataSource* source) {
    sources_.push_back(source);
}

void TClientDataSet::removeSource(TDataSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void TClientDataSet::checkActive() const {
    if (!Active())
        throw EDatabaseError(componentMessage(
            name_, QStringLiteral("Cannot perform this operation on a closed dataset")));
}

void TClientDataSet::checkCanModify() const {
    if (!CanModify())
        throw EDatabaseError(
            componentMessage(name_, QStringLiteral("Cannot modify a read-only dataset")));
}

// ---------------------------------------------------------------- open and close

void TClientDataSet::Open() {
    if (Active()) return;
    if (!provider_)
        throw EDatabaseError(
            componentMessage(name_, QStringLiteral("Missing data provider or data packet")));
    // Fetched before any member changes, so a provider that throws leaves the dataset closed.
    TDataPacket packet = provider_->getPacket();

    rows_ = std::move(packet.rows);
    // CancelUpdates rolls back to this mark; versions appended by later posts lie beyond it.
    fetched_ = rows_.mark();
    sort_ = std::move(packet.order);
    keys_.clear();
    for (TKeyDef& def : packet.keys) {
        // The index functions keep this position rather than a reference, because keys_ may move
        // its elements as it grows.
        const size_t k = keys_.size();
        // Has to be worked out before `def` is moved into the new key.
        const bool bySort = sameColumns(def.columns, sort_);
        keys_.push_back(
            {std::move(def), bySort,
             KeyIndex([this, k](uint32_t row) { return keyHash(keys_[k], row); },
                      [this, k](uint32_t a, uint32_t b) { return sameKey(keys_[k], a, b); })});
    }
    fields_.clear();
    for (size_t k = 0; k < packet.fields.size(); ++k)
        fields_.push_back(std::make_unique<TField>(this, int(k), std::move(packet.fields[k])));
    // An empty slot means the field was not edited; an edit to null is a slot that holds a null
    // value.
    edits_.assign(fields_.size(), std::nullopt);
    order_.resize(rows_.rowCount());
    std::iota(order_.begin(), order_.end(), 0u);
    // Rows that already come in order cost one pass; the sort is stable, so
    // rows the order columns cannot tell apart keep the server's order.
    serverOrdered_ = packet.serverOrdered;
    // A packet marked as ordered by the server is taken as it comes, without comparing its rows
    // here.
    if (!sort_.empty() && !serverOrdered_) {
        bool sorted = true;
        for (size_t k = 1; k < order_.size() && sorted; ++k)
            sorted = comparePos(order_[k - 1], order_[k]) <= 0;
        if (!sorted) sortOrder();
    }
    log_.clear();
    modified_ = false;
    state_ = dsBrowse;
    cur_ = order_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = order_.empty();

    // The links hear of the opening before the AfterOpen handler runs, so the handler finds them
    // already updated.
    notify([](TDataLink* l) { l->activeChanged(); });
    if (AfterOpen && !destroying_) AfterOpen(this);
}

void TClientDataSet::Close() {
    if (!Active()) return;
    state_ = dsInactive;
    // The fields live until the links have let go of them.
    const std::vector<std::unique_ptr<TField>> fields = std::move(fields_);
    fields_.clear();
    edits_.clear();
    modified_ = false;
    rows_ = RowStore();
    fetched_ = {};
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint32_t>().swap(order_);
    sort_.clear();
    keys_.clear();
    std::vector<TChange>().swap(log_);
    cur_ = -1;
    bof_ = eof_ = true;

    notify([](TDataLink* l) { l->activeChanged(); });
    if (AfterClose && !destroying_) AfterClose(this);
}

// ---------------------------------------------------------------- cursor

void TClientDataSet::move(int to, bool bof, bool eof) {
    const int before = cur_;
    cur_ = to;
    bof_ = bof;
    eof_ = eof;
    // A move that ends on the same row only updates bof_ and eof_; the links are not told.
    if (cur_ != before) notify([to](TDataLink* l) { l->currentRowChanged(to); });
}

void TClientDataSet::First() {
    checkActive();
    CheckBrowseMode();
    move(order_.empty() ? -1 : 0, true, order_.empty());
}

void TClientDataSet::Last() {
    checkActive();
    CheckBrowseMode();
    move(int(order_.size()) - 1, order_.empty(), true);
}

void TClientDataSet::Next() {
    MoveBy(1);
}
void TClientDataSet::Prior() {
    MoveBy(-1);
}

int TClientDataSet::MoveBy(int distance) {
    checkActive();
    CheckBrowseMode();
    // Read after CheckBrowseMode, which may have cancelled an insert and so shortened order_.
    const int n = int(order_.size());
    if (n == 0) {
        bof_ = eof_ = true;
        return 0;
    }
    // The sum is taken in 64 bits, so a very large distance is clamped instead of overflowing.
    const int target = int(std::clamp<qint64>(qint64(cur_) + distance, 0, n - 1));
    const int moved = target - cur_;
    // The end flags are set only when the move was cut short. From position 8 of 10 rows,
    // MoveBy(1) reaches 9 with eof_ false, while MoveBy(3) also stops at 9, returns 1 and sets
    // eof_.
    move(target, distance < 0 && moved > distance, distance > 0 && moved < distance);
    return moved;
}

void TClientDataSet::setRecNo(int recNo) {
    checkActive();
    CheckBrowseMode();
    // Record numbers start at 1 and are clamped: with 10 rows, 0 goes to the first and 99 to the
    // last.
    if (!order_.empty()) move(std::clamp(recNo, 1, int(order_.size())) - 1, false, false);
}

// ---------------------------------------------------------------- editing

void TClientDataSet::discardEdit() {
    // Tells no link; the callers send their notices once their own changes are complete.
    state_ = dsBrowse;
    std::fill(edits_.begin(), edits_.end(), std::nullopt);
    modified_ = false;
}

void TClientDataSet::Edit() {
    checkActive();
    if (state_ == dsEdit || state_ == dsInsert) return;
    checkCanModify();
    // With no row to edit, editing starts a new one instead.
    if (order_.empty()) {
        Insert();
        return;
    }
    // This resets the state to dsBrowse, so the new state has to be set after it.
    discardEdit();
    state_ = dsEdit;
    notify([](TDataLink* l) { l->stateChanged(); });
}

void TClientDataSet::Insert() {
    checkActive();
    CheckBrowseMode();
    checkCanModify();
    insertAt(cur_ < 0 ? 0 : cur_);
}

void TClientDataSet::Append() {
    checkActive();
    CheckBrowseMode();
    checkCanModify();
    insertAt(int(order_.size()));
}

void TClientDataSet::insertAt(int position) {
    // Cancel returns the cursor to this position.
    beforeInsert_ = cur_;
    // The placeholder holds the new row's position until postRow replaces it. It names no row in
    // rows_, so it must not be used to read or compare there.
    order_.insert(order_.begin() + position, kPending);
    discardEdit();
    state_ = dsInsert;
    cur_ = position;
    bof_ = eof_ = false;
    notify([position](TDataLink* l) { l->rowInserted(position); });
    notify([position](TDataLink* l) { l->currentRowChanged(position); });
    notify([](TDataLink* l) { l->stateChanged(); });
}

void TClientDataSet::Post() {
    checkActive();
    if (state_ != dsEdit && state_ != dsInsert) return;
    notify([](TDataLink* l) { l->updateData(); });
    // Posts an insert even when no cell was set, whereas CheckBrowseMode cancels such an insert.
    postRow();
}

void TClientDataSet::CheckBrowseMode() {
    checkActive();
    if (state_ != dsEdit && state_ != dsInsert) return;
    // Comes before the test of modified_, so that cells set by a link during this call still
    // count.
    notify([](TDataLink* l) { l->updateData(); });
    if (modified_)
        postRow();
    else
        Cancel();
}

void TClientDataSet::postRow() {
    const bool inserting = state_ == dsInsert;
    // An edit that set no cell ends here, without a new version or a log entry.
    if (!inserting && !modified_) {
        discardEdit();
        notify([](TDataLink* l) { l->stateChanged(); });
        return;
    }
    // A missing value throws before anything is stored, so the edit stays open with its cells
    // intact and can be corrected.
    for (const auto& f : fields_)
        if (f->Required() && cellIsNull(cur_, f->Index()))
            throw EDatabaseError(
                QStringLiteral("Field '%1' must have a value").arg(f->FieldName()));

    const uint32_t old = inserting ? RowStore::kNoRow : order_[size_t(cur_)];
    std::vector<const CellValue*> changed(fields_.size(), nullptr);
    for (size_t k = 0; k < edits_.size(); ++k)
        if (edits_[k]) changed[k] = &*edits_[k];
    const RowStore::Mark mark = rows_.mark();
    // The version is stored before the key checks because these read both rows from the store; a
    // violation rolls it back to the mark.
    const uint32_t row = rows_.appendVersion(old, changed);
    for (Key& key : keys_) {
        // A key with none of its columns edited keeps its old value and cannot newly clash, so it
        // is not checked.
        if ((inserting || keyEdited(key)) && !keyHasNull(key, row) && violates(key, row, old)) {
            rows_.rollback(mark);
            throw EDatabaseError(QStringLiteral("Key violation."));
        }
    }

    // Runs only after all keys have passed, so no index is left holding a version that was rolled
    // back. Indexes not yet built are skipped, as buildIndex reads order_ when one is needed.
    for (Key& key : keys_)
        if (key.index.built()) {
            if (old != RowStore::kNoRow) key.index.erase(old);
            if (!keyHasNull(key, row)) key.index.insert(row);
        }
    order_[size_t(cur_)] = row;
    // The old version stays in rows_, so changeValue can still read both sides of the change.
    log_.push_back({inserting ? TUpdateKind::Inserted : TUpdateKind::Modified, old, row});
    discardEdit();
    const int from = cur_;
    // Reads the row from order_, so the new version must already stand at `from`.
    const int to = reposition(from);
    cur_ = to;

    notify([](TDataLink* l) { l->stateChanged(); });
    // Sent before rowChanged, whose position is that of the new order.
    if (to != from) notify([from, to](TDataLink* l) { l->rowMoved(from, to); });
    notify([to](TDataLink* l) { l->rowChanged(to); });
    if (to != from) notify([to](TDataLink* l) { l->currentRowChanged(to); });
}

void TClientDataSet::Cancel() {
    checkActive();
    if (state_ == dsEdit) {
        const bool wasModified = modified_;
        discardEdit();
        // Copied, so the later notice names the cancelled row even if a link moves the cursor
        // meanwhile.
        const int row = cur_;
        notify([](TDataLink* l) { l->stateChanged(); });
        notify([](TDataLink* l) { l->recordChanged(nullptr); });
        if (wasModified) notify([row](TDataLink* l) { l->rowChanged(row); });
    } else if (state_ == dsInsert) {
        const int position = cur_;
        order_.erase(order_.begin() + position);
        discardEdit();
        const int n = int(order_.size());
        // Taking out the placeholder makes the earlier positions valid again: Append from position
        // 2 of 5 rows puts it at 5, and cancelling returns to 2.
        cur_ = n == 0 ? -1 : std::clamp(beforeInsert_, 0, n - 1);
        bof_ = eof_ = n == 0;
        const int row = cur_;
        notify([position](TDataLink* l) { l->rowRemoved(position); });
        notify([](TDataLink* l) { l->stateChanged(); });
        notify([row](TDataLink* l) { l->currentRowChanged(row); });
    }
}

void TClientDataSet::Delete() {
    checkActive();
    // A row not yet posted has no version to delete or log, so dropping the insert is enough.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    checkCanModify();
    if (order_.empty())
        throw EDatabaseError(componentMessage(
            name_, QStringLiteral("Cannot perform this operation on an empty dataset")));
    const bool wasEditing = state_ == dsEdit;
    // Unposted cells are thrown away; the log records the row as last posted.
    discardEdit();
    const int position = cur_;
    const uint32_t row = order_[size_t(position)];
    for (Key& key : keys_)
        if (key.index.built()) key.index.erase(row);
    order_.erase(order_.begin() + position);
    log_.push_back({TUpdateKind::Deleted, row, RowStore::kNoRow});
    const int n = int(order_.size());
    // The next row slides into the gap and becomes current; after deleting the last of 5 rows,
    // position 4, the cursor goes to 3.
    cur_ = n == 0 ? -1 : std::min(position, n - 1);
    bof_ = eof_ = n == 0;
    const int current = cur_;

    notify([position](TDataLink* l) { l->rowRemoved(position); });
    if (wasEditing) notify([](TDataLink* l) { l->stateChanged(); });
    notify([current](TDataLink* l) { l->currentRowChanged(current); });
}

void TClientDataSet::CancelUpdates() {
    checkActive();
    const bool wasEditing = state_ != dsBrowse;
    discardEdit();
    // Drops every version posted since Open, so the rows left are numbered 0 to fetched_.rows - 1
    // again.
    rows_.rollback(fetched_);
    // Refilling with all the fetched numbers brings back deleted rows and leaves out inserted
    // ones.
    order_.resize(fetched_.rows);
    std::iota(order_.begin(), order_.end(), 0u);
    if (!sort_.empty() && !serverOrdered_) sortOrder();
    // The indexes may name versions that were just rolled back, so they cannot be kept.
    for (Key& key : keys_)
        key.index.clear();
    log_.clear();
    cur_ = order_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = order_.empty();
    const int current = cur_;

    notify([](TDataLink* l) { l->dataSetChanged(); });
    if (wasEditing) notify([](TDataLink* l) { l->stateChanged(); });
    notify([current](TDataLink* l) { l->currentRowChanged(current); });
}

// ---------------------------------------------------------------- order and keys

void TClientDataSet::sortOrder() {
    // Both callers fill order_ with ascending row numbers first; only then does the tie-break
    // below match a stable sort.
    const TSortColumn& first = sort_.front();
    if (sort_.size() == 1 && RowStore::hasIntegerOrder(rows_.storage(first.column))) {
        // One integer-ordered column (the usual primary key): sort the keys
        // pulled out once, not rows compared pair by pair through the store.
        // The row number breaks ties, which keeps the sort stable.
        struct Entry {
            int rank; // nulls before (0) or after (2) the values (1)
            int64_t key;
            uint32_t row;
        };
        std::vector<Entry> entries(order_.size());
        for (size_t k = 0; k < order_.size(); ++k) {
            const uint32_t row = order_[k];
            const bool null = rows_.isNull(row, first.column);
            entries[k] = {null ? (first.nullsFirst ? 0 : 2) : 1,
                          null ? 0 : rows_.sortKey(row, first.column), row};
        }
        const bool descending = first.descending;
        std::sort(entries.begin(), entries.end(), [descending](const Entry& a, const Entry& b) {
            // The rank is compared before the direction is applied, so a descending sort does not
            // move the nulls to the other end.
            if (a.rank != b.rank) return a.rank < b.rank;
            if (a.key != b.key) return descending ? b.key < a.key : a.key < b.key;
            return a.row < b.row;
        });
        for (size_t k = 0; k < entries.size(); ++k)
            order_[k] = entries[k].row;
        return;
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [this](uint32_t a, uint32_t b) { return comparePos(a, b) < 0; });
}

int TClientDataSet::comparePos(uint32_t a, uint32_t b) const {
    for (const TSortColumn& s : sort_) {
        const bool na = rows_.isNull(a, s.column), nb = rows_.isNull(b, s.column);
        if (na || nb) {
            // Two nulls are equal here, and the next column decides.
            if (na == nb) continue;
            // With nullsFirst, a null in `a` gives -1 and a null in `b` gives 1; without it the
            // signs swap. The descending flag plays no part.
            return na == s.nullsFirst ? -1 : 1;
        }
        if (const int r = rows_.compare(a, b, s.column)) return s.descending ? -r : r;
    }
    return 0;
}

// Moves the row at `from` to its place in the order; returns where it went.
int TClientDataSet::reposition(int from) {
    const int n = int(order_.size());
    if (sort_.empty()) return from;
    const uint32_t row = order_[size_t(from)];
    // A row that still fits between its neighbours stays put, even among equal ones, which saves a
    // move and its notices.
    if ((from == 0 || comparePos(order_[size_t(from - 1)], row) <= 0) &&
        (from == n - 1 || comparePos(row, order_[size_t(from + 1)]) <= 0))
        return from;
    // After the last row that does not sort after it, among the others.
    auto at = [&](int i) { return order_[size_t(i < from ? i : i + 1)]; };
    // Searches the n - 1 other rows as if `from` were taken out, so `lo` ends as the row's final
    // position. The others must already be in comparePos order.
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (comparePos(row, at(mid)) < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    const auto it = order_.begin();
    // The rotation shifts the rows between by one place. Moving from 3 to 1 rotates positions 1 to
    // 3 and pushes two rows down; moving from 1 to 3 pulls two rows up.
    if (lo < from)
        std::rotate(it + lo, it + from, it + from + 1);
    else
        std::rotate(it + from, it + from + 1, it + lo + 1);
    return lo;
}

bool TClientDataSet::keyEdited(const Key& key) const {
    // A cell set to its old value counts as edited too; violates then has to leave the replaced
    // version out.
    return std::any_of(key.def.columns.begin(), key.def.columns.end(),
                       [this](int c) { return edits_[size_t(c)].has_value(); });
}

bool TClientDataSet::keyHasNull(const Key& key, uint32_t row) const {
    // Rows with a null in the key never clash, as on the server.
    return std::any_of(key.def.columns.begin(), key.def.columns.end(),
                       [&](int c) { return rows_.isNull(row, c); });
}

bool TClientDataSet::sameKey(const Key& key, uint32_t a, uint32_t b) const {
    return std::all_of(key.def.columns.begin(), key.def.columns.end(),
                       [&](int c) { return rows_.compare(a, b, c) == 0; });
}

// Whether another current row has the key of `row` (a version not yet in the
// order; `old` is the version it replaces).
bool TClientDataSet::violates(Key& key, uint32_t row, uint32_t old) {
    if (key.bySort) {
        // The other rows are sorted by exactly the key's columns: the equal
        // ones stand together, from the first one not before `row`.
        const int n = int(order_.size()) - 1;
        // Skips cur_, where order_ still holds the replaced version or the placeholder. With cur_
        // at 2, index 1 is position 1 and index 2 is position 3.
        auto at = [&](int i) { return order_[size_t(i < cur_ ? i : i + 1)]; };
        int lo = 0, hi = n;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (comparePos(at(mid), row) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (int i = lo; i < n && comparePos(at(i), row) == 0; ++i)
            if (sameKey(key, at(i), row)) return true;
        return false;
    }
    // Built on the first check that needs it; from then on postRow and Delete keep it up to date.
    if (!key.index.built()) buildIndex(key);
    const uint32_t same = key.index.find(row);
    // The replaced version is still in the index at this point, and finding it is no clash.
    return same != KeyIndex::kEmpty && same != old;
}

size_t TClientDataSet::keyHash(const Key& key, uint32_t row) const {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    // Only the column hashes go in, never the row number, so that two versions with the same key
    // can meet in the index.
    for (int c : key.def.columns)
        h = (h ^ rows_.hash(row, c)) * 0x100000001b3ull;
    // A multiplication carries bits only upwards; the shifts bring the high ones back down, so the
    // low bits depend on the whole key.
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return size_t(h);
}

void TClientDataSet::buildIndex(Key& key) {
    key.index.reset(order_.size());
    // During an insert order_ holds the placeholder, which has no cells to hash. Rows with a null
    // in the key stay out because they never clash.
    for (uint32_t row : order_)
        if (row != kPending && !keyHasNull(key, row)) key.index.insert(row);
}

size_t TClientDataSet::memoryUsed() const {
    // Counts the reserved capacity of order_, not just the part in use.
    size_t n = rows_.memoryUsed() + order_.capacity() * sizeof(uint32_t);
    for (const Key& k : keys_)
        n += k.index.memoryUsed();
    return n;
}

// ---------------------------------------------------------------- fields

TField* TClientDataSet::FindField(const QString& name) const {
    // Where names differ only in case, the first field in the packet's order is returned.
    for (const auto& f : fields_)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

TField* TClientDataSet::FieldByName(const QString& name) const {
    if (TField* f = FindField(name)) return f;
    throw EDatabaseError(componentMessage(name_, QStringLiteral("Field '%1' not found").arg(name)));
}

QVariant TClientDataSet::changeValue(uint32_t version, int field) const {
    if (version >= rows_.rowCount()) return {}; // kNoRow, or a version dropped since
    // Reads the store by version, not by position, so it also serves versions that are no longer
    // in order_.
    return fields_[size_t(field)]->variantOf(rows_.value(version, field));
}

CellValue TClientDataSet::cellAt(int row, int field) const {
    if (row < 0 || size_t(row) >= order_.size())
        return {}; // no such row: nothing to show
    // While the current row is being edited, its set cells come from edits_ and the rest from the
    // stored version.
    if (row == cur_ && (state_ == dsEdit || state_ == dsInsert)) {
        if (const auto& v = edits_[size_t(field)]) return *v;
        // An unset cell of a new row is null; going on would read the store with the placeholder
        // as row number.
        if (state_ == dsInsert) return {};
    }
    return rows_.value(order_[size_t(row)], field);
}

bool TClientDataSet::cellIsNull(int row, int field) const {
    if (row < 0 || size_t(row) >= order_.size())
        return true;
    // Takes the same branches as cellAt, so the required-field check in postRow sees the unposted
    // cells.
    if (row == cur_ && (state_ == dsEdit || state_ == dsInsert)) {
        if (const auto& v = edits_[size_t(field)]) return v->null;
        if (state_ == dsInsert) return true;
    }
    return rows_.isNull(order_[size_t(row)], field);
}

void TClientDataSet::checkSettable(int field) const {
    checkActive();
    // Cells can be set only between Edit, Insert or Append and the post or cancel that ends it.
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(
            componentMessage(name_, QStringLiteral("Dataset not in edit or insert mode")));
    const TField& f = *fields_[size_t(field)];
    if (f.ReadOnly())
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f.FieldName()));
}

void TClientDataSet::setCell(int field, CellValue value) {
    checkSettable(field);
    edits_[size_t(field)] = std::move(value);
    // Set even when the value equals the old one, so posting then still makes a version and a log
    // entry.
    modified_ = true;
    TField* f = fields_[size_t(field)].get();
    notify([f](TDataLink* l) { l->recordChanged(f); });
}
