/*
 * Walks nested tables along a dotted key, for reading and for writing. split_key turns the text
 * into the segments that put_at takes, while find_at walks the text directly and builds no list.
 */
#include "config/dotted_keys.h"

namespace dorvella {

std::optional<std::vector<std::string>> split_key(std::string_view key) {
    if (key.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = key.find('.', start);
        std::string_view segment =
            key.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Catches a leading, doubled or trailing dot: in "a." the second round starts at 2, the
        // end of the text, and finds an empty segment.
        if (segment.empty()) {
            return std::nullopt;
        }
        segments.emplace_back(segment);
        if (dot == std::string_view::npos) {
            return segments;
        }
        start = dot + 1;
    }
}

const Value* find_at(const ValueMap& root, std::string_view key) {
    const ValueMap* table = &root;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = key.find('.', start);
        std::string_view segment =
            key.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // `table` is null here when the previous segment's value is not a table, although the key
        // goes on.
        if (!table || segment.empty()) {
            return nullptr;
        }
        const Value* node = table->find(segment);
        if (!node || dot == std::string_view::npos) {
            return node;
        }
        table = node->as_map();
        start = dot + 1;
    }
}

bool put_at(ValueMap& root, const std::vector<std::string>& segments, Value value,
            std::string* problem) {
    ValueMap* table = &root;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        Value* next = table->find(segments[i]);
        if (!next) {
            table->insert_or_assign(segments[i], Value(ValueMap{}));
            next = table->find(segments[i]);
        }
        // Fails only on a value already in `root`. Once one table has been created, everything
        // below it is new, so a false return leaves `root` unchanged.
        table = next->as_map();
        if (!table) {
            if (problem) {
                *problem = "'" + segments[i] + "' holds a value that is not a table";
            }
            return false;
        }
    }
    table->insert_or_assign(segments.back(), std::move(value));
    return true;
}

}  // namespace dorvella
