// The motion renderer's place in the render client: narration as in the other runtimes, then
// one encode of frames the scene painter draws.
#include "services/render_client.h"

#include "services/media_paths.h"
#include "services/motion_renderer.h"
#include "services/render_forms.h"
#include "services/render_steps.h"

#include <QFileInfo>
#include <QGuiApplication>

namespace corvana {

using namespace Qt::StringLiterals;
namespace forms = render_forms;

// Runs in two phases: the scenes are narrated one after another to learn each clip's length, then
// a single encode draws and writes the whole video. The timeline needs every length, so no frame
// is drawn until the last narration has ended.
QCoro::Task<RenderResult> RenderClient::renderMotion(Json payload, QString voice,
                                                     RenderProgressCallback progress) const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw RenderException(u"the motion renderer draws with QtGui and needs a "
                              "QGuiApplication (the offscreen platform will do)"_s);
    // A cancel left over from an earlier render must not stop this one.
    m_motionCancelled = false;
    const QList<forms::PayloadScene> scenes = forms::readPayload(payload);
    // Read before any tool runs, so chart data of the wrong kind fails at once.
    QList<Scene> drawn;
    for (int i = 0; i < scenes.size(); ++i)
        drawn.append(motion::sceneForFrames(scenes[i], i));

    const QString directory = mediaRenderDir();
    const int count = static_cast<int>(scenes.size());
    QList<motion::AudioInput> audio;
    QList<double> durations;
    for (int i = 0; i < count; ++i) {
        const forms::PayloadScene& scene = scenes[i];
        const QString text = forms::narrationText(scene.headline, scene.subtitle);
        double narrationSeconds = 0.0;
        motion::AudioInput input;
        if (!text.isEmpty()) {
            const QString narration = directory + u"/mo_narr_"_s + QString::number(i) + u".aiff"_s;
            render_steps::report(progress, RenderPhase::narrating, i, count);
            narrationSeconds = co_await render_steps::narrate(m_runner, text, voice, narration);
            // A failed narration leaves the scene silent rather than failing the video.
            if (narrationSeconds > 0.0 && QFileInfo(narration).isFile())
                input.narration = narration;
        }
        // cancel() can arrive while the narration is awaited; the flag is read once that narration
        // ends, so the next scene is not spoken.
        if (m_motionCancelled)
            throw RenderException(u"render cancelled"_s);
        // Added for silent scenes too, with an empty narration, so that index i means the same
        // scene in the audio, the durations and the drawn scenes.
        audio.append(input);
        durations.append(forms::clipDuration(scene.seconds, narrationSeconds));
    }

    if (m_motionCancelled)
        throw RenderException(u"render cancelled"_s);
    const motion::Timeline timeline = motion::timeline(durations);
    const QString output = directory + u"/render.mp4"_s;
    auto drawer = std::make_shared<motion::FrameDrawer>(std::move(drawn), timeline);
    motion::FrameEncoder encoder;
    m_motionEncoder = &encoder;
    int reportedScene = -1;
    // Captures locals by reference, which is sound because they live in this coroutine's frame
    // until the awaited encode ends. Progress is reported when the scene changes, not for every
    // frame; starting from -1 lets the first scene be reported too. The callback's number is one
    // ahead of the timeline's: a call with 1 looks up frame 0.
    const auto onFrame = [&](int frame) {
        const int scene = motion::frameState(timeline, frame - 1).base.scene;
        if (scene != reportedScene) {
            reportedScene = scene;
            render_steps::report(progress, RenderPhase::encoding, scene, count);
        }
    };
    co_await encoder.run(drawer, motion::encoderArguments(timeline, audio, output), onFrame);
    co_return RenderResult{output, timeline.videoSeconds, render_steps::fileSize(output)};
}

// Covers both phases: the flag is what the narration loop reads, and the encoder, once there is
// one, is told directly because the flag is not read again during the encode.
void RenderClient::cancel() const
{
    m_motionCancelled = true;
    if (m_motionEncoder)
        m_motionEncoder->cancel();
}

} // namespace corvana
