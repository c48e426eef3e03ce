// The client-side result set: every row of one opening in memory, the user's
// changes to them, and a cursor over them.
//
// Rows live column-wise in a RowStore (see rowstore.h for the bytes a row
// takes); the order is one array of 4-byte row numbers, so any row is reached
// by its position in constant time. Posting never changes a row in place: it
// stores a new version and points the order at it; the old version stays for
// the change log. Moving to the first or last row and posting an edit that
// leaves the order columns alone take constant time; a row that must move to
// another place costs a binary search and one move in the order array.
// Keys are checked by binary search when they are the order columns, else
// through a hash index (KeyIndex) built at the first post that needs it.
#pragma once

#include "field.h"
#include "keyindex.h"
#include "provider.h"
#include "rowstore.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TDataSource;
class TDataLink;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum class TUpdateKind { Inserted, Modified, Deleted };

// One posted change. Rows are versions in the store: `before` is the row as
// it was (none for an insertion), `after` as posted (none for a deletion).
struct TChange {
    TUpdateKind kind;
    uint32_t before;
    uint32_t after;
};

class TClientDataSet {
public:
    explicit TClientDataSet(QString name = {});
    ~TClientDataSet(); // closes without raising any event
    TClientDataSet(const TClientDataSet&) = delete;
    TClientDataSet& operator=(const TClientDataSet&) = delete;

    const QString& Name() const { return name_; }
    TDataSetProvider* Provider() const { return provider_; }
    void setProvider(TDataSetProvider* provider) { provider_ = provider; }

    // Raised inside Open()/Close(): AfterOpen once fields and rows are there,
    // AfterClose when an open result set has closed. Never once markDestroying()
    // has been called. An exception from a handler unwinds to the caller.
    std::function<void(TClientDataSet*)> AfterOpen;
    std::function<void(TClientDataSet*)> AfterClose;

    // Fills the result set from its provider. Does nothing when open. When the
    // provider fails the result set stays closed and nothing is raised.
    void Open();
    // Discards rows, changes and a row being edited. Does nothing when closed.
    void Close();
    bool Active() const { return state_ != dsInactive; }
    void setActive(bool active) { active ? Open() : Close(); }
    // The owner is being torn down: from now on no event and no notification.
    void markDestroying() { destroying_ = true; }

    TDataSetState State() const { return state_; }

    // --- cursor ---------------------------------------------------------
    // Moving first stores or gives up the row being edited (CheckBrowseMode).
    void First();
    void Last();
    void Next();                           // on the last row: Eof, and no move
    void Prior();                          // on the first row: Bof, and no move
    int MoveBy(int distance);              // returns the distance moved
    int RecNo() const { return cur_ + 1; } // 1-based; 0 with no rows or closed
    void setRecNo(int recNo);              // clamped to the rows there are
    // Rows in the order, a row being inserted included; 0 when closed.
    int RecordCount() const { return int(order_.size()); }
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return order_.empty(); }
    int currentIndex() const { return cur_; } // 0-based, -1 with no rows

    // --- editing ---------------------------------------------------------
    bool ReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool CanModify() const { return Active() && !readOnly_; }
    bool Modified() const { return modified_; }
    // Edit mode for the current row; on an empty result set, Insert().
    void Edit();
    // A new row before the current one / after the last one, all null.
    void Insert();
    void Append();
    // Stores the row being edited or inserted: asks the controls for their
    // input (updateData), checks required fields ("Field '%s' must have a
    // value") and keys ("Key violation."), and moves the row to its place in
    // the order. On any failure the row stays in editing. No-op when browsing.
    void Post();
    // Gives up the edit; a row being inserted goes away.
    void Cancel();
    // Deletes the current row (a row being inserted: Cancel()). An edit in
    // progress is given up first.
    void Delete();
    // Stores a modified row, gives up an unmodified edit or insertion.
    void CheckBrowseMode();
    // Back to the rows as fetched: the change log is emptied.
    void CancelUpdates();

    // --- fields ------------------------------------------------------------
    int FieldCount() const { return int(fields_.size()); }
    TField* Field(int index) const { return fields_[size_t(index)].get(); }
    TField* FindField(const QString& name) const;   // without regard to case; nullptr if none
    TField* FieldByName(const QString& name) const; // throws "Field '%s' not found"

    // --- change log (kept in memory, never sent anywhere) ----------------------
    const std::vector<TChange>& changeLog() const { return log_; }
    int ChangeCount() const { return int(log_.size()); }
    // A field of a row version named by the change log; nothing (an invalid
    // QVariant) for kNoRow or a version no longer stored.
    QVariant changeValue(uint32_t version, int field) const;

    // Bytes held by the rows, the order and the key indexes.
    size_t memoryUsed() const;

private:
    friend class TField;
    friend class TDataSource;
    static constexpr uint32_t kPending = RowStore::kNoRow; // the row being inserted

    struct Key {
        TKeyDef def;
        bool bySort = false; // the order columns are exactly the key's columns
        KeyIndex index;      // built at the first post that needs it, unless bySort
    };

    void checkActive() const;
    // Sorts order_ (rows as the server sent them) into the default order.
    void sortOrder();
    void checkCanModify() const;
    void move(int to, bool bof, bool eof);
    void insertAt(int position);
    void postRow();
    void discardEdit();
    int comparePos(uint32_t a, uint32_t b) const;
    int reposition(int from);
    bool keyEdited(const Key& key) const;
    bool keyHasNull(const Key& key, uint32_t row) const;
    bool sameKey(const Key& key, uint32_t a, uint32_t b) const;
    bool violates(Key& key, uint32_t row, uint32_t old);
    size_t keyHash(const Key& key, uint32_t row) const;
    void buildIndex(Key& key);

    // For TField.
    const RowStore& store() const { return rows_; }
    SessionFormat& sessionFormat() { return rows_.format(); }
    CellValue cellAt(int row, int field) const;
    bool cellIsNull(int row, int field) const;
    void checkSettable(int field) const;
    void setCell(int field, CellValue value);

    // Notifications to the links of every data source (none while destroying).
    void addSource(TDataSource* source);
    void removeSource(TDataSource* source);
    template <typename F> void notify(F&& f);

    QString name_;
    TDataSetProvider* provider_ = nullptr;
    bool readOnly_ = false;
    bool destroying_ = false;
    TDataSetState state_ = dsInactive;

    std::vector<std::unique_ptr<TField>> fields_;
    RowStore rows_;
    RowStore::Mark fetched_{};      // the store as the provider filled it
    std::vector<uint32_t> order_;   // row versions in the order shown
    std::vector<TSortColumn> sort_; // the default order
    bool serverOrdered_ = false;    // the server sorted the rows by sort_
    std::vector<Key> keys_;
    int cur_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    int beforeInsert_ = -1; // the current row before Insert/Append, for Cancel

    std::vector<std::optional<CellValue>> edits_; // the edit buffer: changed fields only
    bool modified_ = false;
    std::vector<TChange> log_;

    std::vector<TDataSource*> sources_;
};
