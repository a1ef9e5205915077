/*
 * Builds a modal dialog in one pass, then lets a search for model servers change its third option
 * box in place. _setup_ui lays out the rows and ends with _fix_size, which runs again after later
 * changes because a window of fixed size does not follow its layout. find_local_servers starts one
 * probe per preset address and counts the running ones in pending_. Each answer goes to its own
 * slot in answers_, and the last one calls _show_servers, which builds the result rows. The probes
 * work on copies, but their callbacks use the dialog's members, so calls_ has to end before those
 * members do.
 */
#include "ui/dialogs/credentials_error_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "services/ai/provider_settings.h"
#include "services/user_messages.h"
#include "ui/app_resources.h"
#include "ui/background_call.h"

namespace dorvella::ui {

namespace {

// The dialog's style sheets, in one place. The two boxes are styled with ".QFrame", which
// matches the frame itself but not the labels inside it (QLabel is a QFrame too): with a plain
// "QFrame" selector every label in a box got the box's border and padding, and the boxes grew
// until the option buttons were squeezed to nothing.
namespace style {
const char* const TITLE = "font-size: 18px; font-weight: bold; margin-left: 15px;";
const char* const DESCRIPTION = "color: #666; margin: 10px 0;";
const char* const MISSING_FRAME =
    ".QFrame { background-color: #f8f9fa; border: 1px solid #dee2e6; border-radius: 5px; }";
const char* const MISSING_TITLE = "font-weight: bold; margin-bottom: 10px;";
const char* const MISSING_ENTRY = "margin-left: 10px; color: #dc3545;";
const char* const OPTIONS_LABEL = "font-weight: bold; margin: 20px 0 10px 0;";
const char* const OPTION_FRAME =
    ".QFrame { background-color: #ffffff; border: 1px solid #dee2e6; border-radius: 5px; "
    "padding: 10px; }";
const char* const OPTION_TITLE = "font-weight: bold; font-size: 14px; margin-bottom: 5px;";
const char* const OPTION_DESCRIPTION = "color: #666; margin-bottom: 10px;";
const char* const SERVERS_STATUS = "color: #444;";
const char* const SERVER_ENTRY = "color: #222;";
}  // namespace style

// The label is made without a parent. The layout it is added to hands it over to that layout's
// widget, which then owns it, so a caller has to put the result in a layout or delete it.
QLabel* styled_label(const QString& text, const char* sheet, bool word_wrap = false) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QString::fromLatin1(sheet));
    label->setWordWrap(word_wrap);
    return label;
}

}  // namespace

CredentialsErrorDialog::CredentialsErrorDialog(ValueMap missing_info, QWidget* parent,
                                               ServerProbe probe)
    : QDialog(parent),
      missing_info_(std::move(missing_info)),
      probe_(std::move(probe)),
      calls_(std::make_unique<BackgroundCalls>()) {
    // Calling an empty std::function throws, so the default is put in here and later code can call
    // probe_ without a check. The lambda captures nothing, so it can run on a worker thread
    // without reaching into the dialog.
    if (!probe_) {
        probe_ = [](const std::string& base_url) {
            return AIServiceManager::probe_server(base_url,
                                                  std::chrono::milliseconds(PROBE_TIMEOUT_MS));
        };
    }
    _setup_ui();
}

// The probes are cancelled and joined before the dialog's widgets go.
CredentialsErrorDialog::~CredentialsErrorDialog() {
    // Reset by hand because members are destroyed in reverse order of declaration: answers_,
    // found_ and use_buttons_ are declared after calls_ and would be gone before it, while a
    // callback could still write to them.
    calls_.reset();
}

