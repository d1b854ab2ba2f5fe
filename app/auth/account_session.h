#pragma once

#include "services/accounts/auth_client.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace corvana {

// The signed-in account and what can be done with it, as the auth gate hands it to the app:
// a plain record, made anew whenever the account changes. Every action goes through the gate,
// which holds the token; each may fail, and the failure reaches the caller unchanged.
struct AccountSession {
    Account account;
    std::function<QCoro::Task<>()> logout;
    std::function<QCoro::Task<>(bool consent)> setConsent;
    std::function<QCoro::Task<>()> resendVerification;
    std::function<QCoro::Task<>(QString current, QString newPassword)> changePassword;
    std::function<QCoro::Task<>()> deleteAccount;
    // Asks the service for the account again (a verification link opened meanwhile, say); a
    // changed account arrives as a new session. Never fails.
    std::function<QCoro::Task<>()> refresh;
};

} // namespace corvana
