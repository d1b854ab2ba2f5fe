#include "models/project_naming.h"

#include <QStringList>

#include <utility>

namespace corvana {

using namespace Qt::StringLiterals;

QString deriveProjectName(const std::optional<QString>& brief)
{
    constexpr qsizetype maxWords = 6;
    constexpr qsizetype maxLength = 48;

    QStringList words;
    QString word;
    for (const QChar c : brief.value_or(QString())) {
        if (c.isSpace()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
            if (words.size() == maxWords)
                break;
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty() && words.size() < maxWords)
        words.append(word);
    if (words.isEmpty())
        return u"Untitled video"_s;

    QString name = words.join(u' ');
    if (name.size() <= maxLength)
        return name;
    qsizetype cut = maxLength;
    // Never split a surrogate pair: half an emoji is not text and cannot be saved as UTF-8.
    if (name.at(cut - 1).isHighSurrogate())
        --cut;
    return name.left(cut) + u"\u2026"_s;
}

QString safeFileName(const QString& name)
{
    QString result;
    bool inRun = false;
    for (const QChar c : name.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            result.append(c);
            inRun = false;
        } else if (!inRun) {
            result.append(u'-');
            inRun = true;
        }
    }
    return result;
}

} // namespace corvana
