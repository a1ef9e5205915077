/*
 * Tests the logic that creates text-processing requests, validates them, stores a result per
 * request and derives statistics from the stored results. A test typically creates a request,
 * stores a result under its id, then updates or reads it by that id. The history keeps insertion
 * order and is capped, while the statistics go on counting results the cap has dropped. Both live
 * in the logic object, so each test makes its own, and the last test shares one between threads.
 */
#include "core/business/text_processing_business_logic.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace dorvella {
namespace {

// `count` copies of `unit`.
std::string repeat(std::string_view unit, std::size_t count) {
    // The count is in copies, not bytes: 10000 copies of a three-byte character make 30000 bytes,
    // which is what lets the length tests tell characters from bytes.
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

TEST(ProcessingStatusTest, Texts) {
    EXPECT_EQ(to_text(ProcessingStatus::PENDING), "pending");
    EXPECT_EQ(to_text(ProcessingStatus::PROCESSING), "processing");
    EXPECT_EQ(to_text(ProcessingStatus::COMPLETED), "completed");
    EXPECT_EQ(to_text(ProcessingStatus::FAILED), "failed");
    EXPECT_EQ(to_text(ProcessingStatus::CANCELLED), "cancelled");
}

TEST(CreateProcessingRequestTest, IdIsAFreshCanonicalVersion4Uuid) {
    const TextProcessingBusinessLogic logic;
    // The fixed 4 is the version digit, and [89ab] is the variant digit, whose top two bits are
    // 10. Upper-case hex digits do not match, so the id has one canonical spelling.
    const std::regex uuid_v4(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto request = logic.create_processing_request("text", "translation");
        // This has to stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(request.request_id);
        EXPECT_TRUE(std::regex_match(*request.request_id, uuid_v4)) << *request.request_id;
        seen.insert(*request.request_id);
    }
    // The set drops duplicates, so 200 entries mean that no id was repeated.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(CreateProcessingRequestTest, MetadataAndModelId) {
    TextProcessingBusinessLogic logic;

    const auto plain = logic.create_processing_request("你好", "polish");
    EXPECT_EQ(plain.text, "你好");
    EXPECT_EQ(plain.agent_name, "polish");
    EXPECT_EQ(plain.metadata, ValueMap{});

    const auto with_model = logic.create_processing_request("t", "polish", "deepseek-chat");
    EXPECT_EQ(with_model.metadata, (ValueMap{{"model_id", "deepseek-chat"}}));

    // An empty model id counts as no model, so no "model_id" entry with an empty value appears.
    const auto empty_model = logic.create_processing_request("t", "polish", "");
    EXPECT_EQ(empty_model.metadata, ValueMap{});

    // The caller's metadata is kept and the model id is added beside it, not in place of it.
    const auto merged =
        logic.create_processing_request("t", "polish", "gpt-4o", ValueMap{{"source", "hotkey"}});
    EXPECT_EQ(merged.metadata, (ValueMap{{"source", "hotkey"}, {"model_id", "gpt-4o"}}));

    EXPECT_TRUE(logic.get_processing_history().empty());  // requests are not recorded
}

// The checks run as blank text, then missing agent, then length, and the first that fails supplies
// the message. Rows with two faults pin this down: blank text without an agent reports the text,
// and 10001 characters without an agent report the agent.
TEST(ValidateProcessingRequestTest, RulesApplyInOrder) {
    // Length is counted in code points of the untrimmed text. The limit of 10000 is itself
    // allowed: 10000 emoji pass although they take 40000 bytes or 20000 UTF-16 units. One "x" and
    // 10000 spaces make 10001 and fail, where trimming first would leave 1 and pass.
    const struct {
        const char* label;
        std::string text;
        std::string agent;
        std::optional<std::string> error;
    } cases[] = {
        {"plain text", "Hello", "translation", std::nullopt},
        {"empty text", "", "translation", "Text cannot be empty"},
        {"spaces only, even without agent", "   ", "", "Text cannot be empty"},
        {"ideographic spaces only", "\u3000\u3000", "polish", "Text cannot be empty"},
        {"newlines and tabs only", "\n\t\r\n", "polish", "Text cannot be empty"},
        {"no agent", "Hello", "", "Agent name is required"},
        {"no agent beats too long", repeat("a", 10001), "", "Agent name is required"},
        {"10000 ascii", repeat("a", 10000), "translation", std::nullopt},
        {"10001 ascii", repeat("a", 10001), "translation",
         "Text is too long (max 10000 characters)"},
        {"10000 chinese (30000 bytes)", repeat("中", 10000), "translation", std::nullopt},
        {"10001 chinese", repeat("中", 10001), "translation",
         "Text is too long (max 10000 characters)"},
        {"10000 outside the BMP (40000 bytes)", repeat("😀", 10000), "translation", std::nullopt},
        {"10001 outside the BMP", repeat("😀", 10001), "translation",
         "Text is too long (max 10000 characters)"},
        {"white space counts", "x" + repeat(" ", 10000), "translation",
         "Text is too long (max 10000 characters)"},
    };
    const TextProcessingBusinessLogic logic;
    for (const auto& c : cases) {
        // The request is built without an id, so validation does not depend on one.
        const auto [valid, error] =
            logic.validate_processing_request({.text = c.text, .agent_name = c.agent});
        // The two halves must agree: an error text is present exactly when the request is invalid.
        EXPECT_EQ(valid, !c.error) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
}

TEST(ProcessingResultTest, CreateStoresUnderTheRequestId) {
    TextProcessingBusinessLogic logic;
    const auto request = logic.create_processing_request("Hallo", "translation");
    const auto result = logic.create_processing_result(request, "Hello");

    EXPECT_EQ(result.request_id, *request.request_id);
    EXPECT_EQ(result.original_text, "Hallo");
    EXPECT_EQ(result.processed_text, "Hello");
    EXPECT_EQ(result.agent_name, "translation");
    // Supplying a processed text does not complete the result; the status stays PENDING until a
    // caller gives another one.
    EXPECT_EQ(result.status, ProcessingStatus::PENDING);
    EXPECT_EQ(result.error_message, std::nullopt);
    EXPECT_EQ(result.processing_time_ms, std::nullopt);
    // The stored entry must equal the returned result as a whole, not just share its id.
    EXPECT_EQ(logic.get_processing_result(*request.request_id), result);
}

TEST(ProcessingResultTest, RequestWithoutIdIsKeyedByAgentAndText) {
    TextProcessingBusinessLogic logic;
    // With no id, the key is the agent name, an underscore and a part that depends on the text. It
    // must come out the same for the same input, so the two calls below meet in one entry, while
    // the text "other" gets a different key.
    const ProcessingRequest request{.text = "same text", .agent_name = "polish"};
    const auto first = logic.create_processing_result(request, "one");
    const auto second =
        logic.create_processing_result(request, "two", ProcessingStatus::FAILED, "boom");

    EXPECT_TRUE(first.request_id.starts_with("polish_")) << first.request_id;
    // Guards against a key that is only the prefix, which would make all id-less requests of one
    // agent overwrite each other.
    EXPECT_GT(first.request_id.size(), std::string("polish_").size());
    EXPECT_EQ(first.request_id, second.request_id);
    // The second result replaced the first.
    const auto history = logic.get_processing_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].second, second);

    const auto other = logic.create_processing_result({.text = "other", .agent_name = "polish"});
    EXPECT_NE(other.request_id, first.request_id);
}

TEST(ProcessingResultTest, ReplacingAResultKeepsItsPlaceInTheHistory) {
    TextProcessingBusinessLogic logic;
    const auto a = logic.create_processing_request("a", "translation");
    const auto b = logic.create_processing_request("b", "translation");
    logic.create_processing_result(a);
    logic.create_processing_result(b);
    // Storing a second result for the first request replaces its content but not its position: the
    // order stays a, b and does not become b, a.
    logic.create_processing_result(a, "again", ProcessingStatus::COMPLETED);

    const auto history = logic.get_processing_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].first, *a.request_id);
    EXPECT_EQ(history[0].second.processed_text, "again");
    EXPECT_EQ(history[1].first, *b.request_id);
}

