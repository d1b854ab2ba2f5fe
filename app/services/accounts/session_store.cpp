#include "services/accounts/session_store.h"

#include "services/platform.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace corvana {

using namespace Qt::StringLiterals;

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

QString secondsText(std::chrono::milliseconds limit)
{
    const qint64 seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return QString::number(seconds) + (seconds == 1 ? u" second"_s : u" seconds"_s);
}

template <typename JobType>
QCoro::Task<> run(JobPtr<JobType>& job, std::chrono::milliseconds limit, const char* what)
{
    // A job may finish inside start() (no backend at all); only wait when it has not.
    bool finished = false;
    const QMetaObject::Connection connection = QObject::connect(
        job.get(), &QKeychain::Job::finished, job.get(), [&finished] { finished = true; });
    job->start();
    if (!finished) {
        const auto answered = co_await qCoro(job.get(), &QKeychain::Job::finished, limit);
        finished = answered.has_value();
    }
    QObject::disconnect(connection);
    if (finished)
        co_return;
    // Deleting the job now would leave a late answer of the keyring without its job: it deletes
    // itself once it ends, if ever.
    QKeychain::Job* abandoned = job.release();
    abandoned->setAutoDelete(true);
    throw SessionStoreError(std::string(what) + ": the keyring did not answer within " +
                            secondsText(limit).toStdString() +
                            " (is it locked, waiting for a password?)");
}

[[noreturn]] void fail(const QKeychain::Job& job, const char* what)
{
    throw SessionStoreError(std::string(what) + ": " + job.errorString().toStdString());
}

} // namespace

KeychainSessionStore::KeychainSessionStore(PreferencesStore& preferences, QString service,
                                           std::chrono::milliseconds timeLimit)
    : m_preferences(preferences)
    , m_service(std::move(service))
    , m_timeLimit(timeLimit)
{
}

QCoro::Task<std::optional<QString>> KeychainSessionStore::readToken()
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service);
    co_await run(job, m_timeLimit, "Could not read the stored sign-in");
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
    co_await run(job, m_timeLimit, "Could not store the sign-in");
    if (job->error() != QKeychain::NoError)
        fail(*job, "Could not store the sign-in");
}

QCoro::Task<> KeychainSessionStore::clear()
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service);
    // An older plain entry goes whatever the secure store says, also when it does not answer.
    m_preferences.remove(QString::fromUtf16(tokenKey));
    co_await run(job, m_timeLimit, "Could not remove the stored sign-in");
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job, "Could not remove the stored sign-in");
}

} // namespace corvana
