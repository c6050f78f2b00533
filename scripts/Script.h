#pragma once
// A document: the template document ("AutoInformer.stmp") or the script
// document (a route), with the parser, the loader and the add menus.

#include "library/BoxBond.h"
#include "scripts/ScriptBaseItem.h"

#include <memory>
#include <vector>

namespace kestrin {

class CConversionMap;
class CExtraFindIndexes;
class CScriptTmplItem;

struct TEMPLATE_TRY_INFO {
    CScriptBaseItem* root = nullptr;
    int32_t nodesWithoutTemplate = 0;
    int32_t criticalNodes = 0;
    int32_t attributesWithoutTemplate = 0;
    int32_t pending = 1;
};

struct TMPL_INFO {
    CScriptBaseItem* templateNode = nullptr;
    int32_t count = 0;
    int32_t menuLine = 0;
};

struct ICON_INFO {
    QString path;
    int32_t imageIndex = -2;
};

// Text of a parse result; a code outside 0..12 gives text 631.
QString ScriptParseErrorText(int code);

// The template file is read whole; a larger one is refused.
constexpr qint64 ScriptTemplateMaxSize = 10000000;
// Copies of copies in one template load stop at this many nodes.
constexpr int ScriptMaxCopiedNodes = 1000000;

class CScript : public CScriptBaseItem {
public:
    explicit CScript(CScript* templateDocument);
    ~CScript() override;

    CScript* GetDocument() override { return this; }
    CScriptBaseItem* GetRootItem() override { return this; }
    bool MayInclude(int position) override { return position == POS_INSIDE || position == POS_NONE; }
    QByteArray GetName() override { return QByteArrayLiteral("<>"); }
    void SetName(const QByteArray& name) override;
    CScriptBaseItem* GetTemplateNode() override { return m_templateRef; }
    int CheckReferences(QByteArray& report) override;
    bool IsNameEditable() override { return false; }
    bool MayDelete() override { return false; }
    int ConvertToText(char* buffer, int size, int flags) override;
    void ApplyTemplate(int menuIndex, int flags) override;
    QByteArray GetFullName(int mode) override;
    QByteArray GetFullCaptionCore(bool withParents, int mode) override;
    virtual bool ConvertWithMap(CConversionMap* map, bool checkOnly);

    bool IsTemplate() const { return m_templateRef == nullptr; }
    void SetTemplateRef(CScriptBaseItem* root);
    void Clear(bool keep);
    bool LoadTemplateFile(bool onlyIfChanged, CScriptImageList* imageList);
    // The steps of a template load after the file was read: parse, tunes,
    // copies, reference kinds. The template document only.
    void LoadTemplateText(const char* text, int length, CScriptImageList* imageList);
    // Counts the template loads: what was bound to an earlier template is gone.
    static uint64_t TemplateLoads();
    // Empties a script document bound to a template that goes away; the
    // stored copy stays for a reload.
    void ForgetTemplate();

    int FillByText(const char* text, int length, CScriptBaseItem* forcedRoot);
    // The error text of a parse result for the text parsed: the result's
    // text, then the line and position where the parser stopped.
    void DescribeError(const QByteArray& text, int result);
    int ParseText(const char* text, int length);
    // Where a read in slices stopped: before a tag, or before an attribute
    // of a tag being read, whose node is then carried on too (one the
    // parent takes only when the tag ends is owned here until then).
    struct ParseResume {
        int at = 0;
        CScriptBaseItem* current = nullptr;
        int depth = 0;
        bool insideTag = false;
        CScriptBaseItem* openingParent = nullptr;
        std::unique_ptr<CScriptBaseItem> unplaced;
        // The node of the tag whose attributes were counted ahead.
        CScriptBaseItem* counted = nullptr;
    };
    static constexpr int ParseStopped = -1;
    // Reads on from resume (a fresh one starts the text anew) up to the
    // first tag or attribute at or after stopAt: ParseStopped there, else
    // as ParseText. The text must stay the same between the slices.
    int ParseSlice(const char* text, int length, int stopAt, ParseResume& resume);
    static bool IsNameChar(CScript* document, char c);
    static CScriptBaseItem* FindTemplateNode(CScriptBaseItem* parentTemplate, const QByteArray& name,
                                             CScriptBaseItem* scriptNode, bool descend);
    static bool BindParsedNode(CScriptBaseItem* parent, CScriptBaseItem*& node);
    static CScriptBaseItem* FindOrCreateGroupChain(CScriptBaseItem* parent, CScriptBaseItem* node, CExtraFindIndexes* indexes);

