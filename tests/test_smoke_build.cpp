/*
 * Checks only that a test database can be made without throwing.
 */
#include <gtest/gtest.h>
#include "core/database.h"
#include "test_env.h"
TEST(Smoke, Opens) { auto db = torva::testing::make_database(); SUCCEED(); }
