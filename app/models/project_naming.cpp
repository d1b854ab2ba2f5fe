#include "models/project_naming.h"

#include <QCryptographicHash>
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

namespace {

bool unsafeInFileName(char32_t c)
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        return true;
    switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
    case U'!':
    case U'$':
    case U'`':
        return true;
    default:
        break;
    }
    // Line and paragraph separators, and the invisible format characters (direction marks that
    // can make a name read backwards).
    const QChar::Category category = QChar::category(c);
    return category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
           category == QChar::Other_Format || category == QChar::Other_Surrogate ||
           category == QChar::Other_NotAssigned;
}

} // namespace

QString safeFileName(const QString& name)
{
    constexpr qsizetype maxBytes = 200;
    QString result;
    for (const char32_t c : name.toUcs4()) {
        if (QChar::isSpace(c)) {
            if (result.endsWith(u'-'))
                result.chop(1); // "a: b" gives "a b", not "a- b"
            if (!result.endsWith(u' '))
                result.append(u' ');
        } else if (unsafeInFileName(c)) {
            if (!result.endsWith(u'-') && !result.endsWith(u' '))
                result.append(u'-');
        } else {
            result.append(QString::fromUcs4(&c, 1));
        }
    }
    const auto trimmable = [](QChar c) { return c == u' ' || c == u'.' || c == u'-'; };
    qsizetype begin = 0;
    while (begin < result.size() && trimmable(result.at(begin)))
        ++begin;
    result = result.mid(begin);
    // Cut whole characters until the name fits, then trim what the cut exposed. Every
    // character takes at least one byte, so no more than maxBytes code units can fit.
    if (result.size() > maxBytes)
        result.truncate(result.at(maxBytes - 1).isHighSurrogate() ? maxBytes - 1 : maxBytes);
    while (result.toUtf8().size() > maxBytes)
        result.chop(result.size() >= 2 && result.at(result.size() - 1).isLowSurrogate() ? 2 : 1);
    while (!result.isEmpty() && trimmable(result.back()))
        result.chop(1);
    return result.isEmpty() ? u"Untitled video"_s : result;
}

QString identifierFileStem(const QString& id, qsizetype hashDigits, const QString& whenEmpty)
{
    constexpr qsizetype longest = 64;
    QString name;
    bool replaced = id.isEmpty() || id.size() > longest;
    for (const QChar ch : id.left(longest)) {
        const bool plain = (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') ||
                           (ch >= u'0' && ch <= u'9') || ch == u'-' || ch == u'_';
        name.append(plain ? ch : u'_');
        replaced = replaced || !plain;
    }
    if (name.isEmpty())
        name = whenEmpty;
    if (replaced) {
        const QByteArray hash =
            QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex();
        name += u'-' + QString::fromLatin1(hash.left(hashDigits));
    }
    return name;
}

} // namespace corvana
