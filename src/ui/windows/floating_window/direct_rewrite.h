#pragma once

// Rewriting the selection without the window: an agent's hotkey with
// `agents.<key>.replace_directly = true` runs the selected text through the agent in the
// background while a small busy note stands beside the mouse cursor (it never takes the focus,
// so the application keeps its selection), and the answer replaces the selection through the
// answer delivery once it is complete. Escape (grabbed from every application while the call
// runs) cancels: nothing is typed. A failure is announced with `failed` (a tray message) and
// nothing is typed.
//
// Main thread only; the call runs on a background thread of its own.

#include <QLabel>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "ui/background_call.h"

namespace dorvella {

class Logger;

namespace ui {

class AgentTextService;
class AnswerDelivery;

class DirectRewrite : public QObject {
    Q_OBJECT

public:
    // What grabs Escape from every application for the length of a call (`grab` with what a
    // press does), and gives it back.
    struct EscapeKey {
        std::function<void(std::function<void()> pressed)> grab;
        std::function<void()> release;
    };

    // The busy note's window title.
    static constexpr const char* INDICATOR_TITLE = QT_TR_NOOP("Dorvella Tool working");

    // `agents` (not owned, may be null: every call fails) answers the text; `delivery` (not
    // owned) types the answer over the selection it read.
    DirectRewrite(AgentTextService* agents, AnswerDelivery& delivery, EscapeKey escape,
                  QObject* parent = nullptr);
    ~DirectRewrite() override;

    // Runs `selection` through `agent`; a call already running is cancelled first.
    void start(const QString& agent, const QString& selection);
    // Ends the call in flight: its answer is never typed.
    void cancel();

signals:
    // The call failed: `message` says why, for the user.
    void failed(const QString& message);

private:
    void _end();

    Logger& logger_;
    AgentTextService* agents_;
    AnswerDelivery& delivery_;
    EscapeKey escape_;
    std::unique_ptr<QLabel> indicator_;
    bool busy_ = false;
    // Declared last: destroyed (its calls cancelled and joined) first.
    std::unique_ptr<BackgroundCalls> calls_;
};

}  // namespace ui
}  // namespace dorvella
