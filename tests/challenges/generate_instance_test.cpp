#include <gtest/gtest.h>

#include "challenges/satisfiability/challenge.h"

using namespace zel_challenges::satisfiability;

TEST(GenerateInstance, AllZeroSeedFiveVariables) {
  Challenge c = Challenge::generate_instance(Seed{}, Track{5, 4267});
  std::vector<std::vector<std::int32_t>> want = {
      {1, 4, -5},   {-5, 5, 5},   {2, -5, 1},   {-4, 5, -2},  {-4, 1, 5},   {-2, 1, 2},
      {2, -4, -3},  {2, -2, 4},   {-5, -3, -2}, {-5, -1, 4},  {-3, -2, -4}, {-4, -2, 2},
      {3, 4, -4},   {3, 2, -3},   {4, -5, -1},  {-4, 4, 1},   {2, 1, 2},    {2, -3, -3},
      {-5, -3, -4}, {-4, 1, 3},   {-5, -3, -2}};
  EXPECT_EQ(c.clauses, want);
  EXPECT_EQ(c.num_variables, 5u);
}
