// Nodes started on one desktop claim places for their previews: each a free
// one, the first ones clear of the application's first windows, and a place
// comes free when the node holding it ends.

#include <cstdio>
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

// The application opens its first windows at the top of the screen (they end
// above 660 on a 1920x1080 screen): the first nodes' previews, 640x360 under
// a title bar, open below them and on the screen.
TEST(PreviewPlace, TheFirstPreviewsOpenAlongTheBottomOfAFullHDScreen) {
  testing_support::TemporaryDirectory folder;
  std::vector<standin::PreviewPlace> places;
  for (int node = 0; node < 3; ++node) {
    places.push_back(standin::PreviewPlace::claim(folder.path() / "places"));
    int left = -1, top = -1;
    ASSERT_EQ(std::sscanf(places.back().origin().c_str(), "%d,%d", &left, &top), 2) << places.back().origin();
    EXPECT_GE(left, 0) << places.back().origin();
    EXPECT_GE(top, 660) << places.back().origin();
    EXPECT_LE(left + 640, 1920) << places.back().origin();
    EXPECT_LE(top + 38 + 360, 1080) << places.back().origin();
  }
}

TEST(PreviewPlace, WithoutAUsableFolderTheDesktopPlacesTheWindow) {
  testing_support::TemporaryDirectory folder;
  EXPECT_EQ(standin::PreviewPlace::claim({}).origin(), "");
  std::ofstream(folder.path() / "a file");
  EXPECT_EQ(standin::PreviewPlace::claim(folder.path() / "a file" / "places").origin(), "");
}

}  // namespace
