// Streamed chat answers through the real client against the local chat server: the answer
// grows as the server sends it, failures in the middle of a stream fail the call, and the
// limits, cancellation and connection reuse of the client hold for streams.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat_test_server.h"
#include "services/ai/llm/chat_model.h"
#include "utils/cancellation.h"

namespace dorvella::llm {
namespace {

using namespace std::chrono_literals;
using testing::ChatReply;
using testing::ChatTestServer;
using testing::StreamGate;

constexpr const char* KEY = "sk-test-0123456789";

ChatClientOptions patient() {
    ChatClientOptions options;
    options.connect_timeout = 5000ms;
    options.stall_timeout = 10'000ms;
    return options;
}

// The answers reported while a call streams, guarded for the test thread.
struct Partials {
    std::mutex mutex;
    std::vector<std::string> seen;

    PartialAnswer sink() {
        return [this](const std::string& so_far) {
            const std::lock_guard lock(mutex);
            seen.push_back(so_far);
        };
    }
    std::vector<std::string> get() {
        const std::lock_guard lock(mutex);
        return seen;
    }
};

class ChatStreamTest : public ::testing::Test {
protected:
    ChatTestServer server;
};

TEST_F(ChatStreamTest, AsksForAStreamAndReportsTheAnswerAsItGrows) {
    auto gate = std::make_shared<StreamGate>();
    // Pieces: role, "Bon", "jour", " le monde", [DONE]; held before " le monde".
    server.enqueue(ChatReply::stream({"Bon", "jour", " le monde"}, 0ms).held_before(3, gate));
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), patient());
    Partials partials;
    std::optional<ChatResponse> response;
    std::thread caller([&] { response = model.stream({{"user", "Hello"}}, {}, partials.sink()); });

    // The first pieces are reported while the server still holds the last one back.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (partials.get().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gate->reached());
    EXPECT_EQ(partials.get(), (std::vector<std::string>{"Bon", "Bonjour"}));
    EXPECT_FALSE(response.has_value());
    gate->release();
    caller.join();

    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "Bonjour le monde");
    EXPECT_EQ(partials.get().back(), "Bonjour le monde");
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.json()["stream"], true);
    EXPECT_NE(request.header("Accept").value_or("").find("text/event-stream"), std::string::npos);
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);
}

TEST_F(ChatStreamTest, AnswersThatAreNotStreamedAreReadAsBefore) {
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), patient());
    // One whole JSON body in answer to a stream request: its answer, reported once.
    server.enqueue(ChatReply::text("whole answer"));
    Partials partials;
    EXPECT_EQ(model.stream({{"user", "hi"}}, {}, partials.sink()).content, "whole answer");
    EXPECT_EQ(partials.get(), std::vector<std::string>{"whole answer"});

    // An error status, also one sent as an event stream, is the HTTP error it always was.
    server.enqueue(ChatReply::http_error(429, "slow down"));
    server.enqueue(
        ChatReply::raw(503, "{\"error\": {\"message\": \"busy\"}}", "text/event-stream"));
    for (const char* expected : {"HTTP 429 from", "HTTP 503 from"}) {
        try {
            model.stream({{"user", "hi"}}, {}, partials.sink());
            FAIL() << "no error";
        } catch (const ChatClientError& e) {
            EXPECT_EQ(e.kind(), ChatErrorKind::HttpStatus) << e.what();
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
    // Events under another content type are still read as a stream.
    server.enqueue(ChatReply::raw(200,
                                  ChatReply::delta_event("relabelled ") +
                                      ChatReply::delta_event("events") + "data: [DONE]\n\n",
                                  "text/plain"));
    Partials relabelled;
    EXPECT_EQ(model.stream({{"user", "hi"}}, {}, relabelled.sink()).content, "relabelled events");
    EXPECT_EQ(relabelled.get(), std::vector<std::string>{"relabelled events"});

    // The blocking call does not ask for a stream.
    server.enqueue(ChatReply::text("plain"));
    EXPECT_EQ(model.invoke({{"user", "hi"}}).content, "plain");
    EXPECT_FALSE(server.requests().back().json().contains("stream"));
}

// Why the model stopped, for whole and streamed answers alike: an answer cut at the token limit
// comes back whole as far as it goes and says so; one the content filter withheld is an error,
// whatever text came with it; a server that does not say is taken as a complete answer.
TEST_F(ChatStreamTest, TheFinishReasonIsReadForWholeAndStreamedAnswers) {
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), patient());
    const struct {
        const char* finish_reason;  // nullptr: the stream gives none
        bool cut_off;
        bool filtered;
    } cases[] = {
        {"stop", false, false},
        {"length", true, false},
        {"content_filter", false, true},
        {nullptr, false, false},
    };
    for (const auto& c : cases) {
        for (const bool streamed : {false, true}) {
            const std::string reason = c.finish_reason ? c.finish_reason : "";
            SCOPED_TRACE(reason + (streamed ? " streamed" : " whole"));
            if (streamed) {
                server.enqueue(c.finish_reason ? ChatReply::stream_finished(
                                                     {"Once upon", " a time"}, reason, 0ms)
                                               : ChatReply::stream({"Once upon", " a time"}, 0ms));
            } else {
                server.enqueue(
                    ChatReply::finished("Once upon a time", reason.empty() ? "stop" : reason));
            }
            Partials partials;
            try {
                const ChatResponse response =
                    streamed ? model.stream({{"user", "story"}}, {}, partials.sink())
                             : model.invoke({{"user", "story"}});
                EXPECT_FALSE(c.filtered) << "a withheld answer came back";
                EXPECT_EQ(response.content, "Once upon a time");
                EXPECT_EQ(response.cut_off(), c.cut_off);
            } catch (const ChatClientError& e) {
                EXPECT_TRUE(c.filtered) << e.what();
                EXPECT_EQ(e.kind(), ChatErrorKind::ContentFiltered) << e.what();
            }
        }
    }
}

