#pragma once
// Reading a document's new text back before it is written: the text must
// parse as a route of the same template, or it is not saved.

#include "scripts/Script.h"

namespace kestrin {

class CScriptReadBack {
public:
    // Binds a scratch document to the template the document uses.
    CScriptReadBack(CScript* document, QByteArray text);

    // Reads on about sliceBytes more of the text, stopping only before a
    // tag or an attribute; once read, frees about as many of the nodes read;
    // true when done.
    bool Step(int sliceBytes);
    bool Read() const { return m_result != CScript::ParseStopped; }
    bool Done() const { return Read() && !m_scratch.GetFirstChild(); }
    // The parse result once read: 0 when the text reads back.
    int Result() const { return m_result; }
    // The error text of a failed read, with its line and position.
    QByteArray ErrorText();
    const QByteArray& Text() const { return m_text; }
    CScriptBaseItem* TemplateRoot() const { return m_root; }
    CScript& Scratch() { return m_scratch; }

private:
    // About what a route's node takes of its text.
    static constexpr int BytesPerNode = 32;
    CScript m_scratch;
    CScriptBaseItem* m_root = nullptr;
    QByteArray m_text;
    CScript::ParseResume m_resume;
    int m_result = CScript::ParseStopped;
};

} // namespace kestrin
