#pragma once

// A real fcitx5 for a test: a private session bus of its own (SessionBus), fcitx5 on it and on
// the current $DISPLAY with a profile of Pinyin beside the US keyboard, in folders of the
// test's own. While it lives, $DBUS_SESSION_BUS_ADDRESS of the test process names its bus and
// the GTK and Qt input-method modules are set to fcitx, so clients started from the test use it.
// Its state is asked and set with fcitx5-remote, a client of fcitx5's own.

#include <QProcess>

#include <memory>
#include <optional>
#include <string>

#include "input_method_session.h"
#include "scoped_env/scoped_env.h"
#include "session_bus.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::testing {

class FcitxSession final : public InputMethodSession {
public:
    FcitxSession();
    ~FcitxSession() override;
    FcitxSession(const FcitxSession&) = delete;
    FcitxSession& operator=(const FcitxSession&) = delete;

    bool ready() const override { return failure_.empty(); }
    const std::string& failure() const override { return failure_; }
    // The private bus fcitx5 serves on.
    const std::string& bus_address() const override { return bus_.address(); }
    // State 2.
    std::optional<bool> composing() override;
    bool set_composing(bool on) override { return set_active(on); }

    // fcitx5's state for the focused window: 0 closed, 1 not composing, 2 composing (Pinyin);
    // nothing when fcitx5-remote got no answer.
    std::optional<int> state();
    // Composing on (Pinyin) or off for the focused window, as the user's hotkey would.
    bool set_active(bool on);
    // The last lines fcitx5 wrote.
    std::string log_tail() override;

private:
    TempDir dir_;
    SessionBus bus_;
    std::unique_ptr<ScopedEnv> bus_env_, gtk_env_, qt_env_, xmodifiers_env_;
    std::unique_ptr<QProcess> fcitx_;
    std::string failure_;
};

}  // namespace dorvella::testing
