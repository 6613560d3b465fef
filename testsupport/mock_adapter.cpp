// Installing a mock adapter, and the default logger it borrows while it is installed.
#include "testsupport/mock_adapter.h"

#include <optional>

namespace kit::testsupport {
namespace {
// The default logger from before the installed mock's logger took its place.
std::optional<log::Entry>& savedLogger() {
  static std::optional<log::Entry> saved;
  return saved;
}
}  // namespace

void installMockAdapter(std::shared_ptr<sdk::MockAdapterBase> mock, MockLogger* logger) {
  UninstallMockAdapter();
  sdk::defaultMockAdapter() = std::move(mock);
  if (logger) savedLogger() = log::replaceDefault(logger->entry());
}

void UninstallMockAdapter() {
  sdk::defaultMockAdapter().reset();
  if (savedLogger()) {
    log::replaceDefault(std::move(*savedLogger()));
    savedLogger().reset();
  }
}

}  // namespace kit::testsupport
