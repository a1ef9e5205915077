/*
 * Shows a row with a chat model selector and an exit button, working on the models through a
 * TrayModelService that the widget owns. refresh() rebuilds the list from the service, and a
 * user's choice goes back to it through _on_model_chosen(). A successful switch is announced with
 * model_switched, while a failed one rebuilds the list. The exit button only emits exit_requested,
 * leaving the ending of the program to whoever is connected.
 */
#include "ui/windows/settings/program_controls.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <fmt/format.h>

#include "utils/logging.h"

namespace dorvella::ui {

ProgramControls::ProgramControls(std::unique_ptr<TrayModelService> models, QWidget* parent)
    : QWidget(parent),
      models_(std::move(models)),
      logger_(setup_logger("program_controls", LogCategory::UI)) {
    setObjectName(QStringLiteral("program_controls"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    model_selector_ = new QComboBox(this);
    model_selector_->setObjectName(QStringLiteral("model_selector"));
    model_selector_->setMinimumWidth(220);
    label_->setBuddy(model_selector_);
    exit_button_ = new QPushButton(this);
    exit_button_->setObjectName(QStringLiteral("exit_button"));
    layout->addWidget(label_);
    layout->addWidget(model_selector_);
    layout->addStretch();
    layout->addWidget(exit_button_);
    // activated fires only on a user's choice, so the index changes made by refresh() never cause
    // a model switch.
    connect(model_selector_, &QComboBox::activated, this, &ProgramControls::_on_model_chosen);
    connect(exit_button_, &QPushButton::clicked, this, &ProgramControls::exit_requested);
    _retranslate();
    refresh();
}

void ProgramControls::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange && label_) {
        _retranslate();
        if (!model_selector_->isEnabled()) {
            refresh();  // its one entry says that no model has credentials
        }
    }
    QWidget::changeEvent(event);
}

// Holds the fixed texts only, so it can run again after each language change; entries of the
// selector are set in refresh().
void ProgramControls::_retranslate() {
    label_->setText(tr("Model:"));
    model_selector_->setToolTip(tr("The chat model the agents use"));
    exit_button_->setText(tr("Exit Dorvella"));
    exit_button_->setToolTip(tr("End the program (as the tray's Exit)"));
}

void ProgramControls::refresh() {
    // Clearing and refilling moves the current index, and listeners of the selector should not see
    // those steps.
    const QSignalBlocker blocker(model_selector_);
    model_selector_->clear();
    try {
        const std::optional<std::string> current = models_->get_current_model();
        for (const auto& [id, info] : models_->get_initialized_models()) {
            // The id is the fallback label: it stays unless the info is a map with a string under
            // "name".
            QString name = QString::fromStdString(id);
            if (const ValueMap* fields = info.as_map()) {
                if (const Value* found = fields->find("name")) {
                    if (const std::string* text = found->as_string()) {
                        name = QString::fromStdString(*text);
                    }
                }
            }
            model_selector_->addItem(name, QString::fromStdString(id));
            if (current && *current == id) {
                // The entry just added is the last one, so with three entries its index is 2.
                model_selector_->setCurrentIndex(model_selector_->count() - 1);
            }
        }
    } catch (const std::exception& e) {
        // Entries added before the exception stay in the list and remain selectable.
        log_error(logger_, fmt::format("Failed to list the models: {}", e.what()), {}, e);
    }
    // Must come before the placeholder is added, which would raise the count to 1 and enable a
    // list with no model in it.
    model_selector_->setEnabled(model_selector_->count() > 0);
    if (model_selector_->count() == 0) {
        model_selector_->addItem(tr("No model has credentials"));
    }
}

void ProgramControls::_on_model_chosen(int index) {
    const std::string id = model_selector_->itemData(index).toString().toStdString();
    // An entry without item data, such as the placeholder, gives an empty id and is ignored.
    if (id.empty()) {
        return;
    }
    try {
        if (models_->switch_model(id)) {
            log_info(logger_, fmt::format("Model switched in the settings to: {}", id));
            emit model_switched(QString::fromStdString(id));
            return;
        }
        log_error(logger_, fmt::format("Failed to switch to model: {}", id));
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error switching model to {}: {}", id, e.what()), {}, e);
    }
    // Reached on a refusal or an exception, when the selector already shows the choice that did
    // not take effect.
    refresh();  // back to the model in use
}

}  // namespace dorvella::ui