TEST(ProcessingResultTest, UpdateOverwritesOnlyTheGivenFields) {
    TextProcessingBusinessLogic logic;
    const auto request = logic.create_processing_request("text", "correction");
    logic.create_processing_result(request, "first", ProcessingStatus::PROCESSING);
    // This refers to the string inside the request, so the request has to outlive its uses.
    const std::string& id = *request.request_id;

    // The optional arguments are text, status, error message and time, in that order. An absent
    // one leaves its field as it was, so this call changes the time alone.
    const auto timed =
        logic.update_processing_result(id, std::nullopt, std::nullopt, std::nullopt, 120);
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->processing_time_ms, 120);
    EXPECT_EQ(timed->processed_text, "first");
    EXPECT_EQ(timed->status, ProcessingStatus::PROCESSING);

    // No transition is checked: a completed result may go back to pending.
    logic.update_processing_result(id, "final", ProcessingStatus::COMPLETED);
    const auto back =
        logic.update_processing_result(id, std::nullopt, ProcessingStatus::PENDING, "note");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, ProcessingStatus::PENDING);
    EXPECT_EQ(back->processed_text, "final");
    EXPECT_EQ(back->error_message, "note");
    // The time set three updates earlier in the chain is still there, because neither later call
    // passed one.
    EXPECT_EQ(back->processing_time_ms, 120);
    EXPECT_EQ(logic.get_processing_result(id), back);
}

