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

} // namespace corvana::accounts
