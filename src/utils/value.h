#pragma once

// One dynamic value type for settings values, log fields, status maps and the maps that
// signals carry. Tables keep their insertion order, as TOML tables keep their file order.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dorvella {

class Value;

// A TOML date or time, kept in its canonical text form so that it survives a round trip.
struct DateTimeValue {
    enum class Kind { OffsetDateTime, LocalDateTime, LocalDate, LocalTime };
    Kind kind = Kind::LocalDate;
    std::string text;  // e.g. "1979-05-27T07:32:00Z", "1979-05-27", "07:32:00"

    bool operator==(const DateTimeValue&) const = default;
};

using ValueList = std::vector<Value>;

// A string-keyed map that iterates in insertion order. Lookups are linear: the tables it
// holds (settings tables, log fields, status maps) have a handful of entries.
class ValueMap {
public:
    using Entry = std::pair<std::string, Value>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    ValueMap() = default;
    ValueMap(std::initializer_list<Entry> entries);

    bool contains(std::string_view key) const;
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // The value under `key`, inserted as null at the end when missing.
    Value& operator[](std::string_view key);
    // Replaces the value in place when the key exists (keeping its position), else appends.
    void insert_or_assign(std::string key, Value value);
    bool erase(std::string_view key);
    // Defined below Value: clang instantiates these bodies at once and needs Value complete.
    void clear();

    std::size_t size() const;
    bool empty() const;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    bool operator==(const ValueMap& other) const;

private:
    std::vector<Entry> entries_;
};

class Value {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                                 DateTimeValue, ValueList, ValueMap>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(DateTimeValue d) : v_(std::move(d)) {}
    Value(ValueList l) : v_(std::move(l)) {}
    Value(ValueMap m) : v_(std::move(m)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_double() const { return std::holds_alternative<double>(v_); }
    bool is_number() const { return is_int() || is_double(); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_datetime() const { return std::holds_alternative<DateTimeValue>(v_); }
    bool is_list() const { return std::holds_alternative<ValueList>(v_); }
    bool is_map() const { return std::holds_alternative<ValueMap>(v_); }

    // Typed access; nullptr when the value holds another type.
    const bool* as_bool() const { return std::get_if<bool>(&v_); }
    const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&v_); }
    const double* as_double() const { return std::get_if<double>(&v_); }
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    const DateTimeValue* as_datetime() const { return std::get_if<DateTimeValue>(&v_); }
    const ValueList* as_list() const { return std::get_if<ValueList>(&v_); }
    const ValueMap* as_map() const { return std::get_if<ValueMap>(&v_); }
    ValueList* as_list() { return std::get_if<ValueList>(&v_); }
    ValueMap* as_map() { return std::get_if<ValueMap>(&v_); }

    // Lenient conversions with a fallback, for reading settings of a loose type.
    bool to_bool(bool fallback = false) const;
    std::optional<double> to_number() const;  // int or double
    std::string to_string_or(std::string fallback) const;

    const Storage& storage() const { return v_; }

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    Storage v_;
};

inline void ValueMap::clear() { entries_.clear(); }
inline std::size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }
inline ValueMap::iterator ValueMap::begin() { return entries_.begin(); }
inline ValueMap::iterator ValueMap::end() { return entries_.end(); }
inline ValueMap::const_iterator ValueMap::begin() const { return entries_.begin(); }
inline ValueMap::const_iterator ValueMap::end() const { return entries_.end(); }

// Compact JSON (no spaces), non-ASCII kept as raw UTF-8. Dates are written as strings,
// doubles in the shortest form that reads back to the same value.
std::string to_json(const Value& value);
void append_json(std::string& out, const Value& value);
void append_json_string(std::string& out, std::string_view text);

// A short human-readable form for log messages: strings as they are, numbers and booleans
// ("True"/"False" style is not used: "true"/"false"), lists and maps as JSON.
std::string to_display_string(const Value& value);

}  // namespace dorvella
