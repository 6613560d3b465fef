// The mock slot and the shape error of adapter functions.
#include "sdk/adapter_sdk.h"

namespace kit::sdk {

std::shared_ptr<MockAdapterBase>& defaultMockAdapter() {
  static std::shared_ptr<MockAdapterBase> slot;
  return slot;
}

base::Error errNotAFunction() {
  return base::Error::New(base::ErrorCode::kInvalid,
                          "the argument recevied by AdapterSDK.Run should be a function: "
                          "\n\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)");
}

}  // namespace kit::sdk
