// The data source links one client-side result set to data-aware controls;
// each control holds a TDataLink and overrides the notifications it needs.
// Notifications are plain virtual calls made inside the operation that
// causes them, after the result set has reached its new state; an exception
// thrown by a control unwinds to the caller of that operation.
#pragma once

#include "clientdataset.h"

#include <QString>
#include <algorithm>
#include <vector>

class TDataLink;

class TDataSource {
public:
    explicit TDataSource(QString name = {}) : name_(std::move(name)) {}
    ~TDataSource(); // detaches its links and its result set without notifying
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    const QString& Name() const { return name_; }
    TClientDataSet* DataSet() const { return dataSet_; }
    // Tells the links (activeChanged) when the result set differs from the current one.
    void setDataSet(TClientDataSet* dataSet);
    bool AutoEdit() const { return autoEdit_; }
    void setAutoEdit(bool autoEdit) { autoEdit_ = autoEdit; }
    TDataSetState State() const { return dataSet_ ? dataSet_->State() : dsInactive; }

    // A control is about to change a value: with AutoEdit, a browsing result
    // set that can be modified goes into edit mode. True when the current row
    // is being edited or inserted afterwards.
    bool Edit();

private:
    friend class TDataLink;
    friend class TClientDataSet;
    template <typename F> void notify(F&& f);

    QString name_;
    TClientDataSet* dataSet_ = nullptr;
    bool autoEdit_ = true;
    std::vector<TDataLink*> links_;
};

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink(); // leaves its data source
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    // Calls activeChanged() when the source differs from the current one.
    void setDataSource(TDataSource* source);
    TClientDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
    bool Active() const { return DataSet() && DataSet()->Active(); }
    bool Edit() { return dataSource_ && dataSource_->Edit(); }

protected:
    friend class TDataSource;
    friend class TClientDataSet;
    // The result set opened or closed, or the link now sees another one:
    // fields and rows are all new (re-read everything, drop TField pointers).
    virtual void activeChanged() {}
    // Every row may have changed (the fields did not).
    virtual void dataSetChanged() {}
    // A row now stands at `row`; the rows from there on moved down by one.
    virtual void rowInserted(int row) { Q_UNUSED(row); }
    // The row at `row` is gone; the rows after it moved up by one.
    virtual void rowRemoved(int row) { Q_UNUSED(row); }
    // The row at `from` now stands at `to` (a posted row taking its place in the order).
    virtual void rowMoved(int from, int to) {
        Q_UNUSED(from);
        Q_UNUSED(to);
    }
    // The stored values of the row at `row` changed (posted or given up).
    virtual void rowChanged(int row) { Q_UNUSED(row); }
    // The current row is now the one at `row` (-1: none).
    virtual void currentRowChanged(int row) { Q_UNUSED(row); }
    // A value of the current row changed while editing; nullptr: possibly all of them.
    virtual void recordChanged(TField* field) { Q_UNUSED(field); }
    // Browse, edit or insert.
    virtual void stateChanged() {}
    // A row is about to be stored: write pending input into its field. An
    // exception stops the post, and the row stays in editing.
    virtual void updateData() {}

private:
    TDataSource* dataSource_ = nullptr;
};

// Links may leave (or be destroyed) while the list is being walked.
template <typename F> void TDataSource::notify(F&& f) {
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* l : links)
        if (std::find(links_.begin(), links_.end(), l) != links_.end()) f(l);
}
