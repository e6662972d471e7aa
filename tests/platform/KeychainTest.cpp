/*
 * Exercises a password store kept in one property-list file, with each fixture test working in its
 * own temporary folder. Items are addressed by service and account and may carry a label; the
 * checks cover exact round trips, absent items, file permissions and damaged or unreadable stores.
 * Calls return results, so a missing item (an empty optional) stays distinct from a failed read
 * (an error). Diagnostics are captured through a process-wide handler, which a test installs after
 * its setup so that only the messages of interest are counted. The last fixture tests open the
 * same file through two instances, first in turn and then from several threads.
 */
#include "platform/application/Keychain.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/files/Files.h"
#include "tests/common/TemporaryDirectory.h"

namespace platform {
namespace {

using namespace std::string_literals;

// The mask drops the file-type bits, so a regular file with mode 0100600 compares equal to 0600.
// If stat fails, the failure is recorded and the zeroed struct yields 0, which matches none of the
// modes expected below.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class KeychainTest : public ::testing::Test {
 protected:
  // Handlers installed by the tests capture vectors local to the test body, so none may stay
  // installed once the test is over.
  void TearDown() override { setDiagnosticHandler(nullptr); }

  // Flattens the result into a plain optional. A failed read is recorded as a test failure here,
  // because the nullopt then returned would otherwise pass for an absent item.
  std::optional<std::string> lookUp(const Keychain& keychain, std::string_view service, std::string_view account) {
    auto found = keychain.password(service, account);
    EXPECT_TRUE(found) << found.error().describe();
    return found ? *found : std::nullopt;
  }

  // Must stay first: members initialise in declaration order, and the path and the keychain below
  // are both built from this folder.
  testing_support::TemporaryDirectory folder_;
  // A folder that does not exist yet: the keychain creates it.
  const std::filesystem::path storePath_ = folder_ / "keychain" / "generic-passwords.plist";
  Keychain keychain_{storePath_};
};

TEST_F(KeychainTest, PasswordsRoundTripExactly) {
  // The s suffix keeps the embedded NUL, where a conversion from a plain literal would stop after
  // "nul". The literal is split after \x01 because the c of "control" is a hex digit and would be
  // read as part of the escape.
  const std::string passwords[] = {
      "plain",
      "p\u00e4ssw\u00f6rd \u5bc6\u7801 \U0001F511",   // non-ASCII UTF-8
      "nul\0and\x01" "control\x7f"s,                // bytes an XML string cannot carry
      "",
  };
  // Each pass overwrites the password of the same item, so the empty string, last in the list, is
  // what remains stored afterwards.
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    ASSERT_TRUE(keychain_.setPassword("Z\u00fcrich Studio", "op\u00e9rateur", password));
    EXPECT_EQ(lookUp(keychain_, "Z\u00fcrich Studio", "op\u00e9rateur"), password);
  }
  ASSERT_TRUE(keychain_.setPassword("Z\u00fcrich Studio", "other", "second"));
  // An empty password is still an item: this expects an optional holding "", not nullopt.
  EXPECT_EQ(lookUp(keychain_, "Z\u00fcrich Studio", "op\u00e9rateur"), "");
  EXPECT_EQ(lookUp(keychain_, "Z\u00fcrich Studio", "other"), "second");
}

TEST_F(KeychainTest, AbsentItemsAreNotErrors) {
  EXPECT_EQ(lookUp(keychain_, "service", "account"), std::nullopt);
  EXPECT_TRUE(keychain_.removePassword("service", "account"));
  EXPECT_FALSE(std::filesystem::exists(storePath_)) << "reading or removing must not create a store";

  ASSERT_TRUE(keychain_.setPassword("service", "account", "secret"));
  EXPECT_EQ(lookUp(keychain_, "service", "someone else"), std::nullopt);
  EXPECT_EQ(lookUp(keychain_, "other service", "account"), std::nullopt);
  // A prefix of a stored service name must not match; names are compared whole.
  EXPECT_EQ(lookUp(keychain_, "servic", "account"), std::nullopt);

  // With two accounts under one service, removing one must leave the other in place.
  ASSERT_TRUE(keychain_.setPassword("service", "second", "kept"));
  ASSERT_TRUE(keychain_.removePassword("service", "account"));
  EXPECT_EQ(lookUp(keychain_, "service", "account"), std::nullopt);
  EXPECT_EQ(lookUp(keychain_, "service", "second"), "kept");
}

