/*
 * Carries clip rows between the catalogue's store and an export folder, in both directions. An
 * export fetches the store's rows, hands them to the export-folder functions and passes their
 * progress through reportProgress to the counter and the delegate. An import reads and checks the
 * folder as a whole and stores its rows in one transaction; after the commit the queued catalogue
 * operations are thrown away and the delegate is told that the application will quit. Without an
 * open store, both directions end in the error that catalogueUnavailable builds.
 */
#include "nodes/catalogue/CatalogueTransfer.h"

#include <set>
#include <string>

#include "foundation/log/CVNLogController.h"
#include "nodes/catalogue/CatalogueLogLevels.h"
#include "nodes/catalogue/CatalogueTransferErrors.h"
#include "nodes/media/ClipInfoKeys.h"
#include "platform/dispatch/Clock.h"

namespace nodes {
namespace {

using platform::Dictionary;
using platform::Error;
using platform::Result;
using platform::Status;

void log(std::uint32_t level, const std::string& text) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(level, false, text);
}

Error storeFailed(const std::string& what, const Error& cause) {
  return Error(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::ImportStoreFailed,
               what + ": " + cause.localizedDescription,
               Dictionary{{"underlyingError", platform::Value(cause.describe())}});
}

// Adds the reason the catalogue kept when its set-up or a store replacement failed, so the caller
// sees the cause and not just that the store is absent.
Error catalogueUnavailable(const ClipCatalogue& catalogue) {
  const std::optional<Error> why = catalogue.openError();
  return Error(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::ImportStoreFailed,
               "The clip catalogue is not open" + (why ? ": " + why->localizedDescription : std::string()));
}

// A new row leaves out what it has no value for.
CatalogueRow withoutNoneValues(const CatalogueRow& row) {
  CatalogueRow kept;
  for (const auto& [key, value] : row) {
    if (!value.isNone()) kept.emplace(key, value);
  }
  return kept;
}

Status storeImportedClips(ClipCatalogueStore& store, const std::vector<CatalogueRow>& rows, bool eraseExisting) {
  // An error returned from any step below ends the transaction as failed, so the deletions and the
  // rows written before it are not kept either.
  return store.performTransaction([&]() -> Status {
    if (eraseExisting) {
      // With A, B and C stored and B and D imported, A and C are deleted here; B is then updated
      // and D inserted below. B is not deleted and inserted anew, because what hangs on the clip
      // beyond its row values has to stay.
      std::set<std::string, std::less<>> imported;
      // Each row must hold text under clipinfo::kUniqueID: at() throws when the key is absent, and
      // the pointer from string() is dereferenced directly.
      for (const CatalogueRow& row : rows) imported.insert(*row.at(clipinfo::kUniqueID).string());
      Result<std::vector<std::string>> existing = store.fetchClipUniqueIDs({});
      if (!existing.ok()) return existing.error();
      ClipPredicate others;
      others.keyAttribute = ClipPredicate::KeyAttribute::UniqueID;
      for (std::string& uniqueID : *existing) {
        if (!imported.contains(uniqueID)) others.keys.push_back(std::move(uniqueID));
      }
      // With no keys the predicate would name no clips to delete, so the call is left out when all
      // stored clips are in the import.
      if (!others.keys.empty()) {
        Result<std::vector<std::string>> deleted = store.deleteClips(others);
        if (!deleted.ok()) return deleted.error();
      }
    }
    for (const CatalogueRow& row : rows) {
      const std::string& uniqueID = *row.at(clipinfo::kUniqueID).string();
      // An answer of false means that no stored clip has this ID, and the row is inserted instead.
      Result<bool> updated = store.updateClip(uniqueID, row);
      if (!updated.ok()) return updated.error();
      if (*updated) continue;
      if (Status inserted = store.insertClip(withoutNoneValues(row)); !inserted.ok()) return inserted;
    }
    return {};
  });
}

}  // namespace

CatalogueTransfer::CatalogueTransfer(ClipCatalogue& catalogue, CatalogueTransferDelegate* delegate)
    : catalogue_(catalogue), delegate_(delegate) {}

void CatalogueTransfer::reportProgress(double percent, bool indeterminate) {
  // Set before the delegate is called, so a delegate that reads exportProgressCounter() sees the
  // new value; it is also kept up when there is no delegate.
  exportProgressCounter_ = percent;
  if (delegate_) delegate_->updateExportProgressIndicatorWithDoubleValue(percent, indeterminate);
}

Result<platform::Array> CatalogueTransfer::clips() {
  ClipCatalogueStore* store = catalogue_.store();
  if (!store) return catalogueUnavailable(catalogue_);
  Result<std::vector<CatalogueRow>> rows = store->fetchClips({});
  if (!rows.ok()) return rows.error();
  return exportClips(*rows, [this](double percent, bool indeterminate) { reportProgress(percent, indeterminate); });
}

Status CatalogueTransfer::exportAllDataToFolder(const std::filesystem::path& folder) {
  ClipCatalogueStore* store = catalogue_.store();
  if (!store) return catalogueUnavailable(catalogue_);
  Result<std::vector<CatalogueRow>> rows = store->fetchClips({});
  if (!rows.ok()) {
    log(kProblemLevel, "Cannot read the clips to export (" + rows.error().localizedDescription + ")");
    return rows.error();
  }
  // Rounded down to whole microseconds, so the date is not later than the clock's reading.
  const platform::Date now = std::chrono::floor<std::chrono::microseconds>(platform::Clock::current().wallNow());
  // The nodes:: prefix is needed: inside the class the plain name finds this method, not the free
  // function.
  return nodes::exportAllDataToFolder(
      folder, *rows, now, [this](double percent, bool indeterminate) { reportProgress(percent, indeterminate); });
}

std::optional<Dictionary> CatalogueTransfer::exportInfosFromFolder(const std::filesystem::path& folder) const {
  return nodes::exportInfosFromFolder(folder);
}

Status CatalogueTransfer::importAllDataFromFolder(const std::filesystem::path& folder, bool eraseExisting) {
  // Each way out with an error goes through here, so the import panel is closed whatever step
  // failed.
  auto failed = [this](Error error) {
    if (delegate_) delegate_->stopImportProgressionPanelEndModalSession(false);
    return Status(std::move(error));
  };
  Result<std::vector<CatalogueRow>> rows = readExportFolder(folder);
  if (!rows.ok()) return failed(rows.error());
  // Looked up after the folder is read, so a bad folder is reported even when the catalogue is not
  // open.
  ClipCatalogueStore* store = catalogue_.store();
  if (!store) return failed(catalogueUnavailable(catalogue_));
  if (Status stored = storeImportedClips(*store, *rows, eraseExisting); !stored.ok()) {
    log(kProblemLevel, "Failed importing clips... (" + stored.error().localizedDescription + ")");
    return failed(storeFailed("The imported clips cannot be stored", stored.error()));
  }
  log(kInformationLevel, "Database Import Operation Committed");
  // The catalogue is read anew at the next start; writes queued before the
  // import would only overwrite what it brought.
  catalogue_.discardPendingOperations();
  if (delegate_) {
    delegate_->stopImportProgressionPanelEndModalSession(false);
    delegate_->showMessageVantelioWillQuit();
  }
  return {};
}

}  // namespace nodes
