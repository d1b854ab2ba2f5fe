/*
 * Builds the browser pages of the account service as complete HTML strings, without scripts or
 * stored state. The two form builders assemble a fragment and hand it to page, which puts it in
 * the shared layout with the title and message. Text has to be escaped exactly once on the way:
 * page does it for title and message, the builders for what they put in the fragment. Each form
 * carries its token or flow in a hidden field, so the value comes back with the post.
 */
#include "pages.h"

namespace corvana::accounts {

// Both kinds of quote are replaced, so the result fits in element text and in quoted attribute
// values. Input is read once, character by character, so the "&" of a replacement is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c". Calling this twice on the same text would show the
// entities to the user. UTF-8 bytes pass through unchanged.
std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// extraHtml goes in as it is, since it holds markup; a caller must escape any outside value before
// adding it there. The style sheet is inline, so the page needs no second request.
std::string page(const std::string& title, const std::string& message, const std::string& extraHtml)
{
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           htmlEscape(title) +
           " · Corvana Studio</title><style>"
           "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
           "background:#0F172A;color:#E2E8F0;font:16px/1.5 system-ui,sans-serif}"
           "main{background:#1E293B;border:1px solid #2A3A52;border-radius:12px;padding:32px;"
           "max-width:420px;width:100%;box-sizing:border-box}"
           "h1{font-size:20px;margin:0 0 12px}p{color:#94A3B8;margin:0 0 16px}"
           "label{display:block;font-size:14px;color:#94A3B8;margin:12px 0 4px}"
           "input{width:100%;box-sizing:border-box;padding:10px;border-radius:8px;"
           "border:1px solid #2A3A52;background:#0F172A;color:#E2E8F0;font-size:16px}"
           "button{margin-top:20px;width:100%;padding:12px;border:0;border-radius:8px;"
           "background:#22D3EE;color:#0F172A;font-weight:600;font-size:16px;cursor:pointer}"
           ".error{color:#F59E0B}"
           ".code{font:600 28px/1.3 ui-monospace,monospace;letter-spacing:3px;color:#E2E8F0;"
           "text-align:center;margin:8px 0 16px}"
           "button.secondary{margin-top:10px;background:transparent;color:#E2E8F0;"
           "border:1px solid #2A3A52}</style></head><body><main><h1>" +
           htmlEscape(title) + "</h1><p>" + htmlEscape(message) + "</p>" + extraHtml +
           "</main></body></html>\n";
}

// An empty error leaves out the error paragraph. The token is written into the form each time, so
// a page shown again after an error can still be submitted. The form sends both entries, as
// password and confirm, and does not compare them itself.
std::string resetFormPage(const std::string& token, const std::string& error)
{
    std::string form;
    if (!error.empty())
        form += "<p class=\"error\">" + htmlEscape(error) + "</p>";
    form += "<form method=\"post\" action=\"/auth/reset\">"
            "<input type=\"hidden\" name=\"token\" value=\"" +
            htmlEscape(token) +
            "\"><label for=\"password\">New password (at least 8 characters)</label>"
            "<input id=\"password\" name=\"password\" type=\"password\" minlength=\"8\" "
            "autocomplete=\"new-password\" required autofocus>"
            "<label for=\"confirm\">Repeat the new password</label>"
            "<input id=\"confirm\" name=\"confirm\" type=\"password\" minlength=\"8\" "
            "autocomplete=\"new-password\" required>"
            "<button type=\"submit\">Set password</button></form>";
    return page("Choose a new password", "Choose a new password for your Corvana Studio account.",
                form);
}

std::string confirmSignInPage(const std::string& providerTitle, const std::string& email,
                              const std::string& code, const std::string& flow)
{
    // The sentence is joined first and escaped as a whole, which covers email and providerTitle in
    // one call. Both buttons share the name "answer", and a browser sends only the pressed one's
    // value, so a single form with one flow field reports either "yes" or "no".
    const std::string body =
        "<p class=\"code\">" + htmlEscape(code) + "</p><p>" +
        htmlEscape("Continue only if Corvana Studio on your computer shows this code next to "
                   "\u201cWaiting for the browser\u2026\u201d. You will be signed in as " +
                   email + " with " + providerTitle + ".") +
        "</p><p>" +
        htmlEscape("If you did not just start this sign-in in Corvana Studio, or the codes "
                   "differ, cancel: someone else may be trying to reach your account.") +
        "</p><form method=\"post\" action=\"/auth/oauth/confirm\">"
        "<input type=\"hidden\" name=\"flow\" value=\"" +
        htmlEscape(flow) +
        "\"><button type=\"submit\" name=\"answer\" value=\"yes\">The codes match: sign in"
        "</button><button type=\"submit\" name=\"answer\" value=\"no\" class=\"secondary\">"
        "Cancel</button></form>";
    // The body is passed as extraHtml because its outside values are already escaped; as the
    // message its tags would appear as text.
    return page("Confirm the sign-in", "Does Corvana Studio show this code?", body);
}

} // namespace corvana::accounts
