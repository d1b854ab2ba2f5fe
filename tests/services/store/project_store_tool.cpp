// A second program on the same project store, for the tests that need another process (two
// instances saving at once) or another user (a store it cannot write).
//
//   project_store_tool FILE save ID...   saves each id in turn; prints each failure
//   project_store_tool FILE load          prints the stored ids, one a line
//
// Exit status 0 when every save reached the file, 1 otherwise. After saving it prints "loaded:"
// and the ids this process then reads back.
#include "services/store/project_store.h"
#include "services/store/settings_preferences.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace corvana;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return 2;
    SettingsPreferences preferences(arguments[1]);
    ProjectStore store(preferences);
    QTextStream out(stdout);
    int status = 0;
    if (arguments[2] == u"save") {
        for (const QString& id : arguments.mid(3)) {
            StudioProject project;
            project.id = id;
            project.name = QStringLiteral("Project ") + id;
            project.scenes = sampleScenes();
            if (const std::optional<QString> failure = store.save(project)) {
                out << "failed: " << *failure << '\n';
                status = 1;
            }
        }
        out << "loaded:\n";
    }
    for (const StudioProject& project : store.load())
        out << project.id << '\n';
    return status;
}
