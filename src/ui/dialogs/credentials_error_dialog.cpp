#include "ui/dialogs/credentials_error_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "ui/app_resources.h"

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
}  // namespace style

QLabel* styled_label(const QString& text, const char* sheet, bool word_wrap = false) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QString::fromLatin1(sheet));
    label->setWordWrap(word_wrap);
    return label;
}

}  // namespace

CredentialsErrorDialog::CredentialsErrorDialog(ValueMap missing_info, QWidget* parent)
    : QDialog(parent), missing_info_(std::move(missing_info)) {
    _setup_ui();
}

CredentialsErrorDialog::~CredentialsErrorDialog() = default;

void CredentialsErrorDialog::_setup_ui() {
    setWindowTitle(QStringLiteral("API Credentials Required"));
    setModal(true);
    setWindowIcon(app_icon());

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);

    auto* header = new QHBoxLayout();
    auto* key = new QLabel();
    key->setPixmap(ui_icon(UiIcon::KEY).pixmap(QSize(48, 48), devicePixelRatioF()));
    header->addWidget(key);
    header->addWidget(styled_label(QStringLiteral("API Credentials Required"), style::TITLE));
    header->addStretch();
    layout->addLayout(header);

    layout->addWidget(styled_label(
        QStringLiteral("No API credentials are configured. You need to either login to get "
                       "gateway access or configure provider-specific API keys to use AI "
                       "features."),
        style::DESCRIPTION, true));

    if (!missing_info_.empty()) {
        auto* frame = new QFrame();
        frame->setFrameStyle(QFrame::Box);
        frame->setStyleSheet(QString::fromLatin1(style::MISSING_FRAME));
        auto* frame_layout = new QVBoxLayout(frame);
        frame_layout->addWidget(
            styled_label(QStringLiteral("Missing Credentials:"), style::MISSING_TITLE));
        for (const auto& [key, message] : missing_info_) {
            frame_layout->addWidget(styled_label(
                QStringLiteral("• ") + QString::fromStdString(to_display_string(message)),
                style::MISSING_ENTRY));
        }
        layout->addWidget(frame);
    }

    layout->addWidget(styled_label(QStringLiteral("Choose an option:"), style::OPTIONS_LABEL));

    login_button_ = new QPushButton(QStringLiteral("Login"));
    connect(login_button_, &QPushButton::clicked, this, &CredentialsErrorDialog::_on_login_clicked);
    layout->addWidget(_create_option_frame(
        QStringLiteral("Login for Gateway Access"),
        QStringLiteral("Login to get unified gateway credentials that work with all AI models."),
        login_button_));

    settings_button_ = new QPushButton(ui_icon(UiIcon::GEAR), QStringLiteral("Open Settings"));
    connect(settings_button_, &QPushButton::clicked, this,
            &CredentialsErrorDialog::_on_settings_clicked);
    layout->addWidget(_create_option_frame(
        QStringLiteral("Configure Provider Keys"),
        QStringLiteral(
            "Configure API keys for specific providers (DeepSeek, OpenAI, etc.) in Settings."),
        settings_button_));

    layout->addStretch();
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    close_button_ = new QPushButton(QStringLiteral("Close"));
    connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);

    _fix_size(layout);
}

void CredentialsErrorDialog::_fix_size(QLayout* layout) {
    // 500 by 400, or taller when the contents need it: with the spacing of 20 between the
    // rows, the header, the description, the two option boxes and "Close" alone take more
    // than 400 pixels, and a fixed 400 squeezed the option buttons to nothing.
    ensurePolished();  // the style sheets' margins and padding count in the size hints
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(WIDTH)
                                                   : layout->totalSizeHint().height();
    setFixedSize(WIDTH, std::max(MIN_HEIGHT, needed));
}

QFrame* CredentialsErrorDialog::_create_option_frame(const QString& title,
                                                     const QString& description,
                                                     QPushButton* button) {
    auto* frame = new QFrame();
    frame->setFrameStyle(QFrame::Box);
    frame->setStyleSheet(QString::fromLatin1(style::OPTION_FRAME));
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(styled_label(title, style::OPTION_TITLE));
    layout->addWidget(styled_label(description, style::OPTION_DESCRIPTION, true));
    auto* row = new QHBoxLayout();
    row->addStretch();
    button->setMinimumWidth(120);
    row->addWidget(button);
    layout->addLayout(row);
    return frame;
}

void CredentialsErrorDialog::_on_login_clicked() {
    emit login_requested();
    accept();
}

void CredentialsErrorDialog::_on_settings_clicked() {
    emit settings_requested();
    accept();
}

int show_credentials_error(const ValueMap& missing_info, QWidget* parent) {
    CredentialsErrorDialog dialog(missing_info, parent);
    return dialog.exec();
}

}  // namespace dorvella::ui