void CredentialsErrorDialog::_setup_ui() {
    setWindowTitle(tr("API Credentials Required"));
    setModal(true);
    setWindowIcon(app_icon());

    // Passing `this` installs it as the dialog's layout, which is what layout() returns when the
    // later steps call _fix_size.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout();
    auto* key = new QLabel();
    // The size is in logical pixels: at a device pixel ratio of 2 the icon is rendered with 96 by
    // 96 pixels and still takes up 48 by 48.
    key->setPixmap(ui_icon(UiIcon::KEY).pixmap(QSize(48, 48), devicePixelRatioF()));
    header->addWidget(key);
    header->addWidget(styled_label(tr("API Credentials Required"), style::TITLE));
    header->addStretch();
    layout->addLayout(header);

    layout->addWidget(styled_label(
        tr("No API credentials are configured. You need to either login to get gateway access or "
           "configure provider-specific API keys to use AI features."),
        style::DESCRIPTION, true));

    if (!missing_info_.empty()) {
        auto* frame = new QFrame();
        frame->setFrameStyle(QFrame::Box);
        frame->setStyleSheet(QString::fromLatin1(style::MISSING_FRAME));
        auto* frame_layout = new QVBoxLayout(frame);
        frame_layout->addWidget(styled_label(tr("Missing Credentials:"), style::MISSING_TITLE));
        // Only the message is shown; the map's key just decides the order of the entries.
        for (const auto& [key, message] : missing_info_) {
            frame_layout->addWidget(
                styled_label(QStringLiteral("• ") + shown_message(to_display_string(message)),
                             style::MISSING_ENTRY));
        }
        layout->addWidget(frame);
    }

    layout->addWidget(styled_label(tr("Choose an option:"), style::OPTIONS_LABEL));

    login_button_ = new QPushButton(tr("Login"));
    connect(login_button_, &QPushButton::clicked, this, &CredentialsErrorDialog::_on_login_clicked);
    layout->addWidget(_create_option_frame(
        tr("Login for Gateway Access"),
        tr("Login to get unified gateway credentials that work with all AI models."),
        login_button_));

    settings_button_ = new QPushButton(ui_icon(UiIcon::GEAR), tr("Open Settings"));
    connect(settings_button_, &QPushButton::clicked, this,
            &CredentialsErrorDialog::_on_settings_clicked);
    layout->addWidget(_create_option_frame(
        tr("Configure Provider Keys"),
        tr("Configure API keys for specific providers (DeepSeek, OpenAI, etc.) in Settings."),
        settings_button_));

    find_servers_button_ = new QPushButton(tr("Find Servers"));
    connect(find_servers_button_, &QPushButton::clicked, this,
            &CredentialsErrorDialog::find_local_servers);
    local_text_ =
        tr("A llama.cpp server, Ollama, LM Studio or vLLM running here: nothing leaves your "
           "computer, no account or key is needed.");
    // This box's description label is kept in local_description_, because _show_servers replaces
    // its text and the next search puts local_text_ back.
    QFrame* local = _create_option_frame(tr("Use a model server on this computer"), local_text_,
                                         find_servers_button_, &local_description_);
    // The cast holds because _create_option_frame gives its frame a QVBoxLayout as the top layout.
    // Changing the layout type there breaks this line without a compiler error.
    auto* local_layout = static_cast<QVBoxLayout*>(local->layout());
    servers_label_ = styled_label(QString(), style::SERVERS_STATUS, true);
    servers_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A hidden widget takes no room in a layout, so the box has its plain height until a search
    // starts.
    servers_label_->hide();
    local_layout->addWidget(servers_label_);
    // A nested layout of its own keeps the server rows below the status label, however often they
    // are replaced.
    servers_list_ = new QVBoxLayout();
    local_layout->addLayout(servers_list_);
    layout->addWidget(local);

    layout->addStretch();
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    close_button_ = new QPushButton(tr("Close"));
    connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);

    // Has to come last: the height is computed from the rows that are in the layout by now.
    _fix_size(layout);
}

