#pragma once
// Sets the screen cursor for a scope (the wait cursor of a long step) and
// puts the previous one back. Only on the main thread; elsewhere it does
// nothing.

#include <Qt>

namespace kestrin {

class CursorStackAssist {
public:
    explicit CursorStackAssist(Qt::CursorShape cursor);
    CursorStackAssist(const CursorStackAssist&) = delete;
    CursorStackAssist& operator=(const CursorStackAssist&) = delete;
    ~CursorStackAssist() { Restore(); }

    void Restore();

    // The screen cursor found at construction (Qt::ArrowCursor when none was set).
    Qt::CursorShape oldCursor = Qt::ArrowCursor;
    bool active = false;
};

} // namespace kestrin
