/*
 * Checks the TOML writer and parser against each other and at their limits. Most writing tests
 * compare the exact text and then parse it back, which shows that the layout is as expected and
 * that no value or type was lost. The remaining tests feed the parser input that it must refuse,
 * and look at the position and wording of the error. Parse failures come back in the result, while
 * values that cannot be written make write throw std::invalid_argument.
 */
#include "config/toml_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace dorvella {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the caller gets an empty map, and its own comparison then fails as well.
ValueMap parse_ok(const std::string& text) {
    auto result = toml_codec::parse(text, "t.toml");
    EXPECT_TRUE(result.table) << text << " -> " << result.error.reason;
    return result.table.value_or(ValueMap{});
}

TEST(TomlCodecTest, WritesTablesUnderHeadersAndKeepsEveryTablesOrder) {
    // In TOML, a plain key after a [header] belongs to that header's table. A table can therefore
    // have its own header only if no plain value of its parent follows it; otherwise it is written
    // inline to keep the order. Here "a", "list" and "empty" come after the last plain value of
    // the root, but "inner" comes before "y".
    ValueMap root{{"b", 1},
                  {"c", ValueList{1, 2}},
                  {"a", ValueMap{{"z", "last"}, {"inner", ValueMap{{"k", true}}}, {"y", 2.5}}},
                  {"list", ValueList{ValueMap{{"n", 1}}, ValueMap{{"n", 2}}}},
                  {"empty", ValueMap{}}};
    const std::string text = toml_codec::write(root);
    EXPECT_EQ(text,
              "b = 1\n"
              "c = [1, 2]\n"
              "\n[a]\n"
              "z = \"last\"\n"
              "inner = { k = true }\n"  // before a plain value of its table: inline
              "y = 2.5\n"
              "\n[[list]]\n"
              "n = 1\n"
              "\n[[list]]\n"
              "n = 2\n"
              "\n[empty]\n");
    EXPECT_EQ(parse_ok(text), root);

    // "plain" comes last, so both tables before it have to be inline. With a [t] header, "plain"
    // would be read back as a member of t.
    ValueMap tables_first{
        {"t", ValueMap{{"x", 1}}}, {"arr", ValueList{ValueMap{}}}, {"plain", "p"}};
    EXPECT_EQ(toml_codec::write(tables_first), "t = { x = 1 }\narr = [{}]\nplain = \"p\"\n");
    EXPECT_EQ(parse_ok(toml_codec::write(tables_first)), tables_first);
}

TEST(TomlCodecTest, QuotesKeysAndEscapesStrings) {
    ValueMap root{{"bare-key_1", "a\"b\\c\n\x01"}, {"needs quotes", "é"}, {"", 0}};
    std::string text = toml_codec::write(root);
    EXPECT_EQ(text, "bare-key_1 = \"a\\\"b\\\\c\\n\\u0001\"\n\"needs quotes\" = \"é\"\n\"\" = 0\n");
    EXPECT_EQ(parse_ok(text), root);
}

TEST(TomlCodecTest, FloatsStayFloats) {
    struct Case {
        double value;
        // The fraction or exponent is what marks a float in TOML. Written as "3", the first value
        // would come back as an integer and fail the is_double check.
        const char* text;
    } cases[] = {{3.0, "3.0"}, {0.1, "0.1"}, {1e300, "1e+300"}, {-2.5, "-2.5"}};
    for (const Case& c : cases) {
        std::string text = toml_codec::write(ValueMap{{"x", c.value}});
        EXPECT_EQ(text, std::string("x = ") + c.text + "\n");
        Value back = *parse_ok(text).find("x");
        EXPECT_TRUE(back.is_double());
        EXPECT_EQ(back, Value(c.value));
    }
    ValueMap specials =
        parse_ok(toml_codec::write(ValueMap{{"n", std::numeric_limits<double>::quiet_NaN()},
                                            {"i", -std::numeric_limits<double>::infinity()}}));
    // NaN is unequal to itself, so comparing whole maps, as the other round trips do, would fail
    // here.
    EXPECT_TRUE(std::isnan(*specials.find("n")->as_double()));
    EXPECT_EQ(*specials.find("i")->as_double(), -std::numeric_limits<double>::infinity());
}

