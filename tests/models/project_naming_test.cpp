#include "models/project_naming.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace corvana;

TEST(ProjectNaming, FirstSixWordsCutAtFortyEightUnits)
{
    const QString tenLetters = QStringLiteral("abcdefghij");
    const QString sixLongWords = QStringList(6, tenLetters).join(u' '); // 65 units
    const struct {
        std::optional<QString> brief;
        QString name;
    } cases[] = {
        {std::nullopt, QStringLiteral("Untitled video")},
        {QString(), QStringLiteral("Untitled video")},
        {QStringLiteral(" \t\n  "), QStringLiteral("Untitled video")},
        {QStringLiteral("Black holes"), QStringLiteral("Black holes")},
        {QStringLiteral("  one two\t\tthree   four\nfive  six seven eight nine ten eleven  "),
         QStringLiteral("one two three four five six")},
        {sixLongWords, sixLongWords.left(48) + QStringLiteral("\u2026")},
        // Exactly 48 units stays as it is.
        {QStringList(4, tenLetters).join(u' ') + QStringLiteral(" abcd"),
         QStringList(4, tenLetters).join(u' ') + QStringLiteral(" abcd")},
        // Non-breaking and ideographic spaces separate words too.
        {QStringLiteral("a\u00A0b\u3000c"), QStringLiteral("a b c")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deriveProjectName(c.brief), c.name)
            << c.brief.value_or(QStringLiteral("(none)")).toStdString();
    }
    EXPECT_EQ(deriveProjectName(sixLongWords).size(), 49);
    EXPECT_EQ(
        deriveProjectName(QStringList(4, tenLetters).join(u' ') + QStringLiteral(" abcd")).size(),
        48);
}

TEST(ProjectNaming, NeverCutsACharacterOutsideTheBasicPlaneInHalf)
{
    // 47 letters, then an emoji whose two code units straddle the 48-unit cut.
    const QString brief = QString(47, u'x') + QStringLiteral("\U0001F680 launch");
    const QString name = deriveProjectName(brief);
    EXPECT_EQ(name, QString(47, u'x') + QStringLiteral("\u2026"));
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name); // survives the trip through UTF-8
}

TEST(ProjectNaming, AMegabyteBriefGivesAShortName)
{
    EXPECT_EQ(deriveProjectName(QString(1'000'000, u'x')).size(), 49);
}
