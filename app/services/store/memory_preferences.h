#pragma once

#include "services/platform.h"

#include <QHash>

namespace corvana {

// A preferences store that lives only as long as the object: for screenshots and tests that
// must not touch the user's own store.
class MemoryPreferences final : public PreferencesStore {
public:
    [[nodiscard]] QVariant value(const QString& key) const override { return m_values.value(key); }
    bool setValue(const QString& key, const QString& value) override
    {
        m_values.insert(key, value);
        return true;
    }
    bool remove(const QString& key) override
    {
        m_values.remove(key);
        return true;
    }

private:
    QHash<QString, QVariant> m_values;
};

} // namespace corvana
