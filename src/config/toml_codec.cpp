/*
 * Turns TOML text into a ValueMap and back. On the way in, parse runs the UTF-8 and nesting checks
 * before toml11 sees the text, then a Converter walks the parsed tree recursively and notes the
 * first number that does not fit. On the way out, write drives a Writer: table_body lays out
 * tables and headers, inline_value writes what stands after an equals sign, and both append to one
 * string and throw std::invalid_argument on a value they refuse. is_writable walks a value without
 * producing text and gives a reason instead of throwing. A Converter or Writer lives for one call,
 * so no state passes between calls.
 */
#include "config/toml_codec.h"

#include <tsl/ordered_map.h>

#include <toml.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "utils/utf8.h"

namespace dorvella::toml_codec {

namespace {

using TomlValue = toml::basic_value<toml::discard_comments, tsl::ordered_map, std::vector>;

// Values deeper than this are refused by the writer; a parsed file stays far below it (the
// scan bounds brackets, header segments and key segments at MAX_NESTING each).
constexpr int MAX_VALUE_DEPTH = 4 * MAX_NESTING;

void line_and_column(std::string_view text, std::size_t offset, ParseError& error) {
    error.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++error.line;
            line_start = i + 1;
        }
    }
    error.column = offset - line_start + 1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Finds nesting that would run toml11 (and the tree built from it) out of stack: more than
// MAX_NESTING open brackets, or more than MAX_NESTING key dots on one line. A light lexer that
// knows strings and comments; a dot between two digits that is the first dot of its token
// (a float, a time's fraction) is not a key dot.
std::optional<ParseError> check_nesting(std::string_view text) {
    // Brackets and dots inside strings and comments must not count as nesting, so the state
    // records which of these the scan is in. Only Normal touches the bracket count.
    enum class State { Normal, Comment, Basic, Literal, MultiBasic, MultiLiteral };
    State state = State::Normal;
    // Open brackets carry over from line to line, since an array may span several, while the dot
    // count restarts at each newline.
    int brackets = 0;
    int line_dots = 0;
    bool token_has_dot = false;
    auto fail = [&](std::size_t offset, std::string reason) {
        ParseError error;
        line_and_column(text, offset, error);
        error.reason = std::move(reason);
        return error;
    };
    // Length of the run of q starting at i. It tells a triple quote from a single quote mark or an
    // empty string.
    auto quote_run = [&](std::size_t i, char q) {
        std::size_t n = 0;
        while (i + n < text.size() && text[i + n] == q) {
            ++n;
        }
        return n;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            line_dots = 0;
            token_has_dot = false;
            // Comments and single-line strings end with their line. Without this, one unclosed
            // quote would hide the rest of the text from the count. The multi-line states carry
            // on.
            if (state == State::Comment || state == State::Basic || state == State::Literal) {
                state = State::Normal;
            }
            continue;
        }
        switch (state) {
            case State::Comment:
                break;
            case State::Basic:
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    state = State::Normal;
                }
                break;
            case State::Literal:
                if (c == '\'') {
                    state = State::Normal;
                }
                break;
            case State::MultiBasic:
                if (c == '\\') {
                    // A newline after the backslash is not skipped: the next pass has to see it to
                    // reset the per-line counters.
                    if (i + 1 < text.size() && text[i + 1] != '\n') {
                        ++i;
                    }
                } else if (c == '"') {
                    // The whole run is taken at once because a multi-line string may end in quotes
                    // of its own: in a run of five, two are content and three close it. One or two
                    // quotes are plain content. The loop's own ++i supplies the last step past the
                    // run.
                    std::size_t run = quote_run(i, '"');
                    if (run >= 3) {
                        state = State::Normal;
                    }
                    i += run - 1;
                }
                break;
            case State::MultiLiteral:
                if (c == '\'') {
                    std::size_t run = quote_run(i, '\'');
                    if (run >= 3) {
                        state = State::Normal;
                    }
                    i += run - 1;
                }
                break;
            case State::Normal:
                if (c == '#') {
                    state = State::Comment;
                } else if (c == '"' || c == '\'') {
                    // An empty string "" gives a run of two, so it opens as a single-line string
                    // and its second quote closes it on the next pass. For a triple quote, i moves
                    // on by two and the loop steps over the third.
                    bool multi = quote_run(i, c) >= 3;
                    if (multi) {
                        i += 2;
                    }
                    state = c == '"' ? (multi ? State::MultiBasic : State::Basic)
                                     : (multi ? State::MultiLiteral : State::Literal);
                    token_has_dot = false;
                } else if (c == '[' || c == '{') {
                    // With a limit of 64, the 64th open bracket passes and the 65th fails. Table
                    // headers count too, but they close again on their own line.
                    if (++brackets > MAX_NESTING) {
                        return fail(
                            i, "nesting deeper than " + std::to_string(MAX_NESTING) + " levels");
                    }
                    token_has_dot = false;
                } else if (c == ']' || c == '}') {
                    // Stays at zero on a stray closing bracket. A negative count would let later
                    // text nest deeper than the limit.
                    brackets = brackets > 0 ? brackets - 1 : 0;
                    token_has_dot = false;
                } else if (c == '.') {
                    // In 1.5 the dot has digits on both sides and is the first of its token, so it
                    // is not counted. In a.1.2 the first dot follows a letter and counts; the
                    // second sits between digits but its token already has a dot, so it counts
                    // too.
                    bool numeric = i > 0 && is_digit(text[i - 1]) && i + 1 < text.size() &&
                                   is_digit(text[i + 1]) && !token_has_dot;
                    token_has_dot = true;
                    // The count adds up over the whole line, so several dotted keys inside one
                    // inline table share the limit.
                    if (!numeric && ++line_dots > MAX_NESTING) {
                        return fail(
                            i, "key with more than " + std::to_string(MAX_NESTING) + " segments");
                    }
                } else if (c == ' ' || c == '\t' || c == ',' || c == '=') {
                    // These characters end a token, so the next number may again have a decimal
                    // point of its own, as in [1.5, 2.5].
                    token_has_dot = false;
                }
                break;
        }
    }
    return std::nullopt;
}

