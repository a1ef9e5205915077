// The credentials error dialog: its texts, styles and their order for each kind of
// missing-credentials map, and what each way of leaving it signals and returns.

#include "ui/dialogs/credentials_error_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace dorvella::ui {
namespace {

const char* const GATEWAY = "Global gateway credentials not configured";
const char* const PROVIDERS = "Missing provider credentials: deepseek, openai, qwen";

// The dialog's shown label texts, top to bottom and left to right as laid out on screen.
std::vector<std::string> label_texts(CredentialsErrorDialog& dialog) {
    dialog.show();  // lays out the nested boxes too
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Keyed by (y, x) of each label's centre, so sorting gives rows first and then columns: a
    // picture at {40, 30} comes before a title at {40, 200}, and both before a line at {90, 250}.
    // mapTo is needed because labels in the boxes have positions relative to their box.
    std::vector<std::pair<std::pair<int, int>, std::string>> placed;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->isVisible()) {
            continue;  // the search's status, before a search
        }
        const QPoint centre = label->mapTo(&dialog, label->rect().center());
        placed.push_back({{centre.y(), centre.x()}, label->text().toStdString()});
    }
    std::sort(placed.begin(), placed.end());
    std::vector<std::string> texts;
    for (const auto& [where, text] : placed) {
        texts.push_back(text);
    }
    dialog.hide();
    return texts;
}

// Finds a label by its exact text, hidden ones included. An empty text matches a label that shows
// only a picture, which is how the key is found below. nullptr means that no label has the text.
QLabel* label(CredentialsErrorDialog& dialog, const QString& text) {
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
        if (l->text() == text) {
            return l;
        }
    }
    return nullptr;
}

// The framed boxes of the dialog (labels are frames too, and are not counted).
int boxes(CredentialsErrorDialog& dialog) {
    int count = 0;
    for (QFrame* frame : dialog.findChildren<QFrame*>()) {
        if (qobject_cast<QLabel*>(frame) == nullptr && frame->frameShape() == QFrame::Box) {
            ++count;
        }
    }
    return count;
}

struct LayoutCase {
    const char* name;
    ValueMap missing;
    std::vector<std::string> missing_lines;  // between the description and "Choose an option:"
};