TEST_F(KeychainTest, LabelsBelongToTheirItem) {
  // Unlike removal, labelling an absent item is an error, since there is nothing to attach the
  // label to.
  EXPECT_FALSE(keychain_.setLabel("switcher.local", "admin", "TriCaster login").ok()) << "no such item";
  ASSERT_TRUE(keychain_.setPassword("switcher.local", "admin", "first"));
  ASSERT_TRUE(keychain_.setLabel("switcher.local", "admin", "TriCaster login"));
  // A new password keeps the label; another account has none.
  ASSERT_TRUE(keychain_.setPassword("switcher.local", "admin", "second"));
  EXPECT_EQ(keychain_.label("switcher.local", "admin").value(), std::optional<std::string>("TriCaster login"));
  EXPECT_EQ(keychain_.label("switcher.local", "guest").value(), std::nullopt);
  ASSERT_TRUE(keychain_.removePassword("switcher.local", "admin"));
  EXPECT_EQ(keychain_.label("switcher.local", "admin").value(), std::nullopt);
  // Storing the item again under the same names shows that removal deleted the label, rather than
  // merely hiding it while the item was absent.
  ASSERT_TRUE(keychain_.setPassword("switcher.local", "admin", "third"));
  EXPECT_EQ(keychain_.label("switcher.local", "admin").value(), std::nullopt) << "a removed item's label is gone";
}

TEST_F(KeychainTest, StoreAndFolderAreOwnerOnly) {
  ASSERT_TRUE(keychain_.setPassword("service", "account", "secret"));
  EXPECT_EQ(modeOf(storePath_), 0600u);
  EXPECT_EQ(modeOf(storePath_.parent_path()), 0700u);
  // The mode is checked again after a rewrite, since saving over an existing store must not loosen
  // it.
  ASSERT_TRUE(keychain_.setPassword("service", "account", "changed"));
  EXPECT_EQ(modeOf(storePath_), 0600u);
}

TEST_F(KeychainTest, StoreOpenToOthersIsReportedAndTightened) {
  ASSERT_TRUE(keychain_.setPassword("service", "account", "secret"));
  // 0644 adds read permission for group and others to the owner-only 0600.
  ASSERT_EQ(::chmod(storePath_.c_str(), 0644), 0);
  std::vector<std::string> warnings;
  setDiagnosticHandler([&](DiagnosticLevel level, const std::string& message) {
    if (level == DiagnosticLevel::Warning) warnings.push_back(message);
  });

  // A single read does all three things: it returns the password, puts the mode back to 0600 and
  // issues one warning naming the file.
  EXPECT_EQ(lookUp(keychain_, "service", "account"), "secret");
  EXPECT_EQ(modeOf(storePath_), 0600u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(storePath_.string()), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find("secret"), std::string::npos) << "never log credentials";
}

