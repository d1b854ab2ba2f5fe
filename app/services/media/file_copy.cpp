#include "services/media/file_copy.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <optional>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// The failure's reason, or nothing when the copy is in place.
std::optional<QString> copyNow(const QString& source, const QString& target)
{
    const QFileInfo from(source);
    const QFileInfo to(target);
    if (!from.isFile())
        return u"The file to copy is missing: "_s + source;
    // The same file under another name (or the very same path): there is nothing to copy, and
    // opening the target for writing first would truncate the source.
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath())
        return std::nullopt;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QSaveFile out(target);
    // QSaveFile writes beside the target and renames over it on commit.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    constexpr qint64 chunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray bytes = in.read(chunk);
        if (bytes.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            return in.errorString();
        }
        if (out.write(bytes) != bytes.size()) {
            out.cancelWriting();
            return out.errorString();
        }
    }
    if (!out.commit())
        return out.errorString();
    return std::nullopt;
}

} // namespace

void copyFileReplacingNow(const QString& source, const QString& target)
{
    if (const auto failure = copyNow(source, target))
        throw FileCopyException(*failure);
}

QCoro::Task<> copyFileReplacing(QString source, QString target)
{
    // The future is kept in the frame while awaited; the reason is empty on success.
    QFuture<QString> copying = QtConcurrent::run([source, target] {
        const std::optional<QString> failure = copyNow(source, target);
        if (!failure)
            return QString();
        return failure->isEmpty() ? u"The copy failed"_s : *failure;
    });
    const QString failure = co_await copying;
    if (!failure.isEmpty())
        throw FileCopyException(failure);
}

} // namespace corvana
