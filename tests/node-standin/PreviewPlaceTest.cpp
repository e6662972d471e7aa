// Nodes started on one desktop claim places for their previews: each a free
// one, and a place comes free when the node holding it ends.

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node-standin/engine/PreviewPlace.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

TEST(PreviewPlace, EachNodeGetsAPlaceNoOtherHoldsAndAFreedPlaceIsTakenAgain) {
  testing_support::TemporaryDirectory folder;
  std::vector<standin::PreviewPlace> places;
  std::set<std::string> origins;
  for (int node = 0; node < 5; ++node) {
    places.push_back(standin::PreviewPlace::claim(folder.path() / "places"));
    ASSERT_FALSE(places.back().origin().empty());
    EXPECT_TRUE(origins.insert(places.back().origin()).second) << places.back().origin() << " given twice";
  }
  const std::string freed = places[1].origin();
  places[1] = standin::PreviewPlace();
  EXPECT_EQ(standin::PreviewPlace::claim(folder.path() / "places").origin(), freed);
}

TEST(PreviewPlace, WithoutAUsableFolderTheDesktopPlacesTheWindow) {
  testing_support::TemporaryDirectory folder;
  EXPECT_EQ(standin::PreviewPlace::claim({}).origin(), "");
  std::ofstream(folder.path() / "a file");
  EXPECT_EQ(standin::PreviewPlace::claim(folder.path() / "a file" / "places").origin(), "");
}

}  // namespace
