#include "screens/studio_screen.h"

#include "scenes/scene_painter.h"
#include "theme/theme.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// Slider positions are tenths of a second.
constexpr int scrubScale = 10;

QString css(Argb argb)
{
    return toColor(argb).name(QColor::HexRgb);
}

QPushButton* flatButton(const QString& text, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QString formatTimecode(double seconds)
{
    const long tenths = std::lround(std::max(0.0, seconds) * 10.0);
    const long minutes = tenths / 600;
    const double rest = static_cast<double>(tenths % 600) / 10.0;
    return u"%1:%2"_s.arg(minutes).arg(rest, 4, 'f', 1, QChar(u'0'));
}

StudioScreen::StudioScreen(std::unique_ptr<StudioState> state, std::function<void()> onHome,
                           std::function<void()> onSettings, QWidget* parent)
    : QWidget(parent)
    , m_state(std::move(state))
    , m_onHome(std::move(onHome))
    , m_onSettings(std::move(onSettings))
{
    const AppTheme& theme = AppTheme::dark();
    setObjectName(u"studio"_s);
    setStyleSheet(uR"(
        #studio { background: %1; }
        QPushButton { background: %2; color: %3; border: 1px solid %4; border-radius: 6px;
                      padding: 6px 12px; }
        QPushButton:hover { border-color: %5; }
        QPushButton:disabled { color: %6; }
        QPushButton#primary { background: %5; color: %1; border: none; font-weight: 600; }
        QListWidget { background: %2; border: 1px solid %4; border-radius: 8px; padding: 4px;
                      color: %3; }
        QListWidget::item { padding: 8px 6px; border-radius: 6px; }
        QListWidget::item:selected { background: %7; color: %3; }
        QLineEdit, QDoubleSpinBox { background: %1; color: %3; border: 1px solid %4;
                                    border-radius: 6px; padding: 5px 8px; }
        QLabel#caption { color: %6; }
    )"_s.arg(css(palette::ink), css(palette::panel), css(palette::textPrimary), css(palette::rule),
             css(palette::cyan), css(palette::textMuted), css(palette::slate)));

    m_sceneList = new QListWidget(this);
    m_sceneList->setFont(theme.figuresFont(12));
    m_sceneList->setFixedWidth(240);
    connect(m_sceneList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_refreshing && row >= 0)
            m_state->selectScene(row);
    });

    m_preview = new ScenePreview(this);

    m_play = flatButton(QString(), u"Play or pause"_s, this);
    m_play->setObjectName(u"primary"_s);
    m_play->setFixedWidth(84);
    connect(m_play, &QPushButton::clicked, this, [this] { m_state->togglePlay(); });
    m_scrubber = new QSlider(Qt::Horizontal, this);
    connect(m_scrubber, &QSlider::sliderMoved, this,
            [this](int position) { m_state->scrub(double(position) / scrubScale); });
    m_time = new QLabel(this);
    m_time->setFont(theme.figuresFont(12));
    m_time->setMinimumWidth(120);

    auto* transport = new QHBoxLayout;
    transport->addWidget(m_play);
    transport->addWidget(m_scrubber, 1);
    transport->addWidget(m_time);

    auto* center = new QVBoxLayout;
    center->addWidget(m_preview, 1);
    center->addLayout(transport);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(16);
    body->addWidget(m_sceneList);
    body->addLayout(center, 1);
    body->addWidget(buildEditor());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildTopBar());
    root->addLayout(body, 1);

    // One transient notice at a time, floating above the bottom edge; a new one replaces it.
    m_notice = new QLabel(this);
    m_notice->setObjectName(u"notice"_s);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setFixedWidth(420);
    m_notice->setStyleSheet(
        u"background: %1; color: %2; border-radius: 8px; padding: 10px 14px;"_s.arg(
            css(palette::slate), css(palette::textPrimary)));
    m_notice->hide();
    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    connect(m_noticeTimer, &QTimer::timeout, m_notice, &QWidget::hide);
    connect(m_state.get(), &StudioState::notice, this, &StudioScreen::showNotice);

    connect(m_state.get(), &StudioState::changed, this, &StudioScreen::refresh);
    refresh();
    m_state->start();
}

