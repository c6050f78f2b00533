#include "link/NavigatorSession.h"

TNavigatorSession::TNavigatorSession(uint32_t number)
    : m_number(number)
{
}

// Parts go in the reverse order of their making: a later part may refer to
// an earlier one.
TNavigatorSession::~TNavigatorSession()
{
    while (!m_parts.empty())
        m_parts.pop_back();
}

void TNavigatorSession::End()
{
    if (m_ended)
        return;
    m_ended = true;
    Break();
}
