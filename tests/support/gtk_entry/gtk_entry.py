#!/usr/bin/python3
# A GTK text entry for the desktop tests: another toolkit's text field, as an e-mail or chat
# program has it. The window is titled by the first argument, the entry starts with the second
# argument's text, and every change of its text is written, whole, to the file named by the
# third. Run with the system's Python (python3-gi, gir1.2-gtk-3.0).
#
#     gtk_entry.py "GTK entry" "one two three" /tmp/entry.txt

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    title, text, output = sys.argv[1], sys.argv[2], sys.argv[3]

    def save(entry):
        with open(output, "w", encoding="utf-8") as out:
            out.write(entry.get_text())

    window = Gtk.Window(title=title)
    window.set_default_size(400, 40)
    entry = Gtk.Entry()
    entry.set_text(text)
    entry.connect("changed", save)
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    save(entry)
    Gtk.main()


if __name__ == "__main__":
    main()
