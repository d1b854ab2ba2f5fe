/*
 * Fetches a JSON manifest over HTTP and decides whether the version it names is newer than the
 * current one. check() tests the address, awaits the answer and hands a body with status 200 to
 * readManifest(), which compares versions through isNewer(). Failures on that path end as an empty
 * optional, not an exception. downloadAddress() is a separate filter for address text, which
 * readManifest() passes on as it came.
 */
#include "services/updates/update_checker.h"

#include "build_info.h"
#include "models/json_fields.h"

#include <array>

namespace corvana {

using namespace Qt::StringLiterals;
namespace jf = json_fields;

namespace {

// "2.10" gives {2, 10, 0}, and "1.4.0-rc1" gives {1, 4, 0} because "0-rc1" is not an integer.
// Parts after the third are ignored.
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
    , m_http(network)
    , m_currentVersion(std::move(currentVersion))
    , m_timeLimit(timeLimit)
{
}

QCoro::Task<std::optional<UpdateInfo>> UpdateChecker::check() const
{
    const QUrl url(m_manifestUrl);
    if (!url.isValid() || url.isRelative())
        co_return std::nullopt;
    const QString current = m_currentVersion; // the checker may be gone when the answer comes
    // A manifest host may send the request on (to a mirror); never from https to http.
    HttpRequest request{.url = m_manifestUrl, .limit = m_timeLimit, .followRedirects = true};
    try {
        const HttpAnswer answer = co_await m_http.send(std::move(request));
        if (answer.status != 200)
            co_return std::nullopt;
        // After the wait only locals and this static function are used, so nothing here reads the
        // checker's members.
        co_return readManifest(answer.body, current);
    } catch (...) {
        co_return std::nullopt; // no answer, or none within the time limit
    }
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
        // With no version in the manifest this equals the current one, so the comparison below
        // yields false.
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
    // The first differing part decides: 1.10.0 against 1.9.5 stops at 10 > 9 and is newer, though
    // a text comparison would put "10" before "9".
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
    // Strict mode rejects malformed text that Qt's default tolerant mode would try to repair. The
    // host test below also turns away relative paths such as "files/app.zip".
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        return std::nullopt;
    const QString scheme = address.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return address;
}

} // namespace corvana
