// A small Qt text box for the desktop tests: a window with one plain-text editor that takes
// the keyboard focus and writes its whole text to a file at every change, so a test reads
// back exactly what reached it (typed or pasted). It can start with a text and a selection,
// for the tests that copy a selection out of it.
//
//     text_box <title> <output file> [<initial text> <selection start> <selection length>]
//
// Offsets count UTF-16 code units, as QTextCursor does.

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextCursor>

#include <cstdio>

namespace {

void save(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        file.commit();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 6) {
        std::fprintf(stderr, "usage: text_box <title> <output file> [<text> <start> <length>]\n");
        return 2;
    }
    const QString output = args[2];

    QPlainTextEdit editor;
    editor.setWindowTitle(args[1]);
    editor.resize(480, 200);
    if (args.size() == 6) {
        editor.setPlainText(args[3]);
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(args[4].toInt());
        cursor.setPosition(args[4].toInt() + args[5].toInt(), QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
    }
    save(output, editor.toPlainText());
    QObject::connect(&editor, &QPlainTextEdit::textChanged,
                     [&] { save(output, editor.toPlainText()); });
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    return app.exec();
}
