// The program window's wiring of the grid and its two viewers, for tests and
// benchmarks that build the grid without the window.
#pragma once

#include "clientdataset.h"
#include "datasource.h"
#include "fieldtypes.h"
#include "tdbgrid.h"
#include "tdbmemo.h"

// On column entry, the viewer of the column's type shows it; other columns
// empty both (as DBGrid1ColEnter).
inline void routeColumnEntries(TDBGrid* grid, TDBMemo* memo, TDBMemo* blob) {
    grid->OnColEnter = [grid, memo, blob](QObject*) {
        TField* f = grid->SelectedField();
        if (!f) return;
        switch (fieldTypeTraits(f->DataType()).viewer) {
        case FieldViewer::Binary:
            blob->setDataField(f->FieldName());
            break;
        case FieldViewer::Text:
            memo->setDataField(f->FieldName());
            break;
        case FieldViewer::None:
            memo->setDataField(QString());
            blob->setDataField(QString());
            break;
        }
    };
}

// An opened result set binds the grid and the viewers to `source`; a closed one
// disables the grid and empties the viewers (as ClientDataSet1AfterOpen/AfterClose).
inline void followOpens(TClientDataSet& ds, TDataSource* source, TDBGrid* grid, TDBMemo* memo,
                        TDBMemo* blob) {
    ds.AfterOpen = [=](TClientDataSet*) {
        grid->setEnabled(true);
        grid->setDataSource(source);
        memo->setDataSource(grid->DataSource());
        blob->setDataSource(grid->DataSource());
    };
    ds.AfterClose = [=](TClientDataSet*) {
        grid->setEnabled(false);
        memo->setDataField(QString());
        blob->setDataField(QString());
    };
}