// A damaged store once refused every password save, for good: it is kept
// aside, byte for byte, and the keychain starts afresh.
TEST_F(KeychainTest, DamagedStoreIsKeptAsideOnceAndTheKeychainStartsAfresh) {
  const std::string damagedStores[] = {
      "not a property list",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>GenericPasswords</key><dict>",  // truncated
      "<plist version=\"1.0\"><array/></plist>",                                                   // wrong root
      "<plist version=\"1.0\"><dict><key>GenericPasswords</key><dict><key>s</key><dict>"
      "<key>a</key><string>plain</string></dict></dict></dict></plist>",                           // wrong item type
  };
  std::vector<std::string> errors;
  setDiagnosticHandler([&](DiagnosticLevel level, const std::string& message) {
    if (level == DiagnosticLevel::Error) errors.push_back(message);
  });
  // A fresh folder and keychain for each sample keep one case's set-aside file from being taken
  // for another's.
  for (const std::string& contents : damagedStores) {
    SCOPED_TRACE(contents);
    testing_support::TemporaryDirectory folder;
    Keychain keychain(folder / "keychain" / "generic-passwords.plist");
    std::filesystem::create_directories(keychain.storePath().parent_path());
    ASSERT_TRUE(writeFileAtomically(keychain.storePath(), contents, true));
    errors.clear();

    // The save itself has to cope with the damage: it succeeds, and the old contents end up in the
    // file set aside.
    ASSERT_TRUE(keychain.setPassword("s", "a", "new"));
    EXPECT_EQ(lookUp(keychain, "s", "a"), "new");
    std::optional<std::filesystem::path> aside = keychain.takeDamagedStoreKeptAside();
    ASSERT_TRUE(aside.has_value());
    EXPECT_TRUE(aside->filename().string().starts_with("generic-passwords.plist.corrupt-")) << *aside;
    EXPECT_EQ(readFile(*aside).value(), contents);
    EXPECT_EQ(keychain.takeDamagedStoreKeptAside(), std::nullopt) << "named once";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(aside->string()), std::string::npos) << errors[0];
  }
}

TEST_F(KeychainTest, UnreadableStoreIsAnErrorNotAnAbsentItem) {
  // Unlike damaged contents, a store that cannot be read at all is not replaced: reading and
  // saving both fail.
  std::filesystem::create_directories(storePath_);  // a folder where the file should be
  auto read = keychain_.password("s", "a");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(kKeychainErrorDomain, KeychainErrorCode::StoreUnreadable)) << read.error().describe();
  EXPECT_FALSE(keychain_.setPassword("s", "a", "x"));
}

TEST_F(KeychainTest, InstancesOnOneFileSeeEachOthersWrites) {
  Keychain other(storePath_);
  ASSERT_TRUE(keychain_.setPassword("service", "first", "one"));
  EXPECT_EQ(lookUp(other, "service", "first"), "one");
  ASSERT_TRUE(other.setPassword("service", "second", "two"));
  // This instance has already used the store, so finding the other's later write shows it does not
  // answer from an outdated copy.
  EXPECT_EQ(lookUp(keychain_, "service", "second"), "two");
  ASSERT_TRUE(other.removePassword("service", "first"));
  EXPECT_EQ(lookUp(keychain_, "service", "first"), std::nullopt);
}

TEST_F(KeychainTest, ConcurrentWritersLoseNoUpdates) {
  Keychain other(storePath_);
  constexpr int kThreads = 4;
  constexpr int kItemsPerThread = 10;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 2 share one instance, 1 and 3 the other, so writers contend both within an
      // instance and across two.
      Keychain& keychain = t % 2 ? other : keychain_;
      for (int i = 0; i < kItemsPerThread; ++i) {
        const std::string account = std::to_string(t) + "-" + std::to_string(i);
        // The password is derived from the account, "2-7" giving "pw2-7", so a mixed-up item shows
        // as well as a lost one. Each thread counts only in its own element of failures, which
        // needs no lock.
        if (!keychain.setPassword("service", account, "pw" + account)) ++failures[t];
        auto read = keychain.password("service", account);
        if (!read || *read != "pw" + account) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // Checked again after the joins: an item its own thread read back could still have been dropped
  // by another thread's later save.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kItemsPerThread; ++i) {
      const std::string account = std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(lookUp(keychain_, "service", account), "pw" + account) << account;
    }
  }
}

// Compares paths only and stores nothing, so running the tests leaves the user's own keychain
// alone.
TEST(KeychainStandardTest, LivesUnderApplicationSupport) {
  EXPECT_EQ(Keychain::standardPath(), userApplicationSupportFolder() / "keychain" / "generic-passwords.plist");
  EXPECT_EQ(Keychain::standard().storePath(), Keychain::standardPath());
}

}  // namespace
}  // namespace platform
