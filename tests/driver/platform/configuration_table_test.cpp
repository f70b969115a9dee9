/*
 * Looks up GUIDs in a small hand-built configuration table, with no platform booted. The fixture
 * points the global FirmwareContext at its own system table, the lookup searches that, and
 * TearDown resets the driver's state before the fixture's tables go away.
 */
#include "entry/driver_entry.h"
#include "platform/firmware_context.h"

#include <gtest/gtest.h>

namespace {

// The three GUIDs differ only in their last byte, so a comparison that stops early would confuse
// them.
constexpr EFI_GUID kTwice = {0x0b7c4e21, 0x55aa, 0x4c3d, {0x9e, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};
constexpr EFI_GUID kOnce = {0x0b7c4e21, 0x55aa, 0x4c3d, {0x9e, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x77}};
constexpr EFI_GUID kMissing = {0x0b7c4e21, 0x55aa, 0x4c3d, {0x9e, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x78}};

// A system table whose configuration table holds kOnce, then kTwice twice: a layout that
// InstallConfigurationTable would never make, so it is written by hand.
class ConfigurationTableLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    entries[0] = {kOnce, &tables[0]};
    entries[1] = {kTwice, &tables[1]};
    entries[2] = {kTwice, &tables[2]};
    systemTable.NumberOfTableEntries = 3;
    systemTable.ConfigurationTable = entries;
    FirmwareContext.SystemTable = &systemTable;
  }
  void TearDown() override { ResetDriverForTests(); }

  int tables[3] = {};
  EFI_CONFIGURATION_TABLE entries[3] = {};
  EFI_SYSTEM_TABLE systemTable = {};
};

TEST_F(ConfigurationTableLookup, AGuidListedTwiceGivesTheFirstEntrysTable) {
  void *table = nullptr;
  EXPECT_EQ(FindConfigurationTable(&kTwice, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &tables[1]);
  EXPECT_EQ(FindConfigurationTable(&kOnce, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &tables[0]);
}

TEST_F(ConfigurationTableLookup, AMissingGuidIsNotFoundWithANullTable) {
  // Starts out non-null, so the test passes only if the failed lookup itself writes null.
  void *table = &tables[0];
  EXPECT_EQ(FindConfigurationTable(&kMissing, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

}  // namespace
