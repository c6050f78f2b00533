#pragma once
// Script nodes: bound to a template node, or free (a tag the template does
// not know).

#include "scripts/ScriptBaseItem.h"

namespace kestrin {

class CScriptTmplItem;

class CScriptStdItem : public CScriptBaseItem {
public:
    CScriptStdItem(CScriptBaseItem* anchor, int position, CScriptBaseItem* templateNode);
    ~CScriptStdItem() override;

    bool MayInclude(int position) override;
    QByteArray GetName() override;
    void SetName(const QByteArray& name) override;
    QByteArray GetCaption() override;
    QByteArray GetCaptionStart(qsizetype most) override;
    bool ChangeTemplate(CONVERTION_CONTEXT_ITEM* context) override;
    uint32_t GetTextColor() override;
    int GetAddingFontSize() override;
    bool GetBold() override;
    bool GetItalic() override;
    bool GetUnderline() override;
    int GetIconIdx(int state) override;
    CScriptBaseItem* GetTemplateNode() override;
    bool IsShowInTree() override;
    bool IsAlways2Tags() override;
    bool IsTagUsed() override;
    bool SaveNodeText() override;
    bool SaveWithoutChildren() override;
    int CheckReferences(QByteArray& report) override;
    int FillWaveFilesList(QStringList& list) override;
    bool IsNameEditable() override { return false; }
    bool IsSimpleText() override;
    int ConvertToText(char* buffer, int size, int flags) override;
    bool MayShowAttributes() override;
    void ApplyTemplate(int menuIndex, int flags) override;
    bool MayDelete() override;
    bool MayToUseFile(const QString& fileName) override;
    bool UseFile(const QString& fileName) override;
    int FillFreeItemsMenu(ScriptMenu* menu) override;

    CScriptTmplItem* Template() const { return m_template; }
    void SetTemplate(CScriptBaseItem* templateNode);
    // For a select placeholder: whether the add pop-up would offer anything
    // (the file, when given, must be taken by the entry's editors). Only the
    // test form is built here; the editor shows the pop-up.
    bool SelectAddPopup(const QString* fileName, bool testOnly, ScriptMenu* menu = nullptr);
    static int CheckNodeReferences(CScriptBaseItem* node, QByteArray& report, CScriptBaseItem* templateNode);
    static int CollectWaveFiles(CScriptBaseItem* node, QStringList& list, CScriptBaseItem* templateNode);

    QString pendingFileName;

private:
    CScriptTmplItem* TemplateOrReport(const char* method);
    // The caption, made no longer than limit.
    QByteArray CaptionUpTo(qsizetype limit);
    CScriptTmplItem* m_template = nullptr;
};

class CScriptFreeItem : public CScriptBaseItem {
public:
    CScriptFreeItem(CScriptBaseItem* anchor, int position);
    ~CScriptFreeItem() override;

    QByteArray GetName() override { return m_name; }
    void SetName(const QByteArray& name) override;
    uint32_t GetTextColor() override;
    int GetAddingFontSize() override;
    bool GetBold() override;
    bool GetItalic() override;
    bool GetUnderline() override;
    int GetIconIdx(int state) override;
    bool CanLinkToTemplate(CScriptBaseItem* parentTemplate, bool children) override;
    CScriptBaseItem* LinkToTemplate(int mode) override;
    bool IsNameEditable() override { return true; }
    bool CopyFrom(CScriptBaseItem* source, bool attributesOnly, bool keepChildren) override;
    int CountNodesWithoutTemplate(StatisticInfo* statistics, int* attributes = nullptr) override;
    int FillFreeItemsMenu(ScriptMenu* menu) override;

protected:
    // The template node this free node would bind to, or null.
    CScriptTmplItem* FindLinkTemplate(CScriptBaseItem* parentTemplate);
    QByteArray m_name;
};

// The files a reference may name resolve inside the PC project folder only.
// Empty when the value cannot be resolved or would leave the folder.
QString ResolveProjectFile(const QByteArray& value);

} // namespace kestrin
