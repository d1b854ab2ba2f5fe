#include "models/project_naming.h"

#include <QRegularExpression>
#include <QStringList>

namespace corvana {

QString deriveProjectName(const std::optional<QString>& brief)
{
    const QString trimmed = brief.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Untitled video");
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QString name = trimmed.split(whiteSpace, Qt::SkipEmptyParts).mid(0, 6).join(u' ');
    constexpr qsizetype limit = 48;
    if (name.size() > limit)
        return name.left(limit) + QChar(0x2026);
    return name;
}

} // namespace corvana
