#include "cli.h"

#include "models/project_naming.h"
#include "models/studio_models.h"
#include "services/agent/agent_service.h"
#include "services/agent/model_server_setting.h"
#include "services/clock.h"

namespace corvana::cli {

using namespace Qt::StringLiterals;

// corvana plan "BRIEF": a new project planned by the agent, as one JSON object on stdout, so
// that `corvana plan "..." > p.json && corvana render p.json` works.
QCoro::Task<int> planCommand(QStringList arguments)
{
    const QString brief = singleText(arguments, "brief");

    const ModelServer server = model_server::forCommandLine();
    AgentService agent(std::make_unique<OllamaClient>(server.baseUrl, server.model));
    const QList<Scene> scenes = co_await agent.planScenes(brief);

    const qint64 now = systemClock()();
    StudioProject project;
    project.id = u"proj_"_s + QString::number(now);
    project.name = deriveProjectName(brief);
    project.scenes = scenes;
    project.stage = 2;
    project.updatedAt = localIsoTimestamp(now);
    project.voice = u"Samantha"_s;
    project.runtime = newProjectRuntime();
    out() << QString::fromStdString(project.toJson().dump(2)) << '\n';
    co_return ok;
}

} // namespace corvana::cli
