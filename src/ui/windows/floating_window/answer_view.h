#pragma once

// The floating window's result area: a read-only, selectable plain-text view that a streamed
// answer grows in, piece by piece.
//
// Qt lays out a paragraph as a whole whenever text is added to it, so a long paragraph that
// grows at its end would cost more with every piece. This view keeps the cost of a piece the
// same however long the paragraph is: while text is added at the end, the paragraph's finished
// lines are moved into blocks of their own, split exactly where the view wraps them, and only
// the last few lines are laid out again when a piece arrives. The splits show nothing: every
// line keeps its place and wrapping (a split is made only where the next block takes the
// paragraph's writing direction), and what is selected and copied is the text without them.
// join_paragraphs() makes each paragraph one block again (once, when the stream has ended);
// a change of the width or the font joins them too, since it wraps the lines anew.

#include <QPlainTextEdit>
#include <QString>
#include <QStringView>

class QMimeData;

namespace dorvella::ui {

class AnswerView : public QPlainTextEdit {
public:
    explicit AnswerView(QWidget* parent = nullptr);

    // Adds `text` at the end; a reader at the bottom stays there.
    void append_text(QStringView text);
    // Makes every paragraph one block again; the text and what is shown stay the same.
    void join_paragraphs();
    // The text shown (what toPlainText() gives once the paragraphs are joined).
    QString text() const;
    // Its length in UTF-16 code units, without building it.
    qsizetype text_length() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Moves the finished lines of the last paragraph into a block of their own when it has
    // grown long.
    void _split_last_block();
    // Puts line `line` (counted over the whole text) at the top again after blocks were split
    // or joined, which leaves the line numbering as it was.
    void _restore_top_line(int line);
    // The text of [start, end) in the document, without the splits.
    QString _text_between(int start, int end) const;

    int width_laid_out_ = -1;  // the viewport width the splits were made at
};

}  // namespace dorvella::ui