// Compares the complete list of texts, so a label that is missing, added or moved fails the test.
// The last case swaps the two keys: it fails if the dialog or the map sorts them, since "gateway"
// comes before "providers" alphabetically.
TEST(CredentialsErrorDialog, ShowsEveryMissingEntryInTheMapsOrder) {
    const std::vector<LayoutCase> cases{
        {"empty map: no box", {}, {}},
        {"gateway only",
         {{"gateway", GATEWAY}},
         {"Missing Credentials:", std::string("• ") + GATEWAY}},
        {"both keys",
         {{"gateway", GATEWAY}, {"providers", PROVIDERS}},
         {"Missing Credentials:", std::string("• ") + GATEWAY, std::string("• ") + PROVIDERS}},
        {"the map's own order",
         {{"providers", PROVIDERS}, {"gateway", GATEWAY}},
         {"Missing Credentials:", std::string("• ") + PROVIDERS, std::string("• ") + GATEWAY}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialsErrorDialog dialog(c.missing);
        std::vector<std::string> expected{
            "" /* the key's picture */, "API Credentials Required",
            "No API credentials are configured. You need to either login to get gateway access "
            "or configure provider-specific API keys to use AI features."};
        expected.insert(expected.end(), c.missing_lines.begin(), c.missing_lines.end());
        for (const char* text :
             {"Choose an option:", "Login for Gateway Access",
              "Login to get unified gateway credentials that work with all AI models.",
              "Configure Provider Keys",
              "Configure API keys for specific providers (DeepSeek, OpenAI, etc.) in Settings.",
              "Use a model server on this computer",
              "A llama.cpp server, Ollama, LM Studio or vLLM running here: nothing leaves your "
              "computer, no account or key is needed."}) {
            expected.emplace_back(text);
        }
        EXPECT_EQ(label_texts(dialog), expected);
        EXPECT_EQ(boxes(dialog), c.missing.empty() ? 3 : 4);  // the options, and the list
        EXPECT_EQ(dialog.missing_info(), c.missing);
    }
}

TEST(CredentialsErrorDialog, WindowSizesAndStylesAreAsDesigned) {
    CredentialsErrorDialog dialog({{"gateway", GATEWAY}});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("API Credentials Required"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // fixed
    EXPECT_EQ(dialog.width(), 500);
    // The width must match exactly but the height is only a lower bound, because the dialog may
    // grow to fit its rows.
    EXPECT_GE(dialog.height(), 400);
    EXPECT_EQ(dialog.layout()->spacing(), 12);

    const std::vector<std::pair<QString, QString>> styles{
        {QStringLiteral("API Credentials Required"),
         QStringLiteral("font-size: 18px; font-weight: bold; margin-left: 15px;")},
        {QStringLiteral("Missing Credentials:"),
         QStringLiteral("font-weight: bold; margin-bottom: 10px;")},
        {QStringLiteral("• ") + QString::fromUtf8(GATEWAY),
         QStringLiteral("margin-left: 10px; color: #dc3545;")},
        {QStringLiteral("Choose an option:"),
         QStringLiteral("font-weight: bold; margin: 20px 0 10px 0;")},
        {QStringLiteral("Login for Gateway Access"),
         QStringLiteral("font-weight: bold; font-size: 14px; margin-bottom: 5px;")},
        {QStringLiteral("Login to get unified gateway credentials that work with all AI models."),
         QStringLiteral("color: #666; margin-bottom: 10px;")},
    };
    for (const auto& [text, style] : styles) {
        SCOPED_TRACE(text.toStdString());
        // The wording is the key here: a changed text gives nullptr, and ASSERT_NE then ends the
        // test before the pointer is used.
        QLabel* found = label(dialog, text);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->styleSheet(), style);
    }
    // The background belongs to the box around the label, so the parent is asked, and only for
    // this part of its style sheet.
    EXPECT_TRUE(label(dialog, QStringLiteral("Login for Gateway Access"))
                    ->parentWidget()
                    ->styleSheet()
                    .contains(QStringLiteral("background-color: #ffffff")));
    EXPECT_TRUE(label(dialog, QStringLiteral("Missing Credentials:"))
                    ->parentWidget()
                    ->styleSheet()
                    .contains(QStringLiteral("background-color: #f8f9fa")));
    for (QPushButton* option : {dialog.login_button(), dialog.settings_button()}) {
        EXPECT_EQ(option->minimumWidth(), 120);
    }
    EXPECT_EQ(dialog.login_button()->text(), QStringLiteral("Login"));
    EXPECT_EQ(dialog.settings_button()->text(), QStringLiteral("Open Settings"));
    // Pictures of the program's own, not emoji that a system without a colour emoji font
    // draws as boxes: the key beside the title (48 pixels) and the gear on "Open Settings".
    QLabel* key = label(dialog, QString());
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->pixmap().isNull());
    // The size is in device-independent pixels: at a scale of 2, a 96 by 96 pixmap still counts as
    // 48 by 48.
    EXPECT_EQ(key->pixmap().deviceIndependentSize().toSize(), QSize(48, 48));
    EXPECT_FALSE(dialog.settings_button()->icon().isNull());
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
        for (const QChar c : l->text()) {
            // Emoji above U+FFFF take two UTF-16 units, so a surrogate gives them away: the key
            // U+1F511 is D83D DD11. The gear U+2699 fits in one unit and has to be looked for by
            // its number.
            EXPECT_FALSE(c.isSurrogate() || c.unicode() == 0x2699) << l->text().toStdString();
        }
    }
    EXPECT_EQ(dialog.close_button()->text(), QStringLiteral("Close"));
}

// 500 by 400 cannot hold the rows with their spacing: the dialog grows so that every button
// is whole and inside it instead of being squeezed.
TEST(CredentialsErrorDialog, EveryButtonIsWholeAndInside) {
    // The two extremes of height: no list box at all, and the list with both entries.
    for (const ValueMap& missing :
         {ValueMap{}, ValueMap{{"gateway", GATEWAY}, {"providers", PROVIDERS}}}) {
        CredentialsErrorDialog dialog(missing);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            SCOPED_TRACE(button->text().toStdString());
            // A layout short of room makes a button lower than its size hint, so this catches
            // squeezing, and the next check catches a button cut off at the dialog's edge.
            EXPECT_GE(button->height(), button->sizeHint().height());
            EXPECT_TRUE(dialog.rect().contains(
                QRect(button->mapTo(&dialog, QPoint(0, 0)), button->size())));
        }
    }
}

