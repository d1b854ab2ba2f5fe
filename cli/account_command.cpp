/*
 * Runs one account action from the command line and turns its outcome into an exit status.
 * Register and login check their arguments, read the password from standard input, open a session
 * with the account service and pass it to keep(), which stores the token before it prints the
 * account. Status and logout start from the stored token instead. Wrong usage leaves as a thrown
 * UsageError, while refused sign-ins are reported on err(). Only the account's JSON goes to out(),
 * so a script can read it apart from prompts and messages.
 */
#include "cli.h"

#include "services/accounts/auth_client.h"
#include "services/accounts/session_store.h"
#include "services/store/settings_preferences.h"

#include <iostream>
#include <string>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace corvana::cli {

using namespace Qt::StringLiterals;

namespace {

// One line from standard input, without its line end. On a terminal the typing is not echoed.
QString readPassword()
{
#ifdef Q_OS_UNIX
    termios saved{};
    // Piped input gets no prompt and no mode change. The tcgetattr() call must succeed too,
    // because its result is what gets restored after the read.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        err() << "Password: ";
        // The prompt has no line end, so it is flushed before getline() blocks.
        err().flush();
        termios quiet = saved;
        // Only the echo goes off; line editing such as backspace still works. TCSAFLUSH also
        // discards whatever was typed before the prompt.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
#endif
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
#ifdef Q_OS_UNIX
    if (terminal) {
        // Restored before the check for a failed read, since the throw there would otherwise leave
        // the shell without echo. The line end is written because the user's Enter was not shown.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err() << '\n';
    }
#endif
    // Fails when input ends before any character. A last line without a line end is accepted, and
    // a blank line counts as an empty password.
    if (!read)
        throw UsageError("reads the password from standard input, one line");
    // Input with Windows line ends still carries the carriage return, which getline() leaves in
    // place.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// How long each keyring call may take: a locked keyring waits for an unlock prompt that nobody
// at a shell or in a script may answer. CORVANA_KEYRING_SECONDS changes it (tests, slow desktops).
std::chrono::milliseconds keyringTimeLimit()
{
    bool number = false;
    const double seconds = qEnvironmentVariable("CORVANA_KEYRING_SECONDS").toDouble(&number);
    // Accepts fractions, so 0.5 gives 500 ms. Unset, non-numeric, zero, negative or more than a
    // day falls back to the default.
    if (number && seconds > 0 && seconds <= 24 * 3600)
        return std::chrono::milliseconds(qint64(seconds * 1000));
    return KeychainSessionStore::defaultTimeLimit;
}

void printAccount(const Account& account)
{
    out() << QString::fromStdString(account.toJson().dump(2)) << '\n';
}

// Stores the new session's token; without a keyring the sign-in is of no use to a later
// command, so it is ended on the service and reported.
QCoro::Task<int> keep(AuthClient& client, SessionStore& store, const Session& session)
{
    // The message is carried out of the handler because co_await is not allowed inside a catch
    // block, and ending the session has to be awaited.
    std::optional<std::string> problem;
    try {
        co_await store.saveToken(session.token);
    } catch (const SessionStoreError& error) {
        problem = error.what();
    }
    if (problem) {
        co_await client.logout(session.token);
        err() << "Signed in, but no keyring is available to remember it: "
              << QString::fromStdString(*problem) << '\n';
        co_return failed;
    }
    printAccount(session.user);
    co_return ok;
}

// Removes the option and its value from the list, so that what remains can be checked as plain
// arguments. Only the first occurrence is taken; a repeated option stays behind and makes
// singleEmail() refuse the list.
QString takeOption(QStringList& arguments, const QString& name)
{
    const qsizetype at = arguments.indexOf(name);
    if (at < 0)
        return {};
    if (at + 1 >= arguments.size())
        throw UsageError((name + u" needs a value"_s).toStdString());
    const QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return value;
}

QString singleEmail(const QStringList& arguments)
{
    // A leading "--" is refused so that a mistyped option is not taken for the address.
    if (arguments.size() != 1 || arguments.first().startsWith(u"--"_s))
        throw UsageError("takes one EMAIL (the password comes from standard input)");
    return arguments.first().trimmed();
}

} // namespace

// corvana account register|login|status|logout: the studio's sign-in without the window, over
// the same account client and secure store.
QCoro::Task<int> accountCommand(QStringList arguments)
{
    if (arguments.isEmpty())
        throw UsageError(
            "register EMAIL [--name NAME] [--consent] | login EMAIL | status | logout");
    const QString action = arguments.takeFirst();
    AuthClient client(AuthClient::baseUrlFromEnvironment());
    // Declared before the store that is built on it, so it is destroyed after it.
    SettingsPreferences preferences; // the studio's, for a token an older version left there
    KeychainSessionStore store(
        preferences, QString::fromUtf16(KeychainSessionStore::defaultService), keyringTimeLimit());

    if (action == u"register") {
        // Options are taken out first, since singleEmail() accepts exactly one remaining argument:
        // "--name Ann EMAIL --consent" shrinks to EMAIL. It also runs before readPassword(), so
        // wrong usage is reported without a prompt.
        const bool consent = arguments.removeAll(u"--consent"_s) > 0;
        const QString name = takeOption(arguments, u"--name"_s).trimmed();
        const QString email = singleEmail(arguments);
        Registration registration{.email = email,
                                  .password = readPassword(),
                                  .name = name,
                                  .marketingConsent = consent,
                                  .marketingSource = std::nullopt,
                                  .useCase = QString(),
                                  .locale = systemLocaleName()};
        try {
            const Session session = co_await client.registerAccount(std::move(registration));
            // Awaited inside the try, so an AuthException raised while keep() runs is reported
            // here as well.
            co_return co_await keep(client, store, session);
        } catch (const AuthException& error) {
            err() << error.message() << '\n';
            co_return failed;
        }
    }
    if (action == u"login") {
        const QString email = singleEmail(arguments);
        const QString password = readPassword();
        try {
            const Session session = co_await client.login(email, password);
            co_return co_await keep(client, store, session);
        } catch (const AuthException& error) {
            err() << error.message() << '\n';
            co_return failed;
        }
    }
    // Register and login have returned by now, and the other actions take nothing more. An unknown
    // action with extra arguments also stops here, before the final throw.
    if (!arguments.isEmpty())
        throw UsageError((u"account "_s + action + u" takes no arguments"_s).toStdString());
    if (action == u"status") {
        const std::optional<QString> token = co_await store.readToken();
        if (!token) {
            err() << "Not signed in.\n";
            co_return failed;
        }
        // Two failures are kept apart: an exception means no usable answer came and the token
        // stays, while an empty result means the service refused the token, which is then cleared.
        std::optional<Account> account;
        try {
            account = co_await client.me(*token);
        } catch (const std::exception& error) {
            // As at the studio's start: the token stays for a later try.
            err() << "Could not ask the account service (" << client.baseUrl()
                  << "): " << error.what() << '\n';
            co_return failed;
        }
        if (!account) {
            co_await store.clear();
            err() << "Not signed in: the account service no longer accepts the stored sign-in.\n";
            co_return failed;
        }
        printAccount(*account);
        co_return ok;
    }
    if (action == u"logout") {
        // A token that cannot be read counts as none, so the clearing below is still tried.
        std::optional<QString> token;
        try {
            token = co_await store.readToken();
        } catch (const SessionStoreError&) {
        }
        // A failed clear is remembered rather than returned at once, so the session is still ended
        // on the service when a token was read. The command then reports failure and does not
        // print "Signed out."
        int status = ok;
        try {
            co_await store.clear();
        } catch (const SessionStoreError& error) {
            err() << error.what() << '\n';
            status = failed;
        }
        if (token)
            co_await client.logout(*token);
        if (status == ok)
            err() << "Signed out.\n";
        co_return status;
    }
    throw UsageError((u"unknown action \""_s + action + u"\""_s).toStdString());
}

} // namespace corvana::cli
