#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

// Strict, default-tolerant readers for the stored JSON forms: a missing or null key gives
// nothing, a value of the wrong JSON kind throws nlohmann::json::type_error.
namespace corvana::json_fields {

using Json = nlohmann::ordered_json;

// The deepest nesting any document read from outside may have. Our own forms need a handful of
// levels; a limit keeps hostile input (a value nested 100,000 deep) from exhausting the stack in
// whatever later walks the value.
inline constexpr int maxJsonDepth = 64;

// Parses `text` like Json::parse, and refuses nesting deeper than `maxDepth` with a
// Json::parse_error before building it.
Json parse(std::string_view text, int maxDepth = maxJsonDepth);

const Json* find(const Json& object, const char* key);
std::optional<QString> text(const Json& object, const char* key);
// The same, but a missing or null key throws a type_error as well.
QString requiredText(const Json& object, const char* key);
std::optional<double> number(const Json& object, const char* key);
// An integer or a double truncated toward zero, as stored integers may come back as doubles.
std::optional<std::int64_t> integer(const Json& object, const char* key);
std::optional<bool> boolean(const Json& object, const char* key);
// Only the array itself is checked; its entries are the caller's.
const Json* array(const Json& object, const char* key);
const Json* object(const Json& object, const char* key);

inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace corvana::json_fields
