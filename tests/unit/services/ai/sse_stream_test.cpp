// The event-stream reader and the streamed chat answer read from it, fed byte sequences as a
// network delivers them: every way of cutting the body into reads must give the same events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ai/llm/chat_stream.h"
#include "services/ai/llm/sse_parser.h"

namespace dorvella::llm {
namespace {

// Reference result for a body that arrives in one read. finish() must follow the last feed(),
// because it reports an event whose closing empty line never came: "data: a\n\ndata: b\n" gives b
// only there. Both calls append to the same vector, so the order of events is the order in the
// body.
std::vector<SseEvent> parse_whole(const std::string& body) {
    SseParser parser;
    std::vector<SseEvent> events;
    parser.feed(body, events);
    parser.finish(events);
    return events;
}

// The body cut into two reads at `cut`.
std::vector<SseEvent> parse_split(const std::string& body, std::size_t cut) {
    // One parser has to take both reads, since a line or character left open by the first is
    // completed by the second.
    SseParser parser;
    std::vector<SseEvent> events;
    // A cut of 0 makes this read empty and a cut equal to the size makes the next one empty.
    // substr() accepts a start equal to the size, so neither end needs a special case.
    parser.feed(std::string_view(body).substr(0, cut), events);
    parser.feed(std::string_view(body).substr(cut), events);
    parser.finish(events);
    return events;
}

// The body one byte per read.
std::vector<SseEvent> parse_bytewise(const std::string& body) {
    SseParser parser;
    std::vector<SseEvent> events;
    for (const char c : body) {
        // The view points at the loop variable, which is gone after this iteration, so bytes of an
        // unfinished line survive only if the parser has copied them.
        parser.feed(std::string_view(&c, 1), events);
    }
    parser.finish(events);
    return events;
}

// Each expected event is written as its event field followed by its data. The first part is empty
// when the body names no event, so {"", "hello"} is a plain data event.
struct SseCase {
    const char* name;
    std::string body;
    std::vector<SseEvent> events;
};

TEST(SseParser, EventSequencesGiveTheSameEventsHoweverTheyAreCutIntoReads) {
    const std::vector<SseCase> cases = {
        {"one event", "data: hello\n\n", {{"", "hello"}}},
        {"no space after the colon", "data:hello\n\n", {{"", "hello"}}},
        {"only the first space is dropped", "data:  two\n\n", {{"", " two"}}},
        {"CRLF line ends", "data: a\r\n\r\ndata: b\r\n\r\n", {{"", "a"}, {"", "b"}}},
        {"CR line ends", "data: a\r\rdata: b\r\r", {{"", "a"}, {"", "b"}}},
        // Cut between the CR and the LF of the first line, the LF is no empty line of its own
        // (which would end the event early and split it in two).
        {"a CR/LF pair split across two reads is one line end",
         "data: a\r\ndata: b\r\n\r\n",
         {{"", "a\nb"}}},
        {"comments and keep-alive lines are skipped",
         ": keep-alive\n\n:\ndata: x\n: between\n\n",
         {{"", "x"}}},
        {"empty events are not reported", "\n\n\n\ndata: x\n\n\n\n", {{"", "x"}}},
        {"an empty data line is an event with empty data", "data:\n\n", {{"", ""}}},
        {"several data lines are joined", "data: a\ndata: b\n\n", {{"", "a\nb"}}},
        {"the event field is kept", "event: error\ndata: {}\n\n", {{"error", "{}"}}},
        {"id, retry and unknown fields mean nothing",
         "id: 7\nretry: 10\nfoo: bar\ndata: x\n\n",
         {{"", "x"}}},
        {"an event field without data is no event", "event: ping\n\n", {}},
        {"[DONE] is an event like any other",
         "data: 1\n\ndata: [DONE]\n\n",
         {{"", "1"}, {"", "[DONE]"}}},
        {"a last event without its empty line", "data: a\n\ndata: b\n", {{"", "a"}, {"", "b"}}},
        {"a body without a trailing newline", "data: a\n\ndata: last", {{"", "a"}, {"", "last"}}},
        {"multi-byte characters", "data: 你好 🌍 é\n\n", {{"", "你好 🌍 é"}}},
        {"an empty body", "", {}},
    };
    for (const SseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_whole(c.body), c.events);
        EXPECT_EQ(parse_bytewise(c.body), c.events);
        for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
            EXPECT_EQ(parse_split(c.body, cut), c.events) << "cut at " << cut;
        }
    }
}

