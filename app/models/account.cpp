/*
 * Converts an account between its JSON form and the struct, and picks the name to show for it.
 * Reading goes through the json_fields helpers, which supply the strictness, and writing mirrors
 * the same nine keys, so a written account reads back equal.
 */
#include "models/account.h"

#include "models/json_fields.h"

namespace corvana {

namespace jf = json_fields;
using Json = nlohmann::ordered_json;

namespace {

// True only for the JSON literal true.
bool flag(const Json& object, const char* key)
{
    // A missing key, null, 1 and "true" all give false without an error, unlike the text fields,
    // where a wrong kind throws.
    const Json* value = jf::find(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace

Account Account::fromJson(const Json& object)
{
    Account account;
    account.id = jf::requiredText(object, "id");
    account.email = jf::requiredText(object, "email");
    account.name = jf::text(object, "name");
    account.createdAt = jf::text(object, "created_at");
    account.marketingConsent = flag(object, "marketing_consent");
    account.marketingSource = jf::text(object, "marketing_source");
    account.useCase = jf::text(object, "use_case");
    account.country = jf::text(object, "country");
    account.emailVerified = flag(object, "email_verified");
    return account;
}

Json Account::toJson() const
{
    // An unset text is written as null instead of being left out, so the set of keys is the same
    // for all accounts.
    const auto optional = [](const std::optional<QString>& value) {
        return value ? Json(jf::utf8(*value)) : Json(nullptr);
    };
    // The ordered JSON type keeps insertion order, so the order of these assignments is the order
    // of the output.
    Json object;
    object["id"] = jf::utf8(id);
    object["email"] = jf::utf8(email);
    object["name"] = optional(name);
    object["created_at"] = optional(createdAt);
    object["marketing_consent"] = marketingConsent;
    object["marketing_source"] = optional(marketingSource);
    object["use_case"] = optional(useCase);
    object["country"] = optional(country);
    object["email_verified"] = emailVerified;
    return object;
}

QString Account::displayName() const
{
    return name && !name->isEmpty() ? *name : email;
}

} // namespace corvana
