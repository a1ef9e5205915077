#pragma once

// The clipboard utilities under the system integration service: text clipboard access
// (ClipboardManager).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard_formats.h"
#include "platform/top_level_windows.h"
#include "utils/logging.h"
#include "utils/value.h"

namespace dorvella::windows_utils {

// The clipboard, and on X11 also the primary selection (what Shift+Insert and the middle
// button paste).
enum class Selection { CLIPBOARD, PRIMARY };

// Everything a clipboard held: each format its owner offered (a MIME type such as
// "text/plain" or "image/png", or the system's own format name) with its bytes.
struct ClipboardContent {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> formats;
    bool empty() const { return formats.empty(); }
    friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;
};

// Where clipboard data lives. read() gives "" when the clipboard holds no text; the calls
// throw on failure.
class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    virtual std::string read() = 0;
    virtual void write(const std::string& text) = 0;

    // Whether this process can use the clipboard, found without reading or writing it.
    virtual bool available() = 0;
    // Whether the system has a primary selection (X11).
    virtual bool has_primary() = 0;
    // Every format of `selection`, read from its owner.
    virtual ClipboardContent save(Selection selection) = 0;
    // Puts saved content back on `selection`, every format as it was.
    virtual void restore(Selection selection, const ClipboardContent& content) = 0;
    // Puts `text` on `selection` for a paste, marked to be kept out of clipboard histories
    // (X11: the target x-kde-passwordManagerHint with "secret"; Windows: the format
    // ExcludeClipboardContentFromMonitorProcessing).
    virtual void offer_for_paste(Selection selection, const std::string& text) = 0;
    // How many times another program has asked for the text of an offer_for_paste, counted
    // over the life of this object.
    virtual int paste_requests() = 0;
};

// The application clipboard through QClipboard (needs a QGuiApplication). On X11 this process
// then owns the selection and answers paste requests from its event loop.
//
// Saving and restoring go through `native` where the system gives one (Windows): Qt reads only
// the formats it has a conversion for there, so an image (a DIB) or an application's private
// format would be lost; the system's list keeps every one as bytes.
class QtClipboardAccess final : public ClipboardAccess {
public:
    explicit QtClipboardAccess(std::shared_ptr<platform::ClipboardFormats> native = nullptr)
        : native_(std::move(native)) {}

    std::string read() override;
    void write(const std::string& text) override;
    bool available() override;
    bool has_primary() override;
    ClipboardContent save(Selection selection) override;
    void restore(Selection selection, const ClipboardContent& content) override;
    void offer_for_paste(Selection selection, const std::string& text) override;
    int paste_requests() override { return *requests_; }

private:
    std::shared_ptr<platform::ClipboardFormats> native_;
    std::shared_ptr<int> requests_ = std::make_shared<int>(0);
};

class ClipboardManager {
public:
    explicit ClipboardManager(std::shared_ptr<ClipboardAccess> access);

    // The clipboard's text; nothing when it holds no text or the empty text, or reading fails.
    std::optional<std::string> get_text();
    // Puts `text` on the clipboard (the empty text empties it). True when written.
    bool set_text(const std::string& text);

private:
    Logger& logger_;
    std::shared_ptr<ClipboardAccess> access_;
};

}  // namespace dorvella::windows_utils
