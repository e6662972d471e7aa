// Nodes started on one desktop claim places for their previews: each a free
// one, the first ones clear of the application's first windows, and a place
// comes free when the node holding it ends.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node-standin/engine/PreviewPlace.h"
#include "tests/common/ScopedEnvironment.h"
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

// A folder another user could have made or replaced is not used: a link
// in its place is left alone.
TEST(PreviewPlace, WithoutAUsableFolderTheDesktopPlacesTheWindow) {
  testing_support::TemporaryDirectory folder;
  EXPECT_EQ(standin::PreviewPlace::claim({}).origin(), "");
  std::ofstream(folder.path() / "a file");
  EXPECT_EQ(standin::PreviewPlace::claim(folder.path() / "a file" / "places").origin(), "");
  std::filesystem::create_directory(folder.path() / "elsewhere");
  std::filesystem::create_directory_symlink(folder.path() / "elsewhere", folder.path() / "a link");
  EXPECT_EQ(standin::PreviewPlace::claim(folder.path() / "a link").origin(), "");
}

// A plain X session or a remote one sets no XDG_RUNTIME_DIR: the first
// node's preview still takes the first place, from a folder of this user's
// in the temporary folder.
TEST(PreviewPlace, WithoutARuntimeFolderTheFirstPreviewStillTakesTheFirstPlace) {
  testing_support::TemporaryDirectory temporary;
  testing_support::TemporaryDirectory reference;
  const std::string firstPlace = standin::PreviewPlace::claim(reference.path() / "places").origin();
  ASSERT_FALSE(firstPlace.empty());
  const testing_support::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", nullptr);
  const testing_support::ScopedEnvironment ownTemporary("TMPDIR", temporary.path().c_str());
  const std::filesystem::path folder = standin::PreviewPlace::sharedFolder();
  ASSERT_EQ(folder.parent_path(), temporary.path());
  const standin::PreviewPlace first = standin::PreviewPlace::claim(folder);
  EXPECT_EQ(first.origin(), firstPlace);
  EXPECT_NE(standin::PreviewPlace::claim(folder).origin(), firstPlace);
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
