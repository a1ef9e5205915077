// The result area given an answer piece by piece against the same area given the whole text at
// once: at every point of the stream it shows the same picture (the same wrapping, the same
// writing direction of every line, the same scrolling), copies the same text, and ends holding
// the text exactly. Latin, Chinese, Hebrew and Arabic text, one long paragraph and several, a
// width change in the middle of the stream (as when the scroll bar appears).

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ui/windows/floating_window/answer_view.h"

namespace dorvella::ui {
namespace {

// The result area's look in the window (its font size, no frame, wrapping at its width, the
// scroll bar only when needed) on `view`.
template <typename View>
std::unique_ptr<View> make_view() {
    auto view = std::make_unique<View>();
    view->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgb(31, 41, 55); border: none; color: white;"
                       " font-size: 14px; selection-background-color: rgba(59, 130, 246, 0.35); }"
                       "QScrollBar:vertical { width: 8px; }"));
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->resize(541, 300);
    view->show();
    return view;
}

// The smallest rectangle holding every pixel in which `a` and `b` differ.
QRect differing(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// `count` words cycling through `words`, joined by `gap`, in pieces of the word and the gap
// after it; a paragraph break after every `paragraph` words (0: none).
std::vector<QString> pieces_of(const QStringList& words, int count, const QString& gap,
                               int paragraph = 0) {
    std::vector<QString> pieces;
    for (int i = 0; i < count; ++i) {
        QString piece = words[i % words.size()];
        if (i % 5 == 0) {
            piece += QString::number(i);
        }
        if (i + 1 < count) {
            piece += paragraph > 0 && i % paragraph == paragraph - 1 ? QStringLiteral("\n") : gap;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

struct Script {
    const char* name;
    std::vector<QString> pieces;
    // Whether the view splits its long paragraph (it lays out a right-to-left one whole).
    bool split = true;
};

std::vector<Script> scripts() {
    const QStringList latin = {"streamed", "answers", "wrap", "at",    "the",
                               "width",    "of",      "the",  "area,", "supercalifragilistic",
                               "and",      "(this)",  "one"};
    const QStringList chinese = {"流式", "回答", "按",   "区域", "的", "宽度", "换行",
                                 "，",   "标点", "不会", "出现", "在", "行首", "。"};
    const QStringList hebrew = {"תשובה", "ארוכה", "נכתבת", "מימין",      "לשמאל", "Qt",
                                "6.4",   "ושוב",  "עברית", "(בסוגריים)", "מילה"};
    const QStringList arabic = {"الإجابة", "الطويلة", "تكتب", "من",      "اليمين",
                                "إلى",     "اليسار",  "2024", "والحروف", "متصلة"};
    // Left to right with a word of the other direction now and then, some of which start a
    // line.
    QStringList mixed = latin + latin + latin;
    mixed.insert(7, QStringLiteral("שלום"));
    mixed.insert(25, QStringLiteral("مرحبا"));
    return {
        {"latin_one_paragraph", pieces_of(latin, 1500, QStringLiteral(" "))},
        {"latin_paragraphs", pieces_of(latin, 1500, QStringLiteral(" "), 170)},
        {"chinese", pieces_of(chinese, 2500, QString())},
        {"hebrew", pieces_of(hebrew, 1500, QStringLiteral(" ")), false},
        {"arabic", pieces_of(arabic, 1500, QStringLiteral(" ")), false},
        {"mixed_directions", pieces_of(mixed, 1500, QStringLiteral(" "))},
    };
}

class AnswerViewStream : public ::testing::TestWithParam<Script> {
protected:
    void SetUp() override {
        for (const QString& piece : GetParam().pieces) {
            text_ += piece;
        }
        streamed_ = make_view<AnswerView>();
        whole_ = make_view<QPlainTextEdit>();
    }

    // Both views show the first `length` characters of the text: the streamed one by the
    // pieces that make them, the other (a plain text view, which lays out a paragraph whole
    // whenever it grows) by the same text added at its end at once.
    void stream_up_to(qsizetype length) {
        const qsizetype before = shown_;
        for (; next_ < GetParam().pieces.size() && shown_ < length; ++next_) {
            const QString& piece = GetParam().pieces[next_];
            streamed_->append_text(piece);
            shown_ += piece.size();
        }
        QTextCursor end(whole_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(text_.sliced(before, shown_ - before));
    }

    // The two views scrolled to the same line show the same picture, from the top to the end.
    void expect_same_picture(const std::string& when) {
        QScrollBar* const streamed_bar = streamed_->verticalScrollBar();
        QScrollBar* const whole_bar = whole_->verticalScrollBar();
        // The scroll bar comes and goes with the text's height (a posted event); a plain text
        // view lays out the paragraphs it has not shown yet when it is scrolled to them (until
        // then their lines are guessed), and so do these, before they are compared.
        QTest::qWait(0);
        for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(streamed_.get()), whole_.get()}) {
            auto* layout =
                qobject_cast<QPlainTextDocumentLayout*>(view->document()->documentLayout());
            for (QTextBlock block = view->document()->firstBlock(); block.isValid();
                 block = block.next()) {
                layout->ensureBlockLayout(block);
            }
        }
        QTest::qWait(0);
        ASSERT_EQ(streamed_bar->maximum(), whole_bar->maximum()) << when;
        ASSERT_EQ(streamed_->viewport()->width(), whole_->viewport()->width()) << when;
        for (const int line : {0, streamed_bar->maximum() / 2, streamed_bar->maximum()}) {
            streamed_bar->setValue(line);
            whole_bar->setValue(line);
            const QImage streamed = streamed_->viewport()->grab().toImage();
            const QImage whole = whole_->viewport()->grab().toImage();
            if (streamed != whole) {
                const QString folder = QDir::temp().filePath(QStringLiteral("answer_view_test"));
                QDir().mkpath(folder);
                const QString base = QStringLiteral("%1/%2_%3_line%4")
                                         .arg(folder, QString::fromUtf8(GetParam().name),
                                              QString::fromStdString(when))
                                         .arg(line);
                streamed.save(base + QStringLiteral("_streamed.png"));
                whole.save(base + QStringLiteral("_whole.png"));
                const QRect box = differing(streamed, whole);
                ADD_FAILURE() << GetParam().name << ", " << when << ", line " << line
                              << ": the pictures differ in (" << box.x() << ", " << box.y() << ") "
                              << box.width() << "x" << box.height() << "; see "
                              << base.toStdString() << "_*.png";
            }
        }
    }

    QString text_;
    std::unique_ptr<AnswerView> streamed_;
    std::unique_ptr<QPlainTextEdit> whole_;
    std::size_t next_ = 0;
    qsizetype shown_ = 0;
};

TEST_P(AnswerViewStream, ShowsAndCopiesWhatTheWholeTextShowsAtEveryPoint) {
    stream_up_to(text_.size() / 2);
    // The long paragraph was split where it may be: otherwise this compares nothing of interest.
    if (GetParam().split) {
        ASSERT_GT(streamed_->document()->blockCount(), whole_->document()->blockCount());
    }
    EXPECT_EQ(streamed_->text(), text_.first(shown_));
    EXPECT_EQ(streamed_->text_length(), shown_);
    expect_same_picture("half");

    // Narrower, in the middle of the stream: the lines wrap anew, and the pieces after it too.
    streamed_->resize(480, 300);
    whole_->resize(480, 300);
    expect_same_picture("narrower");
    stream_up_to(text_.size());
    expect_same_picture("whole");

    // Copied as the text is, whole or in part (a drag over the same place in both).
    QClipboard* const clipboard = QApplication::clipboard();
    streamed_->selectAll();
    streamed_->copy();
    EXPECT_EQ(clipboard->text(), text_);
    std::vector<QString> copied;
    for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(streamed_.get()), whole_.get()}) {
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 3);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(200, 20));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(120, 260));
        view->copy();
        copied.push_back(clipboard->text());
    }
    EXPECT_GT(copied[0].size(), 200);
    EXPECT_EQ(copied[0], copied[1]);

    // The stream's end: one block per paragraph again, the same picture, the text exactly.
    streamed_->join_paragraphs();
    EXPECT_EQ(streamed_->document()->blockCount(), whole_->document()->blockCount());
    EXPECT_TRUE(streamed_->toPlainText() == text_);
    expect_same_picture("joined");
}

