/*
 * Reads typed fields out of JSON documents, with one policy for absent and wrong values. The typed
 * readers all go through find, which folds a missing key and a null into a null pointer, and then
 * check the kind themselves, throwing through wrongKind. Parsing is separate and adds a nesting
 * limit. Failures leave as nlohmann exceptions, so callers need to catch those.
 */
#include "models/json_fields.h"

#include <cmath>
#include <limits>
#include <string>

namespace corvana::json_fields {

namespace {

// Produces messages such as: "id" must be a string, but is number. The code 302 is the library's
// own number for a type error.
[[noreturn]] void wrongKind(const Json& value, const char* key, const char* expected)
{
    throw Json::type_error::create(
        302, std::string("\"") + key + "\" must be " + expected + ", but is " + value.type_name(),
        &value);
}

} // namespace

Json parse(std::string_view text, int maxDepth)
{
    // The callback sees each value's depth as it opens, so the limit is checked before anything
    // deeper is built.
    const Json::parser_callback_t limitDepth = [maxDepth](int depth, Json::parse_event_t event,
                                                          Json&) {
        // The outermost value opens at depth 0, so maxDepth counts the levels allowed. With a
        // limit of 2, [[1]] opens at depths 0 and 1 and passes, while the third bracket of [[[1]]]
        // opens at depth 2 and throws.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw Json::parse_error::create(
                101, 0, "nested deeper than " + std::to_string(maxDepth) + " levels", nullptr);
        // Returning false would make the parser drop the value silently, so accepted values must
        // return true.
        return true;
    };
    return Json::parse(text, limitDepth);
}

// The pointer refers into the given object and is valid only while that object lives and is not
// changed. Anything but an object throws, even when the key would have been optional.
const Json* find(const Json& object, const char* key)
{
    if (!object.is_object())
        throw Json::type_error::create(
            302, std::string("expected an object, but got ") + object.type_name(), &object);
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> text(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongKind(*value, key, "a string");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// An empty string counts as present and is returned; only a missing or null key is refused here,
// as text has already thrown for other kinds.
QString requiredText(const Json& object, const char* key)
{
    std::optional<QString> value = text(object, key);
    if (!value)
        throw Json::type_error::create(302, std::string("\"") + key + "\" is missing", &object);
    return *std::move(value);
}

std::optional<double> number(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongKind(*value, key, "a number");
    return value->get<double>();
}

std::optional<std::int64_t> integer(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (!value)
        return std::nullopt;
    // Whole numbers are read as integers and not through a double, which would lose digits above
    // 2^53.
    if (value->is_number_integer())
        return value->is_number_unsigned() ? static_cast<std::int64_t>(value->get<std::uint64_t>())
                                           : value->get<std::int64_t>();
    if (!value->is_number_float())
        wrongKind(*value, key, "a number");
    // Truncation drops the fraction on both sides of zero: 2.9 gives 2 and -2.9 gives -2. The
    // bounds below sit just inside the 64-bit limit of about 9.223e18, because converting a double
    // outside the range is undefined behaviour.
    const double truncated = std::trunc(value->get<double>());
    // Beyond the 64-bit range a truncated double has no meaningful integer; saturate.
    if (truncated >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (truncated <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(truncated);
}

std::optional<bool> boolean(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        wrongKind(*value, key, "a boolean");
    return value->get<bool>();
}

// Null means missing, while an empty array comes back as a valid pointer, so callers can tell the
// two apart.
const Json* array(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (value && !value->is_array())
        wrongKind(*value, key, "an array");
    return value;
}

const Json* object(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (value && !value->is_object())
        wrongKind(*value, key, "an object");
    return value;
}

} // namespace corvana::json_fields
