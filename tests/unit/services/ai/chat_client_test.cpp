// The chat-completions client and the agent object against the local chat server.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "chat_test_server.h"
#include "services/ai/llm/agent.h"
#include "services/ai/llm/chat_completions.h"
#include "services/ai/llm/chat_model.h"
#include "utils/cancellation.h"

namespace dorvella::llm {
namespace {

using namespace std::chrono_literals;
using testing::ChatReply;
using testing::ChatTestServer;
using testing::RefusingAddress;

// Makes real HTTP and TLS calls to a server on the local machine and checks what was sent, what
// came back and which ChatErrorKind a failure carries. A typical test queues a scripted ChatReply,
// calls invoke, then looks at the answer or the caught ChatClientError and at the requests the
// server recorded. Replies have to be queued before the call that uses them, in call order. A call
// that is to be interrupted midway runs on a second thread, which is joined before its result is
// read. A few tests check addresses, bodies and message lists without any network.
constexpr const char* KEY = "sk-test-0123456789";

// The 300 ms stall limit makes a silent server fail a test quickly; the other limits stay at their
// defaults. The hang test depends on the value, since it looks for "0.3 s" in the message.
ChatClientOptions short_timeouts() {
    ChatClientOptions options;
    options.connect_timeout = 2000ms;
    options.stall_timeout = 300ms;
    return options;
}

TEST(ChatCompletionsUrl, JoinsBaseAddressWithoutDoubleSlash) {
    // The base is kept as given, path included, and loses its trailing slashes, however many,
    // before the endpoint path is added: ".../v1//" and ".../v1" give the same address.
    const struct {
        const char* base;
        const char* url;
    } cases[] = {
        {"https://api.example.test", "https://api.example.test/chat/completions"},
        {"https://api.example.test/", "https://api.example.test/chat/completions"},
        {"https://api.example.test/v1", "https://api.example.test/v1/chat/completions"},
        {"https://api.example.test/v1/", "https://api.example.test/v1/chat/completions"},
        {"https://api.example.test/compatible-mode/v1//",
         "https://api.example.test/compatible-mode/v1/chat/completions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chat_completions_url(c.base), c.url) << c.base;
    }
}

TEST(ChatRequestBody, InvalidUtf8IsReplacedInsteadOfFailing) {
    // The byte 0xff never occurs in valid UTF-8. The literal is split because a hex escape takes
    // in all hex digits that follow, so an unsplit "\xffb" would be read as one oversized escape.
    const std::string body = build_chat_request_body("m", {{"user", std::string("a\xff"
                                                                                "b")}});
    const auto json = nlohmann::json::parse(body);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character: one bad byte becomes one
    // such character, and the letters around it survive.
    EXPECT_EQ(json["messages"][0]["content"],
              "a\xEF\xBF\xBD"
              "b");
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own server, an
// empty reply queue and a request count of zero.
class ChatModelTest : public ::testing::Test {
protected:
    ChatTestServer server;
};

TEST_F(ChatModelTest, SendsModelMessagesAndBearerKeyToChatCompletions) {
    server.enqueue(ChatReply::text("  Bonjour le monde \n"));
    // The base address ends in a slash on purpose: the path checked below shows that the joined
    // form is what really goes over the wire.
    const OpenAICompatibleChatModel model("gpt-4o-mini", KEY, server.base_url() + "/v1/");

    const ChatResponse response =
        model.invoke({{"system", "Translate to French."}, {"user", "Hello world 你好"}});

    EXPECT_EQ(response.content, "  Bonjour le monde \n");  // the client does not trim
    // An ASSERT, not an EXPECT, because the next line indexes the first request and must not run
    // when none was recorded.
    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const auto body = request.json();
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], "Translate to French.");
    EXPECT_EQ(body["messages"][1]["role"], "user");
    // Non-ASCII text has to arrive unchanged after being encoded as JSON and parsed again by the
    // server side.
    EXPECT_EQ(body["messages"][1]["content"], "Hello world 你好");
}

TEST_F(ChatModelTest, BaseAddressWithoutPathPostsToRoot) {
    const DeepSeekChatModel model("deepseek-chat", KEY, server.base_url());
    model.invoke({{"user", "hi"}});
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/chat/completions");
    EXPECT_EQ(model.kind(), "deepseek");
}

TEST_F(ChatModelTest, FailuresGiveClearErrorsWithoutTheKey) {
    // Status 0 stands for a call that got no HTTP answer. Errors found in the body of a successful
    // answer keep status 200, so kind and status together tell a refused request from an unusable
    // answer.
    const struct {
        const char* name;
        ChatReply reply;
        ChatErrorKind kind;
        long status;
        const char* expected_text;
    } cases[] = {
        {"error body", ChatReply::http_error(401, "Invalid API key provided"),
         ChatErrorKind::HttpStatus, 401, "HTTP 401 from"},
        {"error body message", ChatReply::http_error(429, "Rate limit reached"),
         ChatErrorKind::HttpStatus, 429, ": Rate limit reached"},
        {"html error", ChatReply::raw(502, "<html>bad gateway</html>", "text/html"),
         ChatErrorKind::HttpStatus, 502, "HTTP 502 from"},
        {"malformed json", ChatReply::raw(200, "{\"choices\": [ {\"mess"),
         ChatErrorKind::InvalidResponse, 200, "is not valid JSON"},
        {"empty body", ChatReply::raw(200, ""), ChatErrorKind::InvalidResponse, 200,
         "is not valid JSON"},
        {"no choices", ChatReply::raw(200, R"({"id": "x"})"), ChatErrorKind::InvalidResponse, 200,
         "has no choices"},
        {"empty choices", ChatReply::raw(200, R"({"choices": []})"), ChatErrorKind::InvalidResponse,
         200, "has no choices"},
        {"null content", ChatReply::content_value(nullptr), ChatErrorKind::InvalidResponse, 200,
         "has no text content"},
        {"numeric content", ChatReply::content_value(42), ChatErrorKind::InvalidResponse, 200,
         "has no text content"},
        {"dropped connection", ChatReply::drop(), ChatErrorKind::Transport, 0, "failed"},
    };
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), short_timeouts());
    // One model serves all the cases, so each call also shows that the failure before it left the
    // model usable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        try {
            model.invoke({{"user", "hi"}});
            // ADD_FAILURE records the problem and lets the loop go on; FAIL would return from the
            // test and skip the remaining cases.
            ADD_FAILURE() << "no error";
        } catch (const ChatClientError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.http_status(), c.status);
            EXPECT_NE(std::string(e.what()).find(c.expected_text), std::string::npos) << e.what();
            // The key must be absent from the message in each case, whatever the cause of the
            // failure.
            EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos) << e.what();
        }
    }
}

