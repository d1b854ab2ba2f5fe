#include "services/session_store.h"

#include "platform.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace corvana {

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename JobType> using JobPtr = std::unique_ptr<JobType, DeleteLater>;

template <typename JobType> JobPtr<JobType> makeJob(const QString& service)
{
    JobPtr<JobType> job(new JobType(service));
    job->setAutoDelete(false);
    // A plain file is no place for a credential: fail rather than fall back to one.
    job->setInsecureFallback(false);
    job->setKey(QString::fromUtf16(KeychainSessionStore::tokenKey));
    return job;
}

QCoro::Task<> run(QKeychain::Job& job)
{
    // A job may finish inside start() (no backend at all); only wait when it has not.
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &job, [&finished] { finished = true; });
    job.start();
    if (!finished)
        co_await qCoro(&job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job& job, const char* what)
{
    throw SessionStoreError(std::string(what) + ": " + job.errorString().toStdString());
}

} // namespace

KeychainSessionStore::KeychainSessionStore(PreferencesStore& preferences, QString service)
    : m_preferences(preferences)
    , m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainSessionStore::readToken()
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service);
    co_await run(*job);
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() != QKeychain::EntryNotFound)
        fail(*job, "Could not read the stored sign-in");

    const QString key = QString::fromUtf16(tokenKey);
    const QString legacy = m_preferences.value(key).toString();
    if (legacy.isEmpty())
        co_return std::nullopt;
    try {
        co_await saveToken(legacy);
        m_preferences.remove(key);
    } catch (const SessionStoreError&) {
        // Left where it was, to be moved on a later start; the token still signs in now.
    }
    co_return legacy;
}

QCoro::Task<> KeychainSessionStore::saveToken(QString token)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(token);
    co_await run(*job);
    if (job->error() != QKeychain::NoError)
        fail(*job, "Could not store the sign-in");
}

QCoro::Task<> KeychainSessionStore::clear()
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service);
    co_await run(*job);
    // An older plain entry goes whatever the secure store says.
    m_preferences.remove(QString::fromUtf16(tokenKey));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job, "Could not remove the stored sign-in");
}

} // namespace corvana
