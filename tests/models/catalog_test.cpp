#include "models/catalog.h"

#include <gtest/gtest.h>

using namespace corvana;

TEST(Catalog, CapabilitiesInOrderWithReadiness)
{
    const QList<Capability>& table = capabilities();
    ASSERT_EQ(table.size(), 5);
    EXPECT_EQ(table[0].name, u"Composition");
    EXPECT_TRUE(table[1].isReady());
    EXPECT_EQ(table[1].detail, u"macOS say · on-device");
    EXPECT_FALSE(table[2].isReady());
    EXPECT_FALSE(table[4].onDevice);
}

TEST(Catalog, ProvidersAndStatusLabels)
{
    const QList<ProviderEntry>& table = providerCatalog();
    ASSERT_EQ(table.size(), 10);
    EXPECT_EQ(table.first().name, u"Remotion");
    EXPECT_EQ(table.last().name, u"Ollama");
    EXPECT_EQ(table.last().capability, u"Agent");
    EXPECT_EQ(table[4].kind, ProviderKind::cloud);
    EXPECT_EQ(table[4].detail, u"ELEVENLABS_API_KEY");
    EXPECT_EQ(providerStatusLabel(ProviderStatus::configured), u"Configured");
    EXPECT_EQ(providerStatusLabel(ProviderStatus::available), u"Available");
    EXPECT_EQ(providerStatusLabel(table[5].status), u"Not set up");
}