TEST(TomlCodecTest, RejectsWhatTomlCannotHold) {
    EXPECT_THROW(toml_codec::write(ValueMap{{"x", Value()}}), std::invalid_argument);
    // The kind and the text have to agree: this is a time labelled as a date. The next value has
    // the right kind, but its text is no time at all.
    EXPECT_THROW(toml_codec::write(
                     ValueMap{{"x", DateTimeValue{DateTimeValue::Kind::LocalDate, "07:00:00"}}}),
                 std::invalid_argument);
    EXPECT_THROW(
        toml_codec::write(ValueMap{{"x", DateTimeValue{DateTimeValue::Kind::LocalTime, "1 = 2"}}}),
        std::invalid_argument);
    // Wraps the number in 1000 lists. is_writable reports such depth as false, and write throws
    // for it.
    Value deep = 1;
    for (int i = 0; i < 1000; ++i) {
        deep = ValueList{deep};
    }
    EXPECT_FALSE(toml_codec::is_writable(deep));
    EXPECT_THROW(toml_codec::write(ValueMap{{"x", deep}}), std::invalid_argument);
}

TEST(TomlCodecTest, ParseErrorsCarryLineColumnAndNoSourceText) {
    auto result = toml_codec::parse("a = 1\nsecret = \"value-here\" trailing\n", "f.toml");
    ASSERT_FALSE(result.table);
    EXPECT_EQ(result.error.line, 2u);
    // Column 23 is the "t" of "trailing": the key, equals sign and spaces take columns 1 to 9, the
    // quoted value 10 to 21, and a space 22.
    EXPECT_EQ(result.error.column, 23u);
    // The source line may hold a secret and the reason may end up in a log, so the reason must not
    // quote it. It must also fit on one line.
    EXPECT_EQ(result.error.reason.find("value-here"), std::string::npos);
    EXPECT_EQ(result.error.reason.find('\n'), std::string::npos);
}

TEST(TomlCodecTest, NestingLimitsCountBracketsAndKeySegmentsButNotNumbers) {
    const int limit = toml_codec::MAX_NESTING;
    std::string ok_brackets = "a = " + std::string(limit, '[') + std::string(limit, ']') + "\n";
    EXPECT_TRUE(toml_codec::parse(ok_brackets, "f").table);
    std::string deep = "a = " + std::string(limit + 1, '[') + std::string(limit + 1, ']') + "\n";
    auto deep_result = toml_codec::parse(deep, "f");
    ASSERT_FALSE(deep_result.table);
    EXPECT_EQ(deep_result.error.line, 1u);

    // 501 floats hold 501 dots and the time one more. None of them separates key segments, so the
    // count must not add them up.
    std::string floats = "a = [";
    for (int i = 0; i < 500; ++i) {
        floats += "1.5, ";
    }
    floats += "2.5]\nt = 07:32:00.25\n";
    EXPECT_TRUE(toml_codec::parse(floats, "f").table);

    // the first dot of "1.1" reads like a float's, so a chain needs one dot more to be refused
    std::string key_chain;
    // This makes limit + 2 dots. The first is taken for a float's, which leaves limit + 1 counted,
    // one over the limit.
    for (int i = 0; i < limit + 2; ++i) {
        key_chain += "1.";
    }
    EXPECT_FALSE(toml_codec::parse(key_chain + "1 = 0\n", "f").table);
    // brackets and dots inside strings and comments do not count
    std::string quoted = "s = \"" + std::string(500, '[') + std::string(500, '.') + "\"\n# " +
                         std::string(500, '{') + "\nm = '''" + std::string(500, '[') + "'''\n";
    EXPECT_TRUE(toml_codec::parse(quoted, "f").table);
}

TEST(TomlCodecTest, RejectsNumbersThatWouldBeClamped) {
    // The largest and smallest signed 64-bit integers, and the largest again in hexadecimal: the
    // ends of the range still have to parse.
    EXPECT_TRUE(
        toml_codec::parse(
            "a = 9223372036854775807\nb = -9223372036854775808\nc = 0x7FFFFFFFFFFFFFFF\n", "f")
            .table);
    // The first two are one step beyond each end of the range, and the third is too wide in
    // hexadecimal. The last two exceed the range of a double, one of them with a sign and an
    // underscore.
    for (const char* text : {"a = 9223372036854775808\n", "a = -9223372036854775809\n",
                             "a = 0xFFFFFFFFFFFFFFFFF\n", "a = 1e400\n", "a = -1_0e999\n"}) {
        EXPECT_FALSE(toml_codec::parse(text, "f").table) << text;
    }
    EXPECT_TRUE(toml_codec::parse("a = 0.0\nb = 1.7976931348623157e308\n", "f").table);
}

TEST(TomlCodecTest, BytesThatAreNotUtf8AreReportedWhereTheyAre) {
    // The byte 0xFF does not occur in UTF-8. It follows b, space, =, space and the quote, which
    // puts it at column 6.
    auto result = toml_codec::parse("a = 1\nb = \"\xff\"\n", "f");
    ASSERT_FALSE(result.table);
    EXPECT_EQ(result.error.line, 2u);
    EXPECT_EQ(result.error.column, 6u);
}

}  // namespace
}  // namespace dorvella
