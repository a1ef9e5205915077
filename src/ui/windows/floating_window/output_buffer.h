#pragma once

// Owns the text of the floating window's result label and the result state, and animates
// "Processing with {agent}" while a request runs. Lives on the main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;

namespace dorvella {

class Logger;

namespace ui {

class OutputBuffer : public QObject {
    Q_OBJECT

public:
    // The states, as carried by state_changed.
    static constexpr const char* IDLE = "idle";
    static constexpr const char* PROCESSING = "processing";
    static constexpr const char* SUCCESS = "success";
    static constexpr const char* ERROR = "error";
    static constexpr const char* CANCELLED = "cancelled";

    static constexpr int ANIMATION_INTERVAL_MS = 500;

    // Writes into `result_widget` (not owned).
    explicit OutputBuffer(QLabel* result_widget, QObject* parent = nullptr);
    ~OutputBuffer() override;

    // Shows a result (state "success").
    void set_content(const QString& text);
    void clear();
    void start_processing(const QString& agent_name);
    void complete_processing(const QString& result);
    void error_processing(const QString& message);
    void cancel_processing();

    QString get_content() const { return content_; }
    QString get_state() const { return state_; }
    QString get_processing_agent() const { return processing_agent_; }
    bool is_processing() const { return state_ == PROCESSING; }
    // Empty or only white space.
    bool is_empty() const;
    void cleanup();

signals:
    void content_updated(const QString& text);
    void state_changed(const QString& state);
    void display_cleared();

private:
    void _update_animation();
    // Ends the animation, shows `text` as the content in `state` and announces both.
    void _show(const QString& text, const char* state);
    void _set_label(const QString& text);

    Logger& logger_;
    QPointer<QLabel> result_widget_;
    QString content_;
    QString state_ = IDLE;
    QString processing_agent_;
    QTimer animation_timer_;
    int animation_dots_ = 0;
};

}  // namespace ui
}  // namespace dorvella
