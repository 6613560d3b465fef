/*
 * Looks up request headers and query parameters by exact name; an absent name and an empty value
 * both give "", so callers cannot tell them apart.
 */
#include "tools/github-sim/exchange.h"

namespace github_sim {

std::string Incoming::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

std::string Incoming::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace github_sim
