/*
 * Fills a registry that maps archived class names to the functions that rebuild their objects.
 * Most entries use decoderOf, which creates the object, lets it read its own keys and returns it
 * as a platform::Archivable. Those decoders always return an object, so unreadable fields are for
 * each class's decode to handle; the array entry can instead return an error.
 */
#include "telemetry/core/Logs/DRTLArchiveClasses.h"

#include "telemetry/core/Logs/DRTLAbstractLog.h"
#include "telemetry/core/Utility/DRTLCSExtensions.h"
#include "telemetry/core/Context/DRTLDevice.h"
#include "telemetry/core/Context/DRTLHistoryInfo.h"
#include "telemetry/core/Logs/DRTLLogWithProperties.h"
#include "telemetry/core/Logs/DRTLSharedSchemaLog.h"
#include "telemetry/core/Logs/DRTLTypedProperty.h"
#include "telemetry/core/Services/DRTLStartServiceLog.h"

namespace telemetry::core {

// The strings are the names stored in archives, so they have to stay as they are even if a C++
// type is renamed, or existing archives would no longer match. A new archivable class needs a
// registration of its own.
void registerCoreArchiveClasses(platform::KeyedArchiveRegistry& registry) {
  registry.registerClass("DRTLWrapperSdk", decoderOf<DRTLWrapperSdk>());
  // Nested objects need entries as well: DRTLAbstractLog::decode asks the decoder for its "device"
  // as an object of this class.
  registry.registerClass("DRTLDevice", decoderOf<DRTLDevice>());
  registry.registerClass("DRTLAbstractLog", decoderOf<DRTLAbstractLog>());
  registry.registerClass("DRTLLogWithProperties", decoderOf<DRTLLogWithProperties>());
  registry.registerClass("DRTLCustomPropertiesLog", decoderOf<DRTLCustomPropertiesLog>());
  registry.registerClass("DRTLStartServiceLog", decoderOf<DRTLStartServiceLog>());
  registry.registerClass("DRTLSharedSchemaLog", decoderOf<DRTLSharedSchemaLog>());
  registry.registerClass("DRTLCSExtensions", decoderOf<DRTLCSExtensions>());
  registry.registerClass("DRTLCSData", decoderOf<DRTLCSData>());
  registry.registerClass("DRTLMetadataExtension", decoderOf<DRTLMetadataExtension>());
  registry.registerClass("DRTLProtocolExtension", decoderOf<DRTLProtocolExtension>());
  registry.registerClass("DRTLUserExtension", decoderOf<DRTLUserExtension>());
  registry.registerClass("DRTLDeviceExtension", decoderOf<DRTLDeviceExtension>());
  registry.registerClass("DRTLOSExtension", decoderOf<DRTLOSExtension>());
  registry.registerClass("DRTLAppExtension", decoderOf<DRTLAppExtension>());
  registry.registerClass("DRTLNetExtension", decoderOf<DRTLNetExtension>());
  registry.registerClass("DRTLSDKExtension", decoderOf<DRTLSDKExtension>());
  registry.registerClass("DRTLLocExtension", decoderOf<DRTLLocExtension>());
  // Each kind of property value has its own class name, and that name alone selects the type to
  // create.
  registry.registerClass("DRTLStringTypedProperty", decoderOf<DRTLStringTypedProperty>());
  registry.registerClass("DRTLBooleanTypedProperty", decoderOf<DRTLBooleanTypedProperty>());
  registry.registerClass("DRTLDateTimeTypedProperty", decoderOf<DRTLDateTimeTypedProperty>());
  registry.registerClass("DRTLLongTypedProperty", decoderOf<DRTLLongTypedProperty>());
  registry.registerClass("DRTLDoubleTypedProperty", decoderOf<DRTLDoubleTypedProperty>());
  registry.registerClass("DRTLHistoryInfo", decoderOf<DRTLHistoryInfo>());
  registry.registerClass("DRTLSessionHistoryInfo", decoderOf<DRTLSessionHistoryInfo>());
  registry.registerClass("DRTLUserIdHistoryInfo", decoderOf<DRTLUserIdHistoryInfo>());
  registry.registerClass("DRTLDeviceHistoryInfo", decoderOf<DRTLDeviceHistoryInfo>());
  // An array whose element does not decode is refused whole.
  registry.registerClass("NSArray", [](const platform::KeyedArchiveDecoder& decoder)
                                        -> platform::Result<std::shared_ptr<platform::Archivable>> {
    auto array = std::make_shared<DRTLArchivedArray>();
    // Without a "root" key the result is an empty array, not an error.
    if (decoder.contains("root")) {
      auto elements = decoder.decodeObjects("root");
      // The error is passed on unchanged, so the caller sees why the element failed instead of
      // receiving a shorter array.
      if (!elements.ok()) return elements.error();
      // Moved out only after the ok() check, since a failed result has no elements to take.
      array->elements = std::move(*elements);
    }
    // Converted to the base pointer because the decoder's declared result holds a
    // platform::Archivable.
    return std::shared_ptr<platform::Archivable>(std::move(array));
  });
}

}  // namespace telemetry::core
