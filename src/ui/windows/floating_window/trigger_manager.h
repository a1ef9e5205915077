#pragma once

// Decides when typing starts processing: a text change is held back until the text has been
// left alone for the debounce time, nothing becomes pending or fires while processing is under
// way, and the other trigger types fire at once. Lives on the main thread, as its timer does.

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>

#include "utils/value.h"

namespace dorvella {

class Logger;

namespace ui {

class TriggerManager : public QObject {
    Q_OBJECT

public:
    // The trigger types, as carried by the signals and used as keys of the counts.
    static constexpr const char* TEXT_CHANGE = "text_change";
    static constexpr const char* ENTER_KEY = "enter_key";
    static constexpr const char* AGENT_SWITCH = "agent_switch";
    static constexpr const char* MANUAL = "manual";
    static constexpr const char* IMMEDIATE = "immediate";

    // The debounce time is taken as given here; set_debounce_time clamps.
    explicit TriggerManager(int debounce_ms = 800, QObject* parent = nullptr);
    ~TriggerManager() override;

    // (Re)arms the debounced "text_change" trigger; see the .cpp for what is ignored.
    void on_text_changed(const QString& text, const QString& agent_name);
    void on_enter_key_pressed(const QString& text, const QString& agent_name);
    void on_agent_switched(const QString& agent_name, const QString& text);
    void trigger_manual(const QString& text, const QString& agent_name);
    void trigger_immediate(const QString& text, const QString& agent_name);

    void set_processing_state(bool processing);
    // Withdraws a pending text-change trigger, announcing it with trigger_cancelled.
    void cancel_pending_triggers();
    // Clamped to 100..5000 ms.
    void set_debounce_time(int ms);

    // trigger_counts, total_triggers, last_trigger_time, debounce_ms, is_processing,
    // has_pending_triggers.
    ValueMap get_trigger_statistics() const;
    void reset_statistics();
    void cleanup();

signals:
    void processing_triggered(const QString& trigger_type, const QString& text,
                              const QString& agent_name);
    void trigger_cancelled(const QString& trigger_type);

private:
    static constexpr std::array<const char*, 5> TYPES = {TEXT_CHANGE, ENTER_KEY, AGENT_SWITCH,
                                                         MANUAL, IMMEDIATE};

    void _on_debounce_timeout();
    void _trigger_now(const char* type, const QString& text, const QString& agent_name);
    void _trigger(const char* type, const QString& text, const QString& agent_name);

    Logger& logger_;
    int debounce_ms_;
    QTimer debounce_timer_;
    QString pending_text_;
    QString pending_agent_;
    bool is_processing_ = false;
    double last_trigger_time_ = 0.0;
    std::array<std::int64_t, TYPES.size()> counts_{};
};

}  // namespace ui
}  // namespace dorvella