TEST(ProcessingResultTest, UnknownIdGivesNothingAndChangesNothing) {
    TextProcessingBusinessLogic logic;
    logic.create_processing_result(logic.create_processing_request("t", "polish"));
    const auto before = logic.get_processing_history();

    // Every field is supplied, so an implementation that created an entry for an unknown id would
    // be exposed by the history comparison below.
    EXPECT_EQ(logic.update_processing_result("no-such-id", "x", ProcessingStatus::FAILED, "e", 1),
              std::nullopt);
    EXPECT_EQ(logic.get_processing_result("no-such-id"), std::nullopt);
    EXPECT_EQ(logic.get_processing_history(), before);
}

TEST(ProcessingHistoryTest, FilterByAgentAndClear) {
    TextProcessingBusinessLogic logic;
    for (const char* agent : {"translation", "polish", "translation", "correction"}) {
        logic.create_processing_result(logic.create_processing_request("t", agent));
    }
    EXPECT_EQ(logic.get_processing_history().size(), 4u);
    // The filter compares agent names: of the four results, the first and the third match. An
    // agent without results gives an empty list, not an error.
    const auto translations = logic.get_processing_history("translation");
    ASSERT_EQ(translations.size(), 2u);
    for (const auto& [id, result] : translations) {
        EXPECT_EQ(result.agent_name, "translation");
        // The key of an entry repeats the id inside its result, so callers may use either.
        EXPECT_EQ(id, result.request_id);
    }
    EXPECT_TRUE(logic.get_processing_history("summary").empty());

    // The id is taken from this test's own copy of the filtered history, which clearing the logic
    // does not touch.
    const std::string kept_id = translations[0].first;
    logic.clear_processing_history();
    EXPECT_TRUE(logic.get_processing_history().empty());
    EXPECT_EQ(logic.get_processing_result(kept_id), std::nullopt);
    // The history works normally after being cleared.
    const auto request = logic.create_processing_request("t", "polish");
    logic.create_processing_result(request);
    EXPECT_TRUE(logic.get_processing_result(*request.request_id));
}