TEST_F(ChatModelTest, ServerTextEchoingTheKeyIsMasked) {
    // Here the key reaches the message through the server's own error text, not through the
    // client, so leaving it out of the client's wording would not be enough.
    server.enqueue(ChatReply::http_error(401, std::string("Incorrect API key provided: ") + KEY));
    const OpenAICompatibleChatModel model("m", KEY, server.base_url());
    try {
        model.invoke({{"user", "hi"}});
        FAIL() << "no error";
    } catch (const ChatClientError& e) {
        EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos) << e.what();
        // Checks that only the key is replaced and the server's explanation around it stays
        // readable.
        EXPECT_NE(std::string(e.what()).find("Incorrect API key provided: [redacted]"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(ChatModelTest, HugeErrorBodyIsShortenedInTheMessage) {
    // The server's message alone is 100,000 characters, so a result under 1000 shows that the
    // client cuts the quoted text.
    server.enqueue(ChatReply::http_error(500, std::string(100'000, 'x')));
    const OpenAICompatibleChatModel model("m", KEY, server.base_url());
    try {
        model.invoke({{"user", "hi"}});
        FAIL() << "no error";
    } catch (const ChatClientError& e) {
        EXPECT_LT(std::string(e.what()).size(), 1000u);
    }
}

TEST_F(ChatModelTest, HangPastTheStallTimeoutIsAborted) {
    server.enqueue(ChatReply::hang());
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), short_timeouts());
    try {
        model.invoke({{"user", "hi"}});
        FAIL() << "no error";
    } catch (const ChatClientError& e) {
        // The server takes the request and then stays silent, so the limit that ends this call is
        // the stall limit of 300 ms, not the connect limit.
        EXPECT_EQ(e.kind(), ChatErrorKind::Timeout) << e.what();
        EXPECT_NE(std::string(e.what()).find("no data for 0.3 s"), std::string::npos) << e.what();
    }
    EXPECT_EQ(server.request_count(), 1u);  // the request went out once: no retry
}

// A call whose cancellation token is cancelled gives up its transfer and returns: a hanging
// server (with time limits far beyond the test's) does not hold it, and a call cancelled
// before it starts sends nothing.
TEST_F(ChatModelTest, CancelledCallsReturnWithoutWaitingForTheServer) {
    server.enqueue(ChatReply::hang());
    ChatClientOptions patient;
    // With ten minutes allowed for silence, a prompt return can only come from the cancellation.
    patient.stall_timeout = std::chrono::minutes(10);
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), patient);
    CancellationToken token;
    std::optional<ChatErrorKind> kind;
    std::thread caller([&] {
        // invoke takes no token, so it learns of it through this scope, which is opened on the
        // thread that makes the call.
        const CancellationScope scope(token);
        try {
            model.invoke({{"user", "hi"}});
        } catch (const ChatClientError& e) {
            kind = e.kind();
        }
    });
    // Waiting until the server has the request makes sure that the cancel hits a transfer in
    // progress and not a call that has yet to start.
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    token.cancel();
    caller.join();
    // The join above makes this read free of a data race. If the call had not thrown, the optional
    // would be empty and the comparison would fail.
    EXPECT_EQ(kind, ChatErrorKind::Cancelled);

    const CancellationScope scope(token);  // already cancelled
    try {
        model.invoke({{"user", "again"}});
        FAIL() << "no error";
    } catch (const ChatClientError& e) {
        EXPECT_EQ(e.kind(), ChatErrorKind::Cancelled) << e.what();
    }
    // Still one: the second call threw before any request reached the server.
    EXPECT_EQ(server.request_count(), 1u);
}

// The next call on the same thread, no longer cancelled, works over a fresh connection.
TEST_F(ChatModelTest, AfterACancelledCallTheThreadsNextCallWorks) {
    // Both replies are queued up front: the call to be cancelled takes the hang, the next one
    // takes the text.
    server.enqueue(ChatReply::hang());
    server.enqueue(ChatReply::text("fine"));
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), short_timeouts());
    std::string answer;
    std::thread caller([&] {
        CancellationToken token;
        {
            // The scope closes with this block, before the second call, which therefore runs
            // without the cancelled token.
            const CancellationScope scope(token);
            // invoke blocks this thread, so the cancel has to come from another one. Both calls
            // stay on the same thread because the test is about what the first leaves behind
            // there.
            std::thread canceller([&] {
                server.wait_for_requests(1, 10s);
                token.cancel();
            });
            EXPECT_THROW(model.invoke({{"user", "one"}}), ChatClientError);
            // The helper uses the token by reference, so it has to finish before the token goes
            // away.
            canceller.join();
        }
        answer = model.invoke({{"user", "two"}}).content;
    });
    caller.join();
    EXPECT_EQ(answer, "fine");
}

