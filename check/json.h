// The little JSON that tqcheck's kept report needs, by hand: a string
// escaped for writing, and a reader of a whole document.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tqcheck {

// `text` as a JSON string, quoted, with every control byte, quote and
// backslash escaped.
std::string json_string(const std::string &text);

struct Json {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // The member `name` of an object, or null when it has none.
    [[nodiscard]] const Json *get(const std::string &name) const;
};

// Reads the document `text`; false, with `problem` naming where and what,
// when it is no JSON.
bool parse_json(const std::string &text, Json &out, std::string &problem);

} // namespace tqcheck
