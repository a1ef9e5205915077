// Feeds arbitrary bytes to the event-stream reader and the streamed-answer reader, cut into
// reads at positions the input chooses: the events must not depend on how the body was cut,
// the answer reader must either give an answer or throw ChatClientError, and its error text
// must never carry the key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/llm/chat_stream.h"
#include "services/ai/llm/sse_parser.h"

namespace {

using dorvella::llm::SseEvent;
using dorvella::llm::SseParser;

std::vector<SseEvent> events_of(std::string_view body, std::size_t step) {
    SseParser parser;
    std::vector<SseEvent> events;
    for (std::size_t at = 0; at < body.size(); at += step) {
        parser.feed(body.substr(at, step), events);
    }
    parser.finish(events);
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte chooses the size of the reads (1..256), the rest is the body.
    const std::size_t step = 1 + data[0];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    if (events_of(body, step) != events_of(body, body.size() + 1)) {
        std::abort();  // the events depend on how the body was cut into reads
    }

    constexpr std::string_view key = "sk-fuzz-key-0123456789";
    dorvella::llm::ChatStreamReader reader("http://127.0.0.1/chat", std::string(key));
    std::size_t reported = 0;
    try {
        for (std::size_t at = 0; at < body.size(); at += step) {
            if (reader.feed(body.substr(at, step))) {
                if (reader.content().size() <= reported) {
                    std::abort();  // a growth that did not grow
                }
                reported = reader.content().size();
            }
        }
        reader.finish();
    } catch (const dorvella::llm::ChatClientError& e) {
        if (std::string_view(e.what()).find(key) != std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}
