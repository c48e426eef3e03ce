// Multi-line text box that shows one field of the current row in full and
// writes what is typed back into it.
//
// The value's bytes are read as UTF-8 (this platform's code page): a memo's
// text, a wide memo's text, a BLOB's bytes, invalid sequences replaced by
// U+FFFD. The text ends at the first zero byte; a lone CR or LF is a line
// break. Written back: the text as UTF-8 bytes (BLOB, memo) or as text
// (wide memo and the rest), with LF line breaks.
//
// Capacity: up to MaxTextBytes (4 MiB) of text in lines of up to
// MaxLineLength (64 Ki) characters. Either takes the text box about 50 ms to
// load on every row change (twice the size, twice the time; a longer line is
// laid out whole); beyond it the box shows "(Text exceeds memo capacity)"
// and ignores typing, and Enter or a double-click tries again.
#pragma once

#include "datasource.h"

#include <QPlainTextEdit>

class TDBMemo : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString imeName READ ImeName WRITE setImeName)
public:
    static constexpr qsizetype MaxTextBytes = qsizetype(4) << 20;
    static constexpr qsizetype MaxLineLength = 64 * 1024;

    explicit TDBMemo(QWidget* parent = nullptr);

    TDataSource* DataSource() const { return link_.DataSource(); }
    // Takes effect at once. When the result set is open and has no field of
    // the DataField's name, raises "Field '%s' not found" after the change.
    void setDataSource(TDataSource* source);
    const QString& DataField() const { return dataField_; }
    void setDataField(const QString& name);
    // The field shown; nullptr without a field name or an open result set.
    TField* Field() const;

    bool ReadOnly() const { return isReadOnly(); }
    void setReadOnly(bool readOnly) { QPlainTextEdit::setReadOnly(readOnly); }

    // The input-method name stored with the window's layout.
    const QString& ImeName() const { return imeName_; }
    void setImeName(const QString& name) { imeName_ = name; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class Link : public TDataLink {
    public:
        explicit Link(TDBMemo* memo) : memo_(memo) {}

    protected:
        void activeChanged() override { memo_->bindField(); }
        void dataSetChanged() override { memo_->refresh(); }
        void currentRowChanged(int) override { memo_->refresh(); }
        void rowChanged(int row) override;
        void recordChanged(TField* field) override;
        void updateData() override { memo_->writeBack(); }

    private:
        TDBMemo* memo_;
    };

    // Looks the field up again; raises when binding() asks and it is missing.
    void bindField();
    void refresh();
    void load();
    void setDisplay(const QString& text);
    // Puts the row into edit mode before typing; false when the row or the
    // field cannot change.
    bool beginEdit();
    void writeBack();
    void textEdited();

    Link link_{this};
    QString dataField_;
    bool binding_ = false;  // setDataSource/setDataField is running: a missing field raises
    bool loading_ = false;  // the program is setting the text
    bool writing_ = false;  // the text is being written into the field
    bool typed_ = false;    // the text holds typing not yet written into the field
    bool overflow_ = false; // the value is beyond the capacity
    QString imeName_;
};
