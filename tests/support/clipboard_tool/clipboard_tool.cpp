// Another program's clipboard for the desktop tests, on the X display of $DISPLAY.
//
//     clipboard_tool offer <format> <file>   owns the clipboard with the file's bytes as
//                                            <format> (a MIME type such as image/png) until
//                                            it is stopped; prints "offered" once it owns it
//     clipboard_tool read <format> <file>    writes the clipboard's <format> data to the file;
//                                            exits 1 when the clipboard has no such format
//
// Both go through the X server, so the test reads what another application would paste.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args[1] != "offer" && args[1] != "read")) {
        std::fprintf(stderr, "usage: clipboard_tool offer|read <format> <file>\n");
        return 2;
    }
    const QString format = args[2];
    QFile file(args[3]);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (args[1] == "read") {
        const QMimeData* data = clipboard->mimeData();
        if (data == nullptr || !data->hasFormat(format)) {
            return 1;
        }
        const QByteArray bytes = data->data(format);
        if (!file.open(QIODevice::WriteOnly)) {
            return 2;
        }
        file.write(bytes);
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return 2;
    }
    auto* data = new QMimeData;
    data->setData(format, file.readAll());
    clipboard->setMimeData(data);
    std::printf("offered\n");
    std::fflush(stdout);
    return app.exec();
}
