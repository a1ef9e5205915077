#include "ui/windows/floating_window/answer_view.h"

#include <QEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace dorvella::ui {

namespace {

// The user state of a block that continues the paragraph of the block before it (the split is
// the view's own, not a line break of the text).
constexpr int kContinues = 1;

// The last block is split once it has this many lines, at the start of one of its last lines.
// Each piece lays out at most this many lines again (and paints them).
constexpr int kSplitAtLines = 6;
constexpr int kKeptLines = 2;

bool continues(const QTextBlock& block) {
    return block.userState() == kContinues;
}

// What the writing direction of the character at `index` of `text` is.
QChar::Direction direction_at(QStringView text, qsizetype index) {
    char32_t c = text[index].unicode();
    if (QChar::isHighSurrogate(c) && index + 1 < text.size() && text[index + 1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(text[index], text[index + 1]);
    }
    return QChar::direction(c);
}

bool is_explicit_direction(QChar::Direction direction) {
    switch (direction) {
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            return false;
    }
}

// Whether the first strong character of `text` is right to left, as Qt decides a paragraph's
// direction (left to right without one).
bool right_to_left(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (direction_at(text, i)) {
            case QChar::DirL:
                return false;
            case QChar::DirR:
            case QChar::DirAL:
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

AnswerView::AnswerView(QWidget* parent) : QPlainTextEdit(parent) {
    // Read-only: nothing to undo, and no piece kept twice.
    setUndoRedoEnabled(false);
}

void AnswerView::append_text(QStringView text) {
    QScrollBar* bar = verticalScrollBar();
    const bool at_bottom = bar->value() >= bar->maximum();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text.toString());
    _split_last_block();
    if (at_bottom) {
        bar->setValue(bar->maximum());
    }
}

void AnswerView::_split_last_block() {
    QTextDocument* const doc = document();
    auto* const layout = qobject_cast<QPlainTextDocumentLayout*>(doc->documentLayout());
    if (layout == nullptr || lineWrapMode() == NoWrap) {
        return;
    }
    const QTextBlock tail = doc->lastBlock();
    layout->ensureBlockLayout(tail);
    const QTextLayout* const lines = tail.layout();
    const int count = lines->lineCount();
    if (count < kSplitAtLines) {
        return;
    }
    const QString text = tail.text();
    // Qt orders the characters of a line by the paragraph's direction (the document's, or its
    // first strong character's) and by the characters around them. Only a left-to-right
    // paragraph is split, before a line that starts with a left-to-right letter and after one
    // that does too and holds no right-to-left characters: the characters on either side are
    // then ordered alike whether they are one paragraph or two blocks. (A right-to-left paragraph
    // is laid out whole as it grows.) Explicit embeddings could span a split: a block with one is
    // not split.
    const Qt::LayoutDirection fixed = doc->defaultTextOption().textDirection();
    if (fixed == Qt::RightToLeft ||
        (fixed == Qt::LayoutDirectionAuto && !continues(tail) && right_to_left(text))) {
        return;
    }
    for (const QChar c : text) {
        if (is_explicit_direction(c.direction())) {
            return;
        }
    }
    const auto left_to_right_between = [&text](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const QChar::Direction direction = direction_at(text, i);
            if (direction == QChar::DirR || direction == QChar::DirAL ||
                direction == QChar::DirAN) {
                return false;
            }
        }
        return true;
    };
    for (int line = count - kKeptLines; line > count - kSplitAtLines; --line) {
        const int start = lines->lineAt(line).textStart();
        if (start <= 0 || start >= text.size()) {
            continue;
        }
        const int before = lines->lineAt(line - 1).textStart();
        if (direction_at(text, start) != QChar::DirL || direction_at(text, before) != QChar::DirL ||
            !left_to_right_between(before, start)) {
            continue;
        }
        const int top = verticalScrollBar()->value();
        // The top line is found again only when it was in the block that is split (a reader
        // at the end of a long answer reads lines of blocks before it).
        const bool top_in_tail = firstVisibleBlock() == tail;
        QTextCursor at(doc);
        // One change for the document's listeners: the split block is marked as such before
        // they see it.
        at.beginEditBlock();
        at.setPosition(tail.position() + start);
        at.insertBlock();
        at.block().setUserState(kContinues);
        at.endEditBlock();
        layout->ensureBlockLayout(at.block().previous());
        layout->ensureBlockLayout(at.block());
        width_laid_out_ = viewport()->width();
        if (top_in_tail) {
            _restore_top_line(top);
        }
        return;
    }
}

void AnswerView::join_paragraphs() {
    std::vector<int> separators;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (continues(block)) {
            separators.push_back(block.position() - 1);
        }
    }
    if (separators.empty()) {
        return;
    }
    const int top = verticalScrollBar()->value();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    // From the last, so that the positions before stay where they were.
    for (auto separator = separators.rbegin(); separator != separators.rend(); ++separator) {
        cursor.setPosition(*separator);
        cursor.deleteChar();
    }
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        block.setUserState(-1);
    }
    cursor.endEditBlock();
    if (auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout())) {
        for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
            layout->ensureBlockLayout(block);
        }
    }
    _restore_top_line(top);
}

