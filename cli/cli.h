#pragma once

#include "models/studio_models.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>
#include <string>

namespace corvana::cli {

// Exit statuses: 0 success, 1 the work failed, 2 the input was bad.
enum Exit { ok = 0, failed = 1, badInput = 2 };

// Bad input, reported as one line on standard error with exit status 2.
class UsageError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QTextStream& out();
QTextStream& err();

// The one quoted text argument of a command, trimmed; `what` names it in the usage errors.
QString singleText(const QStringList& arguments, const char* what);

// `text` in double quotes, for usage errors.
std::string quoted(const QString& text);

// A command's arguments in order: options as "--name VALUE" or "--name=VALUE", anything else
// positional, so every command reads its options alike.
class ArgumentReader {
public:
    explicit ArgumentReader(QStringList arguments)
        : m_arguments(std::move(arguments))
    {
    }

    // Moves to the next argument; false when none is left.
    bool next();
    // The argument, without an inline "=VALUE".
    [[nodiscard]] const QString& current() const { return m_current; }
    // "-" followed by something: an option, known or not.
    [[nodiscard]] bool isOption() const
    {
        return m_current.startsWith(u'-') && m_current.size() > 1;
    }
    [[nodiscard]] bool hasInlineValue() const { return m_inlineValue.has_value(); }
    // The option's value: the inline one, else the next argument; bad input when none is left.
    QString value();

private:
    QStringList m_arguments;
    qsizetype m_index = -1;
    QString m_current;
    std::optional<QString> m_inlineValue;
};

// A --runtime value as given: ffmpeg, motion or remotion; bad input otherwise.
QString runtimeOption(const QString& value);
// A --format value (16:9, 9:16, 1:1) and a --size value (720p, 1080p, 2160p); bad input
// otherwise.
VideoAspect aspectOption(const QString& value);
VideoSize sizeOption(const QString& value);

// Whether the command line asks for a render that draws its frames (the motion runtime), which
// needs QtGui's font and painting support.
bool drawsScenes(const QStringList& arguments);

// `text` without control characters and terminal escape sequences; line feeds and tabs stay.
QString terminalText(const QString& text);

// A new project of `scenes` as the studio starts one, named after `nameFrom` (a brief or a
// script's title).
StudioProject newProject(QList<Scene> scenes, const QString& nameFrom);

// Each subcommand gets the arguments after its name.
// agent
QCoro::Task<int> planCommand(QStringList arguments);
QCoro::Task<int> chatCommand(QStringList arguments);
QCoro::Task<int> batchCommand(QStringList arguments);

// media
QCoro::Task<int> renderCommand(QStringList arguments);
QCoro::Task<int> voicesCommand(QStringList arguments);
QCoro::Task<int> doctorCommand(QStringList arguments);

// accounts
QCoro::Task<int> accountCommand(QStringList arguments);

} // namespace corvana::cli