TEST_F(ChatStreamTest, AnErrorInTheMiddleOfAStreamFailsTheCall) {
    server.enqueue(ChatReply::sse({ChatReply::delta_event("half an "),
                                   "data: {\"error\": {\"message\": \"model overloaded\"}}\n\n",
                                   ChatReply::delta_event("answer"), "data: [DONE]\n\n"},
                                  0ms));
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), patient());
    Partials partials;
    try {
        model.stream({{"user", "hi"}}, {}, partials.sink());
        FAIL() << "no error";
    } catch (const ChatClientError& e) {
        EXPECT_EQ(e.kind(), ChatErrorKind::StreamError) << e.what();
        EXPECT_EQ(e.server_message(), "model overloaded");
    }
    EXPECT_EQ(partials.get(), std::vector<std::string>{"half an "});
}

TEST_F(ChatStreamTest, CancellingAStreamAbortsItsTransferAtOnce) {
    auto gate = std::make_shared<StreamGate>();
    server.enqueue(ChatReply::stream({"first", "never"}, 0ms).held_before(2, gate));
    ChatClientOptions options = patient();
    options.stall_timeout = std::chrono::minutes(10);
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), options);
    CancellationToken token;
    std::optional<ChatErrorKind> kind;
    Partials partials;
    std::thread caller([&] {
        const CancellationScope scope(token);
        try {
            model.stream({{"user", "hi"}}, {}, partials.sink());
        } catch (const ChatClientError& e) {
            kind = e.kind();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (partials.get().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(partials.get(), std::vector<std::string>{"first"});
    token.cancel();
    caller.join();
    EXPECT_EQ(kind, ChatErrorKind::Cancelled);
    // The server finds its connection closed while it still holds the rest of the stream.
    const auto cut_deadline = std::chrono::steady_clock::now() + 10s;
    while (server.streams_cut() == 0 && std::chrono::steady_clock::now() < cut_deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(server.streams_cut(), 1u);
    EXPECT_FALSE(gate->released());
}

TEST_F(ChatStreamTest, TheClientsLimitsHoldForStreams) {
    // The size limit counts every byte of the stream.
    {
        ChatClientOptions options = patient();
        options.max_response_bytes = 1000;
        const OpenAICompatibleChatModel model("m", KEY, server.base_url(), options);
        std::vector<std::string> pieces;
        for (int i = 0; i < 40; ++i) {
            pieces.push_back(std::string(30, 'x'));
        }
        server.enqueue(ChatReply::stream(pieces, 0ms));
        try {
            model.stream({{"user", "hi"}}, {}, {});
            FAIL() << "no error";
        } catch (const ChatClientError& e) {
            EXPECT_EQ(e.kind(), ChatErrorKind::Transport) << e.what();
            EXPECT_NE(std::string(e.what()).find("is larger than 1000 bytes"), std::string::npos)
                << e.what();
        }
    }
    // A stream that goes quiet for the stall time is aborted.
    {
        auto gate = std::make_shared<StreamGate>();
        server.enqueue(ChatReply::stream({"a", "b"}, 0ms).held_before(2, gate));
        ChatClientOptions options = patient();
        options.stall_timeout = 300ms;
        const OpenAICompatibleChatModel model("m", KEY, server.base_url(), options);
        try {
            model.stream({{"user", "hi"}}, {}, {});
            FAIL() << "no error";
        } catch (const ChatClientError& e) {
            EXPECT_EQ(e.kind(), ChatErrorKind::Timeout) << e.what();
            EXPECT_NE(std::string(e.what()).find("no data for 0.3 s"), std::string::npos)
                << e.what();
        }
        gate->release();
    }
    // A stream that keeps trickling ends at the overall limit.
    {
        std::vector<std::string> pieces(100, "tick ");
        server.enqueue(ChatReply::stream(pieces, 50ms));
        ChatClientOptions options = patient();
        options.total_timeout = 600ms;
        const OpenAICompatibleChatModel model("m", KEY, server.base_url(), options);
        try {
            model.stream({{"user", "hi"}}, {}, {});
            FAIL() << "no error";
        } catch (const ChatClientError& e) {
            EXPECT_EQ(e.kind(), ChatErrorKind::Timeout) << e.what();
            EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
        }
    }
}

TEST(ChatStreamConnections, StreamsInARowShareOneConnection) {
    ChatTestServer server({.tls = true, .keep_alive = true});
    ChatClientOptions options = patient();
    options.ca_file = server.ca_file();
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), options);
    for (int i = 0; i < 5; ++i) {
        server.enqueue(ChatReply::stream({"answer ", std::to_string(i)}, 0ms));
        EXPECT_EQ(model.stream({{"user", "hi"}}, {}, {}).content, "answer " + std::to_string(i));
    }
    server.enqueue(ChatReply::text("blocking"));
    EXPECT_EQ(model.invoke({{"user", "hi"}}).content, "blocking");
    EXPECT_EQ(server.request_count(), 6u);
    EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace dorvella::llm
