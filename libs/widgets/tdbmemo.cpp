#include "tdbmemo.h"

#include "accessibility.h"
#include "dbeditkeys.h"
#include "dbexit.h"
#include "errors.h"
#include "tapplication.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <cstring>

namespace {

const QString kOverflow = QStringLiteral("(Text exceeds memo capacity)");

// Paragraphs of the text box cost a few microseconds each to create, so the
// lines go into paragraphs of about this many characters, separated inside
// by line separators (U+2028, which toPlainText() gives back as LF). Laying
// out one such paragraph when it scrolls into view stays cheap.
constexpr qsizetype kParagraphChars = 2000;

// A word longer than this is broken anywhere: breaking it at the box's edge
// costs the layout time that grows with the square of the word's length.
constexpr qsizetype kLongWord = 1024;

// The value's bytes as the box shows them; false when beyond the capacity.
// `longestWord`: the longest run of characters without a blank.
bool displayText(QByteArrayView bytes, QString& text, qsizetype& longestWord) {
    qsizetype n = bytes.size();
    if (const void* zero = n ? std::memchr(bytes.data(), 0, size_t(n)) : nullptr)
        n = static_cast<const char*>(zero) - bytes.data();
    if (n > TDBMemo::MaxTextBytes) return false;
    const QString decoded = QString::fromUtf8(bytes.first(n));
    QString out(decoded.size(), Qt::Uninitialized);
    QChar* w = out.data();
    qsizetype line = 0, paragraph = 0, word = 0;
    longestWord = 0;
    for (const QChar *s = decoded.constData(), *end = s + decoded.size(); s != end; ++s) {
        const char16_t c = s->unicode();
        if (c <= u' ' || QChar::isSpace(c)) {
            longestWord = std::max(longestWord, word);
            word = 0;
        } else {
            ++word;
        }
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && s + 1 != end && s[1] == u'\n') ++s;
            if (paragraph >= kParagraphChars) {
                *w++ = u'\n';
                paragraph = 0;
            } else {
                *w++ = QChar::LineSeparator;
            }
            line = 0;
            continue;
        }
        if (++line > TDBMemo::MaxLineLength) return false;
        ++paragraph;
        *w++ = *s;
    }
    longestWord = std::max(longestWord, word);
    out.truncate(w - out.constData());
    text = std::move(out);
    return true;
}

// The text as typed, with LF line breaks and every other character kept
// (toPlainText() would also turn no-break spaces into blanks).
QString typedText(const QTextDocument* doc) {
    QString text = doc->toRawText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
    return text;
}

bool isLong8Bit(TFieldType type) {
    const FieldTypeTraits& traits = fieldTypeTraits(type);
    return traits.isLong && !traits.wide;
}

} // namespace

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    accessibility::install();
    // Tab leaves the box, as in every other control of the window.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, &TDBMemo::textEdited);
}

void TDBMemo::Link::rowChanged(int row) {
    if (row == DataSet()->currentIndex()) memo_->refresh();
}

void TDBMemo::Link::recordChanged(TField* field) {
    if (!field || field == memo_->Field()) memo_->refresh();
}

TField* TDBMemo::Field() const {
    TClientDataSet* ds = link_.DataSet();
    if (!ds || !ds->Active() || dataField_.isEmpty()) return nullptr;
    return ds->FindField(dataField_);
}

void TDBMemo::setDataSource(TDataSource* source) {
    if (source == link_.DataSource()) return;
    QScopedValueRollback guard(binding_, true);
    link_.setDataSource(source);
}

void TDBMemo::setDataField(const QString& name) {
    if (name == dataField_) return;
    dataField_ = name;
    QScopedValueRollback guard(binding_, true);
    bindField();
}

void TDBMemo::bindField() {
    // A result set opening or closing underneath never raises here: that
    // would cut its open or close short.
    if (binding_ && link_.Active() && !dataField_.isEmpty() && !Field()) {
        typed_ = false;
        overflow_ = false;
        setDisplay(QString());
        throw EDatabaseError(
            componentMessage(objectName(), QStringLiteral("Field '%1' not found").arg(dataField_)));
    }
    load();
}

void TDBMemo::refresh() {
    // The value written from here needs no reloading (the caret stays).
    if (!writing_) load();
}

void TDBMemo::load() {
    typed_ = false;
    overflow_ = false;
    TField* field = Field();
    if (!field || link_.DataSet()->currentIndex() < 0) {
        setDisplay(QString());
        return;
    }
    QString text;
    qsizetype longestWord = 0;
    const QByteArray bytes = field->AsBytes();
    if (!displayText(bytes, text, longestWord)) {
        overflow_ = true;
        setDisplay(kOverflow);
        return;
    }
    setWordWrapMode(longestWord > kLongWord ? QTextOption::WrapAnywhere
                                            : QTextOption::WrapAtWordBoundaryOrAnywhere);
    setDisplay(text);
}

void TDBMemo::setDisplay(const QString& text) {
    QScopedValueRollback guard(loading_, true);
    setPlainText(text);
}

bool TDBMemo::beginEdit() {
    TField* field = Field();
    if (!field || overflow_ || isReadOnly() || !field->CanModify()) return false;
    return link_.Edit();
}

void TDBMemo::textEdited() {
    if (loading_) return;
    typed_ = true;
    // Keys were checked before they reached the box; a paste from the
    // context menu or a drop was not.
    TClientDataSet* ds = link_.DataSet();
    bool editing = ds && (ds->State() == dsEdit || ds->State() == dsInsert);
    const bool shown = !overflow_ && Field(); // a value that typing may change
    if (shown && !editing) TApplication::guarded([&] { editing = beginEdit(); });
    if (!shown || !editing)
        QMetaObject::invokeMethod(
            this, [this] { load(); }, Qt::QueuedConnection);
}

void TDBMemo::writeBack() {
    if (!typed_) return;
    TField* field = Field();
    if (!field || overflow_) {
        typed_ = false;
        return;
    }
    TClientDataSet* ds = link_.DataSet();
    if (ds->State() == dsBrowse && !link_.Edit()) {
        load();
        return;
    }
    QScopedValueRollback guard(writing_, true);
    const QString text = typedText(document());
    if (isLong8Bit(field->DataType()))
        field->setAsBytes(text.toUtf8());
    else
        field->setAsString(text);
    typed_ = false;
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && overflow_) {
        load();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && Field()) {
        // Throws away what was typed; the row stays as it is.
        load();
        event->accept();
        return;
    }
    // A key that cannot change the text, or whose edit mode failed (reported), is dropped.
    bool refused = false;
    if (isTextEditingKey(event) &&
        (!TApplication::guarded([&] { refused = !beginEdit(); }) || refused)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::inputMethodEvent(QInputMethodEvent* event) {
    if (!inputMethodMayEdit(event, [&] { return beginEdit(); })) {
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void TDBMemo::mouseDoubleClickEvent(QMouseEvent* event) {
    if (overflow_) {
        load();
        return;
    }
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (!focusLeavesControl(this, event)) return;
    try {
        writeBack();
    } catch (...) {
        // The text stays and the focus comes back to it.
        refuseFocusExit(this, event->reason(), std::current_exception());
    }
}
