#pragma once
// The node of the script and template documents. Names, values and texts are
// bytes in the file's code page, kept and written exactly as read.

#include "library/Buffers.h"
#include "scripts/ScriptHost.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace kestrin {

class CScript;
class StatisticInfo;
struct CONVERTION_CONTEXT_ITEM;

struct TAG_ATTRIBUTE {
    QByteArray name;
    QByteArray value;
};

// Position codes of Include, MoveTo and MayInclude.
enum : int {
    POS_BEFORE = 0,
    POS_AFTER = 1,
    POS_INSIDE = 2,
    POS_NONE = 3,
};

// Colours are 0x00BBGGRR.
constexpr uint32_t ScriptColorWindowText = 0x80000008u;
constexpr uint32_t ScriptColorRed = 0x000000FFu;

// Most element levels a document may nest; deeper nesting would overflow the
// stack in the recursive operations.
constexpr int ScriptMaxDepth = 1000;
// Most nodes one creation (a command, a template fill) may append.
constexpr int ScriptMaxCreatedNodes = 10000;

class CScriptBaseItem {
public:
    CScriptBaseItem(CScriptBaseItem* parent, int position);
    virtual ~CScriptBaseItem();
    CScriptBaseItem(const CScriptBaseItem&) = delete;
    CScriptBaseItem& operator=(const CScriptBaseItem&) = delete;

    CScriptBaseItem* GetParent() const { return m_parent; }
    CScriptBaseItem* GetNext() const { return m_next; }
    CScriptBaseItem* GetPrev() const { return m_prev; }
    CScriptBaseItem* GetFirstChild() const { return m_firstChild; }
    CScriptBaseItem* GetLastChild() const { return m_lastChild; }
    virtual CScript* GetDocument();
    virtual CScriptBaseItem* GetRootItem();
    virtual bool MayInclude(int position);
    virtual QByteArray GetName() = 0;
    virtual void SetName(const QByteArray& name) = 0;
    virtual QByteArray GetCaption();
    // The caption's first bytes, more than most only when it is longer: a
    // caption of a long value is not made whole to show its start.
    virtual QByteArray GetCaptionStart(qsizetype most);
    virtual bool ChangeTemplate(CONVERTION_CONTEXT_ITEM* context);
    virtual uint32_t GetTextColor();
    virtual int GetAddingFontSize();
    virtual bool GetBold();
    virtual bool GetItalic();
    virtual bool GetUnderline();
    virtual int GetIconIdx(int state);
    virtual CScriptBaseItem* GetTemplateNode();
    virtual bool IsShowInTree();
    virtual bool IsAlways2Tags();
    virtual bool IsTagUsed();
    virtual bool SaveNodeText();
    virtual bool SaveWithoutChildren();
    void ClearContent();
    virtual QByteArray GetBasePath();
    virtual void ReadTunes();
    virtual bool ExpandCopies();
    virtual void LinkReferenceKinds();
    virtual int CheckReferences(QByteArray& report);
    virtual int FillWaveFilesList(QStringList& list);
    virtual bool CanLinkToTemplate(CScriptBaseItem* parentTemplate, bool children);
    virtual CScriptBaseItem* LinkToTemplate(int mode);
    virtual bool IsNameEditable() = 0;
    bool HasSavedChildren();
    virtual bool IsSimpleText();
    virtual int ConvertToText(char* buffer, int size, int flags);
    virtual bool MayShowAttributes();
    // The attribute panel of the node, through the editor's windows.
    virtual void ShowAttributes(QWidget* panel, QWidget* tree);
    virtual void HideAttributes();
    virtual bool ChangedAttributes();
    virtual bool CheckAttributes(bool quiet);
    virtual bool SaveAttributes();
    virtual void ApplyTemplate(int menuIndex, int flags);
    virtual bool MayDelete();
    virtual bool CopyFrom(CScriptBaseItem* source, bool attributesOnly, bool keepChildren);
    virtual bool MayToUseFile(const QString& fileName);
    virtual bool UseFile(const QString& fileName);
    virtual QByteArray GetFullName(int mode);
    virtual QByteArray GetFullCaptionCore(bool withParents, int mode);
    // With attributes, also adds the attributes without a template node of
    // every node walked: the two counts in one walk over a large route.
    virtual int CountNodesWithoutTemplate(StatisticInfo* statistics, int* attributes = nullptr);
    virtual int FillFreeItemsMenu(ScriptMenu* menu);

    // Links.
    bool Include(CScriptBaseItem* target, int position);
    void Unlink();
    bool MayMoveTo(CScriptBaseItem* target, int position);
    bool MoveTo(CScriptBaseItem* target, int position);

    // Questions about the tree.
    int GetDepth();
    int GetSameNameIndex();
    static bool IsInside(CScriptBaseItem* node, CScriptBaseItem* other);
    static int GetDistance(CScriptBaseItem* a, CScriptBaseItem* b, int flags);
    static CScriptBaseItem* GetCommonParent(CScriptBaseItem* a, CScriptBaseItem* b);
    static bool IsSameKind(CScriptBaseItem* a, CScriptBaseItem* b);
    bool IsModified() const;
    void ClearModified();
    void SetModified() { m_modified = true; }
    int ChildCount() const;
    // Grows with every node destroyed: whoever keeps node pointers beyond
    // the moment compares it to know they may have gone.
    static uint64_t Deletions();

