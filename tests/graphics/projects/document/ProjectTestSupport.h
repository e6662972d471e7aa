#pragma once
// What the project document tests share: small item classes registered
// under the project file's element names, a bundle holding our schemas, the
// captured technical log and the item defaults. Header only.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/base/CVNCondition.h"
#include "graphics/items/base/ItemRoles.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "platform/application/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::projects::testing {

// An image: a media file the package may hold under "Assets".
class TestImageItem : public items::CVNCGItem, public items::CVNCGAssetItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::string CGItemTypeKey() const override { return "image"; }
  std::string assetWrapperID() const override { return assetWrapperID_; }
  std::optional<std::filesystem::path> fileURL() const override { return fileURL_; }
  std::optional<std::filesystem::path> defaultFileURL() const override { return defaultFileURL_; }
  void setFileURL(std::optional<std::filesystem::path> url) override { fileURL_ = std::move(url); }
  std::string assetUniqueID() const override { return {}; }

  std::string assetWrapperID_;
  std::optional<std::filesystem::path> fileURL_;
  std::optional<std::filesystem::path> defaultFileURL_;

 protected:
  void writeXMLChildren(pugi::xml_node element) const override {
    CVNCGItem::writeXMLChildren(element);
    if (!assetWrapperID_.empty()) element.append_child("assetWrapperID").text() = assetWrapperID_.c_str();
  }
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element,
                                                    items::ItemProject* project) override {
    if (auto error = CVNCGItem::initWithXMLElement(element, project)) return error;
    assetWrapperID_ = element.child("assetWrapperID").text().get();
    return std::nullopt;
  }
};

// A live input: the project's closed captions come from it by default.
class TestLiveItem : public items::CVNCGItem, public items::ProjectCaptionSourceItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::string CGItemTypeKey() const override { return "live"; }
  bool isLiveInput() const override { return true; }
};

// A ticker fed by data: it offers "Running" (its "isHidden" equal to 1) as
// start and stop condition.
class TestTickerItem : public items::CVNCGItem, public items::ProjectConditionSourceItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::string CGItemTypeKey() const override { return "ticker"; }
  std::vector<std::shared_ptr<items::CVNCondition>> possibleStartConditions() const override { return {running()}; }
  std::vector<std::shared_ptr<items::CVNCondition>> possibleStopConditions() const override { return {running()}; }

  const std::shared_ptr<items::CVNCondition>& running() const {
    if (!running_) {
      auto self = std::const_pointer_cast<CVNCGItem>(shared_from_this());
      running_ = items::CVNCondition::initWithItem(self, "isHidden", platform::Value(1), "Running");
    }
    return running_;
  }

 private:
  mutable std::shared_ptr<items::CVNCondition> running_;
};

// Registers the test classes: "image", "live", "ticker", and "movie", whose reading
// always fails (an item the program cannot read).
inline void registerTestItemClasses() {
  items::CVNCGItemFactory::registerItemClass<TestImageItem>("image");
  items::CVNCGItemFactory::registerItemClass<TestLiveItem>("live");
  items::CVNCGItemFactory::registerItemClass<TestTickerItem>("ticker");
  items::CVNCGItemFactory::registerItemClass(
      "movie", [](const pugi::xml_node&, items::ItemProject*) -> platform::Result<std::shared_ptr<items::CVNCGItem>> {
        return platform::Error("TestItem", 7, "the movie cannot be read");
      });
}

inline std::filesystem::path schemaFolder() { return VZ_PROJECT_SCHEMAS_DIR; }

class ProjectTest : public ::testing::Test {
 protected:
  ProjectTest() {
    registerTestItemClasses();
    platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(schemaFolder()));
  }
  ~ProjectTest() override {
    document_.reset();
    platform::RunLoop::main().drainReadyTasks();
    platform::Bundle::setMainForTesting(nullptr);
  }

  std::shared_ptr<TestImageItem> image(const std::string& name, foundation::Rect frame = {{0, 0}, {100, 50}}) {
    auto item = items::CVNCGItem::createWithFrame<TestImageItem>(frame);
    item->setDisplayName(name);
    return item;
  }

  void drainMainQueue() { platform::RunLoop::main().drainReadyTasks(); }

  items::testing::ScopedItemDefaults defaults_;
  testing_support::CapturedTechnicalLog log_{defaults_.userDefaults()};
  testing_support::TemporaryDirectory folder_;
  std::shared_ptr<CVNCGProjectDocument> document_ = CVNCGProjectDocument::create();
};

}  // namespace graphics::projects::testing