TEST_F(ChatModelTest, DelayShorterThanTheStallTimeoutIsWaitedFor) {
    // 150 ms of silence is well under the 5000 ms limit, so the call has to wait and not give up.
    server.enqueue(ChatReply::text("late but fine").after(150ms));
    ChatClientOptions options;
    options.stall_timeout = 5000ms;
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), options);
    EXPECT_EQ(model.invoke({{"user", "hi"}}).content, "late but fine");
}

TEST_F(ChatModelTest, FiveMegabyteAnswerIsReceivedWhole) {
    std::string big(5 * 1024 * 1024, 'a');
    // A different last byte shows that the end of the answer arrived, not just the right number of
    // bytes. The size, 5,242,880 bytes, is below the default limit of 16 MiB.
    big.back() = 'z';
    server.enqueue(ChatReply::text(big));
    const OpenAICompatibleChatModel model("m", KEY, server.base_url());
    const ChatResponse response = model.invoke({{"user", "hi"}});
    EXPECT_EQ(response.content.size(), big.size());
    EXPECT_EQ(response.content.back(), 'z');
}

TEST(ChatModel, RefusedConnectionIsATransportError) {
    const RefusingAddress refusing;
    const OpenAICompatibleChatModel model("m", KEY, refusing.base_url(), short_timeouts());
    try {
        model.invoke({{"user", "hi"}});
        FAIL() << "no error";
    } catch (const ChatClientError& e) {
        EXPECT_EQ(e.kind(), ChatErrorKind::Transport) << e.what();
    }
}

