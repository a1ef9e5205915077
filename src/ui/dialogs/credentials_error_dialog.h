#pragma once

// The modal dialog shown when no model credentials are available at all. It lists what is
// missing and offers three ways out: a browser login for gateway access, provider keys in the
// settings, or a model server on this computer. It only presents the choice: "Login" emits
// login_requested and "Open Settings" emits settings_requested, each before the dialog closes as
// accepted (so the handlers run while it is still open); "Close", Escape and the title bar's
// close button reject with no signal.
//
// "Find Servers" asks each preset address on this computer (llama.cpp server, Ollama, LM Studio,
// vLLM) for its models, all at once on worker threads with a short time-out each; the button is
// disabled meanwhile. Every server that answered is listed with its models and a button that
// emits local_server_chosen and accepts. When none answered, the dialog says which addresses it
// tried, emits local_server_not_found with them and accepts, so that the settings page opens.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/ai/ai_service_manager.h"
#include "utils/value.h"

class QFrame;
class QLabel;
class QLayout;
class QVBoxLayout;
class QPushButton;
class QString;

namespace dorvella::ui {

class BackgroundCalls;

// Asks the server at a base address for its models; blocks (it runs on a worker thread).
using ServerProbe = std::function<ModelDiscovery(const std::string& base_url)>;

class CredentialsErrorDialog : public QDialog {
    Q_OBJECT

public:
    // The window is this wide and at least this high (higher when the contents need it).
    static constexpr int WIDTH = 500;
    static constexpr int MIN_HEIGHT = 400;

    // How long each address on this computer may take to answer.
    static constexpr int PROBE_TIMEOUT_MS = 1500;

    // `missing_info`: key -> message, shown in its order (no list when empty). `probe` asks one
    // address for its models; AIServiceManager::probe_server with PROBE_TIMEOUT_MS when empty.
    explicit CredentialsErrorDialog(ValueMap missing_info, QWidget* parent = nullptr,
                                    ServerProbe probe = {});
    ~CredentialsErrorDialog() override;

    const ValueMap& missing_info() const { return missing_info_; }

    QPushButton* login_button() const { return login_button_; }
    QPushButton* settings_button() const { return settings_button_; }
    QPushButton* close_button() const { return close_button_; }
    QPushButton* find_servers_button() const { return find_servers_button_; }
    QLabel* servers_label() const { return servers_label_; }
    // One "Use ..." button per server found, in the presets' order.
    const std::vector<QPointer<QPushButton>>& use_server_buttons() const { return use_buttons_; }
    // The servers that answered with models, named after their preset.
    const std::vector<ModelDiscovery>& found_servers() const { return found_; }
    // Whether the addresses are being asked.
    bool searching() const { return pending_ > 0; }

    // What "Find Servers" does.
    void find_local_servers();

signals:
    void login_requested();
    void settings_requested();
    // The user chose this server (its name, address and models) to use.
    void local_server_chosen(const dorvella::ModelDiscovery& server);
    // No server answered at these addresses (one per line).
    void local_server_not_found(const QString& tried);

private:
    void _setup_ui();
    void _fix_size(QLayout* layout);
    // A box with the title, then the description with the button beside it; the description's
    // label goes to `description_label` when given.
    QFrame* _create_option_frame(const QString& title, const QString& description,
                                 QPushButton* button, QLabel** description_label = nullptr);
    void _on_login_clicked();
    void _on_settings_clicked();
    void _show_servers();

    ValueMap missing_info_;
    ServerProbe probe_;
    std::unique_ptr<BackgroundCalls> calls_;
    std::vector<ModelDiscovery> answers_;  // one per preset address, in order
    std::vector<ModelDiscovery> found_;
    int pending_ = 0;
    QPushButton* find_servers_button_ = nullptr;
    QLabel* servers_label_ = nullptr;
    QLabel* local_description_ = nullptr;
    QString local_text_;
    QVBoxLayout* servers_list_ = nullptr;
    std::vector<QPointer<QPushButton>> use_buttons_;
    QPushButton* login_button_ = nullptr;
    QPushButton* settings_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

// Builds the dialog, runs it modally and returns its result (QDialog::Accepted or Rejected).
int show_credentials_error(const ValueMap& missing_info, QWidget* parent = nullptr);

}  // namespace dorvella::ui