void CredentialsErrorDialog::_fix_size(QLayout* layout) {
    // 500 by 400, or taller when the contents need it: with the spacing of 12 between the
    // rows, the header, the description, the option boxes and "Close" alone take more
    // than 400 pixels, and a fixed 400 squeezed the option buttons to nothing.
    ensurePolished();  // the style sheets' margins and padding count in the size hints
    // Word-wrapped labels get higher as they get narrower, so the height has to be asked for at
    // the window's real width. The plain size hint could assume a different width and come out too
    // low or too high.
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(WIDTH)
                                                   : layout->totalSizeHint().height();
    // Contents that need 520 pixels give a height of 520; contents that need 350 give MIN_HEIGHT,
    // 400.
    setFixedSize(WIDTH, std::max(MIN_HEIGHT, needed));
    // Grown while on screen (the servers found): moved up as far as needed to stay on it,
    // title bar included.
    if (isVisible() && screen() != nullptr) {
        // QRect::bottom() is the last row inside the area, hence the + 1 below. With an area from
        // 0 to 767 and a frame 600 high at 300, the lowest top that fits is 768 - 600 = 168, so
        // the window moves up to 168. A frame 800 high would give -32; the outer max then holds it
        // at 0, which keeps the title bar reachable and lets the bottom run over.
        const QRect area = screen()->availableGeometry();
        const QRect frame = frameGeometry();
        const int top =
            std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
        if (top != frame.top()) {
            move(frame.left(), top);
        }
    }
}

// The button comes in without a parent and becomes a child of the frame once the row joins the
// frame's layout. The caller still has to add the returned frame to a layout.
QFrame* CredentialsErrorDialog::_create_option_frame(const QString& title,
                                                     const QString& description,
                                                     QPushButton* button,
                                                     QLabel** description_label) {
    auto* frame = new QFrame();
    frame->setFrameStyle(QFrame::Box);
    frame->setStyleSheet(QString::fromLatin1(style::OPTION_FRAME));
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(styled_label(title, style::OPTION_TITLE));
    // The button beside the description: three options fit a screen 768 pixels high.
    auto* row = new QHBoxLayout();
    QLabel* text = styled_label(description, style::OPTION_DESCRIPTION, true);
    if (description_label != nullptr) {
        *description_label = text;
    }
    // The stretch of 1 gives the text all the spare width, so the button keeps its own width and
    // the description wraps as little as possible.
    row->addWidget(text, 1);
    button->setMinimumWidth(120);
    row->addWidget(button, 0, Qt::AlignBottom);
    layout->addLayout(row);
    return frame;
}

void CredentialsErrorDialog::find_local_servers() {
    // The button is disabled during a search, but this method is public. A second run would reset
    // answers_ and pending_ while callbacks of the first are still to come, and the count would no
    // longer match.
    if (pending_ > 0) {
        return;
    }
    for (const QPointer<QPushButton>& button : use_buttons_) {
        if (button) {
            // The button's parent is the row widget made in _show_servers, so this removes the
            // server's text together with its button. deleteLater puts the deletion off until
            // control is back in the event loop.
            button->parentWidget()->deleteLater();
        }
    }
    use_buttons_.clear();
    // _show_servers only appends to found_ and use_buttons_, so both have to be emptied before a
    // new search.
    found_.clear();
    local_description_->setText(local_text_);
    // One slot per address, so that answers can arrive in any order and still be listed in the
    // order of the presets.
    answers_.assign(kLocalServerPresets, ModelDiscovery{});
    find_servers_button_->setEnabled(false);
    QStringList addresses;
    for (std::size_t i = 0; i < kLocalServerPresets; ++i) {
        // The local servers are the first kLocalServerPresets entries of kProviderPresets; the
        // same index is used for the preset and its slot in answers_.
        addresses << QString::fromLatin1(kProviderPresets[i].base_url);
    }
    servers_label_->setText(tr("Looking at %1 ...").arg(addresses.join(QStringLiteral(", "))));
    servers_label_->show();
    _fix_size(layout());
    // Set to the full number before the first probe starts. Counting up inside the loop could let
    // an early answer bring it to 0 and end the search too soon.
    pending_ = static_cast<int>(kLocalServerPresets);
    for (std::size_t i = 0; i < kLocalServerPresets; ++i) {
        const ProviderPreset& preset = kProviderPresets[i];
        const std::string base_url = preset.base_url;
        // The worker gets its own copies of the probe and the address. The second lambda changes
        // members and widgets without a lock, so it depends on being run in the dialog's thread.
        calls_->start<ModelDiscovery>(
            [probe = probe_, base_url] { return probe(base_url); },
            [this, i, preset](quint64, BackgroundOutcome<ModelDiscovery> outcome) {
                // A call that ended without a value still becomes an answer, one that is not ok
                // and carries the error. Its slot is filled and the count goes down, so one
                // failing address cannot leave the search unfinished.
                ModelDiscovery answer = outcome.value.value_or(
                    ModelDiscovery{{}, {}, preset.base_url, false, {}, outcome.error});
                // The preset's name and address replace whatever the probe filled in, so the rows
                // and the signals use the preset's wording.
                answer.name = preset.name;
                answer.base_url = preset.base_url;
                answers_[i] = std::move(answer);
                // With four addresses the count goes 4, 3, 2, 1, 0, and only the last callback
                // shows the result.
                if (--pending_ == 0) {
                    _show_servers();
                }
            });
    }
}

