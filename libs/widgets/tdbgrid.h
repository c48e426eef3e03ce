// Data grid: the rows of the result set behind a data source, one column per
// field, edited in place. The result set's current row is the grid's current
// row: moving in the grid moves the result set (storing the row being left),
// and a move of the result set moves the grid. Keeps Tab and Shift+Tab for
// itself: they move between its columns and never take the focus elsewhere.
#pragma once

#include <QTableView>
#include <functional>

class QLineEdit;
class TDataSource;
class TField;
class TDBGridModel;
class TDBGridEditor;

enum TDBGridOption {
    dgEditing = 0x001,          // in-place editing, Insert, append by moving down past the end
    dgAlwaysShowEditor = 0x002, // the editor stays open in the current cell
    dgTitles = 0x004,           // title row with the field names
    dgIndicator = 0x008,        // fixed first column marking the current row and its state
    dgColumnResize = 0x010,     // titles resize and move columns
    dgColLines = 0x020,
    dgRowLines = 0x040,
    dgTabs = 0x080,          // Tab/Shift+Tab move between columns, wrapping between rows
    dgConfirmDelete = 0x100, // Ctrl+Delete asks first
    dgCancelOnExit = 0x200,  // leaving the grid gives up a new row without changes
};
Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridOptions)

class TDBGrid : public QTableView {
    Q_OBJECT
    Q_PROPERTY(QString imeName READ ImeName WRITE setImeName)
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    static constexpr TDBGridOptions DefaultOptions =
        TDBGridOptions(dgEditing | dgAlwaysShowEditor | dgTitles | dgIndicator | dgColumnResize |
                       dgColLines | dgRowLines | dgTabs | dgConfirmDelete | dgCancelOnExit);

    TDataSource* DataSource() const;
    // Binding to another data source shows its result set from the first
    // cell, without OnColEnter; the same data source changes nothing.
    void setDataSource(TDataSource* source);

    // The field of the current column; nullptr while no result set is shown.
    TField* SelectedField() const;
    // The current column (the field's index), -1 while no result set is shown.
    int SelectedIndex() const;

    TDBGridOptions Options() const { return options_; }
    void setOptions(TDBGridOptions options);
    bool ReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);

    // Raised after the current column has changed to a different column by
    // the user (a click on a cell, Left/Right, Home/End, Ctrl+Left/Right,
    // Tab/Shift+Tab), with the new column already current.
    std::function<void(QObject* sender)> OnColEnter;

    // Width of the fixed first column that marks the current row.
    static constexpr int IndicatorWidth = 11;

    // The in-place editor (shown in the current cell while it can be edited).
    QLineEdit* InplaceEditor() const;

    // The input-method name stored with the window's layout.
    const QString& ImeName() const { return imeName_; }
    void setImeName(const QString& name) { imeName_ = name; }

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void updateEditorGeometries() override;

private:
    friend class TDBGridModel;
    friend class TDBGridEditor;
    friend class TDBGridIndicator;

    // From the model, after the result set told it.
    void linkActiveChanged();
    void linkCurrentRowChanged();
    void linkRowChanged(int row);
    void linkRecordChanged(TField* field);
    void linkStateChanged();
    void linkUpdateData();

    bool active() const;
    int currentRow() const;
    int rowsPerPage() const;
    int visualColumn(int column) const;
    int columnAt(int visual) const;

    // What a key does in the grid: one entry of the table in keyBinding()
    // (tdbgridkeys.cpp).
    struct KeyBinding;
    // The grid's binding for a key; nullptr: not the grid's.
    const KeyBinding* keyBinding(const QKeyEvent* event) const;
    // Tab or Shift+Tab, which the grid keeps for itself (dgTabs).
    bool keepsTab(const QKeyEvent* event) const;
    // Runs a key's action; false: not the grid's. The editor gives up arrows
    // and Home/End only with its caret at the text's edge.
    bool handleKey(QKeyEvent* event, bool fromEditor = false);

    // Moves (tdbgridmoves.cpp); each writes the cell's typed text into its field first.
    void gotoRow(int row);
    void gotoColumn(int column);
    void rowUp();
    void rowDown(); // past the last row appends one
    void nextRow(); // never appends
    void pageUp();
    void pageDown();
    void firstRow();
    void lastRow();
    void homeKey(); // the first column (the first row, with one column)
    void endKey();  // the last column (the last row, with one column)
    void columnLeft();
    void columnRight();
    void firstColumn();
    void lastColumn();
    void tabForward();
    void tabBackward();
    // The other keys' actions.
    void insertRow();
    void deleteRow();
    void cancelKey();
    void enterKey();
    void f2Key();

    // The row being edited is a new one that nothing has been written into.
    bool untouchedNewRow() const;
    // The typed text of the current cell into its field (not stored yet).
    void commitCell();
    // Puts the row into edit mode before a key changes the cell's text;
    // false when the cell cannot be changed (the key is then dropped).
    bool beginCellEdit();
    // The focus went from the grid to another control of the window.
    void focusLeft(Qt::FocusReason reason);

    void syncCurrent(bool scroll);
    void placeEditor(bool reload);
    void loadEditor();
    void hideEditor();
    void setDefaultColumnWidths();
    void applyOptions();
    void fireColEnter();

    TDBGridModel* model_ = nullptr;
    TDBGridEditor* editor_ = nullptr;
    TDBGridOptions options_ = DefaultOptions;
    bool readOnly_ = false;
    int column_ = 0;     // current column (logical), also while there are no rows
    int editorRow_ = -1; // the cell the editor's text belongs to
    int editorColumn_ = -1;
    bool typed_ = false;   // the editor holds text the user typed, not yet in the field
    bool editing_ = false; // the editor is open (always, with dgAlwaysShowEditor)
    int wheelDelta_ = 0;
    QString imeName_;
};