StudioScreen::~StudioScreen()
{
    m_state->close();
}

void StudioScreen::showNotice(const QString& message)
{
    m_notice->setText(message);
    m_notice->adjustSize();
    m_notice->move((width() - m_notice->width()) / 2, height() - m_notice->height() - 24);
    m_notice->raise();
    m_notice->show();
    m_noticeTimer->start(4000);
}

QWidget* StudioScreen::buildTopBar()
{
    const AppTheme& theme = AppTheme::dark();
    auto* bar = new QWidget(this);
    bar->setObjectName(u"topBar"_s);
    bar->setFixedHeight(52);
    bar->setStyleSheet(u"#topBar { background: %1; border-bottom: 1px solid %2; }"_s.arg(
        css(palette::panel), css(palette::rule)));
    auto* home = flatButton(u"Home"_s, u"Back to your projects"_s, bar);
    connect(home, &QPushButton::clicked, this, [this] { m_onHome(); });
    m_name = new QLabel(bar);
    m_name->setFont(theme.titleFont(15));
    m_stage = new QLabel(bar);
    m_stage->setFont(theme.figuresFont(11, QFont::Medium));
    m_stage->setStyleSheet(
        u"color: %1; background: %2; border-radius: 5px; padding: 3px 8px;"_s.arg(
            css(palette::amber), css(palette::ink)));
    m_stage->setToolTip(u"Current pipeline stage"_s);
    auto* settings = flatButton(u"Settings"_s, u"Providers and account"_s, bar);
    connect(settings, &QPushButton::clicked, this, [this] { m_onSettings(); });

    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);
    layout->addWidget(home);
    layout->addWidget(m_name);
    layout->addWidget(m_stage);
    layout->addStretch(1);
    layout->addWidget(settings);
    return bar;
}

QWidget* StudioScreen::buildEditor()
{
    auto* editor = new QWidget(this);
    editor->setFixedWidth(280);
    auto* layout = new QVBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    const auto caption = [editor](const QString& text) {
        auto* label = new QLabel(text, editor);
        label->setObjectName(u"caption"_s);
        label->setFont(AppTheme::dark().labelFont(11));
        return label;
    };

    m_headline = new QLineEdit(editor);
    connect(m_headline, &QLineEdit::editingFinished, this, [this] {
        if (m_headline->text() != m_state->scene().headline)
            m_state->updateScene(m_state->scene().copyWith({.headline = m_headline->text()}));
    });
    m_subtitle = new QLineEdit(editor);
    connect(m_subtitle, &QLineEdit::editingFinished, this, [this] {
        if (m_subtitle->text() != m_state->scene().subtitle)
            m_state->updateScene(m_state->scene().copyWith({.subtitle = m_subtitle->text()}));
    });
    m_duration = new QDoubleSpinBox(editor);
    m_duration->setRange(1.0, 30.0);
    m_duration->setSingleStep(0.5);
    m_duration->setDecimals(1);
    m_duration->setSuffix(u" s"_s);
    m_duration->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_duration->setToolTip(u"Seconds; arrow keys or the mouse wheel step by half a second"_s);
    m_duration->setFont(AppTheme::dark().figuresFont(12));
    connect(m_duration, &QDoubleSpinBox::editingFinished, this, [this] {
        if (!qFuzzyCompare(m_duration->value(), m_state->scene().duration()))
            m_state->setDuration(m_duration->value());
    });

    layout->addWidget(caption(u"HEADLINE"_s));
    layout->addWidget(m_headline);
    layout->addWidget(caption(u"SUBTITLE"_s));
    layout->addWidget(m_subtitle);
    layout->addWidget(caption(u"DURATION"_s));
    layout->addWidget(m_duration);
    layout->addSpacing(8);
    layout->addWidget(caption(u"SCENES"_s));

    auto* add = flatButton(u"Add"_s, u"Add a scene after this one"_s, editor);
    connect(add, &QPushButton::clicked, this, [this] { m_state->addScene(); });
    m_delete = flatButton(u"Delete"_s, u"Delete this scene"_s, editor);
    connect(m_delete, &QPushButton::clicked, this, [this] { m_state->deleteScene(); });
    m_earlier = flatButton(u"Earlier"_s, u"Move this scene earlier"_s, editor);
    connect(m_earlier, &QPushButton::clicked, this, [this] { m_state->moveScene(-1); });
    m_later = flatButton(u"Later"_s, u"Move this scene later"_s, editor);
    connect(m_later, &QPushButton::clicked, this, [this] { m_state->moveScene(+1); });
    m_undo = flatButton(u"Undo"_s, u"Undo the last scene edit"_s, editor);
    connect(m_undo, &QPushButton::clicked, this, [this] { m_state->undoEdit(); });
    m_redo = flatButton(u"Redo"_s, u"Redo the edit you undid"_s, editor);
    connect(m_redo, &QPushButton::clicked, this, [this] { m_state->redoEdit(); });

    for (const auto& row :
         {std::pair{add, m_delete}, std::pair{m_earlier, m_later}, std::pair{m_undo, m_redo}}) {
        auto* line = new QHBoxLayout;
        line->addWidget(row.first);
        line->addWidget(row.second);
        layout->addLayout(line);
    }
    layout->addStretch(1);
    return editor;
}

