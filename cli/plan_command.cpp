#include "cli.h"

#include "models/defaults.h"
#include "models/project_naming.h"
#include "models/studio_models.h"
#include "services/agent/agent_service.h"
#include "services/agent/model_server_setting.h"
#include "services/agent/script_planner.h"
#include "services/clock.h"

namespace corvana::cli {

using namespace Qt::StringLiterals;

StudioProject newProject(QList<Scene> scenes, const QString& nameFrom)
{
    const qint64 now = systemClock()();
    StudioProject project;
    project.id = u"proj_"_s + QString::number(now);
    project.name = deriveProjectName(nameFrom);
    project.scenes = std::move(scenes);
    project.stage = newProjectStage;
    project.updatedAt = localIsoTimestamp(now);
    project.voice = defaultVoice();
    project.runtime = newProjectRuntime();
    return project;
}

namespace {

// The scenes of a script file; a file that cannot be read or planned is bad input.
ScriptPlan planScriptFile(const QString& path)
{
    try {
        return script_planner::plan(script_planner::readScriptFile(path));
    } catch (const ScriptException& error) {
        // The file named on the command line is bad input, not a failed piece of work.
        throw UsageError(error.message().toStdString());
    }
}

} // namespace

// corvana plan "BRIEF": a new project planned by the agent, as one JSON object on stdout, so
// that `corvana plan "..." > p.json && corvana render p.json` works. With --script FILE, the
// scenes come from the script and no model is asked.
QCoro::Task<int> planCommand(QStringList arguments)
{
    if (arguments.value(0) == u"--script" || arguments.value(0).startsWith(u"--script=")) {
        QString path = arguments.takeFirst().section(u'=', 1);
        if (path.isEmpty())
            path = singleText(arguments, "script file");
        else if (!arguments.isEmpty())
            throw UsageError("takes one script file");
        const ScriptPlan plan = planScriptFile(path);
        for (const QString& note : plan.notes)
            err() << "corvana plan: " << note << '\n';
        err().flush();
        out() << QString::fromStdString(newProject(plan.scenes, plan.title).toJson().dump(2))
              << '\n';
        co_return ok;
    }
    const QString brief = singleText(arguments, "brief");

    const ModelServer server = model_server::forCommandLine();
    AgentService agent(std::make_unique<OllamaClient>(server.baseUrl, server.model));
    const QList<Scene> scenes = co_await agent.planScenes(brief);
    out() << QString::fromStdString(newProject(scenes, brief).toJson().dump(2)) << '\n';
    co_return ok;
}

} // namespace corvana::cli
