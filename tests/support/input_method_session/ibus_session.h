#pragma once

// A real IBus for a test: a private session bus of its own (SessionBus), and ibus-daemon with
// its in-memory configuration, no panel and the libpinyin engine, on the current $DISPLAY, in
// folders of the test's own. ibus-daemon serves on a bus of its own and writes that bus's
// address to the address file of this display under $XDG_CONFIG_HOME; while the session
// lives, the test process's $XDG_CONFIG_HOME is the session's, so every IBus client started
// from the test (GTK's and Qt's modules, the ibus command, the program itself) finds the
// daemon as on a desktop, and the GTK and Qt input-method modules are set to ibus. The engine
// is asked and set with the ibus command, IBus's own client: Pinyin is "libpinyin", the plain
// keyboard "xkb:us::eng".

#include <QProcess>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "input_method_session.h"
#include "scoped_env/scoped_env.h"
#include "session_bus.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::testing {

class IbusSession final : public InputMethodSession {
public:
    static constexpr const char* PINYIN = "libpinyin";
    static constexpr const char* KEYBOARD = "xkb:us::eng";

    IbusSession();
    ~IbusSession() override;
    IbusSession(const IbusSession&) = delete;
    IbusSession& operator=(const IbusSession&) = delete;

    bool ready() const override { return failure_.empty(); }
    const std::string& failure() const override { return failure_; }
    const std::string& bus_address() const override { return bus_.address(); }
    // The global engine is any but an XKB one.
    std::optional<bool> composing() override;
    bool set_composing(bool on) override;
    std::string log_tail() override;

    // IBus's own bus, as `ibus address` prints it.
    std::optional<std::string> ibus_address();
    // The address file ibus-daemon wrote for this display (under the session's
    // $XDG_CONFIG_HOME: ibus/bus/<name>); empty before it has written one.
    std::filesystem::path address_file() const;
    // The global engine's name; nothing when the ibus command got no answer.
    std::optional<std::string> engine();

private:
    TempDir dir_;
    SessionBus bus_;
    std::unique_ptr<ScopedEnv> bus_env_, config_env_, address_env_, gtk_env_, qt_env_,
        xmodifiers_env_;
    std::unique_ptr<QProcess> daemon_;
    std::string failure_;
};

}  // namespace dorvella::testing