    void UpdateTemplateTryInfo();
    TEMPLATE_TRY_INFO* FindTemplateTry();
    bool InsertTemplateTry(const TEMPLATE_TRY_INFO& entry, int index);
    void InvalidateTemplateTries();
    static QByteArray FormatTemplateTry(const TEMPLATE_TRY_INFO* entry);
    const std::vector<TEMPLATE_TRY_INFO>& Tries() const { return m_tries; }
    bool TriesFlag() const { return m_triesFlag; }

    int GetIconIndex(const QByteArray& iconFile);
    static CScriptBaseItem* FindDocumentRoot(CScript* document, const QByteArray& name);
    CScriptBaseItem* GetFirstTemplateRoot();
    CScriptBaseItem* GetNextTemplateRoot();

    void FillAddMenu(ScriptMenu* menu, CScriptBaseItem* target, int position, CScriptBaseItem* copySource, int flags);
    TMPL_INFO* GetTmplInfo(int position, int index);
    CScriptBaseItem* CreateItemAt(CScriptBaseItem* target, int position, int entryIndex);
    int FillConvertorsMenu(ScriptMenu* menu);
    // With ask, the question is bound to bond: false when it broke.
    bool ConvertToTemplate(CScriptBaseItem* convertor, bool ask, const CBoxBond& bond = CBoxBond());

    const QByteArray& ErrorText() const { return m_errorText; }
    int ErrorPosition() const { return m_errorPosition; }
    int ErrorLine() const { return m_errorLine; }
    int ErrorColumn() const { return m_errorColumn; }
    const QString& TemplateFileName() const { return m_templateFileName; }
    const QByteArray& StoredCopy() const { return m_storedCopy; }
    // The document's whole text as just written becomes its stored copy, as
    // ConvertToText with flags bit 0 makes it; the same bytes again change
    // nothing, so the tries computed for them stay, unless an edit counted
    // them anew since.
    void KeepStoredCopy(const QByteArray& text);
    const std::vector<ICON_INFO>& Icons() const { return m_icons; }

    // A copying node failed during this template load: the template ends empty.
    void MarkCopyFailed() { m_copyFailed = true; }
    // Nodes made by copies in this template load.
    int copiedNodes = 0;

private:
    int ParseCore(const char* text, int length, ParseResume* resume, int stopAt);
    void ComputeTry(TEMPLATE_TRY_INFO& entry);
    CScriptBaseItem* GetTemplateRootCore(CScriptBaseItem* from);

    CScriptBaseItem* m_templateRef = nullptr;
    QByteArray m_errorText;
    int m_errorPosition = -1;
    int m_errorLine = 0;
    int m_errorColumn = 0;
    QString m_templateFileName;
    CScriptImageList* m_imageList = nullptr;
    std::vector<TMPL_INFO> m_addLists[3];
    std::vector<ICON_INFO> m_icons;
    CScriptBaseItem* m_rootIterator = nullptr;
    bool m_triesFlag = false;
    std::vector<TEMPLATE_TRY_INFO> m_tries;
    QByteArray m_storedCopy;
    // The tries were counted on the document as its stored copy reads; an
    // edit that counts them anew may be followed by one they do not follow.
    bool m_triesOfStoredCopy = false;
    bool m_copyFailed = false;
};

// The two documents of the program: the template first, the script bound to it.
CScript& TemplateDocument();
CScript& ScriptDocument();

} // namespace kestrin