TEST(ProcessingStatisticsTest, EmptyHistory) {
    const TextProcessingBusinessLogic logic;
    // With no requests the rate would be 0 divided by 0, so it is defined as 0.0. All keys are
    // present even then, and readers need not test for them.
    EXPECT_EQ(logic.get_statistics(), (ValueMap{{"total_requests", 0},
                                                {"completed_requests", 0},
                                                {"failed_requests", 0},
                                                {"success_rate", 0.0},
                                                {"agents_used", ValueList{}}}));
}

TEST(ProcessingStatisticsTest, CountsAndSuccessRate) {
    TextProcessingBusinessLogic logic;
    // A fresh request each time gives a fresh id, so each call adds to the counts instead of
    // replacing an earlier result.
    const auto add = [&](const char* agent, ProcessingStatus status) {
        logic.create_processing_result(logic.create_processing_request("t", agent), std::nullopt,
                                       status);
    };
    add("translation", ProcessingStatus::COMPLETED);
    add("polish", ProcessingStatus::FAILED);
    // The rate is a percentage of all requests: 1 completed of 2 gives 50.0. Agents are listed in
    // order of first use.
    EXPECT_EQ(logic.get_statistics(),
              (ValueMap{{"total_requests", 2},
                        {"completed_requests", 1},
                        {"failed_requests", 1},
                        {"success_rate", 50.0},
                        {"agents_used", ValueList{"translation", "polish"}}}));

    // A pending result counts in the total but not as completed, which lowers the rate to 1 of 3,
    // about 33.3. The agent is already known and is not listed twice.
    add("translation", ProcessingStatus::PENDING);
    const auto stats = logic.get_statistics();
    EXPECT_EQ(*stats.find("total_requests"), Value(3));
    EXPECT_DOUBLE_EQ(*stats.find("success_rate")->as_double(), 100.0 / 3.0);
    EXPECT_EQ(*stats.find("agents_used"), Value(ValueList{"translation", "polish"}));
}

// A tray program that runs for weeks keeps only the most recent results, but its statistics
// go on counting every one, with the status a dropped result had last.
TEST(ProcessingHistoryTest, KeepsTheMostRecentResultsAndCountsEveryOne) {
    TextProcessingBusinessLogic logic;
    const auto first = logic.create_processing_request("first", "translation");
    // This result starts as PROCESSING and is then marked FAILED, so after it is dropped the
    // statistics show whether its last status was kept or its first.
    logic.create_processing_result(first, std::nullopt, ProcessingStatus::PROCESSING);
    logic.update_processing_result(*first.request_id, std::nullopt, ProcessingStatus::FAILED);
    std::vector<std::string> ids;
    // Runs MAX_HISTORY_ENTRIES + 4 times, so ids has valid indexes from 0 to MAX_HISTORY_ENTRIES +
    // 3. With "first" that is five results over the cap, and the five oldest are dropped: "first"
    // and ids[0] to ids[3].
    for (std::size_t i = 1; i < MAX_HISTORY_ENTRIES + 5; ++i) {
        const auto request = logic.create_processing_request("t", i % 2 ? "polish" : "correction");
        logic.create_processing_result(request, "done", ProcessingStatus::COMPLETED);
        ids.push_back(*request.request_id);
    }
    const auto total = MAX_HISTORY_ENTRIES + 5;  // "first" and the MAX + 4 after it

    const auto history = logic.get_processing_history();
    ASSERT_EQ(history.size(), MAX_HISTORY_ENTRIES);
    EXPECT_EQ(history.front().first, ids[4]);  // "first" and the next four are gone
    EXPECT_EQ(history.back().first, ids.back());
    EXPECT_EQ(logic.get_processing_result(*first.request_id), std::nullopt);
    EXPECT_EQ(logic.get_processing_result(ids[3]), std::nullopt);
    ASSERT_TRUE(logic.get_processing_result(ids[4]));

    // A held result is still found and updated in place after the front moved on.
    logic.update_processing_result(ids[4], std::nullopt, ProcessingStatus::FAILED);
    EXPECT_EQ(logic.get_processing_history().front().second.status, ProcessingStatus::FAILED);
    // Updating a dropped result changes nothing.
    EXPECT_EQ(logic.update_processing_result(ids[0], std::nullopt, ProcessingStatus::FAILED),
              std::nullopt);

    const auto stats = logic.get_statistics();
    EXPECT_EQ(*stats.find("total_requests"), Value(static_cast<long long>(total)));
    // Two of all results are not completed: "first", which failed before it was dropped, and
    // ids[4], which was changed above. The refused update leaves ids[0] counted as completed.
    EXPECT_EQ(*stats.find("completed_requests"), Value(static_cast<long long>(total - 2)));
    EXPECT_EQ(*stats.find("failed_requests"), Value(2));
    // "translation" was used by the dropped first result alone and still leads the list, so the
    // agents cannot be read from the held history. Then comes "polish", because the loop starts at
    // the odd 1.
    EXPECT_EQ(*stats.find("agents_used"), Value(ValueList{"translation", "polish", "correction"}));

    // A result under a dropped id is a new entry at the end, and a new request in the counts.
    ProcessingRequest again = first;
    // The history is full, so this entry pushes out the oldest one and the size stays at the cap.
    // Compare a held id, whose entry would be replaced in place and not counted again.
    logic.create_processing_result(again, "again", ProcessingStatus::COMPLETED);
    EXPECT_EQ(logic.get_processing_history().back().first, *first.request_id);
    EXPECT_EQ(logic.get_processing_history().size(), MAX_HISTORY_ENTRIES);
    EXPECT_EQ(*logic.get_statistics().find("total_requests"),
              Value(static_cast<long long>(total + 1)));

    // Clearing also resets the counts of results that had already been dropped, so the total is 0
    // and not the number of dropped ones.
    logic.clear_processing_history();
    EXPECT_EQ(*logic.get_statistics().find("total_requests"), Value(0));
}

