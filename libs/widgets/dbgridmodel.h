// The grid's table model: the rows of the result set behind a data source,
// one column per field. It asks the result set for the cells the view paints
// and nothing else, and turns the data source's notifications into the
// matching fine-grained model signals (a reset only when the result set
// opens, closes or is replaced).
#pragma once

#include "datasource.h"

#include <QAbstractTableModel>

class TDBGrid;

class TDBGridModel : public QAbstractTableModel, public TDataLink {
public:
    // headerData(row, Qt::Vertical, IndicatorRole): what the indicator column shows.
    static constexpr int IndicatorRole = Qt::UserRole + 1;
    enum Indicator { NoIndicator, BrowseIndicator, EditIndicator, InsertIndicator };

    explicit TDBGridModel(TDBGrid* grid);
    // The grid is going away: leave the data source without telling it.
    void detachFromGrid();

    // The result set is open and shown.
    bool isActive() const { return active_; }
    TClientDataSet* dataSet() const { return active_ ? DataSet() : nullptr; }
    // The field of a column; nullptr for the empty column of a grid that shows nothing.
    TField* field(int column) const;
    // Whether a column's values may be typed into a cell: the long types are
    // edited through the viewers, except wide memos.
    static bool editableInPlace(const TField* field);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    void activeChanged() override;
    void dataSetChanged() override;
    void rowInserted(int row) override;
    void rowRemoved(int row) override;
    void rowMoved(int from, int to) override;
    void rowChanged(int row) override;
    void currentRowChanged(int row) override;
    void recordChanged(TField* field) override;
    void stateChanged() override;
    void updateData() override;

private:
    void indicatorChanged(int row);

    TDBGrid* grid_;
    bool active_ = false;
    int rows_ = 0;    // as last announced to the view
    int columns_ = 1; // as last announced to the view
    int current_ = -1;
};
