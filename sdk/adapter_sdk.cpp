// The error of a missing adapter function.
#include "sdk/adapter_sdk.h"

namespace kit::sdk {

base::Error errNotAFunction() {
  return base::Error::New(base::ErrorCode::kInvalid,
                          "the argument recevied by AdapterSDK.Run should be a function: "
                          "\n\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)");
}

}  // namespace kit::sdk