void StudioScreen::refresh()
{
    m_refreshing = true;
    const StudioState& s = *m_state;
    m_name->setText(s.projectName());
    m_stage->setText(s.stageName());

    const QList<Scene>& scenes = s.scenes();
    if (m_sceneList->count() != scenes.size()) {
        m_sceneList->clear();
        for (qsizetype i = 0; i < scenes.size(); ++i)
            m_sceneList->addItem(QString());
    }
    for (qsizetype i = 0; i < scenes.size(); ++i) {
        const Scene& scene = scenes[i];
        m_sceneList->item(int(i))->setText(u"%1  %2  %3s"_s.arg(int(i + 1), 2, 10, QChar(u'0'))
                                               .arg(scene.title, -14)
                                               .arg(formatChartValue(scene.duration())));
    }
    m_sceneList->setCurrentRow(s.selected());

    m_preview->setScene(s.scene());
    m_play->setText(s.playing() ? u"Pause"_s : u"Play"_s);
    m_scrubber->setRange(0, int(std::lround(s.total() * scrubScale)));
    if (!m_scrubber->isSliderDown())
        m_scrubber->setValue(int(std::lround(s.playhead() * scrubScale)));
    m_time->setText(formatTimecode(s.playhead()) + u" / "_s + formatTimecode(s.total()));

    if (!m_headline->hasFocus())
        m_headline->setText(s.scene().headline);
    if (!m_subtitle->hasFocus())
        m_subtitle->setText(s.scene().subtitle);
    if (!m_duration->hasFocus())
        m_duration->setValue(s.scene().duration());
    m_undo->setEnabled(s.canUndo());
    m_redo->setEnabled(s.canRedo());
    m_delete->setEnabled(scenes.size() > 1);
    m_earlier->setEnabled(s.selected() > 0);
    m_later->setEnabled(s.selected() < scenes.size() - 1);
    m_refreshing = false;
}

ScenePreview::ScenePreview(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(320, 180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ScenePreview::setScene(const Scene& scene)
{
    if (scene == m_scene)
        return;
    m_scene = scene;
    update();
}

void ScenePreview::paintEvent(QPaintEvent*)
{
    const AppTheme& theme = AppTheme::dark();
    QPainter p(this);
    // The largest 16:9 card that fits, centred.
    QSizeF size(width(), width() * 9.0 / 16.0);
    if (size.height() > height())
        size = QSizeF(height() * 16.0 / 9.0, height());
    const QRectF card(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    SceneCardStyle style;
    style.textFamily = theme.textFamily;
    style.figuresFamily = theme.figuresFamily;
    paintSceneCard(p, card.adjusted(0.5, 0.5, -0.5, -0.5), m_scene, style);
}

} // namespace corvana
