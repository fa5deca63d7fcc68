/*
 * An empty test that passes as long as the host header compiles and links.
 */
#include <gtest/gtest.h>
#include "wdf/host.h"
TEST(Wdf, Builds) {}
