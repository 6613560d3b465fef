#include <gtest/gtest.h>
#include "tools/github-sim/sim.h"
TEST(Sim, Starts) { github_sim::Simulator s; ASSERT_EQ(s.Start(), ""); }
