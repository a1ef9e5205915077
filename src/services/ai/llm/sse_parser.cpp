/*
 * Cuts a byte stream into lines and gathers their fields into events. Input may be split anywhere,
 * since the unfinished line, the open event and a pending CR are kept between feed calls. A blank
 * line or finish closes the open event.
 */
#include "services/ai/llm/sse_parser.h"

namespace dorvella::llm {

void SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
    for (const char c : bytes) {
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') {
                continue;  // the LF of a CRLF whose CR ended the line
            }
        }
        if (c == '\r' || c == '\n') {
            // A CR ends the line at once; the flag keeps a following LF, even one in the next
            // feed, from counting as a blank line.
            after_cr_ = c == '\r';
            _line(line_, out);
            line_.clear();
        } else {
            line_.push_back(c);
        }
    }
}

void SseParser::finish(std::vector<SseEvent>& out) {
    if (!line_.empty()) {
        _line(line_, out);
        line_.clear();
    }
    after_cr_ = false;
    _dispatch(out);
}

void SseParser::_line(std::string_view line, std::vector<SseEvent>& out) {
    if (line.empty()) {
        _dispatch(out);
        return;
    }
    if (line.front() == ':') {
        return;  // a comment
    }
    std::string_view field = line;
    std::string_view value;
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
    }
    if (field == "data") {
        // Tests the flag, not data_, so an empty first line counts: "" then "b" gives "\nb".
        if (has_data_) {
            data_.push_back('\n');
        }
        data_.append(value);
        has_data_ = true;
    } else if (field == "event") {
        event_.assign(value);
    }
    // "id", "retry" and unknown fields mean nothing to a chat stream.
}

void SseParser::_dispatch(std::vector<SseEvent>& out) {
    // An event without a data line is dropped, and its name must not leak into the next one.
    if (has_data_) {
        out.push_back(SseEvent{std::move(event_), std::move(data_)});
    }
    event_.clear();
    data_.clear();
    has_data_ = false;
}

}  // namespace dorvella::llm
