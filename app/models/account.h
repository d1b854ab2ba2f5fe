#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvana {

// The signed-in user, as the service describes it under "user".
struct Account {
    QString id;
    QString email;
    std::optional<QString> name;
    std::optional<QString> createdAt;
    bool marketingConsent = false;
    std::optional<QString> marketingSource;
    std::optional<QString> useCase;
    std::optional<QString> country;
    bool emailVerified = false;

    // Strict: "id" and "email" must be strings, the optional texts strings or null; a value of
    // another kind throws nlohmann's type_error. The flags are true only for the literal true.
    [[nodiscard]] static Account fromJson(const nlohmann::ordered_json& object);
    // The wire form, in the service's key order (the command line prints it).
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    // The name when set and not empty, else the e-mail address.
    [[nodiscard]] QString displayName() const;

    friend bool operator==(const Account&, const Account&) = default;
};

} // namespace corvana