void CredentialsErrorDialog::_show_servers() {
    find_servers_button_->setEnabled(true);
    find_servers_button_->setText(tr("Look Again"));
    QStringList tried;
    for (const ModelDiscovery& answer : answers_) {
        tried << QString::fromStdString(answer.base_url);
        // A server that answered but has no models is treated as not found, since there would be
        // nothing to use on it.
        if (answer.ok && !answer.models.empty()) {
            found_.push_back(answer);
        }
    }
    if (found_.empty()) {
        const QString list = tried.join(QLatin1Char('\n'));
        servers_label_->setText(tr("No model server answered at:\n%1\nStart your server, or "
                                   "enter its address on the Provider Keys page.")
                                    .arg(list));
        _fix_size(layout());
        // Emitted before accept(), so directly connected handlers run while the dialog is still
        // open.
        emit local_server_not_found(list);
        accept();
        return;
    }
    servers_label_->hide();
    local_description_->setText(tr("Found on this computer:"));
    for (const ModelDiscovery& server : found_) {
        auto* row = new QWidget();
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        QStringList shown;
        for (const std::string& model : server.models) {
            // At most three names are shown: five models give the first three and "...", while
            // exactly three give no dots.
            if (shown.size() == 3) {
                shown << QStringLiteral("...");
                break;
            }
            shown << QString::fromStdString(model);
        }
        // The three values go into one arg() call, which replaces the markers in a single pass.
        // With chained calls, a "%3" inside a server or model name would be taken for a marker.
        auto* text = styled_label(
            tr("%1 at %2\nModels: %3")
                .arg(QString::fromStdString(server.name), QString::fromStdString(server.base_url),
                     shown.join(QStringLiteral(", "))),
            style::SERVER_ENTRY, true);
        auto* use = new QPushButton(tr("Use %1").arg(QString::fromStdString(server.name)));
        use->setMinimumWidth(120);
        // The server is captured by value: the click comes long after this loop, and a new search
        // empties found_.
        connect(use, &QPushButton::clicked, this, [this, server] {
            emit local_server_chosen(server);
            accept();
        });
        row_layout->addWidget(text, 1);
        row_layout->addWidget(use);
        servers_list_->addWidget(row);
        row->show();  // now, so that the size below counts it
        use_buttons_.emplace_back(use);
    }
    _fix_size(layout());
    // The first server found is one key press away.
    use_buttons_.front()->setFocus();
}

void CredentialsErrorDialog::_on_login_clicked() {
    emit login_requested();
    accept();
}

void CredentialsErrorDialog::_on_settings_clicked() {
    emit settings_requested();
    accept();
}

// exec() runs its own event loop until the dialog closes, and the destructor then waits for probes
// still running. Each of the ways forward gives Accepted, so a caller that has to tell them apart
// needs to build the dialog itself and connect to its signals.
int show_credentials_error(const ValueMap& missing_info, QWidget* parent) {
    CredentialsErrorDialog dialog(missing_info, parent);
    return dialog.exec();
}

}  // namespace dorvella::ui
