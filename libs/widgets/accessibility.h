// What a screen reader reads of the data-aware grid and memo, through Qt's
// accessibility interfaces (the desktop's AT-SPI bridge asks these).
//
// The grid: a table laid out as Qt lays out its own (a corner, a title row
// and a row-header column counted in every index), so the view's own focus
// events name the right cell. With no rows, the title row stands in for
// row 0: Qt's bridge finds a column's title through the cell at (0, column).
// The memo: its text with LF line breaks, as typed and as written back
// (the box keeps breaks inside a paragraph as U+2028).
#pragma once

namespace accessibility {

// Installs the interface factory for TDBGrid and TDBMemo; once per process,
// from the GUI thread (the widgets' constructors call it).
void install();

} // namespace accessibility
