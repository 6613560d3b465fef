// Environment variables that hand a state value to the tool.
#include "adapters/vextrel-capture/workflow.h"

namespace vextrel {

kit::base::Error setFromState(const std::string& var, std::string_view key, const std::string& value,
                              CaptureOps& ops) {
  // The environment ends a value at its first NUL byte: the tool would see less than the state holds.
  if (value.find('\0') != std::string::npos)
    return kit::base::Errorf(kit::base::ErrorCode::kInvalid, "setenv {}: {} holds a NUL byte", var, key);
  return ops.setEnv(var, value);
}

}  // namespace vextrel