// Keeps only the first line of an exception message, so that source text quoted on later lines
// does not reach ParseError::reason. The eight characters of the "[error] " prefix are dropped,
// and an empty result gets a general text.
std::string first_line_of(const char* what) {
    std::string text(what ? what : "");
    if (auto nl = text.find('\n'); nl != std::string::npos) {
        text.erase(nl);
    }
    if (text.rfind("[error] ", 0) == 0) {
        text.erase(0, 8);
    }
    return text.empty() ? "invalid TOML" : text;
}

// The literal text of a parsed number, taken from its source region.
std::string literal_of(const TomlValue& v) {
    const toml::source_location loc = v.location();
    const std::string& line = loc.line_str();
    // The column is 1-based, the string index 0-based. A start outside the line yields an empty
    // literal, which both fit checks below treat as not fitting.
    std::size_t start = loc.column() > 0 ? loc.column() - 1 : 0;
    if (start >= line.size()) {
        return {};
    }
    std::string text = line.substr(start, loc.region());
    std::string digits;
    for (char c : text) {
        // TOML allows underscores between digits but std::from_chars stops at them, so 1_000 has
        // to become 1000.
        if (c != '_') {
            digits += c;
        }
    }
    return digits;
}

// Parses sign and magnitude apart, because the magnitude of the smallest int64 is one more than
// that of the largest. Thus -9223372036854775808 fits and 9223372036854775808 does not. Empty
// text, leftover characters or a magnitude beyond 64 bits also give false.
bool integer_literal_fits(std::string text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.erase(0, 1);
    }
    int base = 10;
    // std::from_chars does not accept a base prefix, so it is removed here. The size test leaves a
    // plain 0 as decimal.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
        base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
        text.erase(0, 2);
    }
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return false;
    }
    std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The limit is held as unsigned, so adding one cannot overflow.
    return negative ? magnitude <= limit + 1 : magnitude <= limit;
}

bool float_literal_fits(const std::string& text) {
    std::string_view body = text;
    // std::from_chars takes a leading minus but not a plus.
    if (!body.empty() && body[0] == '+') {
        body.remove_prefix(1);
    }
    double parsed = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), parsed);
    // Literals too large or too small for a double, such as 1e400 or 1e-400, come back as
    // result_out_of_range, while 0.0 parses without error.
    return ec == std::errc();
}

// Holds the first error of one conversion. The walk goes on after a failure and still returns
// values, so the caller must look at error before using the result.
struct Converter {
    std::optional<ParseError> error;

