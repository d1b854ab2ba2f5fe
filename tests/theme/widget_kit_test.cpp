// The widget kit against a themed application: the one sheet parses and leaves no colour
// unnamed, what it promises is what gets painted (cards, tones, dark scrollbars and popups),
// and the one toast keeps both of its placements.
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include "widget_test.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings.append(message);
}

class WidgetKitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_warnings.clear();
        QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        AppTheme::dark().apply(*qobject_cast<QApplication*>(qApp));
        // Qt reads the sheet lazily: polish a widget so that a parse error shows now.
        QWidget probe;
        probe.ensurePolished();
        qInstallMessageHandler(previous);
    }

    static QColor colorAt(QWidget& widget, QPoint point)
    {
        return widget.grab().toImage().pixelColor(point);
    }
};

TEST_F(WidgetKitTest, TheSheetParsesAndNamesEveryColour)
{
    const QString sheet = appStyleSheet(AppTheme::dark());
    EXPECT_FALSE(sheet.contains(u'@')) << "a colour name the theme does not fill";
    EXPECT_TRUE(g_warnings.filter(u"style"_s, Qt::CaseInsensitive).isEmpty())
        << g_warnings.join(u'\n').toStdString();
    EXPECT_EQ(qApp->styleSheet(), sheet);
}

TEST_F(WidgetKitTest, PaintsWhatItsPartsPromise)
{
    QWidget host;
    host.resize(300, 200);
    auto* layout = new QVBoxLayout(&host);
    QFrame* card = kit::card(u"testCard"_s, &host);
    card->setFixedSize(200, 60);
    QLabel* label = kit::plainLabel(u"<b>not bold</b>"_s, AppTheme::dark().bodyFont(14),
                                    kit::Tone::muted, &host);
    QPushButton* filled = kit::filledButton(u"Go"_s, &host);
    layout->addWidget(card);
    layout->addWidget(label);
    layout->addWidget(filled);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    EXPECT_EQ(colorAt(*card, card->rect().center()), toColor(palette::panel));
    EXPECT_EQ(colorAt(*filled, QPoint(4, filled->height() / 2)), toColor(palette::cyan));
    // Outside text is never read as markup.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), u"<b>not bold</b>");

    // The sheet hands the tone to the palette the label paints with; a tone set after the
    // label is shown takes effect at once.
    EXPECT_EQ(label->palette().color(label->foregroundRole()), toColor(palette::textMuted));
    kit::setTone(label, kit::Tone::warning);
    EXPECT_EQ(label->palette().color(label->foregroundRole()), toColor(palette::amber));
    // A colour from data is the widget's own and wins over its tone.
    kit::setTextColor(label, palette::green);
    label->ensurePolished();
    EXPECT_EQ(label->palette().color(label->foregroundRole()), toColor(palette::green));
}

TEST_F(WidgetKitTest, ScrollbarsPopupsAndMessageBoxesAreDark)
{
    QScrollArea area;
    area.resize(200, 150);
    auto* tall = new QWidget;
    tall->setMinimumSize(180, 1000);
    area.setWidget(tall);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // The handle sits at the top: its middle is the handle colour, nothing light anywhere.
    const QImage picture = bar->grab().toImage();
    EXPECT_EQ(picture.pixelColor(bar->width() / 2, 12), toColor(palette::slate));
    for (int y = 0; y < picture.height(); y += 5)
        EXPECT_LT(picture.pixelColor(bar->width() / 2, y).lightness(), 128) << "row " << y;

    QComboBox combo;
    combo.addItems({u"One"_s, u"Two"_s, u"Three"_s});
    combo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
    combo.showPopup();
    QAbstractItemView* view = combo.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QImage popup = view->viewport()->grab().toImage();
    EXPECT_EQ(popup.pixelColor(popup.width() - 4, popup.height() - 2), toColor(palette::panel));
    combo.hidePopup();

    QMessageBox ask(QMessageBox::Question, u"Quit"_s, u"Quit now?"_s,
                    QMessageBox::Yes | QMessageBox::No);
    ask.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ask));
    EXPECT_EQ(colorAt(ask, QPoint(2, 2)), toColor(palette::ink));
    auto* no = qobject_cast<QWidget*>(ask.button(QMessageBox::No));
    ASSERT_NE(no, nullptr);
    EXPECT_LT(colorAt(*no, QPoint(no->width() / 2, 3)).lightness(), 128);
}

TEST_F(WidgetKitTest, OneToastPerWindowAndTheStudioToastKeepsItsPlace)
{
    QWidget window;
    window.resize(800, 600);
    auto* child = new QWidget(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    Toast* first = Toast::showOn(child, u"First"_s, 60ms);
    Toast* second = Toast::showOn(&window, u"<i>Second</i>"_s, 60ms);
    EXPECT_EQ(first, second) << "the newest replaces the one shown";
    EXPECT_EQ(window.findChildren<Toast*>().size(), 1);
    EXPECT_EQ(second->text(), u"<i>Second</i>");
    EXPECT_EQ(second->textFormat(), Qt::PlainText);
    EXPECT_EQ(second->width(), 480);
    EXPECT_EQ(second->geometry().bottom() + 1, window.height() - 24);
    EXPECT_EQ(second->x(), (window.width() - second->width()) / 2) << "centred";
    EXPECT_TRUE(QTest::qWaitFor([second] { return !second->isVisible(); }, 2000));

    // The studio's own toast lives beside a window toast without being taken for it.
    Toast studio(AppTheme::dark(), &window);
    EXPECT_FALSE(studio.isVisible());
    studio.showNotice(u"Saved"_s);
    EXPECT_TRUE(studio.isVisible());
    EXPECT_EQ(studio.width(), Toast::noticeWidth);
    EXPECT_EQ(studio.geometry().bottom() + 1, window.height() - 56);
    EXPECT_EQ(Toast::showOn(child, u"Again"_s), second);

    window.resize(300, 400);
    QTest::qWait(20);
    EXPECT_EQ(studio.width(), 300 - 32) << "follows its host when it shrinks";
    EXPECT_EQ(studio.geometry().bottom() + 1, 400 - 56);
}

} // namespace