TEST(ChatModel, RejectsValuesThatCannotBeSent) {
    // These values are refused by the constructor, before any call is made. A line break in the
    // key would end the Authorization header early and turn the rest into a header of its own.
    const struct {
        const char* name;
        const char* model;
        const char* key;
        const char* base;
    } cases[] = {
        {"key with line break", "m", "abc\r\nX-Injected: 1", "http://127.0.0.1:9"},
        {"empty model id", "", "k", "http://127.0.0.1:9"},
        {"empty base address", "m", "k", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            OpenAICompatibleChatModel model(c.model, c.key, c.base);
            ADD_FAILURE() << "constructed";
        } catch (const ChatClientError& e) {
            EXPECT_EQ(e.kind(), ChatErrorKind::InvalidRequest);
            // Part of the refused key, so the error must not quote the value it complains about.
            EXPECT_EQ(std::string(e.what()).find("abc"), std::string::npos);
        }
    }
}

TEST(ChatModel, OtherSchemesThanHttpAreRefused) {
    // Construction succeeds with this address; the refusal comes only when invoke is called.
    const OpenAICompatibleChatModel model("m", KEY, "file:///etc");
    EXPECT_THROW(model.invoke({{"user", "hi"}}), ChatClientError);
}

TEST(ChatTestServerTeardown, StopEndsAHangingConnection) {
    auto server = std::make_unique<ChatTestServer>();
    server->enqueue(ChatReply::hang());
    ChatClientOptions options;
    options.stall_timeout = 60'000ms;  // only the server's stop can end this call early
    const OpenAICompatibleChatModel model("m", KEY, server->base_url(), options);
    std::optional<ChatErrorKind> kind;
    std::thread client([&] {
        try {
            model.invoke({{"user", "hi"}});
        } catch (const ChatClientError& e) {
            kind = e.kind();
        }
    });
    ASSERT_TRUE(server->wait_for_requests(1, 5000ms));
    // Called while the client thread is still waiting. The call then ends as a Transport error,
    // where a run into the 60 s stall limit would be a Timeout.
    server->stop();
    client.join();
    EXPECT_EQ(kind, ChatErrorKind::Transport);
}

TEST_F(ChatModelTest, RedirectIsNotFollowed) {
    // A second server stands at the redirect target. Status 307 asks the client to repeat the same
    // POST there, so a client that followed it would show up in this server's request count.
    ChatTestServer elsewhere;
    server.enqueue(ChatReply::raw(307, "{}").with_header(
        "Location", elsewhere.base_url() + "/chat/completions"));
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), short_timeouts());
    EXPECT_THROW(model.invoke({{"user", "hi"}}), ChatClientError);
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

// Answers that never end, or trickle in forever, are cut off and fail like any other network
// error, with bounded memory and time.
TEST_F(ChatModelTest, EndlessAnswerStopsAtTheSizeLimit) {
    server.enqueue(ChatReply::endless());
    const OpenAICompatibleChatModel model("m", KEY, server.base_url());  // the real 16 MiB
    try {
        model.invoke({{"user", "hi"}});
        FAIL() << "no error";
    } catch (const ChatClientError& e) {
        // Going over the size limit counts as a Transport error, not as an InvalidResponse: the
        // body is given up before it is parsed.
        EXPECT_EQ(e.kind(), ChatErrorKind::Transport) << e.what();
        EXPECT_NE(std::string(e.what()).find("is larger than 16 MiB"), std::string::npos)
            << e.what();
    }
}

TEST_F(ChatModelTest, AnnouncedLengthAboveTheLimitFailsAndAtTheLimitPasses) {
    ChatClientOptions options = short_timeouts();
    options.max_response_bytes = 1000;
    const std::string answer = R"({"choices": [{"message": {"content": "fits"}}]})";
    // JSON allows trailing spaces, so the 47-character answer can be padded with 953 of them to
    // exactly 1000 bytes and still parse.
    const std::string exactly = answer + std::string(1000 - answer.size(), ' ');
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), options);

    server.enqueue(ChatReply::raw(200, exactly));
    EXPECT_EQ(model.invoke({{"user", "hi"}}).content, "fits");

    // One more space makes 1001 bytes, the smallest size that has to fail.
    server.enqueue(ChatReply::raw(200, exactly + " "));
    try {
        model.invoke({{"user", "hi"}});
        FAIL() << "no error";
    } catch (const ChatClientError& e) {
        EXPECT_EQ(e.kind(), ChatErrorKind::Transport) << e.what();
        EXPECT_NE(std::string(e.what()).find("is larger than 1000 bytes"), std::string::npos)
            << e.what();
    }
}

