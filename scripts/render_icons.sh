#!/usr/bin/env bash
# Renders the interface's icons (resources/icons/ui/src/*.svg) into the PNGs the program carries,
# at 1x and 2x of the size each is shown at (resources/icons/ui/<name>.png and <name>@2x.png):
# Qt's SVG module is not part of the Windows build, and PNGs drawn at the exact size stay sharp.
# The floating window's icons (its buttons and agents) are light, for its dark surface; the
# dialogs' are dark or coloured. Run after changing an SVG; the PNGs are committed. Needs
# qt6-base-dev and libqt6svg6 (Qt's SVG image reader), both in scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

# The size (logical pixels) each icon is shown at.
declare -A SIZE=(
  [key]=48
  [microphone]=18 [hourglass]=18 [warning]=18
  [gear]=16 [globe]=16 [sparkles]=16 [pencil]=16 [note]=16 [chat]=16 [camera]=16
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/render.cpp" <<'CPP'
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>

// render <svg> <size> <png>
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 4) return 2;
    QImageReader reader(QString::fromLocal8Bit(argv[1]), "svg");
    const int size = QString::fromLatin1(argv[2]).toInt();
    reader.setScaledSize(QSize(size, size));
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    return image.convertToFormat(QImage::Format_ARGB32).save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
}
CPP
# shellcheck disable=SC2046
c++ -std=c++17 -fPIC "$work/render.cpp" -o "$work/render" $(pkg-config --cflags --libs Qt6Gui)
for svg in resources/icons/ui/src/*.svg; do
  name="$(basename "$svg" .svg)"
  size="${SIZE[$name]:?no size for $name in scripts/render_icons.sh}"
  QT_QPA_PLATFORM=offscreen "$work/render" "$svg" "$size" "resources/icons/ui/$name.png"
  QT_QPA_PLATFORM=offscreen "$work/render" "$svg" $((size * 2)) "resources/icons/ui/$name@2x.png"
  echo "resources/icons/ui/$name.png ($size px) and @2x"
done
