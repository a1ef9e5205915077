/*
 * Reads, writes, saves and restores the clipboard and the primary selection through QClipboard;
 * where a native format list is given, it takes over saving and restoring of the clipboard. A text
 * offered for a paste goes out as a data object that counts requests for its plain text in a
 * counter shared with the access object, so a caller can compare the count before and after a
 * paste. Reads made here raise a process-wide counter that keeps them out of that count. The
 * access layer throws on failure; the manager above it logs the exception and returns nothing or
 * false.
 */
#include "platform_integration/windows_utils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QString>

#include <stdexcept>

namespace dorvella::windows_utils {

namespace {

// Throws rather than returning null, so callers use the reference unchecked. The cast also refuses
// a plain QCoreApplication, which has no clipboard support.
QClipboard& application_clipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        throw std::runtime_error("No application clipboard (QGuiApplication not created)");
    }
    return *clipboard;
}

QClipboard::Mode mode_of(Selection selection) {
    return selection == Selection::PRIMARY ? QClipboard::Selection : QClipboard::Clipboard;
}

// Reads of the clipboard by this process in progress. QClipboard hands this process's own
// data object to its readers here, so their reads must not count as the target's request.
int own_reads = 0;

// A count rather than a flag, so nested reads work, and lowered by the destructor so that a
// throwing read can't leave it raised. Copying is deleted because a copy would lower it without
// having raised it. The plain int relies on clipboard work staying on one thread.
struct OwnRead {
    OwnRead() { ++own_reads; }
    ~OwnRead() { --own_reads; }
    OwnRead(const OwnRead&) = delete;
    OwnRead& operator=(const OwnRead&) = delete;
};

// A text offered for a paste. Qt asks the data object for its text when another program
// requests it (X11: a SelectionRequest; Windows: the clipboard's delayed rendering), and this
// object counts those requests.
class PasteMimeData final : public QMimeData {
public:
    // The counter is shared because the clipboard owns this object and may keep it longer than the
    // QtClipboardAccess that made it.
    explicit PasteMimeData(std::shared_ptr<int> requests) : requests_(std::move(requests)) {}

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        // The prefix match also takes in names with a parameter, such as
        // "text/plain;charset=utf-8". One paste may ask more than once, so only a rise in the
        // count has meaning, not its size.
        if (format.startsWith(QStringLiteral("text/plain")) && own_reads == 0) {
            ++*requests_;
        }
        return QMimeData::retrieveData(format, type);
    }

private:
    std::shared_ptr<int> requests_;
};

// Formats that Qt derives from others when it reads a clipboard and that cannot be written
// back as bytes.
bool derived_format(const QString& format) {
    return format == QStringLiteral("application/x-qt-image");
}

}  // namespace

bool QtClipboardAccess::available() {
    // The application is tested first, so the clipboard isn't asked for without a QGuiApplication.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
           QGuiApplication::clipboard() != nullptr;
}

bool QtClipboardAccess::has_primary() {
    return available() && QGuiApplication::clipboard()->supportsSelection();
}

