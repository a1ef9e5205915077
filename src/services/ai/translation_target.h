#pragma once

// Which language the translation agent translates a text into, from its language pair
// (`agents.translation.languages`, two language names such as ["English", "Chinese"]): a text
// already in the first language goes into the second, any other text into the first.
//
// The text's language is told by its writing system: the share of its letters in each script
// (Latin, Cyrillic, Greek, Han with kana, Hangul, Arabic, Hebrew, Devanagari, Thai). That
// settles every pair of languages written differently, with no call of its own and for the
// shortest selection. Two languages of the same script (English and German) cannot be told
// apart by it; for them the instructions state the rule and the model applies it, as it reads
// the text anyway.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/value.h"

namespace dorvella::ai {

struct LanguagePair {
    std::string first;
    std::string second;

    bool operator==(const LanguagePair&) const = default;
};

// The writing system a language is written in ("Latin" for names it does not know).
std::string_view script_of_language(std::string_view language);
// The script most of the text's letters are in; nothing for a text without letters.
std::optional<std::string_view> script_of_text(std::string_view text);

// The pair of the settings' `agents.translation.languages` value when it names two languages;
// without one, the user's language (the system locale's) and English, and nothing when the
// user's language is English (the agent translates into English, as its instructions say).
std::optional<LanguagePair> language_pair(const std::optional<std::vector<std::string>>& setting);

// The language to translate `text` into; nothing when the script cannot tell (a pair of one
// script, or a text without letters).
std::optional<std::string> translation_target(std::string_view text, const LanguagePair& pair);

// What the translation agent's settings (its `agents.translation` table) say about the language
// it translates into: the pair it picks from (none: into English, as its own instructions say),
// and whether a prompt of the user's own decides instead. A stored prompt that is blank or the
// agent's own instructions (as "Reset to Defaults" stores them) is none of the user's.
struct TranslationSettings {
    std::optional<LanguagePair> pair;
    bool own_prompt = false;

    bool operator==(const TranslationSettings&) const = default;
};
TranslationSettings translation_settings(const ValueMap& agent_config);

// The language the program picks for `text`: the pair's choice, or English without a pair;
// nothing when the pair's script cannot tell (the model then applies the pair's rule).
std::optional<std::string> automatic_target(std::string_view text,
                                            const std::optional<LanguagePair>& pair);

// The translation agent's instructions for `text`: into `target` when one is asked for, else
// into the automatic target, else the pair's rule for the model to apply.
std::string translation_prompt(std::string_view text, const std::optional<LanguagePair>& pair,
                               std::string_view target = {});

}  // namespace dorvella::ai