void AnswerView::_restore_top_line(int line) {
    // The view keeps its top line as a block and a line in it, which a split or a join moves;
    // the line's number is the same as before. With updates off the view only takes the new
    // place (nothing is scrolled on screen), then paints itself once.
    QScrollBar* bar = verticalScrollBar();
    viewport()->setUpdatesEnabled(false);
    bar->setValue(line);
    scrollContentsBy(0, 0);
    viewport()->setUpdatesEnabled(true);
}

QString AnswerView::text() const {
    return _text_between(0, document()->characterCount() - 1);
}

qsizetype AnswerView::text_length() const {
    qsizetype splits = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        splits += continues(block) ? 1 : 0;
    }
    return document()->characterCount() - 1 - splits;
}

QString AnswerView::_text_between(int start, int end) const {
    QString text;
    // A block's separator (at its position less one) is in the range from the block after the
    // start up to the one at the end.
    for (QTextBlock block = document()->findBlock(start);
         block.isValid() && block.position() <= end; block = block.next()) {
        if (block.position() > start && !continues(block)) {
            text += QLatin1Char('\n');
        }
        const int from = std::max(start, block.position()) - block.position();
        const int to = std::min(end, block.position() + block.length() - 1) - block.position();
        if (to > from) {
            text += QStringView(block.text()).sliced(from, to - from);
        }
    }
    return text;
}

QMimeData* AnswerView::createMimeDataFromSelection() const {
    const QTextCursor selection = textCursor();
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    bool split = false;
    for (QTextBlock block = document()->findBlock(start);
         block.isValid() && block.position() <= end; block = block.next()) {
        split = split || (block.position() > start && continues(block));
    }
    if (!split) {
        return QPlainTextEdit::createMimeDataFromSelection();
    }
    // A selection over the view's own splits copies the text as it is, without them.
    auto* data = new QMimeData();
    data->setText(_text_between(start, end));
    return data;
}

void AnswerView::resizeEvent(QResizeEvent* event) {
    // A reader at the bottom stays there when the lines wrap anew (as when the scroll bar
    // appears beside a growing answer).
    QScrollBar* bar = verticalScrollBar();
    const bool at_bottom = bar->value() >= bar->maximum();
    QPlainTextEdit::resizeEvent(event);
    if (width_laid_out_ >= 0 && viewport()->width() != width_laid_out_) {
        // The splits were made at the old width.
        width_laid_out_ = -1;
        join_paragraphs();
    }
    if (at_bottom) {
        bar->setValue(bar->maximum());
    }
}

void AnswerView::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        width_laid_out_ = -1;
        join_paragraphs();
    }
}

}  // namespace dorvella::ui
