#pragma once

#include "services/net/http_client.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace corvana {

// What the update manifest says about the published version.
struct UpdateInfo {
    bool available = false; // the published version is newer than this build's
    QString version;        // as published; this build's own when the manifest names none
    QString url;            // the download address; empty when the manifest has none
    std::optional<QString> notes;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// Finds out whether a newer version has been published, from a small JSON manifest
// ({"version", "url", "notes"}, every key optional). Holds no state; each check is independent.
class UpdateChecker final {
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit = std::chrono::seconds(8);

    // `currentVersion` defaults to this build's version.
    UpdateChecker(QString manifestUrl, QNetworkAccessManager& network,
                  QString currentVersion = currentBuildVersion(),
                  std::chrono::milliseconds timeLimit = defaultTimeLimit);
    Q_DISABLE_COPY_MOVE(UpdateChecker)

    [[nodiscard]] const QString& manifestUrl() const { return m_manifestUrl; }
    [[nodiscard]] const QString& currentVersion() const { return m_currentVersion; }

    // The manifest's answer, or nothing when it cannot be had: no connection, no answer within
    // the time limit, a status other than 200, a body that is not a JSON object, or a known key
    // holding anything but a string (or null). Never fails.
    QCoro::Task<std::optional<UpdateInfo>> check() const;

    // Whether `candidate` is newer than the current version, comparing the first three
    // dot-separated parts as integers (a part that is not one counts as 0; missing parts are 0).
    [[nodiscard]] bool isNewer(const QString& candidate) const;
    [[nodiscard]] static bool isNewer(const QString& candidate, const QString& current);

    // The manifest as `check` reads it, from a body that came with status 200.
    [[nodiscard]] static std::optional<UpdateInfo> readManifest(const QByteArray& body,
                                                                const QString& currentVersion);

    // The version this program was built as.
    [[nodiscard]] static QString currentBuildVersion();
    // The build's manifest URL, or CORVANA_UPDATE_URL when that is set and not blank.
    [[nodiscard]] static QString manifestUrlFromEnvironment();

private:
    QString m_manifestUrl;
    HttpClient m_http;
    QString m_currentVersion;
    std::chrono::milliseconds m_timeLimit;
};

// The address the Download button may open: only an absolute http or https address; any other
// scheme (file:, a custom application scheme) or a malformed text gives nothing.
std::optional<QUrl> downloadAddress(const QString& url);

} // namespace corvana