// Content saved through the native list carries the system's format names, otherwise MIME names,
// so it has to go back through an access object of the same kind. An empty result stands for an
// empty clipboard as well as for a missing primary selection.
ClipboardContent QtClipboardAccess::save(Selection selection) {
    ClipboardContent content;
    if (native_ && selection == Selection::CLIPBOARD) {
        platform::Result<platform::ClipboardFormatList> formats = native_->save();
        if (!formats) {
            throw std::runtime_error("Saving the clipboard failed: " +
                                     platform::to_string(formats.error()));
        }
        content.formats = std::move(*formats);
        return content;
    }
    if (selection == Selection::PRIMARY && !has_primary()) {
        return content;
    }
    // Must live until the loop ends: the clipboard may still hold this process's own
    // PasteMimeData, and the data() calls below would then count as a paste.
    OwnRead own;
    const QMimeData* data = application_clipboard().mimeData(mode_of(selection));
    if (!data) {
        return content;
    }
    for (const QString& format : data->formats()) {
        if (derived_format(format)) {
            continue;
        }
        // The bytes are copied at once, since the QMimeData belongs to the clipboard and doesn't
        // outlast a change of its content.
        const QByteArray bytes = data->data(format);
        content.formats.emplace_back(format.toStdString(),
                                     std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    return content;
}

void QtClipboardAccess::restore(Selection selection, const ClipboardContent& content) {
    if (selection == Selection::PRIMARY && !has_primary()) {
        return;
    }
    if (native_ && selection == Selection::CLIPBOARD) {
        platform::Result<void> restored = native_->restore(content.formats);
        if (!restored) {
            throw std::runtime_error("Restoring the clipboard failed: " +
                                     platform::to_string(restored.error()));
        }
        return;
    }
    QClipboard& clipboard = application_clipboard();
    // Empty content is restored by clearing, so a text offered in the meantime doesn't stay
    // behind.
    if (content.empty()) {
        clipboard.clear(mode_of(selection));
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : content.formats) {
        data->setData(QString::fromStdString(format),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<qsizetype>(bytes.size())));
    }
    // The clipboard takes ownership of the data object, so it isn't deleted here.
    clipboard.setMimeData(data, mode_of(selection));
}

void QtClipboardAccess::offer_for_paste(Selection selection, const std::string& text) {
    if (selection == Selection::PRIMARY && !has_primary()) {
        return;
    }
    // Each offer gets the same counter, so the count runs on from one offer to the next and is
    // never reset.
    auto* data = new PasteMimeData(requests_);
    data->setText(QString::fromStdString(text));
    // Clipboard histories and managers skip content marked so (KDE's and others on X11;
    // Windows' clipboard history and cloud clipboard).
    if (QGuiApplication::platformName() == QStringLiteral("windows")) {
        // Qt registers the name between the quotes as a Windows clipboard format, which lets these
        // markers travel beside the text.
        data->setData(QStringLiteral("application/x-qt-windows-mime;value="
                                     "\"ExcludeClipboardContentFromMonitorProcessing\""),
                      QByteArray(4, '\0'));
        data->setData(QStringLiteral("application/x-qt-windows-mime;value="
                                     "\"CanIncludeInClipboardHistory\""),
                      QByteArray(4, '\0'));
    } else {
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    }
    application_clipboard().setMimeData(data, mode_of(selection));
}

std::string QtClipboardAccess::read() {
    OwnRead own;
    return application_clipboard().text(QClipboard::Clipboard).toStdString();
}

void QtClipboardAccess::write(const std::string& text) {
    application_clipboard().setText(QString::fromStdString(text), QClipboard::Clipboard);
}

ClipboardManager::ClipboardManager(std::shared_ptr<ClipboardAccess> access)
    : logger_(setup_logger("clipboard_manager", LogCategory::SYSTEM)), access_(std::move(access)) {}

// An empty clipboard and a failed read look the same to the caller; only the log level and message
// tell them apart.
std::optional<std::string> ClipboardManager::get_text() {
    try {
        std::string text = access_->read();
        if (text.empty()) {
            logger_.debug("No text available in clipboard");
            return std::nullopt;
        }
        return text;
    } catch (const std::exception& e) {
        log_error(logger_, "Failed to get text from clipboard", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return std::nullopt;
    }
}

bool ClipboardManager::set_text(const std::string& text) {
    try {
        access_->write(text);
        // The length is in UTF-8 bytes, so "é" is logged as 2. The text itself stays out of the
        // log.
        log_info(logger_, "Successfully set text to clipboard", LogCategory::SYSTEM,
                 {{"text_length", static_cast<long long>(text.size())}});
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, "Failed to set text to clipboard", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return false;
    }
}

}  // namespace dorvella::windows_utils