// A button, and what clicking it must do: how often each signal is emitted and the dialog's
// result. The button is a pointer to a member function because each case builds a dialog of its
// own.
struct ButtonCase {
    const char* name;
    QPushButton* (CredentialsErrorDialog::*button)() const;
    int logins;
    int settings;
    int result;
};

// Uses open(), which returns at once, so that the test can click while the dialog is up. Signals
// have to come before the dialog closes.
TEST(CredentialsErrorDialog, EachButtonSignalsWhileOpenThenCloses) {
    const std::vector<ButtonCase> cases{
        {"Login", &CredentialsErrorDialog::login_button, 1, 0, QDialog::Accepted},
        {"Open Settings", &CredentialsErrorDialog::settings_button, 0, 1, QDialog::Accepted},
        {"Close", &CredentialsErrorDialog::close_button, 0, 0, QDialog::Rejected},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialsErrorDialog dialog({{"gateway", GATEWAY}});
        QSignalSpy logins(&dialog, &CredentialsErrorDialog::login_requested);
        QSignalSpy settings(&dialog, &CredentialsErrorDialog::settings_requested);
        std::vector<bool> open_when_signalled;
        // Notes at each signal whether the dialog is still visible; a check after the click could
        // not tell, as it is closed by then.
        const auto record = [&] { open_when_signalled.push_back(dialog.isVisible()); };
        QObject::connect(&dialog, &CredentialsErrorDialog::login_requested, record);
        QObject::connect(&dialog, &CredentialsErrorDialog::settings_requested, record);
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

        QTest::mouseClick((dialog.*c.button)(), Qt::LeftButton);

        EXPECT_EQ(logins.count(), c.logins);
        EXPECT_EQ(settings.count(), c.settings);
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_FALSE(dialog.isVisible());
        // One true for each signal expected: {true} for Login (1 + 0), an empty list for Close (0
        // + 0).
        EXPECT_EQ(open_when_signalled, std::vector<bool>(c.logins + c.settings, true));
    }
}

// Both ways pass through QDialog itself and not through a button: Escape calls reject(), and
// close() sends the close event that the window's own close button would.
TEST(CredentialsErrorDialog, EscapeAndTheWindowsCloseButtonRejectWithoutSignal) {
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close");
        CredentialsErrorDialog dialog({});
        QSignalSpy logins(&dialog, &CredentialsErrorDialog::login_requested);
        QSignalSpy settings(&dialog, &CredentialsErrorDialog::settings_requested);
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.setResult(QDialog::Accepted);  // so that a rejection is seen to happen
        if (escape) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            dialog.close();
        }
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(logins.count() + settings.count(), 0);
    }
}

// show_credentials_error does not return until its dialog is closed, so the click has to come from
// a timer that fires in the dialog's own event loop.
TEST(CredentialsErrorDialog, ShowCredentialsErrorRunsTheDialogModallyAndReturnsItsResult) {
    for (const auto& [button, expected] :
         std::vector<std::pair<QString, int>>{{QStringLiteral("Open Settings"), QDialog::Accepted},
                                              {QStringLiteral("Close"), QDialog::Rejected}}) {
        SCOPED_TRACE(button.toStdString());
        bool clicked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&, text = button] {
            auto* dialog = qobject_cast<CredentialsErrorDialog*>(QApplication::activeModalWidget());
            // Null on a tick before the dialog is up. The clicked flag keeps a later tick from
            // clicking again.
            if (dialog == nullptr || clicked) {
                return;
            }
            for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
                if (b->text() == text) {
                    clicked = true;
                    b->click();
                }
            }
        });
        poll.start(20);
        QTimer::singleShot(5000, [] {  // never left hanging if the dialog cannot be found
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        EXPECT_EQ(show_credentials_error({{"providers", PROVIDERS}}), expected);
        // Needed for the Close case: the five-second timeout also ends in Rejected, so the result
        // alone would not show that the button was pressed.
        EXPECT_TRUE(clicked);
    }
}

}  // namespace
}  // namespace dorvella::ui

