// Reads what decides whether the web processes can run in the engine's
// bubblewrap sandbox (core/sandbox.h has the rule).
#pragma once

#include "core/sandbox.h"

namespace kivo {

// Checks the two executables, the engine's switch, the runtime folder and
// the effective user, and starts a throw-away child in a new user and mount
// namespace.
SandboxFacts read_sandbox_facts();

}  // namespace kivo
