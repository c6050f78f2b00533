#pragma once

namespace kestrin::test {

// The longest a test waits for what the simulator or the workbench does on its
// own: only a hang reaches it. A wait ends as soon as its event comes, so the
// bound costs a passing test nothing, and a machine running many tests beside
// builds may take many seconds over a start or a reply.
constexpr int Patience = 120000;

}  // namespace kestrin::test
