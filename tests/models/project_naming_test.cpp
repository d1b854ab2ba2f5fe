/*
 * Pins down how a project gets its display name from a brief and how that name becomes a file
 * name. The display name is limited in UTF-16 units and the file name in UTF-8 bytes, so the two
 * limits are tested apart. Both must cut between whole characters, and both fall back to the same
 * default name when nothing usable is left.
 */
#include "models/project_naming.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace corvana;

TEST(ProjectNaming, FirstSixWordsCutAtFortyEightUnits)
{
    const QString tenLetters = QStringLiteral("abcdefghij");
    const QString sixLongWords = QStringList(6, tenLetters).join(u' '); // 65 units
    const struct {
        // No brief, an empty brief and one of white space only all give the default name.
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
    // 48 units kept plus one for the ellipsis.
    EXPECT_EQ(deriveProjectName(sixLongWords).size(), 49);
    // Four words of ten letters with three spaces make 43 units, and the space with "abcd" brings
    // it to 48, so no ellipsis is added.
    EXPECT_EQ(
        deriveProjectName(QStringList(4, tenLetters).join(u' ') + QStringLiteral(" abcd")).size(),
        48);
}

TEST(ProjectNaming, NeverCutsACharacterOutsideTheBasicPlaneInHalf)
{
    // 47 letters, then an emoji whose two code units straddle the 48-unit cut.
    const QString brief = QString(47, u'x') + QStringLiteral("\U0001F680 launch");
    const QString name = deriveProjectName(brief);
    // The emoji takes units 48 and 49, so a plain cut would keep its first half; it is dropped
    // whole, leaving 47 letters and the ellipsis.
    EXPECT_EQ(name, QString(47, u'x') + QStringLiteral("\u2026"));
    // Half a surrogate pair would come back from UTF-8 as a replacement character and differ.
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name); // survives the trip through UTF-8
}

TEST(ProjectNaming, AMegabyteBriefGivesAShortName)
{
    // Without white space the whole brief is one word, so only the length limit shortens it.
    EXPECT_EQ(deriveProjectName(QString(1'000'000, u'x')).size(), 49);
}

TEST(ProjectNaming, FileNamesKeepTheNameAndReplaceOnlyWhatIsUnsafe)
{
    // Separators and wildcards become dashes, while marks such as the colon, dollar sign and
    // backtick vanish. Dots and dashes at the ends are trimmed, which turns "../../etc/passwd"
    // into "etc-passwd" and leaves nothing of "?!/".
    const struct {
        QString name;
        QString file;
    } cases[] = {
        {QStringLiteral("\u00DCber!"), QStringLiteral("\u00DCber")},
        {QStringLiteral("My Video: Part 2"), QStringLiteral("My Video Part 2")},
        {QStringLiteral("AC/DC"), QStringLiteral("AC-DC")},
        {QStringLiteral("\u6771\u4EAC\u306E\u4EBA\u53E3"),
         QStringLiteral("\u6771\u4EAC\u306E\u4EBA\u53E3")},
        {QStringLiteral("Caf\u00E9 \U0001F680 launch"),
         QStringLiteral("Caf\u00E9 \U0001F680 launch")},
        {QStringLiteral("a*b?c\"d<e>f|g\\h"), QStringLiteral("a-b-c-d-e-f-g-h")},
        {QStringLiteral("$HOME `id` rm"), QStringLiteral("HOME id rm")},
        {QStringLiteral("line\nbreak\ttab"), QStringLiteral("line break tab")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("etc-passwd")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("ends in dots..."), QStringLiteral("ends in dots")},
        {QStringLiteral("right\u202Eto left"), QStringLiteral("right-to left")},
        {QStringLiteral("  spaced   out  "), QStringLiteral("spaced out")},
        {QStringLiteral("Black holes \u2014 in 30s (v2)"),
         QStringLiteral("Black holes \u2014 in 30s (v2)")},
        {QString(), QStringLiteral("Untitled video")},
        {QStringLiteral("?!/"), QStringLiteral("Untitled video")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeFileName(c.name), c.file) << c.name.toStdString();

    // Long names fit a file system's 255-byte limit with ".mp4", cut between characters.
    const QString rockets =
        safeFileName(QString(1000, u'x').replace(0, 2, QStringLiteral("\U0001F680")));
    // The name itself may take 200 bytes, so ".mp4" brings it to 204 at most.
    EXPECT_LE(rockets.toUtf8().size(), 200);
    const QString cjk = safeFileName(QString(300, QChar(0x6771)));
    // 66 characters take 198 bytes; one more would make 201.
    EXPECT_EQ(cjk, QString(66, QChar(0x6771))) << "three bytes each, no half character";
    QString emoji;
    for (int i = 0; i < 100; ++i)
        emoji += QStringLiteral("\U0001F680");
    const QString cut = safeFileName(emoji);
    // Four bytes each, so exactly 50 of the 100 emoji fit.
    EXPECT_EQ(cut.toUtf8().size(), 200);
    EXPECT_FALSE(cut.back().isHighSurrogate());
    EXPECT_EQ(safeFileName(QString(1'000'000, u'y')).size(), 200);
}
