// The rule by which the grid's two viewers follow it: the text viewer shows
// the current row's memo column, the BLOB viewer its binary column, both
// bound to whatever the grid shows. The window's handlers apply it; tests and
// benchmarks that build a grid without the window apply the same rule.
#pragma once

class TDataSource;
class TDBGrid;
class TDBMemo;

struct GridViewers {
    TDBGrid* grid;
    TDBMemo* text; // DBMemo1
    TDBMemo* blob; // DBMemo2

    // A result set opened: the grid takes `source`, the viewers follow it.
    void showOpened(TDataSource* source) const;
    // A result set closed: the grid is disabled, the viewers empty.
    void showClosed() const;
    // A column was entered: the viewer of its type shows it; any other
    // column empties both.
    void followColumn() const;
};