TEST_F(ChatModelTest, DrippingAnswerEndsAtTheOverallLimit) {
    server.enqueue(ChatReply::drip(50ms));  // never quiet long enough for the stall limit
    ChatClientOptions options;
    options.stall_timeout = 60'000ms;
    // Data comes about every 50 ms, so the 60 s stall limit is never reached and only the overall
    // limit of 700 ms can end the call.
    options.total_timeout = 700ms;
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), options);
    try {
        model.invoke({{"user", "hi"}});
        FAIL() << "no error";
    } catch (const ChatClientError& e) {
        EXPECT_EQ(e.kind(), ChatErrorKind::Timeout) << e.what();
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
}

TEST(ChatModelAddress, UserNameAndPasswordNeverAppearInErrors) {
    const RefusingAddress refusing;
    ChatTestServer server;
    const auto with_credentials = [](const std::string& url) {
        return "http://alice:s3cr%40t@" + url.substr(std::string("http://").size()) + "/v1";
    };
    const struct {
        const char* name;
        std::optional<ChatReply> reply;  // nothing: the connection is refused
    } cases[] = {
        {"http error", ChatReply::http_error(500, "boom")},
        {"not json", ChatReply::raw(200, "nope")},
        {"dropped", ChatReply::drop()},
        {"refused", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) {
            server.enqueue(*c.reply);
        }
        // The refused case queues nothing and goes to the address where no one listens, so the
        // shared server is left with no unused reply.
        const std::string url = with_credentials(c.reply ? server.base_url() : refusing.base_url());
        const OpenAICompatibleChatModel model("m", KEY, url, short_timeouts());
        try {
            model.invoke({{"user", "hi"}});
            ADD_FAILURE() << "no error";
        } catch (const ChatClientError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.find("alice"), std::string::npos) << text;
            EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
            // The host has to stay in the message, so dropping the whole address would not pass.
            EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
        }
    }
}

// The authority ends at the first slash or question mark, and the last @ inside it separates the
// credentials from the host. So "a@b:c@host" gives "a@b:c" and "host", while an @ further on is
// left alone.
TEST(ChatUrlCredentials, AreCutFromTheAuthorityOnly) {
    const struct {
        const char* url;
        const char* shown;
        const char* credentials;
    } cases[] = {
        {"https://u:p@host/v1", "https://host/v1", "u:p"},
        {"https://u@host:8443", "https://host:8443", "u"},
        {"https://a@b:c@host/x", "https://host/x", "a@b:c"},
        {"https://host/v1/a@b", "https://host/v1/a@b", ""},  // an @ in the path is not one
        {"https://host?q=a@b", "https://host?q=a@b", ""},
        {"https://host", "https://host", ""},
        {"not a url", "not a url", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_without_credentials(c.url), c.shown) << c.url;
        EXPECT_EQ(url_credentials(c.url), c.credentials) << c.url;
    }
}

// Limits for the TLS tests: the handshake makes no progress in the stall watch's sense, and
// under a sanitizer it can take longer than the short stall limit.
ChatClientOptions tls_timeouts(const std::string& ca_file = {}) {
    ChatClientOptions options;
    options.connect_timeout = 10'000ms;
    options.stall_timeout = 10'000ms;
    options.ca_file = ca_file;
    return options;
}

// Calls on one thread share open connections; TLS is verified on every connection.
class ChatConnectionReuseTest : public ::testing::Test {
protected:
    ChatClientOptions trusting() const { return tls_timeouts(server.ca_file()); }

    // Keep-alive lets the server hold a connection open between requests; without it there would
    // be nothing to reuse.
    ChatTestServer server{{.tls = true, .keep_alive = true}};
};

TEST_F(ChatConnectionReuseTest, TenCallsInARowOpenOneConnection) {
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(), trusting());
    for (int i = 0; i < 10; ++i) {
        server.enqueue(ChatReply::text("answer " + std::to_string(i)));
        EXPECT_EQ(model.invoke({{"user", "hi"}}).content, "answer " + std::to_string(i));
    }
    EXPECT_EQ(server.request_count(), 10u);
    EXPECT_EQ(server.connection_count(), 1u);

    // Another thread has connections of its own.
    std::thread([&] { model.invoke({{"user", "hi"}}); }).join();
    // The call made on the new thread could not use the connection opened by this one, so the
    // count goes from 1 to 2.
    EXPECT_EQ(server.connection_count(), 2u);
}