// A streamed chat answer of the events a server sends for it.
std::string chunk(const std::string& content_json) {
    // The argument is pasted in as raw JSON, so a string has to bring its own quotes:
    // chunk("\"a\"") carries the text a, while chunk("null") carries a JSON null. The closing
    // empty line lets chunks be concatenated directly.
    return "data: {\"choices\": [{\"index\": 0, \"delta\": {\"content\": " + content_json +
           "}}]}\n\n";
}

struct StreamCase {
    const char* name;
    std::string body;
    std::string answer;  // when it succeeds
    const char* error;   // a part of the error text, or null for success
    // Compared only when `error` is set, so rows that succeed can leave the default in place.
    ChatErrorKind kind = ChatErrorKind::InvalidResponse;
};

// Runs the body through a reader in reads of `step` bytes; the answer, or the error's text.
std::string read_stream(const std::string& body, std::size_t step, ChatErrorKind* kind,
                        std::vector<std::string>* growth = nullptr) {
    // The same key appears in the error message of one case below, which is how the replacement by
    // [redacted] is put to the test.
    ChatStreamReader reader("http://127.0.0.1/chat/completions", "sk-secret-key");
    try {
        // substr() shortens the last read to what is left, so a body of 10 bytes in steps of 7 is
        // read as 7 and 3. A step larger than the body gives a single read.
        for (std::size_t at = 0; at < body.size(); at += step) {
            // feed() stands first in the condition so that the bytes are consumed in any case; its
            // result says whether the answer grew.
            if (reader.feed(std::string_view(body).substr(at, step)) && growth != nullptr) {
                growth->push_back(reader.content());
            }
        }
        // Inside the try block because some failures show up only at the end, such as a stream
        // that held comments but no chunk.
        reader.finish();
        return reader.content();
    } catch (const ChatClientError& e) {
        *kind = e.kind();
        // Answer and failure share one return value. The prefix keeps an error from matching an
        // expected answer, and `kind` is written only on this path.
        return std::string("error: ") + e.what();
    }
}

