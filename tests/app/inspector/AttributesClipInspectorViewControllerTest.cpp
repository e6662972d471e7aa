// The Attributes pane: mixed values, the box, node replacement, pending edits.

#include <gtest/gtest.h>

#include "tests/app/inspector/InspectorFixture.h"

namespace app::inspector::testing {
namespace {

// Gives node A a small set of attributes from two plugins. Tests then select rows, work the
// editors as the operator would and look at the clips, the pane's state and what the context
// recorded.
class AttributesPaneTest : public InspectorTest {
 protected:
  void SetUp() override {
    // The arguments are plugin, name, default value, the choices if the value is limited to a
    // list, and whether the attribute is writable. Hidden is not writable and must stay out of the
    // pane.
    context.attributes[kNodeA] = {makeAttribute("Output", "Logo", "Off", {"Off", "On"}),
                                  makeAttribute("Output", "Caption", "none"),
                                  makeAttribute("alpha plug", "Clip End Behaviour", "Stop", {"Stop", "Loop", "Hold"}),
                                  makeAttribute("Output", "Hidden", "x", {}, false)};
    // Comes after the attributes are set, so the panes find them when the key window refreshes
    // them.
    playlistWindowBecomesKey();
  }
  AttributesClipInspectorViewController& pane() { return inspector.attributesClipInspectorViewController(); }
  AttributeViewController& editor(const std::string& name) {
    AttributeViewController* found = pane().editor(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }
  // No value means that the clip does not carry the attribute. An attribute that is there but
  // holds no string gives an empty text, so the two cases stay apart.
  static std::optional<std::string> attributeOf(const nodes::PlaylistItem& item, const std::string& name) {
    const auto attributes = item.attributes();
    if (!attributes || !attributes->contains(name)) return std::nullopt;
    return attributes->at(name).stringOr("");
  }
};

TEST_F(AttributesPaneTest, OutlineListsWritableAttributesByPluginSortedCaseInsensitively) {
  selectRows({0});
  const auto& plugins = pane().state().plugins;
  ASSERT_EQ(plugins.size(), 2U);
  // In plain character order the capital O of Output would come before the small a. Caption and
  // Logo were added the other way round, so their order comes from sorting too.
  EXPECT_EQ(plugins[0].first, "alpha plug");
  EXPECT_EQ(plugins[1].first, "Output");
  EXPECT_EQ(plugins[1].second, (std::vector<std::string>{"Caption", "Logo"}));
  EXPECT_EQ(pane().editor("Hidden"), nullptr);
}

TEST_F(AttributesPaneTest, DifferingValuesShowAMixedBoxAnEmptyFieldAndABoldLabel) {
  clip(0)->setAttributes(platform::Dictionary{{"Caption", platform::Value("A")}});
  clip(1)->setAttributes(platform::Dictionary{{"Caption", platform::Value("B")}});
  // Both clips carry the attribute with different values, which is enough for a mixed box; no clip
  // has to lack it.
  selectRows({0, 1});
  const AttributeEditorState& state = editor("Caption").state();
  EXPECT_EQ(state.checkBox, CheckState::Mixed);
  EXPECT_EQ(state.value, "");
  EXPECT_TRUE(state.labelBold);
}

TEST_F(AttributesPaneTest, UncheckingRemovesTheValueAndShowsTheDefaultDisabled) {
  clip(0)->setAttributes(platform::Dictionary{{"Caption", platform::Value("A")}});
  clip(1)->setAttributes(platform::Dictionary{{"Caption", platform::Value("A")}});
  selectRows({0, 1});
  AttributeViewController& caption = editor("Caption");
  ASSERT_EQ(caption.state().checkBox, CheckState::On);
  // One click takes the box from on to off and removes the attribute from both selected clips. The
  // field then shows the attribute's default, none, which is not written to the clips.
  caption.attributeEnabledCheckboxChanged();
  EXPECT_EQ(attributeOf(*clip(0), "Caption"), std::nullopt);
  EXPECT_EQ(attributeOf(*clip(1), "Caption"), std::nullopt);
  EXPECT_EQ(caption.state().checkBox, CheckState::Off);
  EXPECT_EQ(caption.state().value, "none");
  EXPECT_FALSE(caption.state().controlEnabled);
  EXPECT_FALSE(caption.state().labelBold);
  EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(AttributesPaneTest, PlayingNodeGetsTheClipAndOnlyABRollAlsoPosts) {
  context.playlistOnNode[kNodeA] = "playlist-1";
  selectRows({1});
  // Typing leaves the text pending; attributeValueFieldChanged then commits it and tells whether
  // it was accepted.
  editor("Logo").controlTextDidChange("On");
  ASSERT_TRUE(editor("Logo").attributeValueFieldChanged());
  // Clip 1 is replaced on node A because that node has this playlist loaded. Without A-B roll this
  // is all that happens, and no change notification is posted.
  EXPECT_EQ(context.replacements, (std::vector<Replacement>{{1, kNodeA}}));
  EXPECT_EQ(changeNotifications, 0);

  // Set between two equal edits, so the extra notification can be put down to A-B roll alone. The
  // second edit still replaces the clip as well.
  document->setAbRoll(true);
  editor("Logo").controlTextDidChange("Off");
  ASSERT_TRUE(editor("Logo").attributeValueFieldChanged());
  EXPECT_EQ(context.replacements.size(), 2U);
  EXPECT_EQ(changeNotifications, 1);
  EXPECT_EQ(lastChangeInfo.at("playlistUniqueID").stringOr(""), "playlist-1");
}

TEST_F(AttributesPaneTest, ATypedValueIsSavedBeforeTheSelectionChangesAndTheBoxStaysOn) {
  selectRows({0});
  AttributeViewController& caption = editor("Caption");
  caption.controlTextDidChange("typed");
  caption.attributeEnabledCheckboxChanged();  // off -> on writes the typed text
  // Nothing commits this text before the selection changes. It must go to clip 0, where it was
  // typed, and not to clip 2, which is selected next.
  caption.controlTextDidChange("typed again");
  selectRows({2});
  EXPECT_EQ(attributeOf(*clip(0), "Caption"), "typed again");
  EXPECT_EQ(attributeOf(*clip(2), "Caption"), std::nullopt);
  selectRows({0});
  EXPECT_EQ(editor("Caption").state().checkBox, CheckState::On);
  EXPECT_EQ(editor("Caption").state().value, "typed again");
}

TEST_F(AttributesPaneTest, RefusedValuesChangeNothing) {
  selectRows({0});
  // A line break, a text of 4097 characters, and a value that is not among the choices Off and On.
  const std::pair<const char*, std::string> refused[] = {
      {"Caption", "line\nbreak"}, {"Caption", std::string(4097, 'x')}, {"Logo", "Sometimes"}};
  for (const auto& [name, value] : refused) {
    editor(name).controlTextDidChange(value);
    EXPECT_FALSE(editor(name).attributeValueFieldChanged()) << name;
    // The clip had no such attribute before, and a refused value must not create it, not even with
    // the default.
    EXPECT_EQ(attributeOf(*clip(0), name), std::nullopt) << name;
  }
  EXPECT_EQ(changeNotifications, 0);
}

TEST_F(AttributesPaneTest, AFileValueSaysWhenTheNodeHasNoSuchFile) {
  auto logo = makeAttribute("Graphics: News", "News: Logo", "/pictures/logo.png");
  // The value type decides whether the text is checked against the node's files. The Title
  // attribute differs in this, so the same kind of path brings no note there.
  logo->setValueType("File");
  auto title = makeAttribute("Graphics: News", "News: Title", "Breaking");
  title->setValueType("String");
  context.attributes[kNodeA] = {logo, title};
  context.nodeFiles = {{kNodeA, "/media/storm.png"}, {kNodeB, "/media/other.png"}};
  // Prepared for the end of the test: node A does not have this file, and the value is on the clip
  // without having been typed.
  clip(1)->setAttributes(platform::Dictionary{{"News: Logo", platform::Value("/media/gone.png")}});
  selectRows({0});
  const struct {
    const char* name;
    std::string typed;
    std::string note;
  } cases[] = {
      {"News: Logo", "/media/storm.png", ""},
      {"News: Logo", "/media/missing.png", kNoSuchFileText},
      {"News: Logo", "/media/other.png", kNoSuchFileText},  // another node's
      {"News: Logo", "storm.png", kNoSuchFileText},
      {"News: Logo", "/pictures/logo.png", ""},  // the item's own
      {"News: Logo", "", ""},
      {"News: Title", "/media/missing.png", ""},  // a text, not a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    AttributeViewController& edited = editor(c.name);
    // The box stays on between the cases for the same attribute, so a second click would switch it
    // off and remove the value.
    if (edited.state().checkBox != CheckState::On) edited.attributeEnabledCheckboxChanged();
    edited.controlTextDidChange(c.typed);
    // A missing file is not a refusal: the value is accepted, and the note only informs.
    ASSERT_TRUE(edited.attributeValueFieldChanged());
    EXPECT_EQ(edited.state().note, c.note);
  }
  // A clip that carries a file the node lacks says so when selected, and no more once the box is off.
  selectRows({1});
  EXPECT_EQ(editor("News: Logo").state().note, kNoSuchFileText);
  editor("News: Logo").attributeEnabledCheckboxChanged();
  EXPECT_EQ(editor("News: Logo").state().note, "");
}

TEST_F(AttributesPaneTest, ClipEndBehaviourRecomputesThePlaylistTimesAndExplainsMediaBrowserClips) {
  clip(0)->setMediaItemDurationInSeconds(10);
  selectRows({0});
  editor("Clip End Behaviour").controlTextDidChange("Loop");
  ASSERT_TRUE(editor("Clip End Behaviour").attributeValueFieldChanged());
  // The clip's end behaviour is read from the attribute just written, so the text Loop must come
  // back as the matching enum value.
  EXPECT_EQ(clip(0)->clipEndBehaviour(), nodes::ClipEndBehaviour::Loop);

  // The selection is put in place before the post, since the notification itself carries no clips.
  context.browserSelection = {clip(1)};
  context.center.post(kMediaBrowserSelectionDidChangedNotification);
  EXPECT_EQ(pane().state().selectionValidation, kMediaBrowserAttributesText);
  EXPECT_TRUE(pane().state().scrollViewHidden);
}

TEST_F(AttributesPaneTest, ExpandedPluginsAndEditorsSurviveANewAttributeList) {
  selectRows({0});
  AttributeViewController* before = pane().editor("Caption");
  pane().outlineViewItemWillExpand("Output");
  context.attributes[kNodeA].push_back(makeAttribute("Output", "Extra"));
  context.center.post(kPossibleClipAttributeDidChangeNotification);
  // Compares addresses: the editor must be the same object and not a new one of the same name, so
  // that its state survives the refresh.
  EXPECT_EQ(pane().editor("Caption"), before);
  EXPECT_NE(pane().editor("Extra"), nullptr);
  EXPECT_TRUE(pane().openPluginNames().contains("Output"));
}

}  // namespace
}  // namespace app::inspector::testing
