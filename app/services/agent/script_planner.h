#pragma once

#include "models/scene_limits.h"
#include "models/studio_models.h"
#include "services/service_exception.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvana {

// A script that cannot become scenes: empty, too large, not text, or unreadable. The message is
// meant for the user as it stands.
CORVANA_SERVICE_EXCEPTION(ScriptException);

// Scenes planned from a script, and what the user should hear about how they were made.
struct ScriptPlan {
    // The hero title's text: what the project is named after.
    QString title;
    // Never empty; the first is the hero title.
    QList<Scene> scenes;
    // Parts merged to keep within the scene limit, text cut to fit a scene, code left out.
    QStringList notes;
};

// Turns a plain-text or Markdown script into scenes without a model. The first heading (or the
// first line) becomes the hero title; each further heading or paragraph a scene that speaks its
// text; a paragraph led by a figure a stat card; a "label: value" list a bar chart, or a pie when
// the values are percentages summing to about 100. The same script always gives the same scenes.
namespace script_planner {

// The most a script may hold, in UTF-8 bytes: a long article, far more than one video speaks.
inline constexpr qsizetype maxScriptBytes = qsizetype(256) * 1024;

// A calm narrator's pace; a scene lasts as long as its text takes to speak, never less than
// minSceneSeconds.
inline constexpr double wordsPerSecond = 2.6;
inline constexpr double minSceneSeconds = 3.0;

// A paragraph longer than this is split at sentence ends, so a scene stays readable.
inline constexpr int maxSceneWords = 45;

// The scenes for `script`, at most `sceneLimit` of them (the hero included). Throws
// ScriptException for an empty script or one over maxScriptBytes.
ScriptPlan plan(const QString& script, int sceneLimit = scene_limits::maxPlanScenes);

// A hero title scene showing `text` (cut to a glance's length), as long as it takes to speak.
Scene titleScene(const QString& text);

// Each scene as long as its texts take to speak, back to back from 0.
void timeScenes(QList<Scene>& scenes);

// The text of a script file's bytes. Throws ScriptException when they are not text (NUL bytes,
// not UTF-8) or more than maxScriptBytes.
QString decodeScript(const QByteArray& bytes);

// A script file's text: at most maxScriptBytes read, so a wrong file name cannot make the caller
// read without end. Throws ScriptException with a message naming the file.
QString readScriptFile(const QString& path);

// One line of Markdown as it is spoken: headings, emphasis, code marks, links and images read as
// their text, list and quote markers gone. Text in any script, emoji included, stays as written.
QString spokenText(const QString& line);

// Words as a speaker says them; a CJK character counts as half a word.
double spokenWords(const QString& text);

} // namespace script_planner

} // namespace corvana
