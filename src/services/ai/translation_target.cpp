#include "services/ai/translation_target.h"

#include <QLocale>

#include <array>
#include <cctype>
#include <map>

#include "config/agent_defaults.h"
#include "config/settings_keys.h"
#include "utils/utf8.h"

namespace dorvella::ai {

namespace {

struct Range {
    char32_t from;
    char32_t to;
    std::string_view script;
};

// Letters by block; everything else (digits, punctuation, symbols, emoji) counts for none.
constexpr std::array<Range, 16> kScripts{{
    {U'A', U'Z', "Latin"},
    {U'a', U'z', "Latin"},
    {0x00C0, 0x024F, "Latin"},
    {0x1E00, 0x1EFF, "Latin"},
    {0x0370, 0x03FF, "Greek"},
    {0x0400, 0x052F, "Cyrillic"},
    {0x0590, 0x05FF, "Hebrew"},
    {0x0600, 0x06FF, "Arabic"},
    {0x0900, 0x097F, "Devanagari"},
    {0x0E00, 0x0E7F, "Thai"},
    {0x1100, 0x11FF, "Hangul"},
    {0x3040, 0x30FF, "Han"},  // kana: Japanese is written with Han and kana
    {0x3400, 0x4DBF, "Han"},
    {0x4E00, 0x9FFF, "Han"},
    {0xAC00, 0xD7AF, "Hangul"},
    {0xF900, 0xFAFF, "Han"},
}};

std::string lower(std::string_view text) {
    std::string out(utf8::trim(text));
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

std::string_view script_of_language(std::string_view language) {
    static const std::map<std::string, std::string_view, std::less<>> kLanguages = {
        {"chinese", "Han"},      {"japanese", "Han"},       {"korean", "Hangul"},
        {"russian", "Cyrillic"}, {"ukrainian", "Cyrillic"}, {"bulgarian", "Cyrillic"},
        {"serbian", "Cyrillic"}, {"greek", "Greek"},        {"arabic", "Arabic"},
        {"persian", "Arabic"},   {"hebrew", "Hebrew"},      {"hindi", "Devanagari"},
        {"thai", "Thai"},
    };
    const auto found = kLanguages.find(lower(language));
    return found == kLanguages.end() ? std::string_view("Latin") : found->second;
}

std::optional<std::string_view> script_of_text(std::string_view text) {
    std::map<std::string_view, int> letters;
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded d = utf8::decode(text, pos);
        pos += d.length;
        for (const Range& range : kScripts) {
            if (d.code_point >= range.from && d.code_point <= range.to) {
                ++letters[range.script];
                break;
            }
        }
    }
    std::optional<std::string_view> most;
    int count = 0;
    for (const auto& [script, n] : letters) {
        if (n > count) {
            most = script;
            count = n;
        }
    }
    return most;
}

std::optional<LanguagePair> language_pair(const std::optional<std::vector<std::string>>& setting) {
    if (setting) {
        if (setting->size() == 2 && !utf8::is_blank((*setting)[0]) &&
            !utf8::is_blank((*setting)[1])) {
            return LanguagePair{std::string(utf8::trim((*setting)[0])),
                                std::string(utf8::trim((*setting)[1]))};
        }
        return std::nullopt;
    }
    const QLocale::Language user = QLocale::system().language();
    if (user == QLocale::English || user == QLocale::C || user == QLocale::AnyLanguage) {
        return std::nullopt;
    }
    return LanguagePair{QLocale::languageToString(user).toStdString(), "English"};
}

std::optional<std::string> translation_target(std::string_view text, const LanguagePair& pair) {
    const std::string_view first = script_of_language(pair.first);
    const std::string_view second = script_of_language(pair.second);
    const std::optional<std::string_view> script = script_of_text(text);
    if (first == second || !script) {
        return std::nullopt;
    }
    return *script == first ? pair.second : pair.first;
}

TranslationSettings translation_settings(const ValueMap& agent_config) {
    TranslationSettings settings;
    if (const std::optional<ValueList> languages =
            keys::checked_in<keys::AgentLanguages>(agent_config)) {
        std::vector<std::string> names;
        for (const Value& name : *languages) {
            names.push_back(name.to_string_or(""));
        }
        settings.pair = language_pair(names);
    } else {
        settings.pair = language_pair(std::nullopt);
    }
    const std::optional<std::string> prompt = keys::checked_in<keys::AgentPrompt>(agent_config);
    const std::optional<BuiltinAgent> builtin = builtin_agent("translation");
    settings.own_prompt = prompt && !utf8::is_blank(*prompt) &&
                          !(builtin && utf8::trim(*prompt) == utf8::trim(builtin->prompt));
    return settings;
}

std::optional<std::string> automatic_target(std::string_view text,
                                            const std::optional<LanguagePair>& pair) {
    return pair ? translation_target(text, *pair) : std::optional<std::string>("English");
}

std::string translation_prompt(std::string_view text, const std::optional<LanguagePair>& pair,
                               std::string_view target) {
    std::optional<std::string> into =
        target.empty() ? automatic_target(text, pair) : std::optional<std::string>(target);
    if (into || !pair) {
        return "You are a professional translator. Translate the given text to " +
               into.value_or("English") + ". Only return the translated text, no explanations.";
    }
    return "You are a professional translator. If the given text is in " + pair->first +
           ", translate it to " + pair->second + "; otherwise translate it to " + pair->first +
           ". Only return the translated text, no explanations.";
}

}  // namespace dorvella::ai