TEST(ChatConnectionReuse, ConnectionsTheServerClosedAreReopenedWithoutFailing) {
    ChatTestServer server({.tls = true, .keep_alive = true, .requests_per_connection = 3});
    const OpenAICompatibleChatModel model("m", KEY, server.base_url(),
                                          tls_timeouts(server.ca_file()));
    for (int i = 0; i < 10; ++i) {
        server.enqueue(ChatReply::text("answer " + std::to_string(i)));
        EXPECT_EQ(model.invoke({{"user", "hi"}}).content, "answer " + std::to_string(i));
        std::this_thread::sleep_for(5ms);  // lets the server's close reach this side
    }
    EXPECT_EQ(server.request_count(), 10u);
    // At three requests per connection, ten calls split into 3 + 3 + 3 + 1, which takes four
    // connections.
    EXPECT_EQ(server.connection_count(), 4u);
}

TEST_F(ChatConnectionReuseTest, AnOpenConnectionDoesNotBypassCertificateChecks) {
    const OpenAICompatibleChatModel trusted("m", KEY, server.base_url(), trusting());
    // Nothing was queued, so "OK" is what the server answers by itself. This call leaves a
    // verified connection open on this thread, which the cases below must not borrow.
    EXPECT_EQ(trusted.invoke({{"user", "hi"}}).content, "OK");

    const struct {
        const char* name;
        std::string url;
        ChatClientOptions options;
        const char* fragment;
    } cases[] = {
        // The system store does not know the test certificate.
        {"untrusted certificate", server.base_url(), tls_timeouts(), "self-signed certificate"},
        // The certificate is for 127.0.0.1, not for this name.
        {"other host name", "https://localhost:" + std::to_string(server.port()), trusting(),
         "'localhost'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenAICompatibleChatModel model("m", KEY, c.url, c.options);
        try {
            model.invoke({{"user", "hi"}});
            ADD_FAILURE() << "no error";
        } catch (const ChatClientError& e) {
            EXPECT_EQ(e.kind(), ChatErrorKind::Transport) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
    // The failing cases stop at the certificate check, before an HTTP request is sent, so the
    // server has not counted them.
    EXPECT_EQ(server.request_count(), 1u);  // only the trusted call got through
    // The refusals must not spoil the trusted model's own later calls.
    EXPECT_EQ(trusted.invoke({{"user", "hi"}}).content, "OK");
}

// Gives the agent tests a suite name of their own with the same per-test server.
class AgentTest : public ChatModelTest {};

TEST_F(AgentTest, RunSendsInstructionsAsSystemMessageThenTheText) {
    auto model = std::make_shared<OpenAICompatibleChatModel>("m", KEY, server.base_url());
    const Agent agent({.name = "polish_agent", .model = model, .instructions = "Polish it."});
    server.enqueue(ChatReply::text("Polished."));

    EXPECT_EQ(agent.run("rough text").content, "Polished.");
    const auto body = server.requests().at(0).json();
    // Comparing the whole array also catches an extra message or a wrong order.
    EXPECT_EQ(body["messages"], nlohmann::ordered_json::parse(
                                    R"([{"role":"system","content":"Polish it."},
                                        {"role":"user","content":"rough text"}])"));
}

TEST_F(AgentTest, WithoutDefaultSystemMessageOnlyTheUserTextIsSent) {
    auto model = std::make_shared<OpenAICompatibleChatModel>("m", KEY, server.base_url());
    const Agent agent({.name = "a",
                       .model = model,
                       .instructions = "ignored",
                       .create_default_system_message = false,
                       .user_message_role = "human"});
    // Looks at the built list directly, without a call. The instructions are set but must not
    // appear, and the user text carries the configured role "human" in place of "user".
    EXPECT_EQ(agent.build_messages("t"), (ChatMessages{{"human", "t"}}));
}

TEST(Agent, RequiresAModel) {
    // The model is left unset, and the constructor itself refuses that, so the mistake does not
    // wait for the first run.
    EXPECT_THROW(Agent({.name = "x"}), std::invalid_argument);
}

}  // namespace
}  // namespace dorvella::llm
