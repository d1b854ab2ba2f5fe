#pragma once

#include "services/platform.h"

#include <QList>
#include <QUrl>

namespace corvana::test {

// A URL opener that opens nothing and remembers what it was asked to open.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

} // namespace corvana::test
