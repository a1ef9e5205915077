#pragma once

// The tray menu's program-wide commands in the settings dialog, for desktops that show no tray
// icon: the chat model in use (a choice among the models with credentials, switched at once as
// the tray's "Switch Model" menu does) and "Exit Dorvella".

#include <QPointer>
#include <QWidget>

#include <memory>

#include "ui/system_tray/tray_services.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace dorvella {
class Logger;
}

namespace dorvella::ui {

class ProgramControls : public QWidget {
    Q_OBJECT

public:
    explicit ProgramControls(std::unique_ptr<TrayModelService> models, QWidget* parent = nullptr);

    // Fills the model choice again (after a login, or new provider keys).
    void refresh();

    QComboBox* model_selector() const { return model_selector_; }
    QPushButton* exit_button() const { return exit_button_; }

signals:
    void exit_requested();
    void model_switched(const QString& model_id);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _on_model_chosen(int index);
    void _retranslate();

    std::unique_ptr<TrayModelService> models_;
    Logger& logger_;
    QPointer<QLabel> label_;
    QPointer<QComboBox> model_selector_;
    QPointer<QPushButton> exit_button_;
};

}  // namespace dorvella::ui
