#pragma once

// Server-Sent Events, read incrementally from the bytes of a response body as they arrive.
//
// Lines end with CRLF, LF or CR (a CR at the end of one read and the LF at the start of the
// next are one line end). A line starting with ":" is a comment (keep-alive); "data:" lines are
// joined with "\n" into the event's data; an empty line ends the event. An event without any
// data line is not reported. Bytes are kept until their line is complete, so a UTF-8 character
// split across two reads reaches the event whole. finish() ends the body: a last line without
// a line end and an event without its closing empty line are still reported.

#include <string>
#include <string_view>
#include <vector>

namespace dorvella::llm {

struct SseEvent {
    std::string event;  // the "event:" field; empty when none was given
    std::string data;

    bool operator==(const SseEvent&) const = default;
};

class SseParser {
public:
    // Appends the events completed by `bytes` to `out`.
    void feed(std::string_view bytes, std::vector<SseEvent>& out);
    // The end of the body: appends what the last, unterminated line and event complete.
    void finish(std::vector<SseEvent>& out);

private:
    void _line(std::string_view line, std::vector<SseEvent>& out);
    void _dispatch(std::vector<SseEvent>& out);

    std::string line_;
    bool after_cr_ = false;
    std::string event_;
    std::string data_;
    bool has_data_ = false;
};

}  // namespace dorvella::llm
