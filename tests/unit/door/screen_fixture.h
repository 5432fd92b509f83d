// Shared set-up of the screen-model tests: a fresh door-control record and
// local screen for every test, no session screen unless a test makes one.
#pragma once

#include <gtest/gtest.h>

#include "door/ODScrn.h"

class ScreenModelTest : public testing::Test {
 protected:
  void SetUp() override {
    od_control = tODControl{};
    ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
  }
  void TearDown() override {
    ODSessionScreenShutdown();
    nSessionScreenError = kODSessionErrorNone;
    ODScrnShutdown();
  }
  // A session screen sized from the caller's width and length.
  static void MakeSession(int width, int length) {
    od_control.baud = 1;
    od_control.screen_width = (uint8_t)width;
    od_control.screen_length = (uint16_t)length;
    ODSessionScreenInitialize(80, 25);
    ASSERT_TRUE(ODSessionScreenAvailable());
  }
};
