#pragma once

// The modal dialog shown when no model credentials are available at all. It lists what is
// missing and offers the two ways out: a browser login for gateway access, or provider keys in
// the settings. It only presents the choice: "Login" emits login_requested and "Open Settings"
// emits settings_requested, each before the dialog closes as accepted (so the handlers run while
// it is still open); "Close", Escape and the title bar's close button reject with no signal.

#include <QDialog>

#include "utils/value.h"

class QFrame;
class QLayout;
class QPushButton;
class QString;

namespace dorvella::ui {

class CredentialsErrorDialog : public QDialog {
    Q_OBJECT

public:
    // The window is this wide and at least this high (higher when the contents need it).
    static constexpr int WIDTH = 500;
    static constexpr int MIN_HEIGHT = 400;

    // `missing_info`: key -> message, shown in its order (no list when empty).
    explicit CredentialsErrorDialog(ValueMap missing_info, QWidget* parent = nullptr);
    ~CredentialsErrorDialog() override;

    const ValueMap& missing_info() const { return missing_info_; }

    QPushButton* login_button() const { return login_button_; }
    QPushButton* settings_button() const { return settings_button_; }
    QPushButton* close_button() const { return close_button_; }

signals:
    void login_requested();
    void settings_requested();

private:
    void _setup_ui();
    void _fix_size(QLayout* layout);
    QFrame* _create_option_frame(const QString& title, const QString& description,
                                 QPushButton* button);
    void _on_login_clicked();
    void _on_settings_clicked();

    ValueMap missing_info_;
    QPushButton* login_button_ = nullptr;
    QPushButton* settings_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

// Builds the dialog, runs it modally and returns its result (QDialog::Accepted or Rejected).
int show_credentials_error(const ValueMap& missing_info, QWidget* parent = nullptr);

}  // namespace dorvella::ui