TEST(ChatStreamReader, StreamedAnswersAndTheirFailures) {
    const std::string role =
        "data: {\"choices\": [{\"index\": 0, \"delta\": {\"role\": "
        "\"assistant\"}}]}\n\n";
    const std::vector<StreamCase> cases = {
        {"pieces are joined", role + chunk("\"Bon\"") + chunk("\"jour\"") + "data: [DONE]\n\n",
         "Bonjour", nullptr},
        {"keep-alive comments and empty events between pieces",
         ": ping\n\n" + chunk("\"a\"") + "\n\n: ping\n" + chunk("\"b\"") + "data: [DONE]\n\n", "ab",
         nullptr},
        {"CRLF framing",
         "data: {\"choices\": [{\"delta\": {\"content\": \"x\"}}]}\r\n\r\n"
         "data: [DONE]\r\n\r\n",
         "x", nullptr},
        {"null content, a finish reason and a usage chunk add nothing",
         chunk("null") + chunk("\"ok\"") +
             "data: {\"choices\": [{\"delta\": {}, \"finish_reason\": \"stop\"}]}\n\n"
             "data: {\"choices\": [], \"usage\": {\"total_tokens\": 3}}\n\n"
             "data: [DONE]\n\n",
         "ok", nullptr},
        {"whatever follows [DONE] is ignored", chunk("\"end\"") + "data: [DONE]\n\ngarbage\n\n",
         "end", nullptr},
        // In one read (the first step below) with [DONE]: a piece, an event that is not JSON
        // and an error event after it change nothing.
        {"events after [DONE] in the same read are ignored",
         chunk("\"end\"") + "data: [DONE]\n\n" + chunk("\" and more\"") + "data: {not json\n\n" +
             "data: {\"error\": \"late\"}\n\n",
         "end", nullptr},
        {"a body that ends without [DONE] and without a newline",
         chunk("\"a\"") + "data: {\"choices\": [{\"delta\": {\"content\": \"b\"}}]}", "ab",
         nullptr},
        {"escaped and multi-byte characters", chunk("\"\\u4f60\\n\"") + chunk("\"好 🌍\""),
         "你\n好 🌍", nullptr},
        {"an error object in the middle",
         chunk("\"half an \"") +
             "data: {\"error\": {\"message\": \"overloaded, key sk-secret-key\"}}\n\n" +
             chunk("\"answer\""),
         "", "failed: overloaded, key [redacted]", ChatErrorKind::StreamError},
        {"an error given as text", "data: {\"error\": \"quota exceeded\"}\n\n", "",
         "failed: quota exceeded", ChatErrorKind::StreamError},
        {"an event named error", chunk("\"a\"") + "event: error\ndata: {}\n\n", "",
         "failed: unknown error", ChatErrorKind::StreamError},
        {"an event that is not JSON", chunk("\"a\"") + "data: {not json\n\n", "",
         "not a JSON object", ChatErrorKind::InvalidResponse},
        {"a stream without any chunk", ": only a comment\n\n", "", "has no choices",
         ChatErrorKind::InvalidResponse},
        {"[DONE] alone", "data: [DONE]\n\n", "", "has no choices", ChatErrorKind::InvalidResponse},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t step :
             {c.body.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            ChatErrorKind kind{};
            const std::string got = read_stream(c.body, step, &kind);
            if (c.error == nullptr) {
                EXPECT_EQ(got, c.answer) << "reads of " << step;
            } else {
                EXPECT_NE(got.find(c.error), std::string::npos) << got << " reads of " << step;
                EXPECT_EQ(kind, c.kind) << got;
                EXPECT_EQ(got.find("sk-secret-key"), std::string::npos) << got;
            }
        }
    }
}

// A character cut between two reads at any byte reaches the answer whole, and every answer
// reported on the way is valid text that the final answer continues.
TEST(ChatStreamReader, ACharacterSplitAcrossReadsArrivesWhole) {
    // The three characters take 2, 3 and 4 bytes in UTF-8, so the cuts below split each of them at
    // each inner byte.
    const std::string body = chunk("\"é\"") + chunk("\"你\"") + chunk("\"🌍\"") + "data: [DONE]\n\n";
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        ChatStreamReader reader("u", "k");
        std::vector<std::string> seen;
        if (reader.feed(std::string_view(body).substr(0, cut))) {
            seen.push_back(reader.content());
        }
        if (reader.feed(std::string_view(body).substr(cut))) {
            seen.push_back(reader.content());
        }
        reader.finish();
        EXPECT_EQ(reader.content(), "é你🌍") << "cut at " << cut;
        for (const std::string& part : seen) {
            // rfind() with position 0 can match only at the start, which makes this a prefix test.
            // A cut after the first chunk records "é" and then "é你🌍", and both must begin the
            // final answer.
            EXPECT_EQ(reader.content().rfind(part, 0), 0u) << "cut at " << cut;
        }
    }
}

TEST(ChatStreamReader, ReportsEachGrowthOnce) {
    // The vector receives a copy of the whole answer after each read that reports growth, not just
    // the added piece.
    std::vector<std::string> growth;
    ChatErrorKind kind{};
    const std::string body =
        chunk("\"a\"") + ": ping\n\n" + chunk("\"\"") + chunk("\"b\"") + "data: [DONE]\n\n";
    // Reads of one byte give the reader the most chances to report too often. If the comment or
    // the empty content counted as growth, the list would hold "a" more than once.
    EXPECT_EQ(read_stream(body, 1, &kind, &growth), "ab");
    EXPECT_EQ(growth, (std::vector<std::string>{"a", "ab"}));
}

}  // namespace
}  // namespace dorvella::llm