// The facade records results from the main thread and the processing thread at once.
TEST(ProcessingHistoryTest, ConcurrentWritersAndReaders) {
    TextProcessingBusinessLogic logic;
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // The index is captured by value, since the loop changes it while the thread may still be
        // starting. The logic object is shared by reference and must outlive the threads.
        threads.emplace_back([&logic, w] {
            // A separate agent per writer lets the reader below put a firm bound of 200 on the
            // results of "agent0".
            const std::string agent = "agent" + std::to_string(w);
            for (int i = 0; i < kPerWriter; ++i) {
                const auto request = logic.create_processing_request("t", agent);
                logic.create_processing_result(request, std::nullopt, ProcessingStatus::PROCESSING);
                logic.update_processing_result(*request.request_id, "done",
                                               ProcessingStatus::COMPLETED);
            }
        });
    }
    // Reads while the writers run. Its two calls are separate snapshots, so they are not compared
    // with each other; only upper bounds hold at any moment.
    threads.emplace_back([&logic] {
        for (int i = 0; i < 200; ++i) {
            const auto stats = logic.get_statistics();
            const auto history = logic.get_processing_history("agent0");
            EXPECT_LE(*stats.find("total_requests")->as_int(), kWriters * kPerWriter);
            EXPECT_LE(history.size(), static_cast<std::size_t>(kPerWriter));
        }
    });
    // All threads must be joined before the final counts are read and before the logic object they
    // use is destroyed.
    for (auto& thread : threads) {
        thread.join();
    }
    const auto stats = logic.get_statistics();
    // 4 writers with 200 requests each give 800. A lost insertion would lower the total, and a
    // lost update would leave a result uncounted as completed.
    EXPECT_EQ(*stats.find("total_requests"), Value(kWriters * kPerWriter));
    EXPECT_EQ(*stats.find("completed_requests"), Value(kWriters * kPerWriter));
}

}  // namespace
}  // namespace dorvella