    void fail_at(const TomlValue& v, const std::string& reason) {
        if (error) {
            return;
        }
        const toml::source_location loc = v.location();
        ParseError e;
        e.line = loc.line();
        e.column = loc.column();
        e.reason = reason;
        error = e;
    }

    // Recurses through arrays here and through tables by way of convert_table. The depth is
    // bounded because check_nesting ran before the text was parsed.
    Value convert(const TomlValue& v) {
        switch (v.type()) {
            case toml::value_t::boolean:
                return Value(v.as_boolean());
            case toml::value_t::integer: {
                std::int64_t i = v.as_integer();
                // Clamping can only produce one of the two extremes, so the source literal is
                // reread just for them. A literal that really is 9223372036854775807 passes the
                // reread and is kept.
                if ((i == std::numeric_limits<std::int64_t>::max() ||
                     i == std::numeric_limits<std::int64_t>::min()) &&
                    !integer_literal_fits(literal_of(v))) {
                    fail_at(v, "integer out of range");
                }
                return Value(static_cast<long long>(i));
            }
            case toml::value_t::floating: {
                double d = v.as_floating();
                // A clamped overflow shows up as the largest double and an underflow as zero, so
                // only these are compared with their literal. A written inf equals neither and
                // passes through.
                if ((std::fabs(d) == std::numeric_limits<double>::max() || d == 0.0) &&
                    !float_literal_fits(literal_of(v))) {
                    fail_at(v, "float out of range");
                }
                return Value(d);
            }
            case toml::value_t::string:
                return Value(v.as_string().str);
            case toml::value_t::offset_datetime:
                return Value(
                    datetime_of(DateTimeValue::Kind::OffsetDateTime, v.as_offset_datetime()));
            case toml::value_t::local_datetime:
                return Value(
                    datetime_of(DateTimeValue::Kind::LocalDateTime, v.as_local_datetime()));
            case toml::value_t::local_date:
                return Value(datetime_of(DateTimeValue::Kind::LocalDate, v.as_local_date()));
            case toml::value_t::local_time:
                return Value(datetime_of(DateTimeValue::Kind::LocalTime, v.as_local_time()));
            case toml::value_t::array: {
                ValueList list;
                list.reserve(v.as_array().size());
                for (const TomlValue& item : v.as_array()) {
                    list.push_back(convert(item));
                }
                return Value(std::move(list));
            }
            case toml::value_t::table:
                return Value(convert_table(v));
            case toml::value_t::empty:
                break;
        }
        fail_at(v, "value without a type");
        return Value();
    }

    ValueMap convert_table(const TomlValue& v) {
        ValueMap map;
        for (const auto& [key, item] : v.as_table()) {
            map.insert_or_assign(key, convert(item));
        }
        return map;
    }

    // Uses toml11's stream output for the text, so one template serves all four date and time
    // types and kind records which one it was.
    template <typename T>
    static DateTimeValue datetime_of(DateTimeValue::Kind kind, const T& t) {
        std::ostringstream out;
        out << t;
        return DateTimeValue{kind, out.str()};
    }
};

// ---- writing ----

