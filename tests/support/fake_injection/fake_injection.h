#pragma once

// The clipboard and the waiter of the system integration service as recording fakes: every
// read, write, save, offer and restore of the clipboard and every wait goes on one timeline, and
// the waits advance a fake clock instead of sleeping.
//
//     Timeline timeline;
//     auto clipboard = std::make_shared<FakeClipboard>(timeline);
//     auto waiter = std::make_shared<FakeWaiter>(timeline);
//     SystemIntegrationService service({fakes.windows, fakes.input, clipboard, waiter, nullptr});

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform_integration/injection_waiter.h"
#include "platform_integration/windows_utils.h"

namespace dorvella::testing {

// Everything the service did to the outside world, in order, on one line each:
// "wait 50", "front 1281", "read", "write hello", "input 4", "keybd 17 29 0".
struct Timeline {
    std::vector<std::string> steps;
    std::chrono::steady_clock::time_point clock{};

    std::vector<int> waits() const {
        std::vector<int> all;
        for (const auto& step : steps) {
            if (step.starts_with("wait ")) {
                all.push_back(std::stoi(step.substr(5)));
            }
        }
        return all;
    }
};

// A clipboard over a text and other formats, recording what is done to it on the timeline.
// A "stuck" clipboard ignores writes (another program keeps putting its own text back).
class FakeClipboard final : public windows_utils::ClipboardAccess {
public:
    explicit FakeClipboard(Timeline& timeline) : timeline_(timeline) {}

    std::string read() override {
        timeline_.steps.push_back("read");
        if (fail_reads) {
            throw std::runtime_error("clipboard busy");
        }
        return text;
    }
    void write(const std::string& value) override {
        timeline_.steps.push_back("write " + value);
        if (fail_writes) {
            throw std::runtime_error("OpenClipboard failed");
        }
        ++changes;
        if (!stuck) {
            text = value;
            others.clear();
            secret = false;
        }
    }
    bool available() override {
        if (fail_reads) {
            throw std::runtime_error("clipboard busy");
        }
        return !unavailable;
    }
    bool has_primary() override { return primary_exists; }
    windows_utils::ClipboardContent save(windows_utils::Selection selection) override {
        const bool primary = selection == windows_utils::Selection::PRIMARY;
        timeline_.steps.push_back(primary ? "save primary" : "save clipboard");
        if (fail_reads) {
            throw std::runtime_error("clipboard busy");
        }
        return primary ? primary_content : content();
    }
    void restore(windows_utils::Selection selection,
                 const windows_utils::ClipboardContent& saved) override {
        const bool primary = selection == windows_utils::Selection::PRIMARY;
        timeline_.steps.push_back(primary ? "restore primary" : "restore clipboard");
        if (primary) {
            primary_content = saved;
            return;
        }
        ++changes;
        text.clear();
        others.clear();
        secret = false;
        for (const auto& [format, bytes] : saved.formats) {
            if (format == "text/plain") {
                text.assign(bytes.begin(), bytes.end());
            } else {
                others.emplace_back(format, bytes);
            }
        }
    }
    void offer_for_paste(windows_utils::Selection selection, const std::string& value) override {
        const bool primary = selection == windows_utils::Selection::PRIMARY;
        timeline_.steps.push_back((primary ? "offer primary " : "offer clipboard ") + value);
        if (fail_writes) {
            throw std::runtime_error("OpenClipboard failed");
        }
        if (primary) {
            primary_content = {
                {{"text/plain", std::vector<std::uint8_t>(value.begin(), value.end())}}};
            return;
        }
        ++changes;
        if (!stuck) {
            text = value;
            others.clear();
            secret = true;
        }
    }
    int paste_requests() override { return requests; }

    // Another program (the target, copying its selection) puts its own content on the
    // clipboard: `value` as text and `formats` beside it, nothing of what was there before.
    void put_by_another_program(
        const std::string& value,
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> formats = {}) {
        ++changes;
        text = value;
        others = std::move(formats);
        secret = false;
    }

    windows_utils::ClipboardContent content() const {
        windows_utils::ClipboardContent all;
        if (!text.empty()) {
            all.formats.emplace_back("text/plain",
                                     std::vector<std::uint8_t>(text.begin(), text.end()));
        }
        all.formats.insert(all.formats.end(), others.begin(), others.end());
        return all;
    }

    std::string text;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> others;  // e.g. an image
    bool secret = false;  // marked to be kept out of clipboard histories
    windows_utils::ClipboardContent primary_content;
    bool primary_exists = false;
    int requests = 0;
    // Every change of the clipboard counted, as Windows' clipboard sequence number counts them.
    std::uint32_t changes = 1;
    bool stuck = false;
    bool fail_reads = false;
    bool fail_writes = false;
    bool unavailable = false;

private:
    Timeline& timeline_;
};

// Advances a fake clock instead of waiting. `during` runs inside a wait, as the event loop
// would run other work then.
class FakeWaiter final : public InjectionWaiter {
public:
    explicit FakeWaiter(Timeline& timeline) : timeline_(timeline) {}
    void wait(std::chrono::milliseconds duration) override {
        timeline_.steps.push_back("wait " + std::to_string(duration.count()));
        timeline_.clock += duration;
        if (during) {
            auto work = std::exchange(during, nullptr);
            work();
        }
    }
    std::chrono::steady_clock::time_point now() override { return timeline_.clock; }

    std::function<void()> during;

private:
    Timeline& timeline_;
};

}  // namespace dorvella::testing