INSTANTIATE_TEST_SUITE_P(Scripts, AnswerViewStream, ::testing::ValuesIn(scripts()),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader at the bottom stays there as the answer grows; one who scrolled up keeps the lines
// being read while pieces arrive below them and when the stream ends.
TEST(AnswerView, FollowsTheEndOnlyForAReaderAtTheBottom) {
    auto view = make_view<AnswerView>();
    const std::vector<QString> pieces =
        pieces_of({"a", "reader", "scrolls", "up", "to", "read", "this"}, 3000, " ");
    std::size_t next = 0;
    const auto stream = [&](std::size_t count) {
        for (const std::size_t end = next + count; next < end; ++next) {
            view->append_text(pieces[next]);
        }
    };
    QScrollBar* const bar = view->verticalScrollBar();
    stream(1000);
    QTest::qWait(0);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(bar->maximum() / 2);
    const int reading = bar->value();
    const QImage read = view->viewport()->grab().toImage();
    stream(1000);
    QTest::qWait(0);
    EXPECT_EQ(bar->value(), reading);
    EXPECT_TRUE(view->viewport()->grab().toImage() == read);
    view->join_paragraphs();
    EXPECT_EQ(bar->value(), reading);
    EXPECT_TRUE(view->viewport()->grab().toImage() == read);

    bar->setValue(bar->maximum());
    stream(1000);
    QTest::qWait(0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace dorvella::ui
