#include "services/updates/update_checker.h"

#include "build_info.h"
#include "models/json_fields.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <array>
#include <memory>

namespace corvana {

using namespace Qt::StringLiterals;
namespace jf = json_fields;

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

std::array<int, 3> versionParts(const QString& version)
{
    std::array<int, 3> parts{0, 0, 0};
    const QStringList texts = version.split(u'.');
    for (qsizetype i = 0; i < qsizetype(parts.size()) && i < texts.size(); ++i) {
        bool ok = false;
        const int value = texts[i].toInt(&ok);
        parts[size_t(i)] = ok ? value : 0;
    }
    return parts;
}

} // namespace

UpdateChecker::UpdateChecker(QString manifestUrl, QNetworkAccessManager& network,
                             QString currentVersion, std::chrono::milliseconds timeLimit)
    : m_manifestUrl(std::move(manifestUrl))
    , m_network(network)
    , m_currentVersion(std::move(currentVersion))
    , m_timeLimit(timeLimit)
{
}

QCoro::Task<std::optional<UpdateInfo>> UpdateChecker::check() const
{
    const QUrl url(m_manifestUrl);
    if (!url.isValid() || url.isRelative())
        co_return std::nullopt;
    std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network.get(QNetworkRequest(url)));

    // A deadline for the whole exchange; Qt's transfer timeout only measures silence.
    auto* deadline = new QTimer(reply.get());
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline->start(m_timeLimit);
    const QString current = m_currentVersion; // the checker may be gone when the answer comes
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() != 200)
        co_return std::nullopt;
    co_return readManifest(reply->readAll(), current);
}

std::optional<UpdateInfo> UpdateChecker::readManifest(const QByteArray& body,
                                                      const QString& currentVersion)
{
    try {
        const jf::Json manifest =
            jf::parse(std::string_view(body.constData(), size_t(body.size())));
        if (!manifest.is_object())
            return std::nullopt;
        UpdateInfo info;
        info.version = jf::text(manifest, "version").value_or(currentVersion);
        info.available = isNewer(info.version, currentVersion);
        info.url = jf::text(manifest, "url").value_or(QString());
        info.notes = jf::text(manifest, "notes");
        return info;
    } catch (const std::exception&) {
        return std::nullopt; // not JSON, or a key of another kind than string
    }
}

bool UpdateChecker::isNewer(const QString& candidate) const
{
    return isNewer(candidate, m_currentVersion);
}

bool UpdateChecker::isNewer(const QString& candidate, const QString& current)
{
    const std::array<int, 3> next = versionParts(candidate);
    const std::array<int, 3> now = versionParts(current);
    for (size_t i = 0; i < next.size(); ++i) {
        if (next[i] != now[i])
            return next[i] > now[i];
    }
    return false;
}

QString UpdateChecker::currentBuildVersion()
{
    return QString::fromLatin1(build::version);
}

QString UpdateChecker::manifestUrlFromEnvironment()
{
    const QString configured = qEnvironmentVariable("CORVANA_UPDATE_URL").trimmed();
    return configured.isEmpty() ? QString::fromUtf8(build::updateManifestUrl) : configured;
}

std::optional<QUrl> downloadAddress(const QString& url)
{
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        return std::nullopt;
    const QString scheme = address.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return address;
}

} // namespace corvana