namespace dorvella::ui {
namespace {

// A probe that answers like servers on this computer would, a little late and from the worker
// thread: the addresses in `servers` with their models, every other one refused.
ServerProbe probe_answering(std::map<std::string, std::vector<std::string>> servers,
                            std::shared_ptr<std::atomic<int>> asked) {
    // The counter is shared rather than referenced, so a probe that runs on after the test has
    // dropped the dialog still has one to count on. It is atomic because worker threads raise it.
    return [servers = std::move(servers), asked](const std::string& base_url) {
        ++*asked;
        // Long enough for a test to see the search under way, or to close the dialog in the middle
        // of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ModelDiscovery answer{{}, {}, base_url, false, {}, "The model could not be reached"};
        if (auto found = servers.find(base_url); found != servers.end()) {
            answer.ok = true;
            answer.error.clear();
            answer.models = found->second;
        }
        return answer;
    };
}

// Two of the addresses answer, but the one without a model is left out, so a single server is
// offered. The search ends with the dialog still open and nothing chosen; the click on the
// server's button is what signals the choice and closes it.
TEST(CredentialsErrorDialogLocalServers, AServerFoundIsListedAndOneClickChoosesIt) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    CredentialsErrorDialog dialog(
        {{"gateway", GATEWAY}}, nullptr,
        probe_answering({{"http://127.0.0.1:11434/v1", {"llama3.1:8b", "qwen2.5:7b"}},
                         {"http://127.0.0.1:8000/v1", {}}},  // vLLM without a model loaded
                        asked));
    QSignalSpy chosen(&dialog, &CredentialsErrorDialog::local_server_chosen);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.find_servers_button(), Qt::LeftButton);
    // These hold only while the search runs; the probe's 150 ms leaves time to check them.
    EXPECT_TRUE(dialog.searching());
    EXPECT_FALSE(dialog.find_servers_button()->isEnabled());
    EXPECT_TRUE(dialog.servers_label()->text().contains(QStringLiteral("127.0.0.1:1234")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.searching(); }, 5000));
    // The addresses are those the next test spells out, ports 8080, 11434, 1234 and 8000; a second
    // round of asking would raise the count.
    EXPECT_EQ(asked->load(), 4);
    EXPECT_TRUE(dialog.find_servers_button()->isEnabled());
    ASSERT_EQ(dialog.found_servers().size(), 1U);
    EXPECT_EQ(dialog.found_servers()[0].name, "Ollama");
    ASSERT_EQ(dialog.use_server_buttons().size(), 1U);
    QPushButton* use = dialog.use_server_buttons()[0];
    EXPECT_EQ(use->text(), QStringLiteral("Use Ollama"));
    EXPECT_TRUE(dialog.rect().contains(QRect(use->mapTo(&dialog, QPoint(0, 0)), use->size())));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(chosen.count(), 0);

    QTest::mouseClick(use, Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    const auto server = chosen[0][0].value<ModelDiscovery>();
    EXPECT_EQ(server.base_url, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(server.models, (std::vector<std::string>{"llama3.1:8b", "qwen2.5:7b"}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

// With no server at any address, the dialog signals where it looked and ends as Accepted, the same
// result as after a choice.
TEST(CredentialsErrorDialogLocalServers, WhenNoneAnswersItSaysWhereItLookedAndGoesOn) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    CredentialsErrorDialog dialog({}, nullptr, probe_answering({}, asked));
    QSignalSpy not_found(&dialog, &CredentialsErrorDialog::local_server_not_found);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.find_servers_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return not_found.count() == 1; }, 5000));
    // One argument with the addresses joined by newlines. The order is part of the check, so it
    // must not depend on which address answers first.
    EXPECT_EQ(not_found[0][0].toString(),
              QStringLiteral("http://127.0.0.1:8080/v1\nhttp://127.0.0.1:11434/v1\n"
                             "http://127.0.0.1:1234/v1\nhttp://127.0.0.1:8000/v1"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.found_servers().empty());
}

// Closing the dialog while the addresses are asked neither waits for them nor crashes when
// they answer.
TEST(CredentialsErrorDialogLocalServers, ClosingWhileLookingIsSafe) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto dialog =
        std::make_unique<CredentialsErrorDialog>(ValueMap{}, nullptr, probe_answering({}, asked));
    QSignalSpy not_found(dialog.get(), &CredentialsErrorDialog::local_server_not_found);
    // click() works though the dialog was not shown, and the search is still running when Close is
    // clicked, because the probe takes 150 ms.
    dialog->find_servers_button()->click();
    dialog->close_button()->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    dialog.reset();
    // Twice the probe's 150 ms, with the event loop running, so that an answer arriving after the
    // dialog is gone would show up as a crash or a signal.
    QTest::qWait(300);
    EXPECT_EQ(not_found.count(), 0);
}

}  // namespace
}  // namespace dorvella::ui
