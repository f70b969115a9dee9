// A fixture base for tests that boot the driver: after each test, hostfw must have seen no fault
// and the pool must hold exactly what the driver kept at boot (every buffer a test or a call took
// was given back).
#pragma once

#include "boot_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace pcdbtest {

class DriverTest : public ::testing::Test {
 protected:
  // Replaces any earlier driver (and its platform) with a freshly booted one.
  BootedDriver &Boot(const imagekit::Database &database, BootOptions options = {}) {
    driver.reset();
    driver = BootDriver(database, std::move(options));
    return *driver;
  }
  BootedDriver &Boot(imagekit::Images images, BootOptions options = {}) {
    driver.reset();
    driver = BootImages(std::move(images), std::move(options));
    return *driver;
  }

  hostfw::Platform &platform() { return driver->platform; }

  void TearDown() override {
    if (!driver) return;
    EXPECT_THAT(driver->platform.faults(), ::testing::IsEmpty());
    EXPECT_EQ(driver->platform.pool().outstandingCount, driver->keptAllocations)
        << "pool allocations outstanding beyond what the driver kept at boot";
  }

  std::unique_ptr<BootedDriver> driver;
};

}  // namespace pcdbtest
