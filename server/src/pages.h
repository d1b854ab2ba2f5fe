// The few pages a browser sees: e-mail verification, the password reset form, and the ends of a
// browser sign-in. Every text from outside is HTML-escaped.
#pragma once

#include <string>

namespace corvana::accounts {

std::string htmlEscape(const std::string& text);
// A complete page with a title, a message and optional extra markup (already safe).
std::string page(const std::string& title, const std::string& message,
                 const std::string& extraHtml = {});
std::string resetFormPage(const std::string& token, const std::string& error = {});
// Asks the person in the browser to compare the code with the studio's before the session is
// released; `flow` goes back with the answer.
std::string confirmSignInPage(const std::string& providerTitle, const std::string& email,
                              const std::string& code, const std::string& flow);

} // namespace corvana::accounts
