/*
 * Takes a selected text through one background call that ends in a delivered answer, a `failed`
 * signal or nothing at all. start() shows the note, takes Escape and launches the call; the call's
 * callback or cancel() ends it. Both go through _end(), which clears busy_, hides the note and
 * gives Escape back, so grab and release stay paired. busy_ makes a new start() cancel the old
 * call first, and a cancel() with nothing running do nothing.
 */
#include "ui/windows/floating_window/direct_rewrite.h"

#include <QCursor>

#include <fmt/format.h>

#include <utility>

#include "services/ai/text_outcome.h"
#include "services/user_messages.h"
#include "ui/windows/floating_window/answer_delivery.h"
#include "ui/windows/floating_window/window_services.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

constexpr const char* kIndicatorStyle =
    "QLabel { background-color: rgb(17, 24, 39); color: rgb(229, 231, 235);"
    " border: 1px solid rgb(59, 130, 246); border-radius: 6px; padding: 4px 8px; }";

}  // namespace

DirectRewrite::DirectRewrite(AgentTextService* agents, AnswerDelivery& delivery, EscapeKey escape,
                             QObject* parent)
    : QObject(parent),
      logger_(setup_logger("direct_rewrite", kCategory)),
      agents_(agents),
      delivery_(delivery),
      escape_(std::move(escape)),
      indicator_(std::make_unique<QLabel>()),
      calls_(std::make_unique<BackgroundCalls>()) {
    // A note beside the cursor that never takes the focus from the application.
    indicator_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus);
    indicator_->setAttribute(Qt::WA_ShowWithoutActivating);
    indicator_->setStyleSheet(QString::fromUtf8(kIndicatorStyle));
}

// Cancelling here, while the members still exist, gives Escape back; destroying calls_ alone would
// end the call but leave the key grabbed.
DirectRewrite::~DirectRewrite() {
    if (busy_) {
        cancel();
    }
}

void DirectRewrite::start(const QString& agent, const QString& selection) {
    if (busy_) {
        cancel();
    }
    busy_ = true;
    // In the interface's language of this moment: the note is shown for one call only.
    indicator_->setWindowTitle(tr(INDICATOR_TITLE));
    indicator_->setText(tr("Rewriting\u2026  Esc cancels"));
    indicator_->adjustSize();
    indicator_->move(QCursor::pos() + QPoint(12, 16));
    indicator_->show();
    if (escape_.grab) {
        escape_.grab([this] { cancel(); });
    }
    log_info(logger_, fmt::format("Rewriting the selection with {}", agent.toStdString()),
             kCategory);
    // The worker gets copies, so it touches neither this object nor the caller's strings; the
    // service behind the pointer has to outlive the call.
    AgentTextService* agents = agents_;
    const std::string text = selection.trimmed().toStdString();
    const std::string key = agent.toStdString();
    calls_->start<TextOutcome>(
        [agents, text, key] {
            // A translation goes into the language its pair picks for the text.
            return agents != nullptr ? agents->process_text_outcome(text, key, {})
                                     : TextOutcome::failure(QT_TRANSLATE_NOOP(
                                           "dorvella::UserMessages", "No AI model is available"));
        },
        [this](quint64, BackgroundOutcome<TextOutcome> outcome) {
            // Comes before the result is used: Escape is back and the note gone when the answer is
            // typed, and a slot of `failed` may call start() without cancelling this finished
            // call.
            _end();
            if (outcome.value && outcome.value->ok) {
                log_info(logger_, "The rewritten selection is typed", kCategory);
                delivery_.deliver(QString::fromStdString(outcome.value->answer));
                return;
            }
            // A call that returned a TextOutcome explains its failure in it; one that returned no
            // value has the reason in the background outcome.
            const std::string error = outcome.value ? outcome.value->error : outcome.error;
            log_error(logger_, fmt::format("Rewriting the selection failed: {}", error), kCategory);
            emit failed(QString::fromStdString(error));
        });
}

void DirectRewrite::cancel() {
    if (!busy_) {
        return;
    }
    calls_->cancel_all();
    _end();
    log_info(logger_, "Rewriting the selection cancelled: nothing is typed", kCategory);
}

void DirectRewrite::_end() {
    busy_ = false;
    indicator_->hide();
    if (escape_.release) {
        escape_.release();
    }
}

}  // namespace dorvella::ui
