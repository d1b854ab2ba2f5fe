#pragma once

#include "models/studio_models.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <QCoro/QCoroTask>

#include <stdexcept>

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
