#pragma once

// Watches the floating window's input box: keeps a copy of its text, reports it after a short
// pause in editing. Lives on the main thread.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstddef>

class QTextEdit;

namespace dorvella {

class Logger;

namespace ui {

class InputBuffer : public QObject {
    Q_OBJECT

public:
    // Watches `text_widget` (not owned) through its textChanged signal.
    explicit InputBuffer(QTextEdit* text_widget, QObject* parent = nullptr);
    ~InputBuffer() override;

    QString get_content() const { return content_; }
    // Puts `text` into the widget without arming the timer and reports it at once.
    void set_content(const QString& text);
    void clear();
    // Empty or only white space.
    bool is_empty() const;
    // Runs of non-white-space characters.
    std::size_t get_word_count() const;
    // Characters (code points).
    std::size_t get_char_count() const;
    // Clamped to 50..1000 ms.
    void set_debounce_time(int ms);
    int debounce_time() const { return debounce_ms_; }
    double get_last_change_time() const { return last_change_time_; }
    // Stops the timer and stops watching the widget.
    void cleanup();

signals:
    void text_changed(const QString& text);
    void content_cleared();

private:
    void _on_widget_text_changed();
    void _on_change_timeout();
    void _connect_widget();
    void _disconnect_widget();
    // Puts `text` into the widget without being told about it.
    void _set_widget_text(const QString& text);

    Logger& logger_;
    QPointer<QTextEdit> text_widget_;
    QMetaObject::Connection widget_connection_;
    QString content_;
    double last_change_time_ = 0.0;
    QTimer change_timer_;
    int debounce_ms_ = 100;
};

}  // namespace ui
}  // namespace dorvella
