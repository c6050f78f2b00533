#pragma once
// The rows of a template node's tunes as the template editor shows them: the
// tunes a node of the chosen kind uses, with the node's values or proposed
// ones, rows that come and go with the values of others, and numbered rows
// for the copying operations. Saving writes the rows back as attributes.

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace kestrin {

class CScriptTmplItem;

// Row kinds: the low bits choose the value list, the rest are flags.
enum : uint32_t {
    TR_LIST = 31,
    TR_LABEL = 0,
    TR_YES_NO = 1,
    TR_TYPE_LIST = 2,
    TR_STYLE_LIST = 3,
    TR_COLOR = 12,
    TR_NUMBERED = 14,
    TR_SIMPLE_TEXT = 32,
    TR_FREE = 64,
    TR_STYLE = 128,
    TR_SELECT = 256,
    TR_TYPE = 512,
};

// Kinds of template node, in the order of the kind list.
enum : int {
    TK_NODE = 0,
    TK_ATTRIBUTE = 1,
    TK_TUNES = 2,
    TK_COPYING = 3,
    TK_ROOT = 4,
    TK_CONVERTOR = 5,
    TK_CONV_ITEM = 6,
    TK_COUNT = 7,
};

struct TUNES_ROW {
    QByteArray name;
    QByteArray value;
    uint32_t kind = 0;
    bool IsLabel() const { return (kind & TR_LIST) == TR_LABEL && !(kind & ~TR_LIST) && name.isEmpty(); }
    bool IsNumbered() const { return (kind & TR_LIST) == TR_NUMBERED; }
};

class CTmplTunesRows {
public:
    explicit CTmplTunesRows(CScriptTmplItem* node) : m_node(node) {}

    static QList<QByteArray> KindNames();
    // The kind a node has now, by the precedence of its tunes.
    static int KindIndex(CScriptTmplItem* node);
    static QByteArray KindMarker(int kind);
    // The value list of a row kind; "-" is a separator.
    static QList<QByteArray> ValueList(uint32_t kind);

    void FillTunesGrid(int kind);
    // position -1 appends; the index of the row is returned.
    int AddTunesRow(const QByteArray& name, const QByteArray& initial, uint32_t kind, int position = -1);
    bool DeleteTunesRow(int row);
    // Deletes the rows with the flag; gives the topmost row whose low bits
    // equal low, -1 when none.
    int RemoveDependentRows(uint32_t flag, uint32_t low);
    void AddTypeRows();
    void AddStyleRows();
    void AddSimpleTextRows();
    void AddSelectRows();
    void AddDisplayRows(bool icons);

    // A word chosen from a row's list: the row takes it and its dependent
    // rows follow; "Add"/"Delete" on a numbered row insert or delete one.
    // True when anything changed.
    bool ChooseValue(int row, const QByteArray& word);
    bool MayTypeIn(int row) const;

    // Whether saving would change the node.
    bool ChangedAttributes() const;
    // Writes every row and the kind marker; the caller checks the rows first.
    bool SaveAttributes();
    // Attribute names of the rows in order (numbered rows under their numbers,
    // empty ones and labels as empty names).
    QList<QByteArray> AttributeNames() const;

    int Kind() const { return m_kind; }
    QList<TUNES_ROW> rows;

private:
    int NumberOf(int row) const;
    void InsertRows(int after, const QList<TUNES_ROW>& added);

    CScriptTmplItem* m_node;
    int m_kind = TK_NODE;
};

} // namespace kestrin
