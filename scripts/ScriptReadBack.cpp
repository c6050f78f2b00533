#include "scripts/ScriptReadBack.h"

#include <algorithm>
#include <limits>

namespace kestrin {

CScriptReadBack::CScriptReadBack(CScript* document, QByteArray text)
    : m_scratch(document->IsTemplate() ? nullptr : &TemplateDocument()), m_text(std::move(text))
{
    m_root = document->GetTemplateNode();
    if (!document->IsTemplate() && m_root && m_root != &TemplateDocument())
        m_scratch.SetTemplateRef(m_root);
}

bool CScriptReadBack::Step(int sliceBytes)
{
    if (!Read()) {
        const int length = int(m_text.size());
        const int stopAt = m_resume.at + std::min(sliceBytes, std::numeric_limits<int>::max() - m_resume.at);
        m_result = m_scratch.ParseSlice(m_text.constData(), length, stopAt, m_resume);
        return false;
    }
    // A large route's nodes take as long to free as to read: leaves first,
    // from the end, so no node is unlinked from far along a list. An
    // attribute counts as a node, and a node of many loses them in parts.
    for (int left = std::max(1024, sliceBytes / BytesPerNode); left > 0;) {
        CScriptBaseItem* node = m_scratch.GetLastChild();
        if (!node)
            break;
        while (node->GetLastChild())
            node = node->GetLastChild();
        if (node->AttributeCount() >= left) {
            node->DropLastAttributes(left);
            break;
        }
        left -= 1 + node->AttributeCount();
        delete node;
    }
    return Done();
}

QByteArray CScriptReadBack::ErrorText()
{
    m_scratch.DescribeError(m_text, m_result);
    return m_scratch.ErrorText();
}

} // namespace kestrin