    // Attributes.
    int FindAttribute(const QByteArray& name) const;
    bool SetAttribute(const QByteArray& name, const QByteArray& value);
    bool RemoveAttribute(const QByteArray& name);
    void ClearAttributes();
    // Room for count attributes, so that a long list does not grow by
    // doubling.
    void ReserveAttributes(int count);
    // Drops the last count attributes: a node of very many is freed a part
    // at a time.
    void DropLastAttributes(int count);
    int AttributeCount() const { return int(m_attributes.size()); }
    const TAG_ATTRIBUTE& Attribute(int i) const { return m_attributes[i]; }

    const QByteArray& OwnText() const;
    void SetOwnText(const QByteArray& text);
    intptr_t Tag() const { return m_tag; }
    void SetTag(intptr_t tag) { m_tag = tag; }

    // Value iteration.
    bool FirstValue(QByteArray& path, QByteArray& value);
    bool NextValue(QByteArray& path, QByteArray& value);

    // Paths, template values and node commands.
    bool FindSubItem(const QByteArray& path, CScriptBaseItem*& next, QByteArray& rest, int flags);
    static bool WalkToLastItem(CScriptBaseItem*& current, QByteArray& path, int flags);
    static CScriptBaseItem* ResolvePath(CScriptBaseItem* node, const QByteArray& path, QByteArray& last, bool create);
    static CScriptBaseItem* GetTemplate(CScriptBaseItem* node, const QByteArray& path);
    bool GetAttribute(const QByteArray& path, QByteArray& value);
    bool SetAttributeByPath(const QByteArray& path, const QByteArray& value);
    // Whether SetAttributeByPath would take the path, without changing
    // anything: the nodes on it exist or only the last one is to be made.
    bool MaySetAttributeByPath(const QByteArray& path);
    static QByteArray GetAttributeText(CScriptBaseItem* node, const QByteArray& path, const QByteArray& def);
    static int GetAttributeInt(CScriptBaseItem* node, const QByteArray& path, int def);
    static bool GetAttributeBool(CScriptBaseItem* node, const QByteArray& path, bool def);
    static bool ApplyCommands(CScriptBaseItem* node, const QByteArray& commands);
    static void UseTemplate(CScriptBaseItem* node, CScriptBaseItem* templateNode, int menuIndex, int flags);

    // Counting and copying.
    using AttributeFilter = bool (*)(void* argument, CScriptBaseItem* node, const TAG_ATTRIBUTE& attribute);
    static int CountAttributesWithoutTemplate(CScriptBaseItem* node, bool recursive, AttributeFilter filter, void* argument);
    void TakeOver(CScriptBaseItem* source);
    static QByteArray GetFullCaption(CScriptBaseItem* node, bool withParents, int mode);

    // The writer.
    int WriteText(char* buffer, int size, int flags);
    static int WriteChildrenText(CScriptBaseItem* node, char*& buffer, int& size, int flags);
    static void CopyBounded(char* destination, const QByteArray& text, int size);

protected:
    // The base form of CopyFrom; derived classes make the copies of children.
    bool CopyFromBase(CScriptBaseItem* source, bool attributesOnly, bool keepChildren);

private:
    friend class CScript;
    bool IterationStep(QByteArray& path, QByteArray& value);

    CScriptBaseItem* m_parent = nullptr;
    CScriptBaseItem* m_next = nullptr;
    CScriptBaseItem* m_prev = nullptr;
    CScriptBaseItem* m_firstChild = nullptr;
    CScriptBaseItem* m_lastChild = nullptr;
    // The walk of FirstValue and NextValue, only while one runs.
    struct ValueIteration;
    // What only some nodes hold, apart: a route of tiny elements has a node
    // for each of them, and none of these.
    struct Extra;
    std::unique_ptr<Extra> m_extra;
    Extra& TakeExtra() const;
    intptr_t m_tag = 0;
    // A route holds a node for every element, most of them without
    // attributes: an empty list allocates nothing.
    QList<TAG_ATTRIBUTE> m_attributes;
    bool m_modified = false;
    void DropAttributeIndex();
};

// Helpers on byte texts.
QByteArray UnescapeBytes(const QByteArray& text);
// The platform's text-to-integer conversion: blanks, a sign, decimal digits
// or hexadecimal after "$", "x" or "0x"; def for anything else.
int ScriptTextToInt(const QByteArray& text, int def);
// A program text as bytes of the file's code page.
QByteArray TextBytes(short number);

// Counts the nodes appended by one creation; the outermost creation opens the
// budget and nested ones share it.
class CreationBudget {
public:
    CreationBudget();
    ~CreationBudget();
    CreationBudget(const CreationBudget&) = delete;
    CreationBudget& operator=(const CreationBudget&) = delete;
    // False once the budget is spent; reports it once, naming the method.
    static bool Take(const char* method);
    static bool Exhausted();
};

// The nodes whose ExpandCopies is running, innermost last: none of them may
// be destroyed or copied into itself while it runs.
class ExpansionGuard {
public:
    explicit ExpansionGuard(CScriptBaseItem* node);
    ~ExpansionGuard();
    ExpansionGuard(const ExpansionGuard&) = delete;
    ExpansionGuard& operator=(const ExpansionGuard&) = delete;
    // True when node is one of them or an ancestor of one.
    static bool Covers(CScriptBaseItem* node);
};

} // namespace kestrin
