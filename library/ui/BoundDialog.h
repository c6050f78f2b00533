#pragma once
// The one way the program runs a modal dialog: bound to what it is about, so
// that the dialog closes unanswered when that goes under its event loop.

#include "library/BoxBond.h"

#include <functional>

class QDialog;

namespace kestrin {

// QDialog::exec() bound to bond; -1 when the bond broke before or while the
// dialog was open (whatever the user pressed), else exec()'s result.
int ExecBound(QDialog& dialog, const CBoxBond& bond = CBoxBond());

// Tests only: called with each dialog before it opens (the session ended
// under it, for example); empty in the program. Returns the previous one.
using ExecBoundHook = std::function<void(QDialog&)>;
ExecBoundHook SetExecBoundHook(ExecBoundHook hook);

} // namespace kestrin
