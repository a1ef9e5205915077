/*
 * Builds the row for one provider and keeps its status label and "Test" button in step with the
 * key field. The status is derived in _update_status() from the field's text and result_, while
 * testing_ affects just the button. Editing drops the old result, tells the owner through
 * key_changed and redraws the status. A click on "Test" merely emits test_requested: the owner
 * runs the test and reports back through set_testing() and show_test_result().
 */
#include "ui/settings/pages/provider_key_widget.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "utils/qt_value.h"

namespace dorvella::ui {

namespace {

void set_status(QLabel* label, const QString& text, const char* color) {
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(QLatin1String(color)));
}

}  // namespace

ProviderKeyWidget::ProviderKeyWidget(const std::string& provider, const std::string& base_url,
                                     QWidget* parent)
    : QWidget(parent), provider_(provider) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 10, 15, 10);

    auto* header = new QHBoxLayout();
    name_label_ = new QLabel(display_name(provider), this);
    name_label_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    status_label_ = new QLabel(this);
    test_button_ = new QPushButton(this);
    test_button_->setMaximumWidth(80);
    header->addWidget(name_label_);
    header->addWidget(status_label_);
    header->addStretch();
    header->addWidget(test_button_);
    layout->addLayout(header);

    auto* key_row = new QHBoxLayout();
    key_caption_ = new QLabel(this);
    key_row->addWidget(key_caption_);
    key_field_ = new QLineEdit(this);
    key_field_->setEchoMode(QLineEdit::Password);
    show_button_ = new QPushButton(QStringLiteral("👁"), this);
    show_button_->setCheckable(true);
    show_button_->setMaximumWidth(30);
    key_row->addWidget(key_field_);
    key_row->addWidget(show_button_);
    layout->addLayout(key_row);

    auto* url_row = new QHBoxLayout();
    url_caption_ = new QLabel(this);
    url_row->addWidget(url_caption_);
    auto* url_label = new QLabel(to_qstring(base_url), this);
    url_label->setStyleSheet(QStringLiteral("color: #666; font-family: monospace;"));
    url_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    url_row->addWidget(url_label);
    url_row->addStretch();
    layout->addLayout(url_row);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setStyleSheet(QStringLiteral("color: #ddd;"));
    layout->addWidget(separator);

    connect(key_field_, &QLineEdit::textChanged, this, [this] { _on_key_edited(); });
    connect(test_button_, &QPushButton::clicked, this,
            [this] { emit test_requested(to_qstring(provider_)); });
    connect(show_button_, &QPushButton::toggled, this, [this](bool shown) {
        key_field_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        show_button_->setText(shown ? QStringLiteral("🙈") : QStringLiteral("👁"));
    });
    // Comes last because it writes to the captions, the field and the button, and through
    // _update_status() also reads the key field.
    _retranslate();
}

void ProviderKeyWidget::changeEvent(QEvent* event) {
    // key_caption_ is null until the constructor creates it, so an earlier language change has
    // nothing to translate.
    if (event->type() == QEvent::LanguageChange && key_caption_) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

void ProviderKeyWidget::_retranslate() {
    test_button_->setText(tr("Test"));
    key_caption_->setText(tr("API Key:"));
    key_field_->setPlaceholderText(tr("Enter your %1 API key...").arg(display_name(provider_)));
    url_caption_->setText(tr("Base URL:"));
    // The status is rebuilt from result_, so its wording follows the new language; the stored
    // failure message stays as it was passed in.
    _update_status();
}

QString ProviderKeyWidget::display_name(const std::string& provider) {
    const QString id = to_qstring(provider).toLower();
    if (id == QLatin1String("deepseek")) {
        return QStringLiteral("DeepSeek");
    }
    if (id == QLatin1String("openai")) {
        return QStringLiteral("OpenAI");
    }
    if (id == QLatin1String("qwen")) {
        return QStringLiteral("Qwen");
    }
    // The id is already in lower case here: "mistral" gives "Mistral" and "myLLM" gives "Myllm".
    // An empty id stays empty.
    return id.isEmpty() ? id : id.left(1).toUpper() + id.mid(1);
}

std::string ProviderKeyWidget::key() const {
    return to_std_string(key_field_->text().trimmed());
}

void ProviderKeyWidget::set_key(const std::string& key) {
    // Goes through textChanged like typing does, so key_changed is emitted here too, but not when
    // the text is the same as before; then the last test result also stays.
    key_field_->setText(to_qstring(key));
}

void ProviderKeyWidget::_on_key_edited() {
    // The result belonged to the previous key. It has to go before _update_status(), which would
    // otherwise still show it for the new one.
    result_.reset();
    emit key_changed(to_qstring(provider_), to_qstring(key()));
    _update_status();
}

void ProviderKeyWidget::_update_status() {
    const bool has_key = !key().empty();
    // A test result outranks the presence of a key: after a failed test the label reads "Test
    // failed: ...", and the next edit brings it back to "Configured" or "Not configured".
    if (result_ && result_->first) {
        set_status(status_label_, tr("Test passed"), "#28a745");
    } else if (result_) {
        set_status(status_label_, tr("Test failed: %1").arg(result_->second), "#dc3545");
    } else if (has_key) {
        set_status(status_label_, tr("Configured"), "#28a745");
    } else {
        set_status(status_label_, tr("Not configured"), "#dc3545");
    }
    test_button_->setEnabled(has_key && !testing_);
}

void ProviderKeyWidget::set_testing(bool testing) {
    testing_ = testing;
    test_button_->setEnabled(!key().empty() && !testing_);
}

void ProviderKeyWidget::show_test_result(bool passed, const QString& message) {
    // Leaves testing_ alone, so the owner must also call set_testing(false) to get the button
    // back.
    result_.emplace(passed, message);
    _update_status();
}

}  // namespace dorvella::ui