bool is_bare_key(std::string_view key) {
    if (key.empty()) {
        return false;
    }
    for (char c : key) {
        bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

void append_basic_string(std::string& out, std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    out += '"';
    for (char ch : text) {
        // As a signed char, the bytes of a multi-byte UTF-8 character would be negative, fall
        // below 0x20 and be escaped by mistake.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void append_key(std::string& out, std::string_view key) {
    if (is_bare_key(key)) {
        out += key;
    } else {
        append_basic_string(out, key);
    }
}

// NaN and infinity return early, because the suffix step below would turn them into "nan.0" and
// "inf.0".
void append_float(std::string& out, double d) {
    if (std::isnan(d)) {
        out += std::signbit(d) ? "-nan" : "nan";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[64];
    // Without a precision, std::to_chars writes the shortest text that reads back to the same
    // double.
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string text(buffer, ec == std::errc() ? ptr : buffer);
    // 3.0 comes out as "3", which would read back as an integer, so it becomes "3.0". Text with an
    // exponent, such as 1e+30, is already a TOML float.
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    out += text;
}

// An empty list is not a table array: with no items it would get no [[header]] and vanish from the
// output. It is written as key = [] instead.
bool is_table_array(const Value& value) {
    const ValueList* list = value.as_list();
    if (!list || list->empty()) {
        return false;
    }
    for (const Value& item : *list) {
        if (!item.is_map()) {
            return false;
        }
    }
    return true;
}

// Lets toml11 judge the text by parsing it as the value of a one-line document, then compares the
// resulting type with kind. The text 1979-05-27 is valid as LocalDate but false as LocalTime.
bool datetime_is_valid(const DateTimeValue& dt) {
    // Excludes characters that could end the value, start a comment or add a second key, so that
    // the parsed line holds nothing but the date or time.
    if (dt.text.empty() || dt.text.size() > 64 ||
        dt.text.find_first_of("\n\r#\"'[]{}=,") != std::string::npos) {
        return false;
    }
    try {
        std::istringstream in("v = " + dt.text + "\n");
        TomlValue root = toml::parse<toml::discard_comments, tsl::ordered_map, std::vector>(in);
        const TomlValue& v = root.as_table().at("v");
        switch (dt.kind) {
            case DateTimeValue::Kind::OffsetDateTime:
                return v.is_offset_datetime();
            case DateTimeValue::Kind::LocalDateTime:
                return v.is_local_datetime();
            case DateTimeValue::Kind::LocalDate:
                return v.is_local_date();
            case DateTimeValue::Kind::LocalTime:
                return v.is_local_time();
        }
    } catch (const std::exception&) {
    }
    return false;
}

class Writer {
public:
    std::string out;

    // Appends a value as it stands after an equals sign or inside an array. Nested lists and maps
    // recurse one level deeper and stay on the same line. When it throws, out is left holding
    // partial text.
    void inline_value(const Value& value, int depth) {
        if (depth > MAX_VALUE_DEPTH) {
            throw std::invalid_argument("value nested too deeply");
        }
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    throw std::invalid_argument("a value is empty (null)");
                } else if constexpr (std::is_same_v<T, bool>) {
                    out += v ? "true" : "false";
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    out += std::to_string(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    append_float(out, v);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    append_basic_string(out, v);
                } else if constexpr (std::is_same_v<T, DateTimeValue>) {
                    if (!datetime_is_valid(v)) {
                        throw std::invalid_argument("a date or time is not valid TOML");
                    }
                    out += v.text;
                } else if constexpr (std::is_same_v<T, ValueList>) {
                    out += '[';
                    bool first = true;
                    for (const Value& item : v) {
                        out += first ? "" : ", ";
                        first = false;
                        inline_value(item, depth + 1);
                    }
                    out += ']';
                } else {
                    out += '{';
                    bool first = true;
                    for (const auto& [key, item] : v) {
                        out += first ? " " : ", ";
                        first = false;
                        append_key(out, key);
                        out += " = ";
                        inline_value(item, depth + 1);
                    }
                    // An empty map gives {} and a map with one entry gives { a = 1 }, the inner
                    // spaces coming from the first entry and from here.
                    out += first ? "}" : " }";
                }
            },
            value.storage());
    }

    // Writes the body of a table in its own order. Plain values are written as `key = value`;
    // sub-tables and arrays of tables that come after the last plain value get [headers] and
    // [[headers]]. One that comes before a plain value is written inline at its place, because
    // a plain value cannot follow a header of its own table.
    void table_body(const ValueMap& table, std::vector<const std::string*>& path, int depth) {
        if (depth > MAX_VALUE_DEPTH) {
            throw std::invalid_argument("value nested too deeply");
        }
        // One past the position of the last plain value. For a = 1, a table s, b = 2 and a table
        // t, it ends as 3: the first pass writes a, s and b inline, the second gives t a header.
        std::size_t inline_count = 0;
        std::size_t index = 0;
        for (const auto& entry : table) {
            ++index;
            if (!entry.second.is_map() && !is_table_array(entry.second)) {
                inline_count = index;
            }
        }
        index = 0;
        for (const auto& [key, value] : table) {
            if (index++ >= inline_count) {
                break;
            }
            append_key(out, key);
            out += " = ";
            inline_value(value, depth + 1);
            out += '\n';
        }
        index = 0;
        for (const auto& [key, value] : table) {
            if (index++ < inline_count) {
                continue;
            }
            // path points at keys owned by the table being written, which therefore must not
            // change during the walk. Each push is matched by the pop below, so siblings start
            // from the same prefix.
            path.push_back(&key);
            if (const ValueMap* sub = value.as_map()) {
                header("[", path, "]");
                table_body(*sub, path, depth + 1);
            } else {
                // Past inline_count there are only maps and table arrays, so as_list and each
                // as_map cannot be null here. Every item repeats the header, and a sub-table
                // header after it belongs to that latest item.
                for (const Value& item : *value.as_list()) {
                    header("[[", path, "]]");
                    table_body(*item.as_map(), path, depth + 1);
                }
            }
            path.pop_back();
        }
    }

private:
    void header(const char* open, const std::vector<const std::string*>& path, const char* close) {
        // Puts a blank line before each header except one that opens the output.
        if (!out.empty()) {
            out += '\n';
        }
        out += open;
        bool first = true;
        for (const std::string* key : path) {
            if (!first) {
                out += '.';
            }
            first = false;
            // Each segment is quoted by itself, so a dot inside a key does not split it: the path
            // a, b.c gives [a."b.c"].
            append_key(out, *key);
        }
        out += close;
        out += '\n';
    }
};

// Walks the value depth first and stops at the first problem. UTF-8 is tested here and not in the
// Writer, which copies string bytes through as they are. problem may be null; it is written only
// on failure.
bool check_writable(const Value& value, int depth, std::string* problem) {
    auto fail = [&](const char* reason) {
        if (problem) {
            *problem = reason;
        }
        return false;
    };
    if (depth > MAX_VALUE_DEPTH) {
        return fail("the value is nested too deeply");
    }
    if (value.is_null()) {
        return fail("the value is empty (null), which TOML cannot hold");
    }
    if (const std::string* s = value.as_string()) {
        return utf8::is_valid(*s) ? true : fail("the text is not valid UTF-8");
    }
    if (const DateTimeValue* dt = value.as_datetime()) {
        return datetime_is_valid(*dt) ? true : fail("the date or time is not valid TOML");
    }
    if (const ValueList* list = value.as_list()) {
        for (const Value& item : *list) {
            if (!check_writable(item, depth + 1, problem)) {
                return false;
            }
        }
    }
    if (const ValueMap* map = value.as_map()) {
        for (const auto& [key, item] : *map) {
            if (!utf8::is_valid(key)) {
                return fail("a key is not valid UTF-8");
            }
            if (!check_writable(item, depth + 1, problem)) {
                return false;
            }
        }
    }
    // Booleans, integers and floats match none of the cases above and can be written as they are.
    return true;
}

}  // namespace

ParseResult parse(std::string_view text, const std::string& file_name) {
    ParseResult result;
    std::size_t bad = 0;
    // Runs first, so that the later steps work on valid UTF-8. The offset in bad becomes the error
    // position.
    if (!utf8::is_valid(text, &bad)) {
        line_and_column(text, bad, result.error);
        result.error.reason = "the file holds bytes that are not UTF-8";
        return result;
    }
    // Has to come before toml::parse, whose recursion would otherwise follow the nesting of the
    // text without this limit.
    if (auto nesting = check_nesting(text)) {
        result.error = *nesting;
        return result;
    }
    try {
        std::istringstream in{std::string(text)};
        TomlValue root =
            toml::parse<toml::discard_comments, tsl::ordered_map, std::vector>(in, file_name);
        Converter converter;
        ValueMap map = converter.convert_table(root);
        // The map is handed over only when no number was refused; otherwise table stays empty and
        // the partly wrong values are dropped.
        if (converter.error) {
            result.error = *converter.error;
            return result;
        }
        result.table = std::move(map);
    } catch (const toml::exception& e) {
        result.error.line = e.location().line();
        result.error.column = e.location().column();
        result.error.reason = first_line_of(e.what());
    } catch (const std::exception& e) {
        result.error.reason = first_line_of(e.what());
    }
    return result;
}

std::string write(const ValueMap& root) {
    Writer writer;
    std::vector<const std::string*> path;
    writer.table_body(root, path, 0);
    // out is a member, not a local variable, so without std::move the return would copy the text.
    return std::move(writer.out);
}

bool is_writable(const Value& value, std::string* problem) {
    return check_writable(value, 0, problem);
}

}  // namespace dorvella::toml_codec
