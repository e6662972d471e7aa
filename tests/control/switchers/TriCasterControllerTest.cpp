// The TriCaster controller's input table, feed framing, input list and
// program triggers.

#include <gtest/gtest.h>

#include <fstream>

#include "control/switchers/TriCasterController.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace control {
namespace {

// Each known name maps to a single bit, and an unknown one to 0. The prefixes "preview",
// "me_preview" and "previz" look alike but must give different bits. "v1" and "V10" both give 32,
// so the case of the V does not count, while "vx" gives 0 because a number has to follow.
TEST(TriCasterControllerTest, InputTypesComeFromTheTallyName) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"input1", 2}, {"BFR2", 4}, {"gfx1", 16}, {"preview", 64}, {"me_preview", 128}, {"previz", 512},
      {"black", 4096}, {"v1", 32}, {"V10", 32}, {"vx", 0}, {"ddr1", 0},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(typeOfInputWithTallyName(name), type) << name;
  // The label passed in, "V1", is replaced by "M/E 1". The 1 follows the name and not the last
  // argument, which is 3 here to tell the two apart.
  EXPECT_EQ(TriCasterInput(32, std::string("v1"), std::nullopt, std::string("V1"), 3).isoLabel, "M/E 1");
  // With no name at all, one is built from the number, so 7 gives "In 7".
  EXPECT_EQ(TriCasterInput(2, std::nullopt, std::nullopt, std::nullopt, 7).switcherInputName, "In 7");
}

TEST(TriCasterControllerTest, TheFeedSplitsAtEveryZeroByteAndBoundsAMessage) {
  using Messages = std::vector<std::string_view>;
  // Reads in order; a message is a view, so each is checked before the next read.
  struct Read {
    std::string bytes;
    Messages messages;
    bool overflowed;
  };
  // The explicit lengths keep the zero bytes inside the literals: 4 + 1 + 4 + 1 + 2 = 12 in the
  // first row. Its tail "<c" waits for the next read, where "/>" completes "<c/>". The doubled
  // zero there yields no empty message.
  const Read reads[] = {
      {std::string("<a/>\0<b/>\0<c", 12), {"<a/>", "<b/>"}, false},
      {std::string("/>\0\0<d/>\0<e", 11), {"<c/>", "<d/>"}, false},  // the joined message outlives a new start
      {std::string("/>\0", 3), {"<e/>"}, false},
      {std::string(40, 'x'), {}, true},
      {std::string("<f/>\0", 5), {"<f/>"}, false},
  };
  // One assembler serves all rows, so their order matters. The 40 bytes without a zero exceed the
  // bound of 16, and "<f/>" in the next row must come out without any of them.
  TriCasterFeedAssembler assembler(16);
  for (const Read& read : reads) {
    const auto& result = assembler.append(read.bytes);
    EXPECT_EQ(result.messages, read.messages) << read.bytes;
    EXPECT_EQ(result.overflowed, read.overflowed) << read.bytes;
  }
}

TEST(TriCasterControllerTest, TheInputListPutsBlackFirstAndTakesNumbersAndLabels) {
  pugi::xml_document switcher;
  ASSERT_TRUE(switcher.load_string(
      "<switcher_update><inputs>"
      "<physical_input physical_input_number=\"Input1\" iso_label=\"Camera\"/>"
      "<physical_input physical_input_number=\"input2\"/>"
      "<simulated_input simulated_input_number=\"DDR1\" iso_label=\"Clips\"/>"
      "</inputs></switcher_update>"));
  pugi::xml_document tally;
  ASSERT_TRUE(tally.load_string(
      "<tally><column name=\"input1\" index=\"1\"/><column name=\"input2\" index=\"2\"/>"
      "<column name=\"ddr1\" index=\"3\"/><column name=\"preview\" index=\"4\"/><column name=\"black\" index=\"0\"/></tally>"));
  const auto inputs = TriCasterController::inputsFromDictionaries(switcher, tally, kTriCasterInputTypePreview);
  // The tally has five columns. The preview one, whose type is the third argument, is missing from
  // the result.
  ASSERT_EQ(inputs.size(), 4u);
  // Its column stands last in the document.
  EXPECT_EQ(inputs[0].tallyName, "black");
  // "input1" in the tally finds "Input1" in the switcher's list despite the case, and the
  // switcher's spelling is kept.
  EXPECT_EQ(inputs[1].switcherInputName, "Input1");
  EXPECT_EQ(inputs[1].isoLabel, "Camera");
  // This input has no iso_label, so its number text serves as the label.
  EXPECT_EQ(inputs[2].isoLabel, "input2");
  EXPECT_EQ(inputs[3].switcherInputName, "DDR1");
  EXPECT_EQ(inputs[3].isoLabel, "Clips");
  // The tally decides which inputs exist: without columns the switcher's three inputs give none.
  pugi::xml_document empty;
  EXPECT_TRUE(TriCasterController::inputsFromDictionaries(switcher, empty, 0).empty());
}

TEST(TriCasterControllerTest, DescribesItselfWithItsTwoOutputsInputDescriptionsAndPicture) {
  TriCasterController controller;
  ASSERT_EQ(controller.outputs().size(), 2u);
  EXPECT_EQ(controller.outputs()[0]->name(), "Program");
  EXPECT_EQ(controller.outputs()[0]->identifier(), "0");
  EXPECT_EQ(controller.outputs()[1]->name(), "Preview");
  EXPECT_EQ(controller.outputs()[1]->identifier(), "1");
  EXPECT_FALSE(controller.outputs()[0]->selectedSourceIdentifier().has_value());
  EXPECT_EQ(TriCasterController::switcherSubTitle(), "");
  EXPECT_TRUE(controller.updateSwitcherName());
  EXPECT_EQ(controller.switcherName(), "");

  TriCasterInput input(2, std::string("input3"), std::string("Input3"), std::string("Studio"), 3);
  // The description must print this 4 and not the number 3 given to the constructor.
  input.index = 4;
  const std::string text = input.description();
  // The object's address differs from run to run, so only the text around it is compared.
  EXPECT_TRUE(text.starts_with("<TriCasterInput: 0x")) << text;
  EXPECT_TRUE(text.ends_with("> Tally Name:'input3' SwitcherInput Name:'Input3' Iso label Studio, index:4")) << text;

  testing_support::TemporaryDirectory folder;
  auto bundle = std::make_shared<platform::Bundle>(folder.path());
  EXPECT_FALSE(TriCasterController::switcherImage(bundle).has_value());
  std::ofstream(folder / "NewTek.ico") << "icon";
  EXPECT_EQ(TriCasterController::switcherImage(bundle), folder / "NewTek.ico");
}

}  // namespace
}  // namespace control
