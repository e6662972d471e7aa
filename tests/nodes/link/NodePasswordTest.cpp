// Node passwords in a keychain store on a temporary file: add, replace,
// delete, non-ASCII text, and a store that cannot be used.

#include <gtest/gtest.h>

#include <fstream>

#include "nodes/link/NodePasswordKeychain.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/TemporaryDirectory.h"

namespace nodes {
namespace {

// Each test builds its own fixture, so every test starts from a new folder and a store without
// passwords in it. Nothing has to be deleted between tests.
class NodePassword : public ::testing::Test {
 protected:
  testing_support::TemporaryDirectory folder_;
  // Relies on the declaration order: folder_ is constructed first because the store's path is
  // built from it, and it is destroyed after the keychain that uses that path.
  platform::Keychain keychain_{folder_ / "keychain" / "passwords.plist"};
  const std::string service_ = nodePasswordServiceName("1B4E28BA-2FA1-41D2-883F-0016D3CCA427");
};

TEST_F(NodePassword, ServiceNameCarriesTheNodeUniqueID) {
  EXPECT_EQ(service_, "com.dirarovazovo.RuzizevuZazo.1B4E28BA-2FA1-41D2-883F-0016D3CCA427");
}

TEST_F(NodePassword, StoringAddsThenReplaces) {
  EXPECT_EQ(FindKeychainPasswordForService(service_, keychain_).status, kKeychainStatusItemNotFound);
  EXPECT_FALSE(KeychainPasswordForService(service_, keychain_).has_value());

  // The same call covers both cases: with no item for the service it adds one, with an item
  // present it replaces the password.
  EXPECT_EQ(StoreKeychainPasswordForService("first", service_, keychain_), kKeychainStatusSuccess);
  EXPECT_EQ(KeychainPasswordForService(service_, keychain_), "first");
  EXPECT_EQ(StoreKeychainPasswordForService("second", service_, keychain_), kKeychainStatusSuccess);
  EXPECT_EQ(KeychainPasswordForService(service_, keychain_), "second");

  // The full lookup also returns the item, which is read only after the status has been asserted,
  // because a lookup that finds nothing has no item to look into.
  KeychainLookup lookup = FindKeychainPasswordForService(service_, keychain_);
  ASSERT_EQ(lookup.status, kKeychainStatusSuccess);
  EXPECT_EQ(lookup.item->service, service_);
  EXPECT_EQ(lookup.item->account, "account");
  // Adding, unlike storing, does not overwrite: it answers a duplicate status and "second" stays
  // in place.
  EXPECT_EQ(AddKeychainPasswordForService(service_, "third", keychain_), kKeychainStatusDuplicateItem);
  EXPECT_EQ(KeychainPasswordForService(service_, keychain_), "second");
}

TEST_F(NodePassword, NonAsciiPasswordsAndNodeIDsSurvive) {
  const std::string password = "pässwörd – 日本語 🎬";
  const std::string service = nodePasswordServiceName("régie-2");
  ASSERT_EQ(StoreKeychainPasswordForService(password, service, keychain_), kKeychainStatusSuccess);
  EXPECT_EQ(KeychainPasswordForService(service, keychain_), password);
  // A fresh instance on the same file reads the same bytes.
  platform::Keychain reopened(keychain_.storePath());
  EXPECT_EQ(KeychainPasswordForService(service, reopened), password);
}

TEST_F(NodePassword, DeletingRemovesOnlyThatService) {
  const std::string otherService = nodePasswordServiceName("OTHER");
  ASSERT_EQ(StoreKeychainPasswordForService("a", service_, keychain_), kKeychainStatusSuccess);
  ASSERT_EQ(StoreKeychainPasswordForService("b", otherService, keychain_), kKeychainStatusSuccess);
  EXPECT_EQ(DeleteKeychainPasswordForService(service_, keychain_), kKeychainStatusSuccess);
  EXPECT_FALSE(KeychainPasswordForService(service_, keychain_).has_value());
  EXPECT_EQ(KeychainPasswordForService(otherService, keychain_), "b");
  // Deleting is repeatable. The item is already gone here, yet the answer is success, so a caller
  // need not look the item up first.
  EXPECT_EQ(DeleteKeychainPasswordForService(service_, keychain_), kKeychainStatusSuccess);
}

TEST_F(NodePassword, UnreadableStoreAnswersAnErrorStatusAndIsKept) {
  // A damaged store is kept aside and replaced (see the keychain's tests);
  // one that cannot be read at all stays, and every call says so.
  std::filesystem::create_directories(keychain_.storePath() / "in the way");
  // With a directory standing at the store's own path, the file cannot be opened for reading.
  // Capturing starts before the calls so that their messages are counted.
  testing_support::CapturedDiagnostics diagnostics;

  EXPECT_EQ(FindKeychainPasswordForService(service_, keychain_).status, kKeychainStatusIOError);
  EXPECT_FALSE(KeychainPasswordForService(service_, keychain_).has_value());
  EXPECT_EQ(StoreKeychainPasswordForService("x", service_, keychain_), kKeychainStatusIOError);
  EXPECT_GE(diagnostics.count("Node password"), 1u);

  // The failed store must not have cleared the path to write its own file there.
  EXPECT_TRUE(std::filesystem::is_directory(keychain_.storePath() / "in the way"));
}

}  // namespace
}  // namespace nodes
