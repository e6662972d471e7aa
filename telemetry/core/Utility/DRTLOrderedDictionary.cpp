#include "telemetry/core/Utility/DRTLOrderedDictionary.h"

namespace telemetry::core {

const DRTLJSON& DRTLOrderedDictionary::objectForKey(const std::string& key) const {
  // Never destroyed: workers reach it during exit.
  static const DRTLJSON& kNull = *new DRTLJSON;
  auto it = json_.find(key);
  return it == json_.end() ? kNull : *it;
}

}  // namespace telemetry::core
